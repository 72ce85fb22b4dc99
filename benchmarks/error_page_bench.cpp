// The error page with its texts loaded and its template parsed: a whole request through the
// framework, and the render step alone.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "benchmarks/error_page_request.h"
#include "foundation/error_dialog.h"
#include "foundation/log.h"

// Counts heap allocations, reported per iteration.
static std::atomic<long> g_allocations{0};
// Replaces the global allocator for the whole program, so allocations inside libraries that use
// new are counted too, and new[] arrives here through its default form. A size of 0 asks malloc
// for 1 byte, because malloc(0) may return null, which would wrongly throw bad_alloc.
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

void DropMessage(const char*) {}

using Setup = CErrorPageRequest;

Setup& Shared() {
  // Built on first use and shared by both benchmarks. The sink goes in first, so that lines logged
  // while the texts load are dropped as well.
  static Setup* setup = [] {
    SetLogSink(DropMessage);
    return new Setup;
  }();
  return *setup;
}

void BM_ErrorPageRequest(benchmark::State& state) {
  Setup& s = Shared();
  // Read after Shared(), which keeps the set-up's allocations out of the figure.
  const long before = g_allocations.load();
  for (auto _ : state) {
    s.context.response = CHttpResponse();
    auto* handler = new CErrorDialog;
    if (handler->InitializeHandler(&s.info, nullptr) != HTTP_SUCCESS || handler->HandleRequest(&s.info, nullptr) != HTTP_SUCCESS)
      state.SkipWithError("request failed");
    handler->Release();
    benchmark::DoNotOptimize(s.context.response.Body().data());
  }
  // kAvgIterations divides by the iteration count: 5000 allocations over 100 iterations are
  // reported as 50.
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(g_allocations.load() - before),
                                                benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ErrorPageRequest);

void BM_ErrorPageRender(benchmark::State& state) {
  Setup& s = Shared();
  s.context.response = CHttpResponse();
  auto* handler = new CErrorDialog;
  // After a failure here the timed loop runs no iterations, so HandleRequest is not called on this
  // handler, yet Release below is still reached.
  if (handler->InitializeHandler(&s.info, nullptr) != HTTP_SUCCESS) state.SkipWithError("request failed");
  // Reserved before the count starts, so growing the body up to 4096 bytes is not charged to the
  // render.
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
