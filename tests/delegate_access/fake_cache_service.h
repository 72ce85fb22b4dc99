// An in-memory cache service that counts its references and can be told to fail.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "foundation/cache_service.h"

class CFakeCacheService : public IQVCacheService {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return ++m_nRefs; }
  // Only lowers the count and never deletes, so the object can live as a plain member or local.
  uint32_t Release() override { return --m_nRefs; }

  HRESULT Store(const std::string& key, const std::string& value, const std::string& section) override {
    if (m_bFail) return E_FAIL;
    // The map key puts section before key, the reverse of the parameters; storing the same pair
    // again replaces the value but still raises m_nStores.
    m_values[{section, key}] = value;
    ++m_nStores;
    return S_OK;
  }
  HRESULT Fetch(const std::string& key, std::string* value, const std::string& section) override {
    if (m_bFail) return E_FAIL;
    auto it = m_values.find({section, key});
    // A miss gives the same E_FAIL as m_bFail and leaves *value untouched.
    if (it == m_values.end()) return E_FAIL;
    *value = it->second;
    return S_OK;
  }

  std::map<std::pair<std::string, std::string>, std::string> m_values;  // (section, key) -> value
  bool m_bFail = false;
  int m_nStores = 0;
  uint32_t m_nRefs = 0;
};
