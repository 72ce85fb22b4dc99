// Adding another person's calendar and listing it, through the real host: signed in against the test
// directory, the mailbox on a fake back end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/host/host_process.h"
#include "tests/host/http_client.h"
#include "tests/support/fake_backend.h"
#include "tests/support/slapd_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr char kSettingsPath[] = "/exchange/alice/Inbox/QuorvaneSettings.EML";

std::string WriteConfig(const fs::path& dir, const std::string& backendUrl, const std::string& directoryUrl) {
  fs::create_directories(dir / "templates");
  for (const char* page : {"OpenShCal.srf", "SharedCalendars.srf"})
    fs::copy_file(fs::path(PELLAMUND_SOURCE_DIR) / "host/templates" / page, dir / "templates" / page,
                  fs::copy_options::overwrite_existing);
  nlohmann::json config = {
      {"listen", {{"address", "127.0.0.1"}, {"port", 0}, {"threads", 2}}},
      {"templates", (dir / "templates").string()},
      {"commands", {{"qvtraddshcal", "OpenShCal.srf"}, {"qvtropenshcal", "OpenShCal.srf"}}},
      {"libraries", {{"Pellamund", PELLAMUND_LIB_PELLAMUND}}},
      {"mailbox", {{"frontEndRoot", "http://mail.example"}, {"base", "exchange"}}},
      {"backend", {{"url", backendUrl}, {"timeoutSeconds", 10}}},
      {"directory", {{"url", directoryUrl}, {"base", "dc=example,dc=com"}, {"accountAttribute", "sAMAccountName"}}},
      {"settings", {{"0", {{"8", 30}, {"14", 0}}}}},
      {"languages", {{{"name", "en"}, {"langId", 4105}, {"resources", PELLAMUND_SOURCE_DIR "/resources/en.txt"}}}},
      {"prefixes", nlohmann::json::array({nlohmann::json::array({"en", "en"})})},
      {"logFileDirectory", (dir / "logs").string()},
      {"systemDirectory", (dir / "system").string()},
  };
  const fs::path path = dir / "host.json";
  std::ofstream(path) << config.dump(2);
  return path.string();
}

TEST(SharingThroughTheHost, AddACalendarThenListIt) {
  std::string tmpl = (fs::temp_directory_path() / "pellamund-sharing-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  CSlapdFixture slapd;
  ASSERT_TRUE(slapd.Start()) << slapd.Error();
  CFakeBackend backend;
  CHostProcess host;
  std::string error;
  ASSERT_TRUE(host.Start(PELLAMUND_HOST_BINARY, WriteConfig(dir, backend.Url(""), slapd.Uri()),
                         (dir / "host.err").string(), error))
      << error;

  backend.On("GET", "/exchange/bob/Calendar/", {200, {}, "<html><!--CURRENT FILE==calendarview.htm--></html>"});
  backend.On("PROPFIND", kSettingsPath, {404, {}, ""});
  backend.On("PROPPATCH", kSettingsPath, {207, {}, ""});
  backend.On("PROPFIND", "/exchange/alice/", {404, {}, ""});
  const std::vector<std::pair<std::string, std::string>> alice = {{"Authorization", BasicAuth("alice", "alicepw")}};

  CClientAnswer added = SendRequest(host.Port(), "GET",
                                    "/exchange/alice/Calendar/?cmd=qvtraddshcal&em=bob%40example.com&dn=Bob%20%3CB%3E",
                                    alice);
  EXPECT_EQ(added.status, 200) << added.body;
  EXPECT_NE(added.body.find("href=\"http://mail.example/exchange/bob/Calendar/?cmd=contents\">Bob &lt;B&gt;</a>"),
            std::string::npos)
      << added.body;
  const FakeRequest saved = backend.LastRequest();
  ASSERT_EQ(saved.method, "PROPPATCH");
  EXPECT_EQ(saved.Header("Authorization"), BasicAuth("alice", "alicepw"));

  // The mailbox now holds what was saved.
  const std::string open = "<m:SharedCalendars xmlns:m='urn:schemas-quorvane-com:exchange2000outlookwebaccess'>";
  const size_t from = saved.body.find(open) + open.size();
  backend.On("PROPFIND", kSettingsPath,
             {207, {},
              "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" "
              "xmlns:d=\"urn:schemas-quorvane-com:exchange2000outlookwebaccess\"><d:SharedCalendars>" +
                  saved.body.substr(from, saved.body.find("</m:SharedCalendars>") - from) +
                  "</d:SharedCalendars></a:multistatus>"});
  CClientAnswer list = SendRequest(host.Port(), "GET", "/exchange/alice/Calendar/SharedCalendars.srf", alice);
  EXPECT_EQ(list.status, 200) << list.body;
  EXPECT_NE(list.body.find("var g_oCalendars = [[\"bob/Calendar/\",\"Bob \\x3CB>\",\"\",\"bob@example.com\"]];"),
            std::string::npos)
      << list.body;
  EXPECT_EQ(host.Stop(), 0);
  fs::remove_all(dir);
}

}  // namespace
