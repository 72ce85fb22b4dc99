/*
 * Reads and writes whole ACLs, an 8-byte header followed by packed ACEs, and turns the two lists
 * of a DACL under construction into one. Stored order is kept as it is when reading; only building
 * from a CDacl puts denies first.
 */
#include "platform/security/acl.h"

#include <algorithm>
#include <iterator>

std::optional<CAcl> CAcl::FromBinary(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 8) return std::nullopt;
  uint8_t revision = data[0];
  // Accepts revisions 2 to 4.
  if (revision < ACL_REVISION || revision > ACL_REVISION_DS) return std::nullopt;
  size_t aclSize = static_cast<size_t>(data[2] | data[3] << 8);
  size_t count = static_cast<size_t>(data[4] | data[5] << 8);
  if (aclSize < 8 || aclSize > size) return std::nullopt;
  CAcl acl;
  size_t offset = 8;
  for (size_t i = 0; i < count; ++i) {
    size_t used = 0;
    // Each ACE is bounded by the ACL's own size, not the buffer's, so a count too high for the
    // space fails here.
    auto ace = CAce::FromBinary(data + offset, aclSize - offset, &used);
    if (!ace) return std::nullopt;
    acl.m_aces.push_back(*ace);
    offset += used;
  }
  return acl;
}

std::vector<uint8_t> CAcl::ToBinary() const {
  // One object ACE is enough to raise the revision of the whole ACL.
  bool hasObjectAce = std::any_of(m_aces.begin(), m_aces.end(), [](const CAce& a) { return a.IsObjectAce(); });
  std::vector<uint8_t> out = {hasObjectAce ? ACL_REVISION_DS : ACL_REVISION, 0, 0, 0, 0, 0, 0, 0};
  for (const CAce& ace : m_aces) ace.AppendBinary(&out);
  // Size and count are 16-bit fields. A valid result has at least its 8-byte header, so an empty
  // vector clearly means failure.
  if (out.size() > 0xFFFF || m_aces.size() > 0xFFFF) return {};
  out[2] = static_cast<uint8_t>(out.size());
  out[3] = static_cast<uint8_t>(out.size() >> 8);
  out[4] = static_cast<uint8_t>(m_aces.size());
  out[5] = static_cast<uint8_t>(m_aces.size() >> 8);
  return out;
}

CDacl CDacl::Null() {
  CDacl dacl;
  dacl.m_bNull = true;
  return dacl;
}

bool CDacl::AddAllowedAce(const CSid& sid, ACCESS_MASK mask, uint8_t flags) {
  // A null DACL takes no ACEs, and callers must check the result because a refused ACE is simply
  // not added.
  if (m_bNull || !sid.IsValid()) return false;
  m_allowed.emplace_back(ACCESS_ALLOWED_ACE_TYPE, sid, mask, flags);
  return true;
}

bool CDacl::AddDeniedAce(const CSid& sid, ACCESS_MASK mask, uint8_t flags) {
  if (m_bNull || !sid.IsValid()) return false;
  m_denied.emplace_back(ACCESS_DENIED_ACE_TYPE, sid, mask, flags);
  return true;
}

// Works on a copy, so this DACL keeps its ACEs.
CAcl CDacl::ToAcl() const { return CDacl(*this).TakeAcl(); }

// A null DACL would come out as an empty ACL, which grants nothing instead of everything, so check
// IsNull first.
CAcl CDacl::TakeAcl() {
  std::vector<CAce> ordered = std::move(m_denied);
  ordered.reserve(ordered.size() + m_allowed.size());
  std::move(m_allowed.begin(), m_allowed.end(), std::back_inserter(ordered));
  // Moved-from vectors have no specified content; clearing them makes the DACL reliably empty.
  RemoveAllAces();
  return CAcl(std::move(ordered));
}
