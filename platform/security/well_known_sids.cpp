/*
 * Turns a SID into a fixed display name, first by comparing it with a table of constant SIDs, then
 * by the last sub-authority of SIDs shaped like domain accounts. The result is a string literal
 * and never null, so callers must not free it and test for an empty string instead.
 */
#include "platform/security/well_known_sids.h"

#include <utility>

const char* LookupWellKnownAccountName(const CSid& sid) {
  static const std::pair<const CSid*, const char*> kNames[] = {
      {&WellKnownSid::Null, "NULL SID"},
      {&WellKnownSid::Everyone, "Everyone"},
      {&WellKnownSid::Local, "LOCAL"},
      {&WellKnownSid::CreatorOwner, "CREATOR OWNER"},
      {&WellKnownSid::CreatorGroup, "CREATOR GROUP"},
      {&WellKnownSid::OwnerRights, "OWNER RIGHTS"},
      {&WellKnownSid::Network, "NETWORK"},
      {&WellKnownSid::Interactive, "INTERACTIVE"},
      {&WellKnownSid::Anonymous, "ANONYMOUS LOGON"},
      {&WellKnownSid::Self, "SELF"},
      {&WellKnownSid::AuthenticatedUsers, "Authenticated Users"},
      {&WellKnownSid::LocalSystem, "SYSTEM"},
      {&WellKnownSid::LocalService, "LOCAL SERVICE"},
      {&WellKnownSid::NetworkService, "NETWORK SERVICE"},
      {&WellKnownSid::BuiltinAdministrators, "Administrators"},
      {&WellKnownSid::BuiltinUsers, "Users"},
  };
  // These limits mirror the table, whose entries go up to authority 5 and two sub-authorities, and
  // spare longer SIDs the scan. An entry beyond them would not be found unless the limits grow
  // too.
  if (sid.IdentifierAuthority() <= 5 && sid.SubAuthorityCount() <= 2) {
    for (const auto& [known, name] : kNames) {
      if (*known == sid) return name;
    }
  }
  // Domain accounts: S-1-5-21-a-b-c-RID.
  if (sid.IdentifierAuthority() == 5 && sid.SubAuthorityCount() == 5 && sid.SubAuthority(0) == 21) {
    // The three middle sub-authorities are not looked at, so RID 512 gives the same name for every
    // domain.
    switch (sid.Rid()) {
      case 500: return "Administrator";
      case 501: return "Guest";
      case 512: return "Domain Admins";
      case 513: return "Domain Users";
      case 514: return "Domain Guests";
      case 515: return "Domain Computers";
      case 516: return "Domain Controllers";
      case 518: return "Schema Admins";
      case 519: return "Enterprise Admins";
      default: break;
    }
  }
  return "";
}
