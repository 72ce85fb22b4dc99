// The permission pages change the signed-in user's own calendar and delegate list only: the
// mailbox named in the request must be the user's, and the owner is the user's own directory entry.
#pragma once

#include "foundation/ecb_info.h"
#include "permissions/permission_entry.h"
#include "platform/os/hresult.h"

// S_OK when the request's mailbox (x-qvtrmbx, percent-decoded) is the signed-in user's: the
// mailNickname of the user's own directory entry, or, when it has none, the whole account name the
// host signed in (never a part of it), compared ignoring case. S_FALSE when it is not; the
// directory's failure code when the entry cannot be read.
HRESULT CheckOwnMailbox(const CECBInfo& info);

// True when the entry is the directory object the request is bound as (its ADsPath names that DN).
// Read while the request's directory identity is in scope.
bool IsSignedInUser(const PermissionEntry& entry);
