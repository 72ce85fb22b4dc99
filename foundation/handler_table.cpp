/*
 * Finds request handlers by name in a library's table and runs the start and stop hooks of its
 * entries.
 */
#include "foundation/handler_table.h"

#include <cstring>

namespace {
bool Named(const CHandlerEntry* entry) { return entry && entry->szName; }
}  // namespace

bool HandlerStartHook(IHttpServerContext*, IIsapiExtension*) { return true; }
void HandlerStopHook() {}

bool LookupHandler(HandlerTable table, const char* name, IIsapiExtension* extension, IRequestHandler** handler) {
  if (!handler) return false;
  *handler = nullptr;
  if (!name) return false;
  for (const CHandlerEntry* entry : table) {
    if (!Named(entry) || std::strcmp(entry->szName, name) != 0) continue;
    // The first entry with the name decides: if it cannot create a handler, later entries of the
    // same name are not tried.
    return entry->pfnCreate && entry->pfnCreate(extension, handler);
  }
  return false;
}

bool InitializeHandlers(HandlerTable table, IHttpServerContext* context, IIsapiExtension* extension) {
  for (size_t i = 0; i < table.size(); ++i) {
    const CHandlerEntry* entry = table[i];
    if (!Named(entry) || !entry->pfnInit || entry->pfnInit(context, extension)) continue;
    // Counts down from the entry before the failed one: if entry 2 fails, entries 1 and 0 are
    // stopped, and entry 2 itself is not.
    for (size_t j = i; j-- > 0;)
      if (Named(table[j]) && table[j]->pfnUninit) table[j]->pfnUninit();
    return false;
  }
  return true;
}

void UninitializeHandlers(HandlerTable table) {
  for (const CHandlerEntry* entry : table)
    if (Named(entry) && entry->pfnUninit) entry->pfnUninit();
}
