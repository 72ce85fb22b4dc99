// One rights computation after the back end answered: the DACL built from a descriptor of 200 ACEs
// and the access check for a token of 50 groups; the same with the document's parsing and both
// lists, as a request pays it; and the DACL build over descriptors of growing size.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "delegate_access/delegate_access.h"
#include "delegate_access/security_descriptor_xml.h"
#include "foundation/log_state.h"
#include "tests/delegate_access/descriptor_document.h"

namespace {

void Quiet(const char*) {}

// Arg 0: logging off; arg 1: every log line formatted and handed to a sink that drops it.
void SetLogging(const benchmark::State& state) {
  SetLogSink(&Quiet);
  GetLogState().level.store(state.range(0) ? kLogLevelWrite : 0);
}

const std::string kUser = "S-1-5-21-1-2-3-1104";

std::string Group(int i) { return "S-1-5-21-1-2-3-" + std::to_string(5000 + i); }

// 100 trustees with an allow and a deny each; every other one is a group of the caller. The caller
// has no ACE of its own, so every entry is evaluated.
std::vector<TestAce> Aces() {
  std::vector<TestAce> aces;
  for (int i = 0; i < 100; ++i) {
    const std::string sid = i % 2 == 0 ? Group(i / 2) : "S-1-5-21-9-9-9-" + std::to_string(i);
    aces.push_back(AllowAce(sid, "1208a9"));
    aces.push_back(DenyAce(sid, "dc916"));
  }
  return aces;
}

CAccessToken Token() {
  std::vector<CSid> groups;
  for (int i = 0; i < 50; ++i) groups.push_back(*CSid::FromString(Group(i)));
  return CAccessToken(*CSid::FromString(kUser), groups);
}

// The effective list's DACL built from the parsed document and checked, once per iteration.
void InitializeAndVerify(benchmark::State& state, const std::string& xml) {
  CXmlDocument document(SecurityDescriptorNamespaces());
  document.LoadXml(xml);
  const CAccessToken token = Token();
  for (auto _ : state) {
    CSecurityDescriptor descriptor;
    CDelegateAccess::InitializeSecurityDescriptor(&document, CDelegateAccess::kEffectiveList, kUser, descriptor);
    uint32_t granted = 0;
    CDelegateAccess::VerifyDesiredAccess(descriptor, &token, MAXIMUM_ALLOWED, &granted);
    benchmark::DoNotOptimize(granted);
  }
}

void BM_InitializeAndVerify(benchmark::State& state) {
  SetLogging(state);
  InitializeAndVerify(state, DescriptorDocument("S-1-5-21-1-2-3-1500", Aces(), Aces()));
}
BENCHMARK(BM_InitializeAndVerify)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ParseAndBothLists(benchmark::State& state) {
  const std::string xml = DescriptorDocument("S-1-5-21-1-2-3-1500", Aces(), Aces());
  const CAccessToken token = Token();
  SetLogging(state);
  for (auto _ : state) {
    CXmlDocument document(SecurityDescriptorNamespaces());
    document.LoadXml(xml);
    for (int list : {CDelegateAccess::kEffectiveList, CDelegateAccess::kSubitemList}) {
      CSecurityDescriptor descriptor;
      CDelegateAccess::InitializeSecurityDescriptor(&document, list, kUser, descriptor);
      uint32_t granted = 0;
      CDelegateAccess::VerifyDesiredAccess(descriptor, &token, MAXIMUM_ALLOWED, &granted);
      benchmark::DoNotOptimize(granted);
    }
  }
}
BENCHMARK(BM_ParseAndBothLists)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// n allow ACEs of n different trustees, none paired with a deny, the log off: how the DACL build
// grows with the descriptor's size.
void BM_UnpairedAces(benchmark::State& state) {
  std::vector<TestAce> aces;
  for (int64_t i = 0; i < state.range(0); ++i) aces.push_back(AllowAce("S-1-5-21-7-7-7-" + std::to_string(i), "1208a9"));
  SetLogSink(&Quiet);
  GetLogState().level.store(0);
  InitializeAndVerify(state, DescriptorDocument("S-1-5-21-1-2-3-1500", aces));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_UnpairedAces)
    ->Apply([](auto* b) {
      for (int64_t n = 1250; n <= 20000; n *= 2) b->Arg(n);
    })
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

}  // namespace

BENCHMARK_MAIN();
