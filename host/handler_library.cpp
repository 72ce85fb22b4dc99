/*
 * Loads a shared library of request handlers and calls its exported functions, where a failed Load
 * leaves the object as empty as Unload does and CreateHandler then returns null.
 */
#include "host/handler_library.h"

#include <dlfcn.h>

CHandlerLibrary::~CHandlerLibrary() { Unload(); }

bool CHandlerLibrary::Load(IHttpServerContext* context, IIsapiExtension* extension, std::string& error) {
  // Loading again first stops and closes the library held so far, so its handle is not lost.
  Unload();
  m_handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_handle) {
    const char* why = dlerror();
    error = why ? why : "dlopen failed";
    return false;
  }
  m_pfnGetHandler = reinterpret_cast<GetHandlerFn>(dlsym(m_handle, "GetAtlHandlerByName"));
  m_pfnInitialize = reinterpret_cast<InitializeFn>(dlsym(m_handle, "InitializeAtlHandlers"));
  m_pfnUninitialize = reinterpret_cast<UninitializeFn>(dlsym(m_handle, "UninitializeAtlHandlers"));
  if (!m_pfnGetHandler || !m_pfnInitialize || !m_pfnUninitialize) {
    error = "it does not export GetAtlHandlerByName, InitializeAtlHandlers and UninitializeAtlHandlers";
    Unload();
    return false;
  }
  if (!m_pfnInitialize(context, extension)) {
    error = "InitializeAtlHandlers failed";
    Unload();
    return false;
  }
  m_bStarted = true;
  return true;
}

void CHandlerLibrary::Unload() {
  // Runs only after a successful InitializeAtlHandlers, and before dlclose, because the function's
  // code lives in the library being closed.
  if (m_bStarted && m_pfnUninitialize) m_pfnUninitialize();
  m_bStarted = false;
  if (m_handle) dlclose(m_handle);
  m_handle = nullptr;
  m_pfnGetHandler = nullptr;
  m_pfnInitialize = nullptr;
  m_pfnUninitialize = nullptr;
}

IRequestHandler* CHandlerLibrary::CreateHandler(const char* name, IIsapiExtension* extension) const {
  if (!m_pfnGetHandler) return nullptr;
  IRequestHandler* handler = nullptr;
  if (!m_pfnGetHandler(name, extension, &handler)) return nullptr;
  return handler;
}
