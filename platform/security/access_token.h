// The caller's access token: the user's SID and the SIDs of the groups the user belongs to. The host
// builds it from the directory (objectSid and group SIDs) and hands it out through the server context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/security/sid.h"

class CAccessToken {
 public:
  CAccessToken() = default;
  CAccessToken(CSid user, std::vector<CSid> groups);

  const CSid& GetUser() const { return m_user; }
  const std::vector<CSid>& GetGroups() const { return m_groups; }

  // True when the SID is the user's or one of the groups'. Tokens always hold Everyone and
  // Authenticated Users, which the constructor adds when the host left them out.
  bool ContainsSid(const CSid& sid) const;

 private:
  static size_t Hash(const CSid& sid);

  CSid m_user;
  std::vector<CSid> m_groups;
  // User and groups by hash, for the lookups of an access check (one per ACE): an open-addressed
  // table of indexes into m_groups (m_groups.size() standing for the user), -1 where empty, at
  // most half full.
  std::vector<int32_t> m_index;
};
