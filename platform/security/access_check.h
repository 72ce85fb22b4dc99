// The access check: what a token may do on an object guarded by a security descriptor.
#pragma once

#include <cstdint>

#include "platform/security/access_mask.h"
#include "platform/security/access_token.h"
#include "platform/security/security_descriptor.h"

constexpr uint32_t ERROR_INVALID_SECURITY_DESCR = 1338;
constexpr uint32_t ERROR_GENERIC_NOT_MAPPED = 1360;

// Evaluates the DACL for the token, with Windows' rules:
// - ACEs are taken in DACL order; inherit-only ACEs, ACEs of unknown kind and object ACEs that name an
//   object type are passed over; generic bits in an ACE are mapped with `mapping`.
// - An allow ACE whose SID is in the token grants the bits not yet denied; a deny ACE removes the bits
//   not yet granted. OWNER RIGHTS (S-1-3-4) matches when the token holds the owner.
// - The owner is granted READ_CONTROL and WRITE_DAC up front unless the DACL has an OWNER RIGHTS ACE.
// - A null (or absent) DACL grants everything (mapping.GenericAll for MAXIMUM_ALLOWED); an empty DACL
//   grants nothing.
// With MAXIMUM_ALLOWED in `desired`, *granted is everything the DACL grants, and access is granted when
// that is not 0 and holds every other bit asked for. Without it, *granted is `desired` when every bit
// is granted and 0 otherwise. ACCESS_SYSTEM_SECURITY is never granted (no privileges are held).
//
// Returns false, with *error set, when the call itself fails: generic bits left in `desired`
// (ERROR_GENERIC_NOT_MAPPED) or a descriptor without owner or group (ERROR_INVALID_SECURITY_DESCR).
// Otherwise true, with *accessStatus telling whether access was granted.
bool AccessCheck(const CSecurityDescriptor& descriptor, const CAccessToken& token, ACCESS_MASK desired,
                 const GENERIC_MAPPING& mapping, ACCESS_MASK* granted, bool* accessStatus, uint32_t* error);
