#include "tests/support/host_harness.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

nlohmann::json HostHarnessJson(const fs::path& dir, const CHostHarnessConfig& config, const std::string& backendUrl,
                               const std::string& directoryUrl) {
  nlohmann::json json = {
      {"listen", {{"address", "127.0.0.1"}, {"port", 0}, {"threads", 2}, {"maxBodyBytes", 65536}}},
      {"templates", (dir / "templates").string()},
      {"libraries", config.libraries},
      {"mailbox", {{"frontEndRoot", "http://127.0.0.1:1"}, {"base", "exchange"}}},
      {"backend", {{"url", backendUrl}, {"timeoutSeconds", 10}}},
      {"directory", {{"url", directoryUrl}, {"base", "dc=example,dc=com"}, {"accountAttribute", "sAMAccountName"}}},
      {"settings", {{"0", {{"8", 30}, {"14", 0}}}}},
      {"logFileDirectory", (dir / "logs").string()},
      {"systemDirectory", (dir / "system").string()},
  };
  if (config.bEnglish) {
    json["languages"] = nlohmann::json::array(
        {{{"name", "en"}, {"langId", 4105}, {"resources", std::string(PELLAMUND_SOURCE_DIR) + "/resources/en.txt"}}});
    json["prefixes"] = nlohmann::json::array({nlohmann::json::array({"en", "en"})});
  }
  // Comes last so that a test can override anything above. Objects are merged key by key, arrays
  // are replaced whole, and a null removes the key.
  json.merge_patch(config.extra);
  return json;
}

std::string ReadTextFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

CHostHarness::CHostHarness(const std::string& prefix) {
  std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place and creates the folder. On failure m_dir stays empty, which
  // both start methods check.
  if (mkdtemp(tmpl.data())) m_dir = tmpl;
}

CHostHarness::~CHostHarness() {
  // The host goes first, as its settings and logs lie in the folder. The error code keeps
  // remove_all from throwing out of a destructor.
  StopHost();
  std::error_code ec;
  if (!m_dir.empty()) fs::remove_all(m_dir, ec);
}

bool CHostHarness::StartDirectory(std::string& error, const std::vector<std::string>& extraLdif) {
  if (m_dir.empty()) {
    error = "no temporary folder";
    return false;
  }
  if (m_slapd.Start(extraLdif)) return true;
  error = m_slapd.Error();
  return false;
}

bool CHostHarness::StartHost(const CHostHarnessConfig& config, std::string& error) {
  if (m_dir.empty()) {
    error = "no temporary folder";
    return false;
  }
  fs::create_directories(m_dir / "templates");
  for (const std::string& page : config.pages)
    fs::copy_file(fs::path(PELLAMUND_SOURCE_DIR) / "host/templates" / page, m_dir / "templates" / page,
                  fs::copy_options::overwrite_existing);
  const fs::path path = m_dir / "host.json";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the host reads it.
  std::ofstream(path) << HostHarnessJson(m_dir, config, m_backend.Url(""), m_slapd.Uri()).dump(2);
  m_bRunning = m_host.Start(PELLAMUND_HOST_BINARY, path.string(), (m_dir / "host.err").string(), error);
  return m_bRunning;
}

int CHostHarness::StopHost(int signal) {
  if (!m_bRunning) return -1;
  m_bRunning = false;
  return m_host.Stop(signal);
}
