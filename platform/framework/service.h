// The service provider of a request and the host extension's service registry. Interfaces are
// asked for by GUID, COM-style; a returned interface carries a reference the caller releases.
#pragma once

#include "platform/os/com.h"

// {79DD4A27-D820-4FA6-954D-E1DFC2C05978}: the extension interface, as asked of a service provider.
extern const GUID IID_IIsapiExtension;

class IServiceProvider : public IUnknown {
 public:
  virtual HRESULT QueryService(REFGUID service, REFIID iid, void** out) = 0;

 protected:
  ~IServiceProvider() = default;
};

class IIsapiExtension : public IUnknown {
 public:
  // Registers a service that later QueryService calls of every request find. The extension takes a
  // reference. A second registration of the same service fails.
  virtual HRESULT AddService(REFGUID service, REFIID iid, IUnknown* unknown, void* module) = 0;
  // Creates a component by its class identifier (the platform's CoCreateInstance).
  virtual HRESULT CreateInstance(REFCLSID clsid, uint32_t context, REFIID iid, void** out) = 0;

 protected:
  ~IIsapiExtension() = default;
};
