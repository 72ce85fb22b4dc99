// Well-known SIDs and the account names shown for them in logs.
#pragma once

#include "platform/security/sid.h"

namespace WellKnownSid {
inline const CSid Null{0, {0}};
inline const CSid Everyone{1, {0}};
inline const CSid Local{2, {0}};
inline const CSid CreatorOwner{3, {0}};
inline const CSid CreatorGroup{3, {1}};
inline const CSid OwnerRights{3, {4}};
inline const CSid Network{5, {2}};
inline const CSid Interactive{5, {4}};
inline const CSid Anonymous{5, {7}};
inline const CSid Self{5, {10}};
inline const CSid AuthenticatedUsers{5, {11}};
inline const CSid LocalSystem{5, {18}};
inline const CSid LocalService{5, {19}};
inline const CSid NetworkService{5, {20}};
inline const CSid BuiltinAdministrators{5, {32, 544}};
inline const CSid BuiltinUsers{5, {32, 545}};
}  // namespace WellKnownSid

// The account name of a well-known SID ("Everyone", "SELF", …) or of a domain's well-known relative
// ID ("Domain Admins", …); "" for any other SID, whose name only the directory knows.
const char* LookupWellKnownAccountName(const CSid& sid);
