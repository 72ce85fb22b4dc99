// Loads each built library as the host does and checks what it shows of itself.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/handler_table.h"

namespace {

struct Library {
  const char* path;
  std::vector<const char*> handlers;
};

const Library kLibraries[] = {
    {PELLAMUND_LIB,
     {"OpenShCal", "AddPermission", "ManagePermissionsHandler", "Default", "CommonStrings", "ErrorDialog", "GalFind",
      "VerDgAcc"}},
    {PELLAMUND_DELEGATION_LIB, {"DelegationHandler", "DelRecipientHandler", "TrackingHandler"}},
};

// The names of the dynamic symbols the shared object defines.
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
  std::set<std::string> names;
  std::unique_ptr<FILE, int (*)(FILE*)> nm(popen(("nm -D --defined-only '" + path + "'").c_str(), "r"), &pclose);
  if (!nm) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, nm.get())) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t name = text.find_last_of(' ');
    if (name != std::string::npos) names.insert(text.substr(name + 1));
  }
  return names;
}

class Loaded {
 public:
  explicit Loaded(const char* path) : m_handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
  ~Loaded() {
    if (m_handle) dlclose(m_handle);
  }
  template <class F>
  F Get(const char* name) const {
    return reinterpret_cast<F>(dlsym(m_handle, name));
  }
  explicit operator bool() const { return m_handle != nullptr; }

 private:
  void* m_handle;
};

TEST(Libraries, ExportExactlyTheThreeHandlerTableFunctions) {
  for (const Library& library : kLibraries) {
    EXPECT_EQ(DefinedDynamicSymbols(library.path),
              (std::set<std::string>{"GetAtlHandlerByName", "InitializeAtlHandlers", "UninitializeAtlHandlers"}))
        << library.path;
  }
}

TEST(Libraries, EveryHandlerNameIsFoundAndNothingElse) {
  for (const Library& library : kLibraries) {
    SCOPED_TRACE(library.path);
    Loaded loaded(library.path);
    ASSERT_TRUE(loaded) << dlerror();
    auto initialize = loaded.Get<PFN_InitializeAtlHandlers>("InitializeAtlHandlers");
    auto lookup = loaded.Get<PFN_GetAtlHandlerByName>("GetAtlHandlerByName");
    auto uninitialize = loaded.Get<PFN_UninitializeAtlHandlers>("UninitializeAtlHandlers");
    ASSERT_TRUE(initialize && lookup && uninitialize);

    EXPECT_TRUE(initialize(nullptr, nullptr));
    for (const char* name : library.handlers) {
      IRequestHandler* handler = nullptr;
      EXPECT_TRUE(lookup(name, nullptr, &handler)) << name;
      ASSERT_NE(handler, nullptr) << name;
      handler->Release();
    }
    for (const char* name : {"default", "DEFAULT", "errordialog", "delegationhandler", "Default ", "", "Unknown"}) {
      IRequestHandler* handler = reinterpret_cast<IRequestHandler*>(&loaded);
      EXPECT_FALSE(lookup(name, nullptr, &handler)) << name;
      EXPECT_EQ(handler, nullptr) << name;
    }
    uninitialize();
    EXPECT_TRUE(initialize(nullptr, nullptr));
    uninitialize();
  }
}

}  // namespace
