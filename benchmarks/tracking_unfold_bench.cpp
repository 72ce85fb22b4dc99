// The tracking page's reading of a meeting's raw text: one ATTENDEE line whose name runs over the
// whole text, folded every 75 bytes, as a sender may write it. Grows with the text's length.
#include <benchmark/benchmark.h>

#include <string>

#include "delegation/tracking_info.h"
#include "foundation/log.h"

namespace {

void DropMessage(const char*) {}

// About `bytes` bytes of calendar text around one folded ATTENDEE line.
ci_string FoldedAttendeeText(size_t bytes, const char* fold) {
  std::string line = "ATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED;CN=\"";
  while (line.size() < bytes) line += 'x';
  line += "\":MAILTO:anna@example.com";
  std::string folded;
  folded.reserve(line.size() + line.size() / 25);
  for (size_t i = 0; i < line.size(); i += 75) {
    if (i > 0) folded += fold;
    folded.append(line, i, 75);
  }
  return ToCi("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n" + folded + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
}

void ReadFoldedLine(benchmark::State& state, const char* fold) {
  SetLogSink(&DropMessage);
  const ci_string text = FoldedAttendeeText(static_cast<size_t>(state.range(0)), fold);
  for (auto _ : state) {
    AttendeeList attendees;
    ReadAttendees(text, 0, attendees);
    benchmark::DoNotOptimize(attendees.data());
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_ReadAttendeesFoldedWithCrLfBlank(benchmark::State& state) { ReadFoldedLine(state, "\r\n "); }
void BM_ReadAttendeesFoldedWithLfTab(benchmark::State& state) { ReadFoldedLine(state, "\n\t"); }

// 16 KB to 1 MB.
BENCHMARK(BM_ReadAttendeesFoldedWithCrLfBlank)
    ->RangeMultiplier(4)
    ->Range(1 << 14, 1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ReadAttendeesFoldedWithLfTab)
    ->RangeMultiplier(4)
    ->Range(1 << 14, 1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
