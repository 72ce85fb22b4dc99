// The real host for end-to-end tests: a fresh folder under the temp directory, the test directory
// (slapd), the fake back end, and pellamund-host on an ephemeral port with a configuration written
// into the folder. The folder goes when the harness does; a host still running is stopped first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/host/host_process.h"
#include "tests/support/fake_backend.h"
#include "tests/support/slapd_fixture.h"

struct CHostHarnessConfig {
  std::vector<std::string> pages;  // templates copied from host/templates
  nlohmann::json libraries;        // library name -> path
  bool bEnglish = true;            // the English resources under the "en" prefix
  nlohmann::json extra = nlohmann::json::object();  // merged over the rest as a JSON merge patch
};

// Loopback on port 0 with 2 threads and a 64 KiB body limit, the folder's templates, logs and system
// folders, the mailbox base "exchange" behind the front end "http://127.0.0.1:1", the back end with a
// 10 s time-out, the directory searched by sAMAccountName under dc=example,dc=com, and the settings
// 8 = 30 and 14 = 0; then the extra.
nlohmann::json HostHarnessJson(const std::filesystem::path& dir, const CHostHarnessConfig& config,
                               const std::string& backendUrl, const std::string& directoryUrl);

// The public error page of the host's templates, with its query.
inline constexpr const char* kHostErrorPage = "/exchange/alice/Inbox/qvtrerror.htm?err=404&serr=0&msg=Not%20found";

// The whole file, "" when it cannot be read.
std::string ReadTextFile(const std::filesystem::path& path);

class CHostHarness {
 public:
  // The folder's name starts with the prefix.
  explicit CHostHarness(const std::string& prefix);
  ~CHostHarness();
  CHostHarness(const CHostHarness&) = delete;
  CHostHarness& operator=(const CHostHarness&) = delete;

  // Starts slapd with the extra LDIF files loaded after its data. False with the error set.
  bool StartDirectory(std::string& error, const std::vector<std::string>& extraLdif = {});
  // Copies the pages, writes host.json and starts the host against the back end and the directory.
  bool StartHost(const CHostHarnessConfig& config, std::string& error);
  bool Start(const CHostHarnessConfig& config, std::string& error) {
    return StartDirectory(error) && StartHost(config, error);
  }
  // The host's exit status after SIGTERM (or the signal).
  int StopHost(int signal = SIGTERM);
  CHostProcess& Host() { return m_host; }

  uint16_t Port() const { return m_host.Port(); }
  pid_t HostPid() const { return m_host.Pid(); }
  CFakeBackend& Backend() { return m_backend; }
  const CSlapdFixture& Slapd() const { return m_slapd; }
  const std::filesystem::path& Dir() const { return m_dir; }
  // What the host wrote to stderr so far.
  std::string LogText() const { return ReadTextFile(m_dir / "host.err"); }

 private:
  std::filesystem::path m_dir;
  CSlapdFixture m_slapd;
  CFakeBackend m_backend;
  CHostProcess m_host;
  bool m_bRunning = false;
};
