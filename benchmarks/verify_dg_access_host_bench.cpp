// A "VerDgAcc" request answered from the rights cache, through the real host: sign-in against the
// test directory, the handler, the cached answer; the back end is asked once, before timing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "tests/delegate_access/descriptor_document.h"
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
    fs::create_directories(dir / "templates");
    fs::copy_file(fs::path(PELLAMUND_SOURCE_DIR) / "host/templates/VerDgAcc.srf", dir / "templates/VerDgAcc.srf");
    nlohmann::json config = {
        {"listen", {{"address", "127.0.0.1"}, {"port", 0}, {"threads", 4}, {"maxBodyBytes", 65536}}},
        {"templates", (dir / "templates").string()},
        {"libraries", {{"Pellamund", PELLAMUND_LIB_PELLAMUND}}},
        {"mailbox", {{"frontEndRoot", "http://127.0.0.1:1"}, {"base", "exchange"}}},
        {"backend", {{"url", backend.Url("")}, {"timeoutSeconds", 10}}},
        {"directory", {{"url", slapd.Uri()}, {"base", "dc=example,dc=com"}, {"accountAttribute", "sAMAccountName"}}},
        {"settings", {{"0", {{"8", 30}, {"14", 0}}}}},
        {"logFileDirectory", (dir / "logs").string()},
        {"systemDirectory", (dir / "system").string()},
    };
    std::ofstream(dir / "host.json") << config.dump(2);
    backend.On("PROPFIND", "/exchange/bob/Calendar/",
               {207, {{"Content-Type", "text/xml"}},
                DescriptorDocument("S-1-5-21-1000-2000-3000-1102", {AllowAce(kAlice, "1208a9"), DenyAce(kAlice, "dc916")},
                                   {AllowAce(kAlice, "1f0fbf")})});
    ok = host.Start(PELLAMUND_HOST_BINARY, (dir / "host.json").string(), (dir / "host.err").string(), error);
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
