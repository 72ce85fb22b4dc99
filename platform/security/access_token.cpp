#include "platform/security/access_token.h"

#include <algorithm>

CAccessToken::CAccessToken(CSid user, std::vector<CSid> groups)
    : m_user(user), m_groups(std::move(groups)) {
  // Every authenticated caller is in Everyone and Authenticated Users.
  for (const CSid& implied : {CSid(1, {0}), CSid(5, {11})}) {
    if (std::find(m_groups.begin(), m_groups.end(), implied) == m_groups.end()) m_groups.push_back(implied);
  }
  m_sorted = m_groups;
  m_sorted.push_back(m_user);
  std::sort(m_sorted.begin(), m_sorted.end());
}

bool CAccessToken::ContainsSid(const CSid& sid) const {
  return std::binary_search(m_sorted.begin(), m_sorted.end(), sid);
}
