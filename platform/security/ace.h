// Access control entries: allow and deny, and their object forms that carry an object-type GUID (as
// directory objects use them), with the binary layout of a Windows ACL.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/os/guid.h"
#include "platform/security/access_mask.h"
#include "platform/security/sid.h"

constexpr uint8_t ACCESS_ALLOWED_ACE_TYPE = 0;
constexpr uint8_t ACCESS_DENIED_ACE_TYPE = 1;
constexpr uint8_t ACCESS_ALLOWED_OBJECT_ACE_TYPE = 5;
constexpr uint8_t ACCESS_DENIED_OBJECT_ACE_TYPE = 6;

// ACE flags.
constexpr uint8_t OBJECT_INHERIT_ACE = 0x01;
constexpr uint8_t CONTAINER_INHERIT_ACE = 0x02;
constexpr uint8_t NO_PROPAGATE_INHERIT_ACE = 0x04;
constexpr uint8_t INHERIT_ONLY_ACE = 0x08;
constexpr uint8_t INHERITED_ACE = 0x10;

// Object ACE flags: which GUIDs follow.
constexpr uint32_t ACE_OBJECT_TYPE_PRESENT = 0x1;
constexpr uint32_t ACE_INHERITED_OBJECT_TYPE_PRESENT = 0x2;

class CAce {
 public:
  CAce() = default;
  CAce(uint8_t type, const CSid& sid, ACCESS_MASK mask, uint8_t flags = 0);

  uint8_t Type() const { return m_nType; }
  uint8_t Flags() const { return m_nFlags; }
  ACCESS_MASK Mask() const { return m_dwMask; }
  const CSid& Sid() const { return m_sid; }
  const std::optional<GUID>& ObjectType() const { return m_objectType; }
  const std::optional<GUID>& InheritedObjectType() const { return m_inheritedObjectType; }
  void SetObjectType(std::optional<GUID> guid) { m_objectType = guid; }
  void SetInheritedObjectType(std::optional<GUID> guid) { m_inheritedObjectType = guid; }

  // Allow, deny and their object forms; other kinds (audit, callback, …) keep only their raw bytes.
  bool IsKnownType() const;
  bool IsAllow() const { return m_nType == ACCESS_ALLOWED_ACE_TYPE || m_nType == ACCESS_ALLOWED_OBJECT_ACE_TYPE; }
  bool IsDeny() const { return m_nType == ACCESS_DENIED_ACE_TYPE || m_nType == ACCESS_DENIED_OBJECT_ACE_TYPE; }
  bool IsObjectAce() const { return m_nType == ACCESS_ALLOWED_OBJECT_ACE_TYPE || m_nType == ACCESS_DENIED_OBJECT_ACE_TYPE; }

  // Reads one ACE at the start of the buffer; *used gets its size as its header gives it.
  static std::optional<CAce> FromBinary(const uint8_t* data, size_t size, size_t* used);
  void AppendBinary(std::vector<uint8_t>* out) const;

 private:
  uint8_t m_nType = ACCESS_ALLOWED_ACE_TYPE;
  uint8_t m_nFlags = 0;
  ACCESS_MASK m_dwMask = 0;
  CSid m_sid;
  std::optional<GUID> m_objectType;
  std::optional<GUID> m_inheritedObjectType;
  std::vector<uint8_t> m_rawBody;  // after the 4-byte header, for kinds this layer does not read
};
