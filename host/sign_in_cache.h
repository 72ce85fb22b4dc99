// Successful sign-ins remembered for a short time, so that not every request of a signed-in user costs
// a round of directory operations. An entry is found by a keyed hash (HMAC-SHA-256 under a random key
// made with the cache) of the whole Authorization value: the cache holds no password, nor anything
// from which one could be checked without that key. An entry lives for a fixed time from the sign-in
// that made it; using it does not lengthen it, so a changed password or a disabled account is refused
// at the latest that long after the change. At most maxEntries are kept, the least recently used goes
// first. Thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host/directory_auth.h"

class CSignInCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // A lifetime of 0 (or no entries) turns the cache off.
  CSignInCache(std::chrono::seconds lifetime, size_t maxEntries, Clock clock);
  ~CSignInCache();
  CSignInCache(const CSignInCache&) = delete;
  CSignInCache& operator=(const CSignInCache&) = delete;

  bool Enabled() const { return m_enabled; }
  // The keyed hash that stands for an Authorization value (32 bytes).
  std::string Key(std::string_view authorization) const;
  // The user of a live entry; an expired one is dropped.
  bool Find(const std::string& key, CAuthenticatedUser& user);
  void Store(const std::string& key, const CAuthenticatedUser& user);

 private:
  struct CEntry {
    std::string key;
    CAuthenticatedUser user;
    std::chrono::steady_clock::time_point expires;
  };

  const std::chrono::seconds m_lifetime;
  const size_t m_maxEntries;
  const Clock m_clock;
  bool m_enabled = false;
  unsigned char m_hashKey[32] = {};
  mutable std::mutex m_lock;
  std::list<CEntry> m_entries;  // most recently used first
  std::unordered_map<std::string, std::list<CEntry>::iterator> m_index;
};
