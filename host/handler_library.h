// One request-handler library: loaded with dlopen, started and stopped through its exported
// handler-table functions, asked for a new handler object per request.
#pragma once

#include <string>

#include "platform/framework/request_handler.h"

class CHandlerLibrary {
 public:
  CHandlerLibrary(std::string name, std::string path) : m_name(std::move(name)), m_path(std::move(path)) {}
  ~CHandlerLibrary();
  CHandlerLibrary(const CHandlerLibrary&) = delete;
  CHandlerLibrary& operator=(const CHandlerLibrary&) = delete;

  // dlopen and the three exports, then InitializeAtlHandlers. False with the reason on failure; the
  // library is then unloaded again.
  bool Load(IHttpServerContext* context, IIsapiExtension* extension, std::string& error);
  // UninitializeAtlHandlers, then dlclose.
  void Unload();

  bool Loaded() const { return m_handle != nullptr; }
  const std::string& Name() const { return m_name; }
  const std::string& Path() const { return m_path; }

  // A new handler of that name, or null when the library knows none.
  IRequestHandler* CreateHandler(const char* name, IIsapiExtension* extension) const;

 private:
  using GetHandlerFn = bool (*)(const char*, IIsapiExtension*, IRequestHandler**);
  using InitializeFn = bool (*)(IHttpServerContext*, IIsapiExtension*);
  using UninitializeFn = void (*)();

  std::string m_name;
  std::string m_path;
  void* m_handle = nullptr;
  bool m_bStarted = false;
  GetHandlerFn m_pfnGetHandler = nullptr;
  InitializeFn m_pfnInitialize = nullptr;
  UninitializeFn m_pfnUninitialize = nullptr;
};
