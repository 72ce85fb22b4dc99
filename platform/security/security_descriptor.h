// Security descriptors: owner, primary group and DACL, and the binary self-relative form in which a
// directory hands out an object's descriptor. The SACL is not kept.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/security/acl.h"

constexpr uint16_t SE_OWNER_DEFAULTED = 0x0001;
constexpr uint16_t SE_GROUP_DEFAULTED = 0x0002;
constexpr uint16_t SE_DACL_PRESENT = 0x0004;
constexpr uint16_t SE_DACL_DEFAULTED = 0x0008;
constexpr uint16_t SE_SACL_PRESENT = 0x0010;
constexpr uint16_t SE_DACL_PROTECTED = 0x1000;
constexpr uint16_t SE_SELF_RELATIVE = 0x8000;

class CSecurityDescriptor {
 public:
  CSecurityDescriptor() = default;

  void SetOwner(const CSid& sid, bool defaulted = false);
  void SetGroup(const CSid& sid, bool defaulted = false);
  // False when the descriptor has no owner (or group).
  bool GetOwner(CSid* sid) const;
  bool GetGroup(CSid* sid) const;

  // A CDacl that is null makes a present null DACL (everything granted).
  void SetDacl(CDacl dacl, bool defaulted = false);
  void SetDacl(CAcl acl, bool defaulted = false);
  void SetNullDacl();
  void SetDaclProtected(bool isProtected);

  // A present DACL is either null (IsNullDacl) or an ACL; an absent DACL also grants everything.
  bool IsDaclPresent() const { return (m_nControl & SE_DACL_PRESENT) != 0; }
  bool IsNullDacl() const { return !IsDaclPresent() || !m_dacl.has_value(); }
  const CAcl* GetDacl() const { return m_dacl ? &*m_dacl : nullptr; }
  uint16_t Control() const { return m_nControl; }

  // Reads the self-relative form; every offset and size must lie within the buffer.
  static std::optional<CSecurityDescriptor> FromSelfRelative(const uint8_t* data, size_t size);
  // Empty when the DACL does not fit its binary form.
  std::vector<uint8_t> ToSelfRelative() const;

 private:
  uint16_t m_nControl = 0;
  std::optional<CSid> m_owner;
  std::optional<CSid> m_group;
  std::optional<CAcl> m_dacl;
};
