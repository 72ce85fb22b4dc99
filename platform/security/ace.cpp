/*
 * Translates single ACEs to and from their little-endian binary form. The type byte chooses the
 * layout: a known type has a mask, for object ACEs also flags and up to two GUIDs, and then a SID,
 * while an unknown type is carried as raw bytes so that it can be written back unchanged. Reading
 * checks the remaining length before each part.
 */
#include "platform/security/ace.h"

namespace {

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
void Put16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// GUIDs in binary: Data1, Data2, Data3 little-endian, then Data4 as is.
GUID ReadGuid(const uint8_t* p) {
  // The fields are assembled one by one because the first three are little-endian here, unlike in
  // the text form.
  GUID g;
  g.Data1 = Read32(p);
  g.Data2 = Read16(p + 4);
  g.Data3 = Read16(p + 6);
  for (size_t i = 0; i < 8; ++i) g.Data4[i] = p[8 + i];
  return g;
}
void PutGuid(std::vector<uint8_t>* out, const GUID& g) {
  Put32(out, g.Data1);
  Put16(out, g.Data2);
  Put16(out, g.Data3);
  out->insert(out->end(), g.Data4.begin(), g.Data4.end());
}

}  // namespace

CAce::CAce(uint8_t type, const CSid& sid, ACCESS_MASK mask, uint8_t flags)
    : m_nType(type), m_nFlags(flags), m_dwMask(mask), m_sid(sid) {}

bool CAce::IsKnownType() const { return IsAllow() || IsDeny(); }

// On failure *used is left untouched, so callers may rely on it only when an ACE is returned.
std::optional<CAce> CAce::FromBinary(const uint8_t* data, size_t size, size_t* used) {
  if (data == nullptr || size < 4) return std::nullopt;
  size_t aceSize = Read16(data + 2);
  // The header's size must cover the header itself and stay within the buffer. This also makes
  // *used at least 4, so a caller stepping through a list moves forward each time.
  if (aceSize < 4 || aceSize > size) return std::nullopt;
  CAce ace;
  ace.m_nType = data[0];
  ace.m_nFlags = data[1];
  const uint8_t* p = data + 4;
  // From here on, left counts the bytes of this ACE alone, which keeps its fields from being read
  // out of the next one.
  size_t left = aceSize - 4;
  if (!ace.IsKnownType()) {
    ace.m_rawBody.assign(p, p + left);
    *used = aceSize;
    return ace;
  }
  if (left < 4) return std::nullopt;
  ace.m_dwMask = Read32(p);
  p += 4;
  left -= 4;
  if (ace.IsObjectAce()) {
    if (left < 4) return std::nullopt;
    uint32_t objectFlags = Read32(p);
    p += 4;
    left -= 4;
    // The GUIDs are packed: when only the inherited type is present, it sits directly after the
    // flags. The loop order is therefore the order of storage.
    for (uint32_t bit : {ACE_OBJECT_TYPE_PRESENT, ACE_INHERITED_OBJECT_TYPE_PRESENT}) {
      if (!(objectFlags & bit)) continue;
      if (left < 16) return std::nullopt;
      (bit == ACE_OBJECT_TYPE_PRESENT ? ace.m_objectType : ace.m_inheritedObjectType) = ReadGuid(p);
      p += 16;
      left -= 16;
    }
  }
  size_t sidLength = 0;
  // Bytes between the end of the SID and the end of the ACE are accepted but not kept.
  auto sid = CSid::FromBinaryPrefix(p, left, &sidLength);
  if (!sid) return std::nullopt;
  ace.m_sid = *sid;
  *used = aceSize;
  return ace;
}

void CAce::AppendBinary(std::vector<uint8_t>* out) const {
  // The buffer may already hold an ACL header and earlier ACEs, so the size is measured from here.
  size_t start = out->size();
  out->push_back(m_nType);
  out->push_back(m_nFlags);
  Put16(out, 0);  // size, filled below
  if (!IsKnownType()) {
    out->insert(out->end(), m_rawBody.begin(), m_rawBody.end());
  } else {
    Put32(out, m_dwMask);
    if (IsObjectAce()) {
      // The flags are derived from the GUIDs that are set, so they match what follows.
      uint32_t objectFlags = (m_objectType ? ACE_OBJECT_TYPE_PRESENT : 0) |
                             (m_inheritedObjectType ? ACE_INHERITED_OBJECT_TYPE_PRESENT : 0);
      Put32(out, objectFlags);
      if (m_objectType) PutGuid(out, *m_objectType);
      if (m_inheritedObjectType) PutGuid(out, *m_inheritedObjectType);
    }
    auto sid = m_sid.ToBinary();
    out->insert(out->end(), sid.begin(), sid.end());
  }
  // The size is known only now and goes into the two bytes reserved above, low byte first: 20
  // bytes are stored as 0x14, 0x00.
  size_t aceSize = out->size() - start;
  (*out)[start + 2] = static_cast<uint8_t>(aceSize);
  (*out)[start + 3] = static_cast<uint8_t>(aceSize >> 8);
}
