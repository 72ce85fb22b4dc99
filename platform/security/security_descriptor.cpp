/*
 * Holds owner, group and DACL and converts them to and from the self-relative form, a 20-byte
 * header whose offsets point to the parts behind it. The control word and the optional DACL work
 * together: the present bit with no stored ACL means a null DACL, which differs from an ACL
 * without entries. The setters keep both in step, and reading and writing preserve the difference
 * as a zero offset.
 */
#include "platform/security/security_descriptor.h"

namespace {

uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
void Write32(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) (*out)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The SID at `offset` (0 meaning none); false when it is out of bounds or malformed.
bool ReadSidAt(const uint8_t* data, size_t size, uint32_t offset, std::optional<CSid>* sid) {
  // A missing SID is not an error here; it leaves *sid empty, and callers such as AccessCheck find
  // out through GetOwner or GetGroup.
  if (offset == 0) return true;
  if (offset >= size) return false;
  // The length is not needed, since each part is found by its own offset.
  size_t used = 0;
  *sid = CSid::FromBinaryPrefix(data + offset, size - offset, &used);
  return sid->has_value();
}

}  // namespace

void CSecurityDescriptor::SetOwner(const CSid& sid, bool defaulted) {
  m_owner = sid;
  m_nControl = static_cast<uint16_t>(defaulted ? m_nControl | SE_OWNER_DEFAULTED : m_nControl & ~SE_OWNER_DEFAULTED);
}

void CSecurityDescriptor::SetGroup(const CSid& sid, bool defaulted) {
  m_group = sid;
  m_nControl = static_cast<uint16_t>(defaulted ? m_nControl | SE_GROUP_DEFAULTED : m_nControl & ~SE_GROUP_DEFAULTED);
}

// A null pointer only asks whether an owner is set.
bool CSecurityDescriptor::GetOwner(CSid* sid) const {
  if (!m_owner) return false;
  if (sid != nullptr) *sid = *m_owner;
  return true;
}

bool CSecurityDescriptor::GetGroup(CSid* sid) const {
  if (!m_group) return false;
  if (sid != nullptr) *sid = *m_group;
  return true;
}

void CSecurityDescriptor::SetDacl(CDacl dacl, bool defaulted) {
  // Null has to be singled out before TakeAcl, which would turn it into an empty ACL and so
  // reverse its meaning.
  if (dacl.IsNull()) {
    SetNullDacl();
  } else {
    SetDacl(dacl.TakeAcl(), defaulted);
  }
}

void CSecurityDescriptor::SetDacl(CAcl acl, bool defaulted) {
  m_dacl = std::move(acl);
  m_nControl |= SE_DACL_PRESENT;
  m_nControl = static_cast<uint16_t>(defaulted ? m_nControl | SE_DACL_DEFAULTED : m_nControl & ~SE_DACL_DEFAULTED);
}

void CSecurityDescriptor::SetNullDacl() {
  // Any earlier ACL must go, because a null DACL is recognised by the present bit without a stored
  // ACL.
  m_dacl.reset();
  m_nControl |= SE_DACL_PRESENT;
}

void CSecurityDescriptor::SetDaclProtected(bool isProtected) {
  m_nControl = static_cast<uint16_t>(isProtected ? m_nControl | SE_DACL_PROTECTED : m_nControl & ~SE_DACL_PROTECTED);
}

std::optional<CSecurityDescriptor> CSecurityDescriptor::FromSelfRelative(const uint8_t* data, size_t size) {
  // The fixed header takes 20 bytes, and revision 1 is the only one read.
  if (data == nullptr || size < 20 || data[0] != 1) return std::nullopt;
  CSecurityDescriptor sd;
  uint16_t control = static_cast<uint16_t>(data[2] | data[3] << 8);
  // Without this bit the header fields would not be offsets into the buffer.
  if (!(control & SE_SELF_RELATIVE)) return std::nullopt;
  uint32_t ownerOffset = Read32(data + 4);
  uint32_t groupOffset = Read32(data + 8);
  // Bytes 12 to 15 hold the SACL offset, which is skipped.
  uint32_t daclOffset = Read32(data + 16);
  if (!ReadSidAt(data, size, ownerOffset, &sd.m_owner) || !ReadSidAt(data, size, groupOffset, &sd.m_group)) {
    return std::nullopt;
  }
  // The SACL is dropped; the DACL is read when the control word says it is present.
  sd.m_nControl = static_cast<uint16_t>(control & ~(SE_SELF_RELATIVE | SE_SACL_PRESENT));
  if (control & SE_DACL_PRESENT) {
    // Present with offset 0 is a null DACL: the bit stays in the control word and m_dacl stays
    // empty.
    if (daclOffset != 0) {
      if (daclOffset >= size) return std::nullopt;
      // The ACL may use the rest of the buffer at most; its own header gives the real size.
      auto acl = CAcl::FromBinary(data + daclOffset, size - daclOffset);
      if (!acl) return std::nullopt;
      sd.m_dacl = std::move(*acl);
    }
  }
  return sd;
}

std::vector<uint8_t> CSecurityDescriptor::ToSelfRelative() const {
  std::vector<uint8_t> out(20, 0);
  out[0] = 1;
  // The self-relative bit describes the binary form only, so it is added here and removed again on
  // reading.
  uint16_t control = static_cast<uint16_t>(m_nControl | SE_SELF_RELATIVE);
  out[2] = static_cast<uint8_t>(control);
  out[3] = static_cast<uint8_t>(control >> 8);
  auto append = [&out](const std::vector<uint8_t>& bytes, size_t headerAt) {
    // The offset is the buffer's length before the part is added: after the 20-byte header, a
    // 16-byte owner SID starts at 20 and the group at 36. Parts that are not set keep offset 0.
    Write32(&out, headerAt, static_cast<uint32_t>(out.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
  if (m_owner) append(m_owner->ToBinary(), 4);
  if (m_group) append(m_group->ToBinary(), 8);
  // For a null DACL nothing is appended, and the present bit with offset 0 carries the meaning.
  if (IsDaclPresent() && m_dacl) {
    auto acl = m_dacl->ToBinary();
    // An ACL too large for its binary form fails the whole conversion; writing the descriptor
    // without it would read back as a null DACL.
    if (acl.empty()) return {};
    append(acl, 16);
  }
  return out;
}
