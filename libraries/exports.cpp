// The three exported functions, the same in both libraries over each library's own table.
#include "foundation/handler_table.h"

extern "C" bool GetAtlHandlerByName(const char* name, IIsapiExtension* extension, IRequestHandler** handler) {
  return LookupHandler(LibraryHandlers(), name, extension, handler);
}

extern "C" bool InitializeAtlHandlers(IHttpServerContext* context, IIsapiExtension* extension) {
  return InitializeHandlers(LibraryHandlers(), context, extension);
}

extern "C" void UninitializeAtlHandlers() { UninitializeHandlers(LibraryHandlers()); }
