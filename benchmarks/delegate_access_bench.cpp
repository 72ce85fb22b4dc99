// One rights computation after the back end answered: the DACL built from a descriptor of 200 ACEs
// and the access check for a token of 50 groups; and the same with the document's parsing and both
// lists, as a request pays it.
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

void BM_InitializeAndVerify(benchmark::State& state) {
  const std::string xml = DescriptorDocument("S-1-5-21-1-2-3-1500", Aces(), Aces());
  CXmlDocument document(SecurityDescriptorNamespaces());
  document.LoadXml(xml);
  const CAccessToken token = Token();
  SetLogging(state);
  for (auto _ : state) {
    CSecurityDescriptor descriptor;
    CDelegateAccess::InitializeSecurityDescriptor(&document, CDelegateAccess::kEffectiveList, kUser, descriptor);
    uint32_t granted = 0;
    CDelegateAccess::VerifyDesiredAccess(descriptor, &token, MAXIMUM_ALLOWED, &granted);
    benchmark::DoNotOptimize(granted);
  }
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

}  // namespace

BENCHMARK_MAIN();
