// A service provider that offers an in-memory cache service, as the host does.
#pragma once

#include "tests/delegate_access/fake_cache_service.h"
#include "platform/framework/service.h"

class CCacheProvider : public IServiceProvider {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT QueryService(REFGUID service, REFIID, void** out) override {
    if (service != IID_IQVCacheService) return E_NOINTERFACE;
    m_cache.AddRef();
    *out = static_cast<IQVCacheService*>(&m_cache);
    return S_OK;
  }
  CFakeCacheService m_cache;
};
