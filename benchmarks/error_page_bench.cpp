// The error page with its texts loaded and its template parsed: a whole request through the
// framework, and the render step alone.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>

#include "foundation/error_dialog.h"
#include "foundation/log.h"
#include "foundation/resources.h"
#include "foundation/settings.h"
#include "tests/support/fake_server_context.h"

// Counts heap allocations, reported per iteration.
static std::atomic<long> g_allocations{0};
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

void DropMessage(const char*) {}

struct Setup {
  Setup() {
    std::string error;
    if (!module.LoadTextFile(0x1009, std::string(PELLAMUND_SOURCE_DIR) + "/resources/en.txt", &error)) std::abort();
    settings.m_Store.defaultRecord = CountedPtr<SettingsRecord>(new SettingsRecord{});
    settings.m_Prefixes = {{"en", "en"}};
    settings.m_Resources.m_Languages = {{"en", 0x1009}};
    settings.m_Resources.m_hModule = &module;
    std::ifstream file(std::string(PELLAMUND_SOURCE_DIR) + "/host/templates/qvtrerror.htm");
    std::ostringstream text;
    text << file.rdbuf();
    info.templatePath = "qvtrerror.htm";
    info.templateText = text.str();
    info.pUserData2 = &settings;
    context.queryString = "err=500&serr=0&msg=The%20calendar%20%3Cb%3Ecould%20not%3C%2Fb%3E%20be%20saved.";
    context.variables["HTTP_ACCEPT_LANGUAGE"] = "en-us,en;q=0.5";
    context.variables["HTTP_x-qvtrroot"] = "https://mail.example/exchange/";
    info.pServerContext = &context;
  }
  CResourceModule module;
  CZEBGeneralSettings settings;
  CFakeServerContext context;
  CRequestInfo info;
};

Setup& Shared() {
  static Setup* setup = [] {
    SetLogSink(DropMessage);
    return new Setup;
  }();
  return *setup;
}

void BM_ErrorPageRequest(benchmark::State& state) {
  Setup& s = Shared();
  const long before = g_allocations.load();
  for (auto _ : state) {
    s.context.response = CHttpResponse();
    auto* handler = new CErrorDialog;
    if (handler->InitializeHandler(&s.info, nullptr) != HTTP_SUCCESS || handler->HandleRequest(&s.info, nullptr) != HTTP_SUCCESS)
      state.SkipWithError("request failed");
    handler->Release();
    benchmark::DoNotOptimize(s.context.response.Body().data());
  }
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(g_allocations.load() - before),
                                                benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ErrorPageRequest);

void BM_ErrorPageRender(benchmark::State& state) {
  Setup& s = Shared();
  s.context.response = CHttpResponse();
  auto* handler = new CErrorDialog;
  if (handler->InitializeHandler(&s.info, nullptr) != HTTP_SUCCESS) state.SkipWithError("request failed");
  s.context.response.Body().reserve(4096);
  const long before = g_allocations.load();
  for (auto _ : state) {
    s.context.response.ClearBody();
    if (handler->HandleRequest(&s.info, nullptr) != HTTP_SUCCESS) state.SkipWithError("render failed");
    benchmark::DoNotOptimize(s.context.response.Body().data());
  }
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(g_allocations.load() - before),
                                                benchmark::Counter::kAvgIterations);
  handler->Release();
}
BENCHMARK(BM_ErrorPageRender);

}  // namespace

BENCHMARK_MAIN();
