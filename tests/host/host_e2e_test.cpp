// The host end to end: a real pellamund-host process with the two libraries, the test directory and
// a fake back end, spoken to over HTTP.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/host/host_process.h"
#include "tests/host/http_client.h"
#include "tests/host/refused_port.h"
#include "tests/support/fake_backend.h"
#include "tests/support/host_harness.h"
#include "tests/support/slapd_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::string kErrorPage = "/exchange/alice/Inbox/qvtrerror.htm?err=404&serr=0&msg=Not%20found";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// A folder with the host's templates and a few made for these tests.
std::string MakeTemplates(const fs::path& dir) {
  fs::create_directories(dir);
  for (const auto& entry : fs::directory_iterator(fs::path(PELLAMUND_SOURCE_DIR) / "host" / "templates"))
    fs::copy_file(entry.path(), dir / entry.path().filename(), fs::copy_options::overwrite_existing);
  WriteFile(dir / "Private.srf", "{{handler Pellamund/CommonStrings}}\n");
  WriteFile(dir / "NoHandler.srf", "<html><body>no handler line</body></html>\n");
  WriteFile(dir / "UnknownHandler.srf", "{{handler Pellamund/NoSuchHandler}}\n");
  WriteFile(dir / "Unconfigured.srf", "{{handler Elsewhere/Default}}\n");
  WriteFile(dir / "Broken.srf", "{{handler Broken/Default}}\n");
  return dir.string();
}

std::string MakeConfig(const fs::path& dir, const std::string& backendUrl, const std::string& directoryUrl) {
  MakeTemplates(dir / "templates");
  CHostHarnessConfig config;
  config.libraries = {{"Pellamund", PELLAMUND_LIB_PELLAMUND},
                      {"PellamundDelegation", PELLAMUND_LIB_DELEGATION},
                      {"Broken", (dir / "missing" / "libBroken.so").string()}};
  config.extra = {{"listen", {{"threads", 8}}},
                  {"publicPages", nlohmann::json::array({"qvtrerror.htm", "CommonStrings.srf"})},
                  {"commands", {{"qvtrtestcmd", "Private.srf"}}}};
  const fs::path path = dir / "host.json";
  WriteFile(path, HostHarnessJson(dir, config, backendUrl, directoryUrl).dump(2));
  return path.string();
}

fs::path NewTempDir() {
  std::string tmpl = (fs::temp_directory_path() / "pellamund-host-e2e-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return {};
  return tmpl;
}

class HostEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = NewTempDir();
    ASSERT_FALSE(s_dir.empty());
    s_slapd = new CSlapdFixture;
    ASSERT_TRUE(s_slapd->Start()) << s_slapd->Error();
    s_backend = new CFakeBackend;
    s_host = new CHostProcess;
    std::string error;
    ASSERT_TRUE(s_host->Start(PELLAMUND_HOST_BINARY, MakeConfig(s_dir, s_backend->Url(""), s_slapd->Uri()),
                              (s_dir / "host.err").string(), error))
        << error;
  }
  static void TearDownTestSuite() {
    delete s_host;
    delete s_backend;
    delete s_slapd;
    std::error_code ec;
    fs::remove_all(s_dir, ec);
  }
  static uint16_t Port() { return s_host->Port(); }

  static fs::path s_dir;
  static CSlapdFixture* s_slapd;
  static CFakeBackend* s_backend;
  static CHostProcess* s_host;
};

fs::path HostEndToEnd::s_dir;
CSlapdFixture* HostEndToEnd::s_slapd = nullptr;
CFakeBackend* HostEndToEnd::s_backend = nullptr;
CHostProcess* HostEndToEnd::s_host = nullptr;

