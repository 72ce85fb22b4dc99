// The host's cache service: values by key and section, kept for the process. Handlers of the cache
// layer ask the service provider for it and, when the host has none yet, create the component and
// register it with the extension.
#pragma once

#include <string>

#include "platform/os/com.h"

// Service and interface identifier {DBBA762C-7D6E-4CC0-805B-C22928DA1891}.
extern const GUID IID_IQVCacheService;
// Class identifier of the component {67EA23E7-C621-4890-827D-72111D82417C}.
extern const GUID CLSID_QVCacheService;

class IQVCacheService : public IUnknown {
 public:
  virtual HRESULT Store(const std::string& key, const std::string& value, const std::string& section) = 0;
  // S_OK with the value, or a failure (E_FAIL) when the key is not in the section.
  virtual HRESULT Fetch(const std::string& key, std::string* value, const std::string& section) = 0;

 protected:
  ~IQVCacheService() = default;
};
