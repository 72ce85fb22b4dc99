// A host configuration that serves only the "VerDgAcc" page of the Pellamund library, for the
// end-to-end test and the host benchmark. The caller defines PELLAMUND_LIB_PELLAMUND and
// PELLAMUND_SOURCE_DIR.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

// Writes the templates folder and host.json into the folder; returns the configuration's path.
inline std::string WriteVerDgAccHostConfig(const std::filesystem::path& dir, const std::string& backendUrl,
                                           const std::string& directoryUrl) {
  namespace fs = std::filesystem;
  fs::create_directories(dir / "templates");
  fs::copy_file(fs::path(PELLAMUND_SOURCE_DIR) / "host/templates/VerDgAcc.srf", dir / "templates/VerDgAcc.srf",
                fs::copy_options::overwrite_existing);
  nlohmann::json config = {
      {"listen", {{"address", "127.0.0.1"}, {"port", 0}, {"threads", 4}, {"maxBodyBytes", 65536}}},
      {"templates", (dir / "templates").string()},
      {"libraries", {{"Pellamund", PELLAMUND_LIB_PELLAMUND}}},
      {"mailbox", {{"frontEndRoot", "http://127.0.0.1:1"}, {"base", "exchange"}}},
      {"backend", {{"url", backendUrl}, {"timeoutSeconds", 10}}},
      {"directory", {{"url", directoryUrl}, {"base", "dc=example,dc=com"}, {"accountAttribute", "sAMAccountName"}}},
      {"settings", {{"0", {{"8", 30}, {"14", 0}}}}},
      {"logFileDirectory", (dir / "logs").string()},
      {"systemDirectory", (dir / "system").string()},
  };
  const fs::path path = dir / "host.json";
  std::ofstream(path) << config.dump(2);
  return path.string();
}
