// The host's start-up against the built process: typing errors in the configuration are refused with
// a message that names the key, a file that cannot be read with the system's reason, and a host on
// port 0 links its pages to the port it got.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/host/host_process.h"
#include "tests/host/http_client.h"
#include "tests/support/host_harness.h"

namespace fs = std::filesystem;

namespace {

const std::string kErrorPage = kHostErrorPage;

// The valid configuration the tests here start from. Each template named under "publicPages",
// "folderWithItemPages" and "commands" also stands in pages; the first three typing errors below
// break exactly that match.
CHostHarnessConfig PagesConfig() {
  CHostHarnessConfig config;
  config.pages = {"qvtrerror.htm", "Delegation.srf", "Tracking.srf"};
  config.libraries = {{"Pellamund", PELLAMUND_LIB_PELLAMUND}, {"PellamundDelegation", PELLAMUND_LIB_DELEGATION}};
  config.extra = {{"publicPages", nlohmann::json::array({"qvtrerror.htm"})},
                  {"folderWithItemPages", nlohmann::json::array({"Tracking.srf"})},
                  {"commands", {{"qvtrdgnew", "Delegation.srf"}}}};
  return config;
}

TEST(HostStartUp, TypingErrorsAreRefusedNamingTheKey) {
  struct Case {
    const char* what;
    nlohmann::json extra;
    const char* message;
  } cases[] = {
      {"a command's template", {{"commands", {{"qvtrdgnew", "Delegaton.srf"}}}},
       R"("commands": "qvtrdgnew": "Delegaton.srf" is no template in )"},
      {"a public page", {{"publicPages", {"qvtrerror.html"}}}, R"("publicPages": "qvtrerror.html" is no template in )"},
      {"a page with the item", {{"folderWithItemPages", {"Traking.srf"}}},
       R"("folderWithItemPages": "Traking.srf" is no template in )"},
      {"a prefix's language", {{"prefixes", nlohmann::json::array({nlohmann::json::array({"en", "en"}), nlohmann::json::array({"de", "de"})})}},
       R"("prefixes": language "de" is not one of "languages")"},
      {"the directory's URL", {{"directory", {{"url", "127.0.0.1:3389"}}}},
       R"("directory.url" must begin with "ldap://" or "ldaps://")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CHostHarness host("pellamund-host-typo");
    CHostHarnessConfig config = PagesConfig();
    // A merge patch goes into objects key by key but replaces arrays whole: the first case changes
    // only the template of "qvtrdgnew", the second swaps the entire "publicPages" list, and
    // "prefixes" and "directory" are added as new keys.
    config.extra.merge_patch(c.extra);
    std::string error;
    EXPECT_FALSE(host.StartHost(config, error));
    const std::string log = host.LogText();
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    // Status 1 shows that the host gave up by itself; a host ended by a signal would leave -1
    // here.
    EXPECT_EQ(host.Host().LastExit(), 1);
  }
  // The same configuration without the errors serves.
  CHostHarness host("pellamund-host-typo");
  std::string error;
  ASSERT_TRUE(host.Start(PagesConfig(), error)) << error;
  EXPECT_EQ(SendRequest(host.Port(), "GET", kErrorPage).status, 200);
  EXPECT_EQ(host.StopHost(), 0);
}

// Uses Launch instead of Start, since no start-up line is expected and the exit status and stderr
// are all that matters. The directory must exist before Launch, which creates host.err in it but
// no directories.
TEST(HostStartUp, AFileThatCannotBeReadIsRefusedWithTheReason) {
  const fs::path dir = fs::temp_directory_path() / ("pellamund-host-unread-" + std::to_string(getpid()));
  fs::create_directories(dir);
  struct Case {
    std::string path;
    const char* reason;
  } cases[] = {{(dir / "missing.json").string(), "No such file or directory"},
               {dir.string(), "Is a directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CHostProcess process;
    std::string error;
    ASSERT_TRUE(process.Launch(PELLAMUND_HOST_BINARY, c.path, (dir / "host.err").string(), error)) << error;
    // No signal is sent, so the 1 is the host's own exit status. Stop returns after the exit, so
    // host.err is complete when it is read next; each Launch truncates it, so the second case sees
    // only its own message.
    EXPECT_EQ(process.Stop(0), 1);
    const std::string log = ReadTextFile(dir / "host.err");
    EXPECT_NE(log.find("cannot read " + c.path + ": " + c.reason), std::string::npos) << log;
  }
  fs::remove_all(dir);
}

// Without mailbox.frontEndRoot the pages' links use the port the host was given, not the 0 it asked for.
TEST(HostStartUp, PortZeroGivesPagesTheBoundPort) {
  CHostHarness host("pellamund-host-port0");
  CHostHarnessConfig config = PagesConfig();
  config.extra["mailbox"] = {{"frontEndRoot", nullptr}};
  std::string error;
  ASSERT_TRUE(host.Start(config, error)) << error;
  const CClientAnswer page = SendRequest(host.Port(), "GET", kErrorPage);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("http://127.0.0.1:" + std::to_string(host.Port()) + "/"), std::string::npos) << page.body;
  EXPECT_EQ(page.body.find("127.0.0.1:0/"), std::string::npos) << page.body;
  EXPECT_EQ(host.StopHost(), 0);
}

}  // namespace
