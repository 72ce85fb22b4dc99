/*
 * Registers services by GUID and hands them out as COM interfaces, with m_lock guarding the map.
 * The map owns one reference to each service from AddService until ReleaseServices, which the
 * destructor also calls. A reference obtained through QueryService is the caller's own, so a
 * service can outlive its registration.
 */
#include "host/extension.h"

#include "foundation/cache_service.h"
#include "host/cache_service.h"

CHostExtension::CHostExtension(size_t cacheEntries) : m_nCacheEntries(cacheEntries) {}

CHostExtension::~CHostExtension() { ReleaseServices(); }

HRESULT CHostExtension::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid == IID_IIsapiExtension) {
    *out = static_cast<IIsapiExtension*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

HRESULT CHostExtension::AddService(REFGUID service, REFIID, IUnknown* unknown, void*) {
  if (!unknown) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_services.count(service)) return E_FAIL;
  unknown->AddRef();
  m_services.emplace(service, unknown);
  return S_OK;
}

HRESULT CHostExtension::CreateInstance(REFCLSID clsid, uint32_t, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid != CLSID_QVCacheService) return REGDB_E_CLASSNOTREG;
  CQVCacheService* service = CQVCacheService::Create(m_nCacheEntries);
  if (!service) return E_OUTOFMEMORY;
  HRESULT hr = service->QueryInterface(iid, out);
  // Drops the creating reference: the caller's own from QueryInterface keeps the object alive, and
  // if that call failed, nothing leaks.
  service->Release();
  return hr;
}

HRESULT CHostExtension::QueryService(REFGUID service, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (service == IID_IIsapiExtension) return QueryInterface(iid, out);
  IUnknown* unknown = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_services.find(service);
    if (it == m_services.end()) return E_NOINTERFACE;
    unknown = it->second;
    unknown->AddRef();  // held across the call below, outside the lock
  }
  HRESULT hr = unknown->QueryInterface(iid, out);
  unknown->Release();
  return hr;
}

void CHostExtension::ReleaseServices() {
  std::map<GUID, IUnknown*> services;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Emptied by a swap so that the Release calls run without the lock; a second call finds an
    // empty map.
    services.swap(m_services);
  }
  for (auto& [guid, unknown] : services) unknown->Release();
}
