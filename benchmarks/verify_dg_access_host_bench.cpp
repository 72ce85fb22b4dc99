// A "VerDgAcc" request answered from the rights cache, through the real host: sign-in against the
// test directory, the handler, the cached answer; the back end is asked once, before timing.
#include <benchmark/benchmark.h>

#include <memory>

#include "tests/delegate_access/descriptor_document.h"
#include "tests/delegate_access/verdgacc_host.h"
#include "tests/host/http_client.h"

namespace {

const std::string kAlice = "S-1-5-21-1000-2000-3000-1101";
const char kTarget[] = "/exchange/bob/Calendar/VerDgAcc.srf";

struct CHostSetup {
  CHostHarness host{"pellamund-verdgacc-bench"};
  std::string error;
  bool ok = false;

  CHostSetup() {
    // Registered before Start, so the answer is in place when the first request comes. Of the deny
    // dc916 only bit 800 is also in the allow 1208a9, so the pair correction cuts the deny to 800
    // at most.
    host.Backend().On("PROPFIND", "/exchange/bob/Calendar/",
                      {207, {{"Content-Type", "text/xml"}},
                       DescriptorDocument("S-1-5-21-1000-2000-3000-1102",
                                          {AllowAce(kAlice, "1208a9"), DenyAce(kAlice, "dc916")},
                                          {AllowAce(kAlice, "1f0fbf")})});
    ok = host.Start(VerDgAccHostConfig(), error);
  }
};

void BM_CachedVerDgAccThroughTheHost(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count; the
  // static keeps one host, and its cache, across those calls.
  static auto setup = std::make_unique<CHostSetup>();
  if (!setup->ok) {
    state.SkipWithError(("host did not start: " + setup->error).c_str());
    return;
  }
  const std::vector<std::pair<std::string, std::string>> headers = {{"Authorization", BasicAuth("alice", "alicepw")}};
  if (SendRequest(setup->host.Port(), "GET", kTarget, headers).status != 200) {
    state.SkipWithError("the first request failed");
    return;
  }
  // A baseline rather than a fixed 1, since on a repeated call the request above may itself be
  // answered from the cache.
  const size_t backendRequests = setup->host.Backend().Requests().size();
  for (auto _ : state) {
    CClientAnswer answer = SendRequest(setup->host.Port(), "GET", kTarget, headers);
    if (answer.status != 200) {
      state.SkipWithError("a request failed");
      break;
    }
  }
  // One back-end request more than the baseline means a timed iteration missed the cache, so the
  // result is rejected instead of reporting a mixed time.
  if (setup->host.Backend().Requests().size() != backendRequests) state.SkipWithError("the cache was not used");
}
// Real time, because the client thread's CPU time would leave out its wait for the host's answer.
BENCHMARK(BM_CachedVerDgAccThroughTheHost)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
