// The delegation library through the real host: a delegate signed in against the test directory
// answers a meeting and saves an appointment in another person's calendar on a fake back end.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/host/host_process.h"
#include "tests/host/http_client.h"
#include "tests/support/fake_backend.h"
#include "tests/support/slapd_fixture.h"

namespace fs = std::filesystem;

namespace {

std::string WriteConfig(const fs::path& dir, const std::string& backendUrl, const std::string& directoryUrl) {
  fs::create_directories(dir / "templates");
  fs::copy_file(fs::path(PELLAMUND_SOURCE_DIR) / "host/templates/Delegation.srf", dir / "templates/Delegation.srf",
                fs::copy_options::overwrite_existing);
  nlohmann::json config = {
      {"listen", {{"address", "127.0.0.1"}, {"port", 0}, {"threads", 2}, {"maxBodyBytes", 65536}}},
      {"templates", (dir / "templates").string()},
      {"commands", {{"qvtrdgaccept", "Delegation.srf"}, {"qvtrdgdecline", "Delegation.srf"}}},
      {"libraries", {{"PellamundDelegation", PELLAMUND_LIB_DELEGATION}}},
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

TEST(DelegationThroughTheHost, DelegateAnswersAndSavesInTheOwnersCalendar) {
  std::string tmpl = (fs::temp_directory_path() / "pellamund-delegation-XXXXXX").string();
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
  backend.On("PROPPATCH", "/exchange/bob/Calendar/item1.EML", {207, {}, ""});
  backend.On("DELETE", "/exchange/bob/Calendar/item2.EML", {200, {}, ""});
  const std::string auth = BasicAuth("alice", "alicepw");

  // Accepting a meeting from the item page: the response is recorded, the browser goes back to the view.
  CClientAnswer accepted =
      SendRequest(host.Port(), "GET", "/exchange/bob/Calendar/item1.EML?cmd=qvtrdgaccept", {{"Authorization", auth}});
  EXPECT_EQ(accepted.status, 303) << accepted.body;
  EXPECT_EQ(accepted.Header("Location"), "http://127.0.0.1:1/exchange/bob/Calendar/?cmd=qvtrdgcontents");
  FakeRequest recorded = backend.LastRequest();
  EXPECT_EQ(recorded.method, "PROPPATCH");
  EXPECT_EQ(recorded.target, "/exchange/bob/Calendar/item1.EML");
  EXPECT_EQ(recorded.Header("Authorization"), auth);
  EXPECT_NE(recorded.body.find(">3</mapi:responsestatus>"), std::string::npos) << recorded.body;

  // Saving the appointment form names the item by its MsgID.
  CClientAnswer saved = SendRequest(host.Port(), "POST", "/exchange/bob/Calendar/Delegation.srf",
                                    {{"Authorization", auth}, {"Content-Type", "application/x-www-form-urlencoded"}},
                                    "cmd=saveappt&MsgID=Calendar%2Fitem1.EML&urn:schemas:httpmail:subject=Plan%20%3C1%3E"
                                    "&qvtrReturnParams=view%3Dweekly");
  EXPECT_EQ(saved.status, 303) << saved.body;
  EXPECT_EQ(saved.Header("Location"), "http://127.0.0.1:1/exchange/bob/Calendar/?cmd=qvtrdgcontents&view=weekly");
  recorded = backend.LastRequest();
  EXPECT_EQ(recorded.method, "PROPPATCH");
  EXPECT_NE(recorded.body.find("Plan &lt;1&gt;"), std::string::npos) << recorded.body;

  // A declined item the back end refuses: the error page with the back end's status.
  backend.On("PROPPATCH", "/exchange/bob/Calendar/item2.EML", {403, {}, ""});
  CClientAnswer declined =
      SendRequest(host.Port(), "GET", "/exchange/bob/Calendar/item2.EML?cmd=qvtrdgdecline", {{"Authorization", auth}});
  EXPECT_EQ(declined.status, 303);
  EXPECT_EQ(declined.Header("Location"), "qvtrerror.htm?err=403&serr=0&msg=");

  EXPECT_EQ(host.Stop(), 0);
  fs::remove_all(dir);
}

}  // namespace
