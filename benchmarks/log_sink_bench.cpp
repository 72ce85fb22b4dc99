// The libraries' log on (ring file: settings 14 = 1, 12 = 1) beside the log off (14 = 0): one log
// line, a whole page (the error page through the framework, which logs its steps) and one back-end
// request through the HTTP engine (which logs each of its steps), at 1 and 8 threads as the host's
// workers log at the same time. The ring file lives in a temporary folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "benchmarks/error_page_request.h"
#include "benchmarks/propfind_round_trip.h"
#include "foundation/error_dialog.h"
#include "foundation/log.h"

namespace {

enum LogMode { kOff = 0, kRing = 1 };

struct Setup : CErrorPageRequest {
  Setup() {
    char pattern[] = "/tmp/log-sink-bench-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    directory = pattern;
    std::filesystem::create_directories(directory / "QuorvaneLogs");
    settings.m_Registry.SetValue(kW3svcParametersKey, "LogFileDirectory", directory.string());
    SetSettingsObjectIfNone(&settings);
    AnswerPropfind(backend);
    SetHttpEngineLogHook(HttpEngineLog);
  }
  // The set-up as the handlers run it, from settings 14, 12 and 13.
  void Configure(LogMode mode) {
    auto& values = settings.m_Store.defaultRecord->values;
    values[SETTING_LOG_MODE] = CSettingValue::Int(mode);
    values[SETTING_LOG_TO_FILE] = CSettingValue::Int(1);
    values[SETTING_LOG_MAX_SIZE_KB] = CSettingValue::Int(10240);
    if (!settings.ConfigureLogging("PellamundISAPI.dll", 0)) std::abort();
  }
  std::filesystem::path directory;
  CFakeBackend backend;
};

Setup& Shared() {
  static Setup* setup = new Setup;
  return *setup;
}

void BM_LogLine(benchmark::State& state) {
  Setup& s = Shared();
  if (state.thread_index() == 0) s.Configure(static_cast<LogMode>(state.range(0)));
  for (auto _ : state) Log("[CBenchmark::Step] method returned: %d, user %s", 42, "someone@example.com");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLine)->ArgName("ring")->Arg(kOff)->Arg(kRing)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

// Each thread has its own request context, as each worker has its own request.
void BM_ErrorPage(benchmark::State& state) {
  Setup& s = Shared();
  if (state.thread_index() == 0) s.Configure(static_cast<LogMode>(state.range(0)));
  CFakeServerContext context = s.context;
  CRequestInfo info = s.info;
  info.pServerContext = &context;
  for (auto _ : state) {
    context.response = CHttpResponse();
    auto* handler = new CErrorDialog;
    if (handler->InitializeHandler(&info, nullptr) != HTTP_SUCCESS || handler->HandleRequest(&info, nullptr) != HTTP_SUCCESS)
      state.SkipWithError("request failed");
    handler->Release();
    benchmark::DoNotOptimize(context.response.Body().data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ErrorPage)->ArgName("ring")->Arg(kOff)->Arg(kRing)->Threads(1)->Threads(8)->UseRealTime();

// A PROPFIND as the pages make it, against the fake back end on 127.0.0.1.
void BM_BackendRequest(benchmark::State& state) {
  Setup& s = Shared();
  if (state.thread_index() == 0) s.Configure(static_cast<LogMode>(state.range(0)));
  const std::string url = s.backend.Url(kPropfindPath);
  for (auto _ : state)
    if (!PropfindRoundTrip(url)) state.SkipWithError("exchange failed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BackendRequest)->ArgName("ring")->Arg(kOff)->Arg(kRing)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(Shared().directory);
  return 0;
}
