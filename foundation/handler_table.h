// The table of request handlers a library exports by name, the walks over it behind the three
// exported functions, and the exported functions themselves (libraries/exports.cpp, over the
// library's own table).
#pragma once

#include <new>
#include <span>

#include "platform/framework/request_handler.h"

struct CHandlerEntry {
  const char* szName = nullptr;
  // Makes a new handler object of the entry's class.
  bool (*pfnCreate)(IIsapiExtension* extension, IRequestHandler** handler) = nullptr;
  bool (*pfnInit)(IHttpServerContext* context, IIsapiExtension* extension) = nullptr;
  void (*pfnUninit)() = nullptr;
};

// Ordered pointers to entries; a null pointer or an entry without a name is skipped.
using HandlerTable = std::span<const CHandlerEntry* const>;

// Creates the handler of the first entry whose name equals the name byte for byte. The out pointer
// is cleared first; false when no entry matches or creation fails.
bool LookupHandler(HandlerTable table, const char* name, IIsapiExtension* extension, IRequestHandler** handler);
// Runs the start hooks in table order; on the first failure runs the stop hooks of the entries
// already started, in reverse order, and returns false.
bool InitializeHandlers(HandlerTable table, IHttpServerContext* context, IIsapiExtension* extension);
// Runs every stop hook in table order.
void UninitializeHandlers(HandlerTable table);

template <class T>
bool CreateHandlerObject(IIsapiExtension*, IRequestHandler** handler) {
  if (!handler) return false;
  try {
    *handler = new T;
  } catch (...) {
    *handler = nullptr;
  }
  return *handler != nullptr;
}

// The hooks of every handler class: nothing to set up or tear down.
bool HandlerStartHook(IHttpServerContext* context, IIsapiExtension* extension);
void HandlerStopHook();

template <class T>
constexpr CHandlerEntry HandlerEntry(const char* name) {
  return CHandlerEntry{name, &CreateHandlerObject<T>, &HandlerStartHook, &HandlerStopHook};
}

// The library's own table, defined once in each library.
HandlerTable LibraryHandlers();

// The library's exports, the only symbols it shows.
#define PELLAMUND_EXPORT __attribute__((visibility("default")))
extern "C" {
PELLAMUND_EXPORT bool GetAtlHandlerByName(const char* name, IIsapiExtension* extension, IRequestHandler** handler);
PELLAMUND_EXPORT bool InitializeAtlHandlers(IHttpServerContext* context, IIsapiExtension* extension);
PELLAMUND_EXPORT void UninitializeAtlHandlers();
}

// Their types, for a host that looks them up with dlsym.
using PFN_GetAtlHandlerByName = bool (*)(const char*, IIsapiExtension*, IRequestHandler**);
using PFN_InitializeAtlHandlers = bool (*)(IHttpServerContext*, IIsapiExtension*);
using PFN_UninitializeAtlHandlers = void (*)();
