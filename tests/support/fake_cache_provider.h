// An in-memory cache service that counts its references and can be told to fail, and a service
// provider that offers it, as the host does.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "foundation/cache_service.h"
#include "platform/framework/service.h"

// Release() only counts and never deletes, since the object is a plain member of its provider. The
// count starts at 0, so a test can check that it returns there.
class CFakeCacheService : public IQVCacheService {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return ++m_nRefs; }
  uint32_t Release() override { return --m_nRefs; }

  HRESULT Store(const std::string& key, const std::string& value, const std::string& section) override {
    if (m_bFail) return E_FAIL;
    m_values[{section, key}] = value;
    // Counts successful stores only, and storing the same key again counts again.
    ++m_nStores;
    return S_OK;
  }
  HRESULT Fetch(const std::string& key, std::string* value, const std::string& section) override {
    if (m_bFail) return E_FAIL;
    auto it = m_values.find({section, key});
    // A missing key looks the same to the caller as the forced failure, and the value is left
    // untouched.
    if (it == m_values.end()) return E_FAIL;
    *value = it->second;
    return S_OK;
  }

  std::map<std::pair<std::string, std::string>, std::string> m_values;  // (section, key) -> value
  bool m_bFail = false;
  int m_nStores = 0;
  uint32_t m_nRefs = 0;
};

class CCacheProvider : public IServiceProvider {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The counts are constant because the test owns the provider.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT QueryService(REFGUID service, REFIID, void** out) override {
    if (service != IID_IQVCacheService) return E_NOINTERFACE;
    // The reference belongs to the caller, who has to release it.
    m_cache.AddRef();
    *out = static_cast<IQVCacheService*>(&m_cache);
    return S_OK;
  }
  CFakeCacheService m_cache;
};