TEST_F(HostEndToEnd, PagesAnswerWithTheirStatus) {
  const std::string alice = BasicAuth("alice", "alicepw");
  const std::string wrong = BasicAuth("alice", "nope");
  struct Case {
    const char* target;
    std::string authorization;
    int status;
    const char* fragment;  // of the body
  } cases[] = {
      // Public pages: no sign-in needed, but credentials that are sent must be right.
      {kErrorPage.c_str(), "", 200, "Not found"},
      {kErrorPage.c_str(), alice, 200, "Not found"},
      {kErrorPage.c_str(), wrong, 401, ""},
      {"/exchange/alice/Inbox/CommonStrings.srf", "", 200, "L_qvtr_"},
      // Other pages need a user the directory knows.
      {"/exchange/alice/Inbox/Private.srf", "", 401, ""},
      {"/exchange/alice/Inbox/Private.srf", alice, 200, "L_qvtr_"},
      {"/exchange/alice/Inbox/Private.srf", wrong, 401, ""},
      {"/exchange/alice/Inbox/Private.srf", BasicAuth("nobody", "x"), 401, ""},
      {"/exchange/alice/Inbox/Private.srf", "Negotiate abc", 401, ""},
      {"/exchange/alice/Calendar/?cmd=qvtrtestcmd", alice, 200, "L_qvtr_"},
      // Pages that cannot be served.
      {"/exchange/alice/Inbox/Nope.srf", alice, 404, ""},
      {"/exchange/alice/Inbox/NoHandler.srf", alice, 500, ""},
      {"/exchange/alice/Inbox/UnknownHandler.srf", alice, 500, ""},
      {"/exchange/alice/Inbox/Unconfigured.srf", alice, 500, ""},
      {"/exchange/alice/Inbox/Broken.srf", alice, 503, ""},
      {"/exchange/%2e%2e/Inbox/qvtrerror.htm", "", 400, ""},
      {"/exchange/alice/a%5c..%5cb/qvtrerror.htm", "", 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " with " + (c.authorization.empty() ? "no credentials" : c.authorization));
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.authorization.empty()) headers.emplace_back("Authorization", c.authorization);
    CClientAnswer answer = SendRequest(Port(), "GET", c.target, headers);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_NE(answer.body.find(c.fragment), std::string::npos) << answer.body;
    EXPECT_EQ(answer.HeaderCount("Content-Length"), 1u);
    if (c.status == 401) {
      EXPECT_EQ(answer.Header("WWW-Authenticate").rfind("Basic realm=", 0), 0u);
    }
  }
}

TEST_F(HostEndToEnd, ForwardedRequestsCarryTheUsersHeadersButNoMailboxHeaders) {
  s_backend->On("PROPFIND", "/exchange/alice/Inbox/",
                FakeReply{207, {{"Content-Type", "text/xml"}, {"X-Backend", "yes"}}, "<a:multistatus xmlns:a=\"DAV:\"/>"});
  const std::string alice = BasicAuth("alice", "alicepw");
  CClientAnswer answer = SendRequest(Port(), "PROPFIND", "/exchange/alice/Inbox/",
                                     {{"Authorization", alice},
                                      {"Cookie", "sessionid=abc; lang=en"},
                                      {"Depth", "1"},
                                      {"x-qvtrmbx", "victim"},
                                      {"X_QVTRROOT", "http://evil/"},
                                      {"x-qvtrintroot", "http://evil/"}});
  EXPECT_EQ(answer.status, 207);
  EXPECT_EQ(answer.Header("X-Backend"), "yes");
  EXPECT_EQ(answer.body, "<a:multistatus xmlns:a=\"DAV:\"/>");

  FakeRequest got = s_backend->LastRequest();
  EXPECT_EQ(got.method, "PROPFIND");
  EXPECT_EQ(got.target, "/exchange/alice/Inbox/");
  EXPECT_EQ(got.Header("Authorization"), alice);
  EXPECT_EQ(got.Header("Cookie"), "sessionid=abc; lang=en");
  EXPECT_EQ(got.Header("Depth"), "1");
  for (const char* reserved : {"x-qvtrmbx", "X_QVTRROOT", "x-qvtrintroot"}) EXPECT_EQ(got.HeaderCount(reserved), 0u) << reserved;

  // An answer the back end gives for what it does not have passes unchanged too.
  answer = SendRequest(Port(), "GET", "/owa/unknown.gif");
  EXPECT_EQ(answer.status, 404);
}

