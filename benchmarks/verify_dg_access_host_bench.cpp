// A "VerDgAcc" request answered from the rights cache, through the real host: sign-in against the
// test directory, the handler, the cached answer; the back end is asked once, before timing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "tests/delegate_access/descriptor_document.h"
#include "tests/delegate_access/verdgacc_host.h"
#include "tests/host/host_process.h"
#include "tests/host/http_client.h"
#include "tests/support/fake_backend.h"
#include "tests/support/slapd_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::string kAlice = "S-1-5-21-1000-2000-3000-1101";
const char kTarget[] = "/exchange/bob/Calendar/VerDgAcc.srf";

struct CHostSetup {
  fs::path dir;
  CSlapdFixture slapd;
  CFakeBackend backend;
  CHostProcess host;
  std::string error;
  bool ok = false;

  CHostSetup() {
    std::string tmpl = (fs::temp_directory_path() / "pellamund-verdgacc-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return;
    dir = tmpl;
    if (!slapd.Start()) {
      error = slapd.Error();
      return;
    }
    backend.On("PROPFIND", "/exchange/bob/Calendar/",
               {207, {{"Content-Type", "text/xml"}},
                DescriptorDocument("S-1-5-21-1000-2000-3000-1102", {AllowAce(kAlice, "1208a9"), DenyAce(kAlice, "dc916")},
                                   {AllowAce(kAlice, "1f0fbf")})});
    ok = host.Start(PELLAMUND_HOST_BINARY, WriteVerDgAccHostConfig(dir, backend.Url(""), slapd.Uri()),
                    (dir / "host.err").string(), error);
  }
  ~CHostSetup() {
    host.Stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_CachedVerDgAccThroughTheHost(benchmark::State& state) {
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
  const size_t backendRequests = setup->backend.Requests().size();
  for (auto _ : state) {
    CClientAnswer answer = SendRequest(setup->host.Port(), "GET", kTarget, headers);
    if (answer.status != 200) {
      state.SkipWithError("a request failed");
      break;
    }
  }
  if (setup->backend.Requests().size() != backendRequests) state.SkipWithError("the cache was not used");
}
BENCHMARK(BM_CachedVerDgAccThroughTheHost)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
