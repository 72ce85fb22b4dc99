// The host's cache service component: values by key and section, in process, shared by every
// worker thread, bounded in entries. When full, the entry used least recently makes room.
#pragma once

#include <atomic>
#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "foundation/cache_service.h"

class CQVCacheService final : public IQVCacheService {
 public:
  explicit CQVCacheService(size_t maxEntries);

  HRESULT QueryInterface(REFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  HRESULT Store(const std::string& key, const std::string& value, const std::string& section) override;
  HRESULT Fetch(const std::string& key, std::string* value, const std::string& section) override;

  size_t Size() const;

  // A new component with one reference held by the caller.
  static CQVCacheService* Create(size_t maxEntries);

 private:
  ~CQVCacheService() = default;

  using Key = std::pair<std::string, std::string>;  // section, key
  struct Entry {
    std::string value;
    std::list<Key>::iterator use;  // place in m_useOrder
  };

  std::atomic<uint32_t> m_nRefs{0};
  const size_t m_nMaxEntries;
  mutable std::mutex m_lock;
  std::map<Key, Entry> m_entries;
  std::list<Key> m_useOrder;  // front: most recently used
};
