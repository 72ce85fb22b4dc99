#include "platform/security/access_token.h"

#include <algorithm>

CAccessToken::CAccessToken(CSid user, std::vector<CSid> groups)
    : m_user(user), m_groups(std::move(groups)) {
  // Every authenticated caller is in Everyone and Authenticated Users.
  for (const CSid& implied : {CSid(1, {0}), CSid(5, {11})}) {
    if (std::find(m_groups.begin(), m_groups.end(), implied) == m_groups.end()) m_groups.push_back(implied);
  }
  size_t size = 16;
  while (size < 2 * (m_groups.size() + 1)) size *= 2;
  m_index.assign(size, -1);
  for (size_t i = 0; i <= m_groups.size(); ++i) {
    const CSid& sid = i < m_groups.size() ? m_groups[i] : m_user;
    if (ContainsSid(sid)) continue;
    size_t at = Hash(sid) & (size - 1);
    while (m_index[at] >= 0) at = (at + 1) & (size - 1);
    m_index[at] = static_cast<int32_t>(i);
  }
}

size_t CAccessToken::Hash(const CSid& sid) {
  // SIDs of one domain differ in their relative ID (the last sub-authority); SIDs that share it fall
  // to the comparison.
  const uint64_t key = (static_cast<uint64_t>(sid.Rid()) << 24) ^ (sid.IdentifierAuthority() << 4) ^ sid.SubAuthorityCount();
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32);
}

bool CAccessToken::ContainsSid(const CSid& sid) const {
  if (m_index.empty()) return false;
  const size_t mask = m_index.size() - 1;
  for (size_t at = Hash(sid) & mask; m_index[at] >= 0; at = (at + 1) & mask) {
    const size_t i = static_cast<size_t>(m_index[at]);
    if ((i < m_groups.size() ? m_groups[i] : m_user) == sid) return true;
  }
  return false;
}