TEST_F(HostEndToEnd, PostsFromAnotherSiteAreRefused) {
  s_backend->On("POST", "/exchange/alice/Inbox/", FakeReply{200, {}, "posted"});
  const std::string self = "http://127.0.0.1:" + std::to_string(Port());
  struct Case {
    const char* header;
    std::string value;
    int status;
  } cases[] = {
      {"Origin", "http://evil.example", 403},
      {"Origin", "null", 403},
      {"Referer", "http://evil.example/page", 403},
      {"Origin", self, 200},
      {"Referer", self + "/exchange/alice/", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.header) + ": " + c.value);
    CClientAnswer answer = SendRequest(Port(), "POST", "/exchange/alice/Inbox/", {{c.header, c.value}}, "a=1");
    EXPECT_EQ(answer.status, c.status);
  }
}

TEST_F(HostEndToEnd, BadInputIsAnsweredAndTheHostKeepsServing) {
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  } cases[] = {
      {"garbage", "GARBAGE\r\n\r\n", 400},
      {"a bad header line", "GET / HTTP/1.1\r\nHost: x\r\nno colon here\r\n\r\n", 400},
      {"over-long headers", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431},
      {"an over-long body", "POST /exchange/alice/Inbox/ HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n\r\nabc", 413},
      {"a target that is no path", "GET http://elsewhere/ HTTP/1.1\r\nHost: x\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SendRaw(Port(), c.bytes), c.status);
    EXPECT_EQ(SendRequest(Port(), "GET", kErrorPage).status, 200);
  }
}

TEST_F(HostEndToEnd, LoadRunOfTheErrorPage) {
  CLoadResult result = RunLoad(Port(), kErrorPage, 20000, 64);
  EXPECT_EQ(result.failed, 0u);
  EXPECT_EQ(result.ok, 20000u);
  const double rate = result.seconds > 0 ? result.ok / result.seconds : 0;
  std::printf("load run: %llu error pages in %.2f s at 64 connections: %.0f requests per second\n",
              static_cast<unsigned long long>(result.ok), result.seconds, rate);
  RecordProperty("requests_per_second", std::to_string(static_cast<long long>(rate)));
}

TEST(HostWithoutDirectory, SignInAnswers503AndPublicPagesStillWork) {
  fs::path dir = NewTempDir();
  ASSERT_FALSE(dir.empty());
  CHostProcess host;
  std::string error;
  CRefusedPort down;
  ASSERT_NE(down.Port(), 0);
  const std::string dead = down.Authority();
  ASSERT_TRUE(host.Start(PELLAMUND_HOST_BINARY, MakeConfig(dir, "http://" + dead, "ldap://" + dead + "/"),
                         (dir / "host.err").string(), error))
      << error;
  EXPECT_EQ(SendRequest(host.Port(), "GET", "/exchange/alice/Inbox/Private.srf",
                        {{"Authorization", BasicAuth("alice", "alicepw")}})
                .status,
            503);
  EXPECT_EQ(SendRequest(host.Port(), "GET", kErrorPage).status, 200);
  EXPECT_EQ(SendRequest(host.Port(), "GET", "/owa/").status, 502);
  EXPECT_EQ(host.Stop(), 0);  // SIGTERM ends it cleanly

  const std::string output = ReadFile((dir / "host.err").string());
  EXPECT_NE(output.find("directory ldap://" + dead + "/: not reachable"), std::string::npos) << output;
  EXPECT_NE(output.find("back end http://" + dead + ": not reachable"), std::string::npos) << output;
  EXPECT_NE(output.find("library Broken: NOT loaded"), std::string::npos) << output;
  // The request log names method, path and status, never a credential.
  EXPECT_NE(output.find("GET /exchange/alice/Inbox/Private.srf 503"), std::string::npos) << output;
  EXPECT_EQ(output.find(BasicAuth("alice", "alicepw").substr(6)), std::string::npos);
  EXPECT_EQ(output.find("alicepw"), std::string::npos);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
