/*
 * Pairs a list ordered by use with a hash map from key to list position, both changed together
 * under m_lock. Key turns an Authorization value into the string that Find and Store take.
 * Splicing moves a list node without invalidating iterators, so the map stays right while the
 * order changes.
 */
#include "host/sign_in_cache.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

CSignInCache::CSignInCache(std::chrono::seconds lifetime, size_t maxEntries, Clock clock)
    : m_lifetime(lifetime), m_maxEntries(maxEntries), m_clock(std::move(clock)) {
  // Without a secret key the hash would let a stolen memory image be checked against guesses: stay off.
  m_enabled = m_lifetime.count() > 0 && m_maxEntries > 0 && RAND_bytes(m_hashKey, sizeof m_hashKey) == 1;
}

CSignInCache::~CSignInCache() { OPENSSL_cleanse(m_hashKey, sizeof m_hashKey); }

// An empty result means the hash failed; Find and Store ignore an empty key, so failed hashes
// cannot share one entry.
std::string CSignInCache::Key(std::string_view authorization) const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), m_hashKey, sizeof m_hashKey, reinterpret_cast<const unsigned char*>(authorization.data()),
            authorization.size(), digest, &length))
    return {};
  return std::string(reinterpret_cast<const char*>(digest), length);
}

bool CSignInCache::Find(const std::string& key, CAuthenticatedUser& user) {
  if (!m_enabled || key.empty()) return false;
  const auto now = m_clock();
  std::lock_guard<std::mutex> guard(m_lock);
  auto found = m_index.find(key);
  if (found == m_index.end()) return false;
  // Stored at 100 s with a lifetime of 60 s, an entry is found at 159 s and dropped at 160 s.
  if (now >= found->second->expires) {
    m_entries.erase(found->second);
    m_index.erase(found);
    return false;
  }
  m_entries.splice(m_entries.begin(), m_entries, found->second);
  user = found->second->user;
  return true;
}

void CSignInCache::Store(const std::string& key, const CAuthenticatedUser& user) {
  if (!m_enabled || key.empty()) return;
  const auto expires = m_clock() + m_lifetime;
  std::lock_guard<std::mutex> guard(m_lock);
  auto found = m_index.find(key);
  // Two threads can miss on the same key and both store it; evicting a duplicate node would erase
  // the key's only index entry.
  if (found != m_index.end()) {
    found->second->user = user;
    found->second->expires = expires;
    m_entries.splice(m_entries.begin(), m_entries, found->second);
    return;
  }
  m_entries.push_front(CEntry{key, user, expires});
  m_index.emplace(key, m_entries.begin());
  while (m_entries.size() > m_maxEntries) {
    m_index.erase(m_entries.back().key);
    m_entries.pop_back();
  }
}
