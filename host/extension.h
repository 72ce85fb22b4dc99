// The host extension as the handlers see it: the service registry (AddService, QueryService), the
// components it can create (the cache service), and the service provider of every request.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>

#include "platform/framework/service.h"

class CHostExtension final : public IIsapiExtension, public IServiceProvider {
 public:
  explicit CHostExtension(size_t cacheEntries);
  ~CHostExtension();
  CHostExtension(const CHostExtension&) = delete;
  CHostExtension& operator=(const CHostExtension&) = delete;

  // Lives as long as the host: the reference count only guards misuse.
  HRESULT QueryInterface(REFIID iid, void** out) override;
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }

  // The first registration of a service wins; a second one fails with E_FAIL and takes no reference.
  HRESULT AddService(REFGUID service, REFIID iid, IUnknown* unknown, void* module) override;
  // Creates the cache service (CLSID_QVCacheService); any other class is not registered.
  HRESULT CreateInstance(REFCLSID clsid, uint32_t context, REFIID iid, void** out) override;

  // A registered service, or the extension itself under IID_IIsapiExtension.
  HRESULT QueryService(REFGUID service, REFIID iid, void** out) override;

  IIsapiExtension* Extension() { return this; }
  IServiceProvider* Provider() { return this; }

  // Drops every registered service (at shutdown, after the libraries stopped).
  void ReleaseServices();

 private:
  const size_t m_nCacheEntries;
  std::mutex m_lock;
  std::map<GUID, IUnknown*> m_services;
};
