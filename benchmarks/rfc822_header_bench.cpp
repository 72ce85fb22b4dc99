// The header index of a message read back from the mailbox: a header section of many short lines
// without a colon (as a broken or hostile sender may write it), then the blank line. Grows with the
// section's length.
#include <benchmark/benchmark.h>

#include <string>

#include "delegation/rfc822_header.h"
#include "foundation/log.h"

namespace {

void DropMessage(const char*) {}

void BM_IndexLinesWithoutColon(benchmark::State& state) {
  SetLogSink(&DropMessage);
  std::string message = "Subject: s\r\n";
  while (message.size() < static_cast<size_t>(state.range(0))) message += "no colon on this line\r\n";
  message += "\r\nbody";
  for (auto _ : state) {
    CRFC822HeaderIndexer indexer(message);
    benchmark::DoNotOptimize(indexer.BuildHeaderIndex());
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(message.size()));
}

// 16 KB to 1 MB.
BENCHMARK(BM_IndexLinesWithoutColon)
    ->RangeMultiplier(4)
    ->Range(1 << 14, 1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
