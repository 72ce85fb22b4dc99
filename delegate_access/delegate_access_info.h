// One user's delegate rights by folder or item key, and its text form kept in the host's cache
// service ("key;effective;subitem;owner|" per entry, keys in case-insensitive order).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "foundation/cache_service.h"
#include "foundation/ci_string.h"
#include "platform/os/com.h"

class CDelegateAccessInfo {
 public:
  struct AccessPermissions {
    std::string effective;  // lower-case hex, no prefix
    std::string subitem;
    std::string owner;      // "1" or "0"
  };

  CDelegateAccessInfo() = default;

  // Adds an entry under the URL-decoded key; an entry already there (in any letter case) stays.
  void AddAccessPermissions(const std::string& key, uint32_t effective, uint32_t subitem, bool owner);
  // Looks the URL-decoded key up; the outputs stay unchanged when it is not there.
  bool GetAccessPermissions(const std::string& key, uint32_t* effective, uint32_t* subitem, bool* owner) const;

  // The text form; entries whose key is empty or holds ";" or "|" are left out.
  std::string Serialize() const;
  // Adds the entries of a text form; false for an empty text. Empty entries and fields are skipped.
  bool Load(const std::string& text);

  bool IsEmpty() const { return m_entries.empty(); }

 private:
  void AddEntry(const ci_string& key, AccessPermissions permissions) { m_entries.emplace(key, std::move(permissions)); }

  std::map<ci_string, AccessPermissions> m_entries;
};

// Moves a user's table in and out of the cache service, section "DelegateAccess". Each call takes a
// reference of its own to the service and releases it.
class CDelegateAccessCache {
 public:
  static uint32_t SaveInCache(CComPtr<IQVCacheService> cache, const std::string& user, const CDelegateAccessInfo& table);
  static uint32_t LoadFromCache(CComPtr<IQVCacheService> cache, const std::string& user, CDelegateAccessInfo& table);
};
