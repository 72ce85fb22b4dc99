#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/handler_table.h"

namespace {

// Which create function or hook ran, in order.
std::vector<std::string> g_calls;

class CNamedHandler : public IRequestHandler {
 public:
  explicit CNamedHandler(std::string name) : m_name(std::move(name)) {}
  HTTP_CODE InitializeHandler(CRequestInfo*, IServiceProvider*) override { return HTTP_SUCCESS; }
  HTTP_CODE HandleRequest(CRequestInfo*, IServiceProvider*) override { return HTTP_SUCCESS; }
  void UninitializeHandler() override {}
  void Release() override { delete this; }
  const std::string m_name;

 private:
  virtual ~CNamedHandler() = default;
};

template <int N>
bool Create(IIsapiExtension*, IRequestHandler** out) {
  *out = new CNamedHandler("create" + std::to_string(N));
  return true;
}
bool CreateFails(IIsapiExtension*, IRequestHandler**) { return false; }
template <int N>
bool Start(IHttpServerContext*, IIsapiExtension*) {
  g_calls.push_back("start" + std::to_string(N));
  return N != 0;  // entry 0's hook fails
}
template <int N>
void Stop() {
  g_calls.push_back("stop" + std::to_string(N));
}

const CHandlerEntry kA{"Alpha", &Create<1>, &Start<1>, &Stop<1>};
const CHandlerEntry kB{"Beta", &Create<2>, &Start<2>, &Stop<2>};
const CHandlerEntry kA2{"Alpha", &Create<3>, &Start<3>, &Stop<3>};
const CHandlerEntry kNoName{nullptr, &Create<4>, &Start<4>, &Stop<4>};
const CHandlerEntry kFailing{"Failing", &CreateFails, &Start<0>, &Stop<0>};
const CHandlerEntry kNoHooks{"Plain", &Create<5>, nullptr, nullptr};

const CHandlerEntry* const kTable[] = {nullptr, &kNoName, &kA, &kB, &kA2, &kFailing, &kNoHooks, nullptr};

TEST(HandlerTable, LookupIsExactAndFirstMatchWins) {
  struct Case {
    const char* name;
    const char* created;  // null: not found
  };
  const Case cases[] = {
      {"Alpha", "create1"}, {"Beta", "create2"}, {"Plain", "create5"}, {"alpha", nullptr}, {"ALPHA", nullptr},
      {"Alph", nullptr},    {"Alpha ", nullptr}, {"", nullptr},        {nullptr, nullptr}, {"Failing", nullptr},
  };
  for (const Case& c : cases) {
    IRequestHandler* handler = reinterpret_cast<IRequestHandler*>(&g_calls);  // must be cleared
    const bool found = LookupHandler(kTable, c.name, nullptr, &handler);
    EXPECT_EQ(found, c.created != nullptr) << (c.name ? c.name : "(null)");
    if (!c.created) {
      EXPECT_EQ(handler, nullptr) << (c.name ? c.name : "(null)");
      continue;
    }
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(static_cast<CNamedHandler*>(handler)->m_name, c.created);
    handler->Release();
  }
}

TEST(HandlerTable, StartHooksRunInOrderAndRollBackInReverse) {
  struct Case {
    std::vector<const CHandlerEntry*> table;
    bool result;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {{}, true, {}},
      {{nullptr, &kA, &kNoName, &kB, &kNoHooks}, true, {"start1", "start2"}},
      {{&kA, nullptr, &kB, &kFailing, &kA2}, false, {"start1", "start2", "start0", "stop2", "stop1"}},
      {{&kFailing, &kA}, false, {"start0"}},
  };
  for (const Case& c : cases) {
    g_calls.clear();
    EXPECT_EQ(InitializeHandlers(c.table, nullptr, nullptr), c.result);
    EXPECT_EQ(g_calls, c.calls);
  }
}

TEST(HandlerTable, StopHooksRunInTableOrder) {
  g_calls.clear();
  UninitializeHandlers(kTable);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"stop1", "stop2", "stop3", "stop0"}));
}

}  // namespace
