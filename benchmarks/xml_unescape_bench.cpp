// Unescaping XML text as the recipient headers and the stored calendar list need it: a text dense
// with entities, of growing length.
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/xml_utils.h"

namespace {

// About `bytes` bytes of recipients as an escaped header holds them.
ci_string EscapedRecipients(size_t bytes) {
  const std::string one = "&quot;Anna &amp; Bob&quot; &lt;anna@example.com&gt;, &apos;x&apos; &AMP;lt;, ";
  std::string text;
  text.reserve(bytes + one.size());
  while (text.size() < bytes) text += one;
  return ToCi(text);
}

void BM_XmlUnescape(benchmark::State& state) {
  const ci_string text = EscapedRecipients(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    ci_string out = XmlUnescape(text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
// 16 KB to 4 MB (40 000 recipients are about 3 MB).
BENCHMARK(BM_XmlUnescape)->RangeMultiplier(4)->Range(1 << 14, 1 << 22)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_XmlEscape(benchmark::State& state) {
  const ci_string text = XmlUnescape(EscapedRecipients(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    ci_string out = XmlEscape(text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_XmlEscape)->RangeMultiplier(4)->Range(1 << 14, 1 << 22)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
