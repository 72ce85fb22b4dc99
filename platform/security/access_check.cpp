/*
 * Decides access in one walk over the DACL with two masks, allowed and denied, in which the first
 * matching ACE to mention a bit settles it. Arguments are checked before any ACE is read, and the
 * request is compared with the allowed mask only at the end.
 */
#include "platform/security/access_check.h"

#include "platform/os/hresult.h"
#include "platform/security/well_known_sids.h"

namespace {

// Bits a DACL can never hand out: they are granted by privileges or are request flags.
constexpr ACCESS_MASK kNotGrantable = ACCESS_SYSTEM_SECURITY | MAXIMUM_ALLOWED | 0x0C000000;

// An ACE of unknown type read from binary has only default values for mask and SID, so it must be
// dropped before either is used.
bool AppliesToObject(const CAce& ace) {
  if (!ace.IsKnownType() || (ace.Flags() & INHERIT_ONLY_ACE)) return false;
  // Without an object-type list only object ACEs for the object as a whole take part.
  return !(ace.IsObjectAce() && ace.ObjectType().has_value());
}

}  // namespace

bool AccessCheck(const CSecurityDescriptor& descriptor, const CAccessToken& token, ACCESS_MASK desired,
                 const GENERIC_MAPPING& mapping, ACCESS_MASK* granted, bool* accessStatus, uint32_t* error) {
  uint32_t ignoredError = 0;
  if (error == nullptr) error = &ignoredError;
  if (granted == nullptr || accessStatus == nullptr) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  *granted = 0;
  *accessStatus = false;
  // Callers must map generic bits beforehand; only those inside ACEs are mapped here.
  if (desired & GENERIC_RIGHTS) {
    *error = ERROR_GENERIC_NOT_MAPPED;
    return false;
  }
  CSid owner;
  if (!descriptor.GetOwner(&owner) || !descriptor.GetGroup(nullptr)) {
    *error = ERROR_INVALID_SECURITY_DESCR;
    return false;
  }
  *error = ERROR_SUCCESS;

  const bool wantMaximum = (desired & MAXIMUM_ALLOWED) != 0;
  // MAXIMUM_ALLOWED is a request flag, not a right, so it must not be among the bits compared at
  // the end.
  const ACCESS_MASK asked = desired & ~MAXIMUM_ALLOWED;

  ACCESS_MASK allowed = 0;
  if (descriptor.IsNullDacl()) {
    allowed = (wantMaximum ? mapping.GenericAll : 0) | asked;
    // Even a null DACL cannot grant ACCESS_SYSTEM_SECURITY, so asking for it ends in refusal.
    allowed &= ~kNotGrantable;
  } else {
    const bool isOwner = token.ContainsSid(owner);
    const std::vector<CAce>& aces = descriptor.GetDacl()->Aces();
    // Only the owner's implicit rights depend on an OWNER RIGHTS entry.
    bool ownerRightsPresent = false;
    // Looks through the whole list before the walk, because an OWNER RIGHTS entry in any position
    // cancels the implicit rights. An inherit-only one does not count.
    for (size_t i = 0; isOwner && !ownerRightsPresent && i < aces.size(); ++i) {
      ownerRightsPresent = AppliesToObject(aces[i]) && aces[i].Sid() == WellKnownSid::OwnerRights;
    }
    ACCESS_MASK denied = 0;
    if (isOwner && !ownerRightsPresent) allowed = READ_CONTROL | WRITE_DAC;
    for (const CAce& ace : aces) {
      if (!AppliesToObject(ace)) continue;
      bool match = token.ContainsSid(ace.Sid()) || (isOwner && ace.Sid() == WellKnownSid::OwnerRights);
      if (!match) continue;
      ACCESS_MASK mask = ace.Mask();
      MapGenericMask(&mask, mapping);
      mask &= ~kNotGrantable;
      if (ace.IsAllow()) {
        // Order matters: deny 0x3 followed by allow 0x7 leaves 0x4 allowed, while allow 0x7
        // followed by deny 0x3 leaves all of 0x7.
        allowed |= mask & ~denied;
      } else {
        denied |= mask & ~allowed;
      }
    }
  }

  // An empty result is a refusal in both branches, so a request for no bits at all is not granted.
  if (wantMaximum) {
    *accessStatus = allowed != 0 && (asked & ~allowed) == 0;
    *granted = *accessStatus ? allowed : 0;
  } else {
    *accessStatus = asked != 0 && (asked & ~allowed) == 0;
    *granted = *accessStatus ? asked : 0;
  }
  return true;
}
