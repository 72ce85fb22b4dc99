// The host end to end: a real pellamund-host process with the two libraries, the test directory and
// a fake back end, spoken to over HTTP.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <thread>

#include "tests/host/host_process.h"
#include "tests/host/http_client.h"
#include "tests/host/kept_connection.h"
#include "tests/host/refused_port.h"
#include "tests/support/fake_backend.h"
#include "tests/support/host_harness.h"
#include "tests/support/slapd_fixture.h"

namespace fs = std::filesystem;

namespace {

// The msg value is percent-encoded here, while the status test looks for "Not found" in the body,
// so the page has to decode it. The configurations below list qvtrerror.htm as public, which lets
// the tests use this target without credentials to see whether a host still serves.
const std::string kErrorPage = "/exchange/alice/Inbox/qvtrerror.htm?err=404&serr=0&msg=Not%20found";

// Reads to the end of the stream instead of asking for a size first, so it also works for /proc
// files, which report a size of zero. A file that cannot be opened gives an empty string, and a
// search for a log line in it then fails the test.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary, so it is flushed and closed before the function returns. The host
// process started afterwards therefore finds the whole text. An existing file is overwritten.
void WriteFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// A folder with the host's templates and a few made for these tests.
std::string MakeTemplates(const fs::path& dir) {
  // Creates the parents too, so the test directory itself need not exist, and does nothing when
  // the folder is already there.
  fs::create_directories(dir);
  // The real templates come first and the test ones are written after them, so a test template
  // would win over a real one of the same name.
  for (const auto& entry : fs::directory_iterator(fs::path(PELLAMUND_SOURCE_DIR) / "host" / "templates"))
    fs::copy_file(entry.path(), dir / entry.path().filename(), fs::copy_options::overwrite_existing);
  // Gives the same strings as CommonStrings.srf but is not listed in publicPages. The two pages
  // thus differ in whether they need a sign-in, which is what the status cases compare.
  WriteFile(dir / "Private.srf", "{{handler Pellamund/CommonStrings}}\n");
  // This and the next three templates fail at successive steps: no handler line at all, a handler
  // that a configured library does not have, a library the configuration does not name, and a
  // library that is configured but cannot be loaded. The first three are expected to give 500, the
  // last 503.
  WriteFile(dir / "NoHandler.srf", "<html><body>no handler line</body></html>\n");
  WriteFile(dir / "UnknownHandler.srf", "{{handler Pellamund/NoSuchHandler}}\n");
  WriteFile(dir / "Unconfigured.srf", "{{handler Elsewhere/Default}}\n");
  WriteFile(dir / "Broken.srf", "{{handler Broken/Default}}\n");
  return dir.string();
}

// Fills dir with templates and a host.json and returns the path of the latter. The back end and
// directory addresses are written into the file, so both must be known before this is called.
// Callers may pass addresses nothing listens on, as HostWithoutDirectory does.
std::string MakeConfig(const fs::path& dir, const std::string& backendUrl, const std::string& directoryUrl) {
  MakeTemplates(dir / "templates");
  CHostHarnessConfig config;
  // Broken points into a folder that is not created here, so loading it fails. The host is
  // expected to start all the same, log "library Broken: NOT loaded" and answer 503 for the page
  // that needs it.
  config.libraries = {{"Pellamund", PELLAMUND_LIB_PELLAMUND},
                      {"PellamundDelegation", PELLAMUND_LIB_DELEGATION},
                      {"Broken", (dir / "missing" / "libBroken.so").string()}};
  // The commands table maps a cmd value to the page that serves it. For example ?cmd=qvtrtestcmd
  // on a folder gives Private.srf, sign-in included. A cmd value not listed here, such as "new" in
  // /owa/?cmd=new, leaves the request to the back end.
  config.extra = {{"listen", {{"threads", 8}}},
                  {"publicPages", nlohmann::json::array({"qvtrerror.htm", "CommonStrings.srf"})},
                  {"commands",
                   {{"qvtrtestcmd", "Private.srf"},
                    {"qvtropenshcal", "OpenShCal.srf"},
                    {"qvtraddshcal", "OpenShCal.srf"},
                    {"qvtrdgnew", "Delegation.srf"},
                    {"qvtrdgaccepts", "Delegation.srf"}}}};
  const fs::path path = dir / "host.json";
  WriteFile(path, HostHarnessJson(dir, config, backendUrl, directoryUrl).dump(2));
  return path.string();
}

// mkdtemp replaces the six X characters in place, so it needs the writable buffer of a local
// string, and that string then holds the real name. On failure the result is an empty path, which
// callers must check before building paths on it.
fs::path NewTempDir() {
  std::string tmpl = (fs::temp_directory_path() / "pellamund-host-e2e-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return {};
  return tmpl;
}

// One directory server, one fake back end and one host process serve all tests of this suite.
// Replies set with On and the back end's list of requests therefore carry over from test to test.
// That is why tests use paths of their own or compare a count with one taken just before, and a
// new test should do the same.
class HostEndToEnd : public ::testing::Test {
 protected:
  // The order matters: the configuration holds the addresses of the directory and the back end, so
  // both must exist before the host starts. A failed ASSERT leaves the function at once, with the
  // pointers not yet reached still null.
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
  // The host ends first, while the servers it talks to are still there, and the directory goes
  // last because the host's error file lies in it. Deleting a null pointer does nothing, so this
  // also works after a setup that stopped halfway. The error_code overload keeps a failed removal
  // from throwing.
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

// Each row is one GET. An empty authorization sends no header at all, which is a different case
// from wrong credentials: the error page gives 200 without any, but 401 with a wrong password.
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
    // An empty fragment is found at position 0 of whatever body came, so rows with "" check the
    // status and headers alone.
    EXPECT_NE(answer.body.find(c.fragment), std::string::npos) << answer.body;
    EXPECT_EQ(answer.HeaderCount("Content-Length"), 1u);
    // A client asks its user for a password only when the 401 carries a challenge. rfind with
    // position 0 tests for a prefix, so the realm's text is left open.
    if (c.status == 401) {
      EXPECT_EQ(answer.Header("WWW-Authenticate").rfind("Basic realm=", 0), 0u);
    }
  }
}

// The three reserved names are sent in different spellings, upper case and underscores included,
// so a plain comparison with one spelling would let some through. Ordinary headers, the
// credentials among them, must arrive unchanged.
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

  // Taken before the next request is sent, because that one reaches the back end too and would
  // then be the last.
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

// The requests carry no credentials, since the path is forwarded and the back end decides on them.
// A 200 can come only from the reply registered here, so it shows that the POST was passed on.
TEST_F(HostEndToEnd, PostsFromAnotherSiteAreRefused) {
  s_backend->On("POST", "/exchange/alice/Inbox/", FakeReply{200, {}, "posted"});
  // An origin includes its port, and the port is known only once the host runs, so the host's own
  // origin is put together here.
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

TEST_F(HostEndToEnd, CommandsThatChangeDataAreRefusedFromAnotherSite) {
  // A catch-all answer, so that the pages and forwarded requests allowed below get some reply to
  // their back-end calls. Its 404 cannot be mistaken for the host's 403.
  s_backend->On("*", "/exchange/*", FakeReply{404, {}, ""});
  const std::string self = "http://127.0.0.1:" + std::to_string(Port());
  const std::string add = "/exchange/alice/Calendar/?cmd=qvtraddshcal&em=bob%40example.com&dn=Bob";
  // The command is in upper case while the configuration has it in lower case: the check has to
  // ignore case just as the command lookup does, or this spelling would get past it.
  const std::string accept = "/exchange/bob/Calendar/x.EML?cmd=QVTRDGACCEPTS";
  const std::string create = "/exchange/bob/Calendar/?cmd=qvtrdgnew";
  // The same command as in add, but as the last parameter, so looking at the start of the query is
  // not enough.
  const std::string hidden = "/exchange/alice/Calendar/?em=b%40c&dn=B&cmd=qvtraddshcal";
  const std::string open = "/exchange/alice/Calendar/?cmd=qvtropenshcal&href=bob/Calendar/";
  const std::string forwarded = "/owa/?cmd=new";
  struct Case {
    std::string target;
    const char* header;
    std::string value;
    bool refused;
  } cases[] = {
      {add, "Origin", "http://evil.example", true},
      {add, "Referer", "http://evil.example/page.html", true},
      {add, "Sec-Fetch-Site", "cross-site", true},
      {accept, "Referer", "https://evil.example/", true},
      {create, "Sec-Fetch-Site", "cross-site", true},
      {hidden, "Referer", "http://evil.example/", true},
      // From the host's own pages, or without any of the headers.
      {add, "Referer", self + "/exchange/alice/Calendar/AddShCal.srf", false},
      {add, "Sec-Fetch-Site", "same-origin", false},
      {add, "X-Nothing", "", false},
      {create, "Origin", self, false},
      // Commands that only read, and requests the back end answers.
      {open, "Sec-Fetch-Site", "cross-site", false},
      {forwarded, "Sec-Fetch-Site", "cross-site", false},
  };
  const std::string alice = BasicAuth("alice", "alicepw");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " with " + c.header + ": " + c.value);
    // The list of requests has grown through earlier tests and rows, so a refused command is
    // checked by the count staying the same. A 403 sent after the back end had already been called
    // would fail here.
    const size_t before = s_backend->Requests().size();
    CClientAnswer answer = SendRequest(Port(), "GET", c.target, {{"Authorization", alice}, {c.header, c.value}});
    if (c.refused) {
      EXPECT_EQ(answer.status, 403);
      EXPECT_EQ(s_backend->Requests().size(), before);
    } else {
      // What an allowed command answers depends on its page and on the back end's replies, so just
      // the refusal is ruled out. 0 is no HTTP status, so the second check catches a request that
      // got no proper answer.
      EXPECT_NE(answer.status, 403);
      EXPECT_NE(answer.status, 0);
    }
  }
}

// Each malformed request is followed by a good one on the error page. A host that answered
// correctly but then crashed or hung would pass the first check and fail the second.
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
  // The body row announces 10000000 bytes and sends three, so its 413 has to come from the
  // announced length. A host that first waited for the body would not answer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SendRaw(Port(), c.bytes), c.status);
    EXPECT_EQ(SendRequest(Port(), "GET", kErrorPage).status, 200);
  }
}

// A client still sending a request the host has refused can finish sending it and then read the
// answer: the host drops the rest rather than close over it, which would reset the connection.
TEST_F(HostEndToEnd, AClientStillSendingARefusedRequestReadsTheAnswer) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket socket(ioc);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), Port()});
  boost::system::error_code ec;
  // The header is left open, with no line end after the 20000 bytes, so the refusal must come from
  // the size reached so far and not from a finished header.
  boost::asio::write(socket, boost::asio::buffer("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a')), ec);
  ASSERT_FALSE(ec) << ec.message();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the host has refused it by now
  const std::string more(64 * 1024, 'a');
  // Four blocks of 64 KiB, 256 KiB in all, sent after the refusal. The pause gives a reset time to
  // arrive, so that the next write reports it in ec and ends the loop.
  for (int i = 0; i < 4 && !ec; ++i) {
    boost::asio::write(socket, boost::asio::buffer(more), ec);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(ec) << ec.message();
  // Closing just the sending side tells the host that nothing more comes, while the answer can
  // still be read.
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
  std::string got;
  char buffer[4096];
  while (got.find("\r\n") == std::string::npos) {
    const size_t n = socket.read_some(boost::asio::buffer(buffer), ec);
    if (ec) break;
    got.append(buffer, n);
  }
  // "HTTP/1.1 431" is 12 characters long. If the connection was reset before the status line came,
  // got is shorter and the message shows the read error.
  EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 431") << ec.message();
}

// The status line a client reads, and whether the answer is dated.
std::string StatusLine(const std::string& head) {
  // The leading line break ties the match to the start of a header line, so "Date: " inside
  // another header's value does not count. Being an EXPECT, a failure is noted and the status line
  // is still returned for the caller's comparison.
  EXPECT_NE(head.find("\r\nDate: "), std::string::npos) << head;
  return head.substr(0, head.find("\r\n"));
}

// Compares raw status lines, since the reason text matters here as much as the number. 449 and 299
// have no registered reason, so the host cannot fill one in from a table and must carry over what
// the back end sent.
TEST_F(HostEndToEnd, EveryStatusIsWrittenAsItsNumber) {
  // The back end's own numbers and reasons pass unchanged.
  s_backend->On("GET", "/owa/449", FakeReply{.raw = "HTTP/1.1 449 Retry With\r\nContent-Length: 2\r\n\r\nok"});
  s_backend->On("GET", "/owa/299", FakeReply{.raw = "HTTP/1.1 299 Fine By Us\r\nContent-Length: 0\r\n\r\n"});
  EXPECT_EQ(StatusLine(SendRawHead(Port(), "GET /owa/449 HTTP/1.1\r\nHost: x\r\n\r\n")), "HTTP/1.1 449 Retry With");
  EXPECT_EQ(StatusLine(SendRawHead(Port(), "GET /owa/299 HTTP/1.1\r\nHost: x\r\n\r\n")), "HTTP/1.1 299 Fine By Us");
  // A rich client's failed back-end call ends the page with 550, which has no registered reason.
  s_backend->On("GET", "/exchange/bob/Calendar/", FakeReply{.bCloseWithoutAnswer = true});
  // The User-Agent makes this a rich client, and href=bob/Calendar/ leads the page to fetch
  // /exchange/bob/Calendar/, where the reply just registered closes the connection without an
  // answer.
  EXPECT_EQ(StatusLine(SendRawHead(Port(), "GET /exchange/alice/Calendar/?cmd=qvtropenshcal&href=bob/Calendar/ HTTP/1.1\r\n"
                                           "Host: x\r\nAuthorization: " + BasicAuth("alice", "alicepw") +
                                           "\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)\r\n\r\n")),
            "HTTP/1.1 550 Server Error");
  // The host's own pages.
  EXPECT_EQ(StatusLine(SendRawHead(Port(), "GET " + kErrorPage + " HTTP/1.1\r\nHost: x\r\n\r\n")), "HTTP/1.1 200 OK");
  // Sent without credentials and still 404, not 401: a page that does not exist is reported before
  // any sign-in is asked for.
  EXPECT_EQ(StatusLine(SendRawHead(Port(), "GET /x/Nope.srf HTTP/1.1\r\nHost: x\r\n\r\n")), "HTTP/1.1 404 Not Found");
}

// Checks that the host refuses a request whose body length is unclear instead of guessing. Several
// rows append a second request to the bytes: if the host took the body to end in the wrong place,
// that tail would be read as a request of its own and forwarded.
TEST_F(HostEndToEnd, RequestFramingFollowsTheStandard) {
  s_backend->On("POST", "/exchange/alice/Inbox/", FakeReply{200, {}, "posted"});
  s_backend->On("GET", "/smuggled", FakeReply{200, {}, "smuggled"});
  const std::string post = "POST /exchange/alice/Inbox/ HTTP/1.1\r\nHost: x\r\n";
  // One chunk of three bytes, then the zero-size chunk and the empty line that end the body, so
  // the body proper is "abc".
  const std::string chunkedBody = "3\r\nabc\r\n0\r\n\r\n";
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  } cases[] = {
      {"a coding the host does not read", post + "Transfer-Encoding: foo\r\n\r\n" + smuggled, 400},
      {"chunked not last", post + "Transfer-Encoding: chunked, foo\r\n\r\n" + chunkedBody + smuggled, 400},
      {"chunked twice", post + "Transfer-Encoding: chunked, chunked\r\n\r\n" + chunkedBody + smuggled, 400},
      {"an unknown coding before chunked", post + "Transfer-Encoding: foo, chunked\r\n\r\n" + chunkedBody + smuggled, 501},
      {"HTTP/1.1 without Host", "GET " + kErrorPage + " HTTP/1.1\r\n\r\n", 400},
      {"two Host lines", "GET " + kErrorPage + " HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", 400},
      {"HTTP/1.0 without Host", "GET " + kErrorPage + " HTTP/1.0\r\n\r\n", 200},
      {"chunked", post + "Transfer-Encoding: chunked\r\n\r\n" + chunkedBody, 200},
  };
  // A coding list that does not end in a single chunked leaves the body's end unknown and gives
  // 400. With "foo, chunked" the end is known but the coding is not, hence 501. Host is required
  // from HTTP/1.1 on, so the HTTP/1.0 row without it passes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SendRaw(Port(), c.bytes), c.status);
  }
  // Looks through the whole list and not just the last request, because a wrongly split request
  // could have been forwarded during any of the rows. No other test asks for this target.
  for (const FakeRequest& got : s_backend->Requests()) EXPECT_NE(got.target, "/smuggled");

  // A coding under chunked reaches the back end as it came.
  EXPECT_EQ(SendRaw(Port(), post + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunkedBody), 200);
  FakeRequest got = s_backend->LastRequest();
  EXPECT_EQ(got.Header("Transfer-Encoding"), "gzip, chunked");
  // A request with both a length and chunked framing could be read in two ways, so the host must
  // not add a Content-Length of its own.
  EXPECT_EQ(got.HeaderCount("Content-Length"), 0u);
  EXPECT_EQ(got.body, "abc");

  // A body on a method that has none as a rule still goes on with its length.
  s_backend->On("TRACE", "/owa/echo", FakeReply{200, {}, "traced"});
  EXPECT_EQ(SendRaw(Port(), "TRACE /owa/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"), 200);
  got = s_backend->LastRequest();
  EXPECT_EQ(got.Header("Content-Length"), "3");
  EXPECT_EQ(got.body, "abc");
}

TEST_F(HostEndToEnd, LargeAnswersPassInFull) {
  std::string big(10 * 1024 * 1024, 'x');
  // Every 4096th byte gets a letter that moves on from a to z and starts again: offset 0 has 'a',
  // 4096 has 'b' and 106496, which is 26 blocks on, has 'a' again. Lost, doubled or swapped blocks
  // then change the text, which a run of equal bytes would hide.
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  FakeReply chunked{200, {{"Content-Type", "application/octet-stream"}}, ""};
  // 10 MiB in pieces of 64 KiB makes 160 chunks, whose joined content equals big. Both ways of
  // sending can so be compared with the same string.
  for (size_t i = 0; i < big.size(); i += 65536) chunked.chunks.push_back(big.substr(i, 65536));
  // Registered for all methods because the HEAD request at the end of this test uses the same
  // path.
  s_backend->On("*", "/owa/big", FakeReply{200, {{"Content-Type", "application/octet-stream"}}, big});
  s_backend->On("GET", "/owa/bigchunked", chunked);
  // An answer whose end is the end of the connection reaches the client chunked.
  s_backend->On("GET", "/owa/untilclose", FakeReply{.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n" + big.substr(0, 300000)});
  for (const char* path : {"/owa/big", "/owa/bigchunked"}) {
    SCOPED_TRACE(path);
    CClientAnswer answer = SendRequest(Port(), "GET", path);
    EXPECT_EQ(answer.status, 200);
    // A plain comparison under EXPECT_TRUE, so that a failure prints the size received and not two
    // strings of 10 MiB.
    EXPECT_TRUE(answer.body == big) << answer.body.size() << " bytes";
  }
  CClientAnswer answer = SendRequest(Port(), "GET", "/owa/untilclose");
  EXPECT_EQ(answer.status, 200);
  EXPECT_TRUE(answer.body == big.substr(0, 300000)) << answer.body.size() << " bytes";
  EXPECT_EQ(answer.Header("Transfer-Encoding"), "chunked");
  // An HTTP/1.0 client gets no chunks: the connection's end ends the body.
  const std::string head10 = SendRawHead(Port(), "GET /owa/bigchunked HTTP/1.0\r\n\r\n");
  EXPECT_EQ(head10.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << head10;
  EXPECT_EQ(head10.find("chunked"), std::string::npos) << head10;
  // HEAD keeps the back end's length.
  answer = SendRequest(Port(), "HEAD", "/owa/big");
  EXPECT_EQ(answer.status, 200);
  // The length is that of the body a GET would bring, 10485760, though none follows. A host that
  // counted the bytes it passed on would say 0.
  EXPECT_EQ(answer.Header("Content-Length"), std::to_string(big.size()));
}

// An answer that has no body (to HEAD, a 304) gets no chunk framing either, even when the back end
// names chunked: the next answer on the connection must start where the header ends.
TEST_F(HostEndToEnd, AnswersWithoutBodyCarryNoChunks) {
  namespace http = boost::beast::http;
  s_backend->On("HEAD", "/owa/headchunked", FakeReply{.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"});
  s_backend->On("GET", "/owa/unchanged", FakeReply{.raw = "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n"});
  s_backend->On("GET", "/owa/after", FakeReply{200, {}, "after"});
  for (const char* first : {"HEAD /owa/headchunked", "GET /owa/unchanged"}) {
    SCOPED_TRACE(first);
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket socket(ioc);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), Port()});
    // Both requests go out in one write, so the second answer follows the first on the same stream
    // and stray bytes between them cannot go unnoticed.
    const std::string bytes = std::string(first) + " HTTP/1.1\r\nHost: x\r\n\r\nGET /owa/after HTTP/1.1\r\nHost: x\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(bytes));
    // Shared by both reads: the first may take in bytes of the second answer, and they stay here
    // for the next read. A buffer for each would lose them.
    boost::beast::flat_buffer buffer;
    http::response_parser<http::empty_body> head;
    head.skip(true);  // as a client that sent HEAD reads
    boost::beast::error_code ec;
    http::read(socket, buffer, head, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(head.get()[http::field::transfer_encoding], "chunked");
    // If the host had written the closing chunk "0\r\n\r\n" after the first header, this read
    // would meet it where a status line belongs and end with an error.
    http::response<http::string_body> next;
    http::read(socket, buffer, next, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(next.result_int(), 200);
    EXPECT_EQ(next.body(), "after");
  }
}

// Follows which back-end connection carried each path. The paths differ so that each can be looked
// up on its own, and the requests go over one client connection so that they share the same kept
// back-end connections.
TEST_F(HostEndToEnd, BackEndConnectionsAreKeptWhileTheBackEndKeepsThem) {
  for (const char* path : {"/owa/k1", "/owa/k2", "/owa/k3", "/owa/k4"}) s_backend->On("*", path, FakeReply{200, {}, "kept"});
  s_backend->On("GET", "/owa/closing", FakeReply{200, {{"Connection", "close"}}, "closing"});
  s_backend->On("*", "/owa/drop", FakeReply{.bCloseWithoutAnswer = true});
  CKeptConnection client(Port());
  EXPECT_EQ(client.Send("GET", "/owa/k1"), 200);
  EXPECT_EQ(client.Send("GET", "/owa/k2"), 200);
  EXPECT_EQ(ConnectionOf(*s_backend, "/owa/k2"), ConnectionOf(*s_backend, "/owa/k1"));
  // An answer that closes its connection is the last on it.
  EXPECT_EQ(client.Send("GET", "/owa/closing"), 200);
  EXPECT_EQ(ConnectionOf(*s_backend, "/owa/closing"), ConnectionOf(*s_backend, "/owa/k1"));
  EXPECT_EQ(client.Send("GET", "/owa/k3"), 200);
  EXPECT_NE(ConnectionOf(*s_backend, "/owa/k3"), ConnectionOf(*s_backend, "/owa/closing"));

  // A kept connection that ends before any answer: a GET goes once more on a new connection, a POST
  // does not.
  EXPECT_EQ(client.Send("GET", "/owa/drop"), 502);
  // The request for k3 left a kept connection, so the first try ends on that one and the repeat on
  // a new one, where the reply closes again. Two tries and a 502 show that the repeat happens once
  // and does not loop.
  EXPECT_EQ(CountOf(*s_backend, "GET", "/owa/drop"), 2u);
  EXPECT_EQ(client.Send("GET", "/owa/k4"), 200);
  // Methods that may change the mailbox are never sent twice.
  for (const char* method : {"POST", "PUT", "DELETE", "MOVE", "PROPPATCH"}) {
    SCOPED_TRACE(method);
    // Leaves a kept connection for the next request. Without it the method under test would start
    // on a new connection, where the case of a kept one that ends early does not arise, and the
    // count of 1 would prove little.
    EXPECT_EQ(client.Send("GET", "/owa/k4"), 200);
    EXPECT_EQ(client.Send(method, "/owa/drop"), 502);
    EXPECT_EQ(CountOf(*s_backend, method, "/owa/drop"), 1u);
  }
  EXPECT_EQ(client.Send("GET", "/owa/k1"), 200);
}

TEST_F(HostEndToEnd, BytesAfterAnAnswerNeverBecomeTheNextAnswer) {
  const std::string forged = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged";
  // The back end sends a complete second answer right behind the first, on the same connection. If
  // the host kept that connection with the bytes still in it, the next request would be answered
  // with "forged".
  s_backend->On("GET", "/owa/stray", FakeReply{.body = "first", .trailing = forged});
  s_backend->On("GET", "/owa/next", FakeReply{.body = "next"});
  // One client connection, so that its requests share one network thread's back-end connections.
  CKeptConnection client(Port());
  std::string body;
  EXPECT_EQ(client.Send("GET", "/owa/stray", &body), 200);
  EXPECT_EQ(body, "first");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the stray bytes are there by now
  // Asked three times, because one surplus answer could shift the later ones and show up after the
  // first request.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(client.Send("GET", "/owa/next", &body), 200);
    EXPECT_EQ(body, "next");
  }
}

// The answer heads a client reads on one connection, each within a bound: "" when none came in time.
class CHeadReader {
 public:
  // Connects at once and throws if that fails, so a reader that exists is connected.
  explicit CHeadReader(uint16_t port) : m_socket(m_ioc) {
    m_socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  }
  void Write(const std::string& bytes) { boost::asio::write(m_socket, boost::asio::buffer(bytes)); }
  // Returns one head with its closing empty line and keeps what came after it for the next call. A
  // body stays in front of the next head, so heads can be read one after the other just where no
  // body lies between them, as with a 100 and the answer after it.
  std::string NextHead() {
    while (m_got.find("\r\n\r\n") == std::string::npos) {
      bool done = false;
      boost::system::error_code ec;
      size_t n = 0;
      // Asynchronous because a blocking read has no time limit of its own. The handler writes to
      // this function's locals by reference, so it must have run before the function returns.
      m_socket.async_read_some(boost::asio::buffer(m_buffer), [&](boost::system::error_code e, size_t got) {
        ec = e;
        n = got;
        done = true;
      });
      // An io_context that has run out of work stays stopped, and run_for would return at once
      // from the second round on. The ten seconds hold for each read, so a head that comes in
      // pieces may take longer in all.
      m_ioc.restart();
      m_ioc.run_for(std::chrono::seconds(10));
      if (!done) {
        // Cancelling merely queues the handler with an error. The context has to run again so that
        // the handler is finished while ec, n and done still exist.
        m_socket.cancel();
        m_ioc.restart();
        m_ioc.run();
        return "";
      }
      if (ec) return "";
      m_got.append(m_buffer, n);
    }
    // The 4 takes in the closing "\r\n\r\n", so the last header line also ends in a line break and
    // a search for "\r\nConnection: close\r\n" finds it there too.
    const size_t end = m_got.find("\r\n\r\n") + 4;
    std::string head = m_got.substr(0, end);
    m_got.erase(0, end);
    return head;
  }

 private:
  // Declared before the socket, which is built on it: members are constructed in this order and
  // destroyed in reverse, so the context outlives the socket.
  boost::asio::io_context m_ioc;
  boost::asio::ip::tcp::socket m_socket;
  char m_buffer[4096];
  std::string m_got;
};

// Credentials, right or wrong, do not make the host take a large body before it has signed the user
// in: a refused sign-in is answered without waiting for the body, and closes the connection over it;
// a 100 Continue comes only once the user is signed in.
TEST_F(HostEndToEnd, ALargeBodyIsTakenOnlyOnceTheUserIsSignedIn) {
  const std::string head = "POST /exchange/alice/Inbox/Private.srf HTTP/1.1\r\nHost: x\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\n";
  const std::string wrong = BasicAuth("alice", "nope");
  struct Case {
    std::string authorization;
    const char* framing;
  } cases[] = {
      {wrong, "Content-Length: 60000\r\n"},
      {wrong, "Transfer-Encoding: chunked\r\n"},
      {wrong, "Content-Length: 60000\r\nExpect: 100-continue\r\n"},
      {"Negotiate abc", "Content-Length: 60000\r\n"},
      {BasicAuth("nobody", "x"), "Content-Length: 60000\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.authorization + " " + c.framing);
    CHeadReader client(Port());
    // Nothing of the announced body is sent. A host that waited for it would leave NextHead to run
    // into its limit and return "", which fails the check for 401.
    client.Write(head + "Authorization: " + c.authorization + "\r\n" + c.framing + "\r\n");
    const std::string answer = client.NextHead();
    EXPECT_EQ(answer.rfind("HTTP/1.1 401 ", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
  }
  CHeadReader client(Port());
  // "a=" and 60000 more bytes, 60002 in all. The Content-Length is taken from the string, so the
  // two cannot drift apart.
  const std::string body = "a=" + std::string(60000, 'x');
  client.Write(head + "Authorization: " + BasicAuth("alice", "alicepw") + "\r\nExpect: 100-continue\r\n" +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  // Read before the body is written, so the 100 has to come from the sign-in alone. The body goes
  // out afterwards, as from a client that honours Expect.
  const std::string interim = client.NextHead();
  EXPECT_EQ(interim.rfind("HTTP/1.1 100 ", 0), 0u) << interim;
  client.Write(body);
  const std::string answer = client.NextHead();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
}

TEST_F(HostEndToEnd, LoadRunOfTheErrorPage) {
  CLoadResult result = RunLoad(Port(), kErrorPage, 20000, 64);
  EXPECT_EQ(result.failed, 0u);
  EXPECT_EQ(result.ok, 20000u);
  // The rate is printed and recorded but not checked, as it depends on the machine. What the test
  // demands is that none of the 20000 requests fails. A measured time of 0 gives a rate of 0 and
  // not a division by zero.
  const double rate = result.seconds > 0 ? result.ok / result.seconds : 0;
  std::printf("load run: %llu error pages in %.2f s at 64 connections: %.0f requests per second\n",
              static_cast<unsigned long long>(result.ok), result.seconds, rate);
  RecordProperty("requests_per_second", std::to_string(static_cast<long long>(rate)));
}

// Uses a host of its own, since both the directory and the back end must be out of reach. The
// three requests tell the cases apart: a sign-in that cannot be decided gives 503 and not 401, a
// public page needs neither server, and a forwarded request gives 502.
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

  // Read once the host has ended, so that everything it logged is in the file.
  const std::string output = ReadFile((dir / "host.err").string());
  EXPECT_NE(output.find("directory ldap://" + dead + "/: not reachable"), std::string::npos) << output;
  EXPECT_NE(output.find("back end http://" + dead + ": not reachable"), std::string::npos) << output;
  EXPECT_NE(output.find("library Broken: NOT loaded"), std::string::npos) << output;
  // The request log names method, path and status, never a credential.
  EXPECT_NE(output.find("GET /exchange/alice/Inbox/Private.srf 503"), std::string::npos) << output;
  // substr(6) cuts off "Basic ", which leaves the encoded credentials. Looking for these alone
  // also finds them when the scheme is logged differently, and the next line looks for the
  // password in plain text.
  EXPECT_EQ(output.find(BasicAuth("alice", "alicepw").substr(6)), std::string::npos);
  EXPECT_EQ(output.find("alicepw"), std::string::npos);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// A host of one public page with a header limit above what one of Beast's header lines can hold.
class HostWithLargeHeaders : public ::testing::Test {
 protected:
  // Runs before each test of this fixture, so each gets a host of its own, unlike the shared one
  // of HostEndToEnd.
  void SetUp() override {
    CHostHarnessConfig config;
    config.pages = {"qvtrerror.htm"};
    config.libraries = {{"Pellamund", PELLAMUND_LIB_PELLAMUND}};
    // 512 * 1024 is 524288 bytes, well above the largest request below, so the total limit is not
    // what refuses it.
    config.extra = {{"listen", {{"maxHeaderBytes", 512 * 1024}}},
                    {"publicPages", nlohmann::json::array({"qvtrerror.htm"})}};
    std::string error;
    ASSERT_TRUE(m_host.Start(config, error)) << error;
  }
  CHostHarness m_host{"pellamund-host-headers"};
};

// Shows that the bound holds for a single line and not for the sum: one value of 60000 bytes
// passes, and so do three of 50000, 150000 together, while one of 65534 is refused with 431 though
// the whole is smaller.
TEST_F(HostWithLargeHeaders, NoHeaderEndsTheHost) {
  // The caller's headers must end with their own line break. The one added here is the empty line
  // that ends the header.
  auto request = [](const std::string& headers) { return "GET " + kErrorPage + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n"; };
  struct Case {
    const char* what;
    std::string headers;
    int status;
  } cases[] = {
      {"a value of 65534 bytes", "X-Big: " + std::string(65534, 'a') + "\r\n", 431},
      {"a value of 300000 bytes", "X-Big: " + std::string(300000, 'a') + "\r\n", 431},
      {"a name of 70000 bytes", std::string(70000, 'n') + ": v\r\n", 431},
      {"a value of 60000 bytes", "X-Big: " + std::string(60000, 'a') + "\r\n", 200},
      {"three values of 50000 bytes", "X-A: " + std::string(50000, 'a') + "\r\nX-B: " + std::string(50000, 'b') +
                                          "\r\nX-C: " + std::string(50000, 'c') + "\r\n", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SendRaw(m_host.Port(), request(c.headers)), c.status);
    EXPECT_EQ(SendRequest(m_host.Port(), "GET", kErrorPage).status, 200);
  }
  // An exit status of 0 shows that the process lived through the rows above and ended in the
  // regular way.
  EXPECT_EQ(m_host.StopHost(), 0);
}

TEST(HostWithSlowBackEnd, PublicPagesAndForwardingGoOnAndPagesWaitABoundedTime) {
  CHostHarness host("pellamund-host-slow");
  CHostHarnessConfig config;
  config.pages = {"qvtrerror.htm", "Pellamund.srf", "CommonStrings.srf"};
  config.libraries = {{"Pellamund", PELLAMUND_LIB_PELLAMUND}};
  // Two workers and a wait of one second make it easy to occupy all workers and quick to see a
  // further request give up.
  config.extra = {{"listen", {{"threads", 2}, {"workerWaitSeconds", 1}}},
                  {"publicPages", nlohmann::json::array({"qvtrerror.htm", "CommonStrings.srf"})}};
  std::string error;
  ASSERT_TRUE(host.Start(config, error)) << error;
  CFakeBackend& backend = host.Backend();
  // Six seconds hold both workers well past the one-second wait, leaving time for the checks made
  // in between.
  backend.On("SEARCH", "/exchange/alice/", FakeReply{207, {}, "", std::chrono::milliseconds(6000)});
  backend.On("GET", "/owa/fast", FakeReply{200, {}, "fast"});
  const std::vector<std::pair<std::string, std::string>> alice = {{"Authorization", BasicAuth("alice", "alicepw")}};
  const std::vector<std::pair<std::string, std::string>> wrong = {{"Authorization", BasicAuth("alice", "wrong")}};
  const std::string page = "/exchange/alice/Calendar/Pellamund.srf";
  const std::string strings = "/exchange/alice/Inbox/CommonStrings.srf";
  // A public page signed in by the directory (on a worker), which remembers the sign-in.
  CClientAnswer first = SendRequest(host.Port(), "GET", strings, alice);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(SendRequest(host.Port(), "GET", strings, wrong).status, 401);

  // Both workers wait on the back end.
  int slow[2] = {0, 0};
  std::vector<std::thread> threads;
  // Each thread writes to its own element of slow, so no lock is needed. The values may be read
  // only after the join below.
  for (int& status : slow) threads.emplace_back([&] { status = SendRequest(host.Port(), "GET", page, alice).status; });
  // Waits up to 1000 times 10 ms, ten seconds, until both searches have reached the back end.
  // Before that a worker might still be free and the 503 checks below would prove nothing.
  for (int i = 0; i < 1000 && CountOf(backend, "SEARCH", "/exchange/alice/") < 2; ++i) usleep(10 * 1000);
  ASSERT_EQ(CountOf(backend, "SEARCH", "/exchange/alice/"), 2u);

  EXPECT_EQ(SendRequest(host.Port(), "GET", kErrorPage).status, 200);
  CClientAnswer fast = SendRequest(host.Port(), "GET", "/owa/fast");
  EXPECT_EQ(fast.status, 200);
  EXPECT_EQ(fast.body, "fast");
  // The public page with the remembered sign-in needs no worker; credentials the directory has to
  // decide on wait for one like any sign-in.
  CClientAnswer remembered = SendRequest(host.Port(), "GET", strings, alice);
  EXPECT_EQ(remembered.status, 200);
  EXPECT_EQ(remembered.body, first.body);
  EXPECT_EQ(SendRequest(host.Port(), "GET", strings, wrong).status, 503);
  // A third page finds no worker and is told so.
  EXPECT_EQ(SendRequest(host.Port(), "GET", page, alice).status, 503);
  // Still two: the page refused for want of a worker made no call to the back end.
  EXPECT_EQ(CountOf(backend, "SEARCH", "/exchange/alice/"), 2u);
  for (auto& t : threads) t.join();
  EXPECT_EQ(slow[0], 200);
  EXPECT_EQ(slow[1], 200);
  EXPECT_EQ(host.StopHost(), 0);
  EXPECT_NE(ReadFile((host.Dir() / "host.err").string()).find("no worker was free in time"), std::string::npos);
}

TEST(HostWithSlowBackEnd, ABackEndThatDoesNotAnswerInTimeGives504) {
  CHostHarness host("pellamund-host-timeout");
  CHostHarnessConfig config;
  config.pages = {"qvtrerror.htm"};
  config.libraries = {{"Pellamund", PELLAMUND_LIB_PELLAMUND}};
  config.extra = {{"backend", {{"timeoutSeconds", 1}}}, {"publicPages", nlohmann::json::array({"qvtrerror.htm"})}};
  std::string error;
  ASSERT_TRUE(host.Start(config, error)) << error;
  CFakeBackend& backend = host.Backend();
  backend.On("GET", "/owa/slow", FakeReply{200, {}, "late", std::chrono::milliseconds(3500)});
  backend.On("GET", "/owa/fast", FakeReply{200, {}, "fast"});
  CKeptConnection client(host.Port());
  // Leaves a kept back-end connection for the slow request. Together with the last /owa/slow
  // request, sent through a client connection of its own, the time-out is checked more than one
  // way.
  EXPECT_EQ(client.Send("GET", "/owa/fast"), 200);
  EXPECT_EQ(client.Send("GET", "/owa/slow"), 504);  // on a kept back-end connection
  EXPECT_EQ(CountOf(backend, "GET", "/owa/slow"), 1u);  // a time-out is no closed connection: sent once
  EXPECT_EQ(client.Send("GET", "/owa/fast"), 200);
  EXPECT_EQ(SendRequest(host.Port(), "GET", "/owa/slow").status, 504);
  // The time-out is for the whole header: interim answers, or header lines that come one by one,
  // each well within it, do not give the back end its time anew.
  FakeReply interim{.chunks = std::vector<std::string>(8, "HTTP/1.1 102 Processing\r\n\r\n"),
                    .chunkDelay = std::chrono::milliseconds(400),
                    .bRawChunks = true};
  // The eight interim answers come 400 ms apart, so over three seconds pass before this one,
  // though no gap comes near the limit of one second. If each piece restarted the clock, the
  // client would get 200 and not 504.
  interim.chunks.push_back("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate");
  backend.On("GET", "/owa/interim", interim);
  FakeReply dribble = interim;
  // Takes over the delay and the raw sending from interim and replaces the pieces: the status line
  // and length first, then eight header lines, and last the empty line with the body. The header
  // is thus not complete until the end.
  dribble.chunks = std::vector<std::string>(8, "X-Line: more\r\n");
  dribble.chunks.insert(dribble.chunks.begin(), "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n");
  dribble.chunks.push_back("\r\nlate");
  backend.On("GET", "/owa/dribble", dribble);
  for (const char* path : {"/owa/interim", "/owa/dribble"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(SendRequest(host.Port(), "GET", path).status, 504);
  }
  EXPECT_EQ(host.StopHost(), 0);
  EXPECT_NE(ReadFile((host.Dir() / "host.err").string()).find("back end timed out"), std::string::npos);
}

// A connection that sends nothing, or half a request, is closed after the idle time-out; one that
// keeps asking is served all along.
TEST(HostWithShortIdleTime, SilentConnectionsAreClosed) {
  CHostHarness host("pellamund-host-idle");
  CHostHarnessConfig config;
  config.pages = {"qvtrerror.htm"};
  config.libraries = {{"Pellamund", PELLAMUND_LIB_PELLAMUND}};
  config.extra = {{"listen", {{"idleTimeoutSeconds", 1}}}, {"publicPages", nlohmann::json::array({"qvtrerror.htm"})}};
  std::string error;
  ASSERT_TRUE(host.Start(config, error)) << error;
  // Plain sockets, so that the test decides exactly which bytes are sent and sees how the
  // connection ends. If the host does not close in time, the receive limit makes recv return -1
  // instead of blocking for good.
  auto open = [&] {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(host.Port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval wait{10, 0};  // far beyond the idle time-out
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return fd;
  };
  const std::string request = "GET " + kErrorPage + " HTTP/1.1\r\nHost: x\r\n\r\n";
  int silent = open(), half = open(), kept = open();
  // The first 20 bytes are "GET /exchange/alice/", which breaks off within the target, so the host
  // has the start of a request but not even a full first line.
  ASSERT_EQ(send(half, request.data(), 20, 0), 20);
  // The kept connection asks every 300 ms for 2 s: each request starts its own idle time.
  char buffer[4096];
  // Seven rounds of 300 ms take about 2.1 seconds, twice the idle time of one second. A limit
  // counted from the opening of the connection would cut this client off on the way.
  for (int i = 0; i < 7; ++i) {
    ASSERT_EQ(send(kept, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    EXPECT_GT(recv(kept, buffer, sizeof buffer, 0), 0) << "request " << i;
    usleep(300 * 1000);
  }
  // 0 means the host closed the connection in order and sent nothing before. A time-out or a reset
  // would give -1, and an error answer a positive count.
  for (int fd : {silent, half}) EXPECT_EQ(recv(fd, buffer, sizeof buffer, 0), 0) << "closed by the host";
  for (int fd : {silent, half, kept}) close(fd);
  EXPECT_EQ(host.StopHost(), 0);
  EXPECT_NE(ReadFile((host.Dir() / "host.err").string()).find("closed a connection that sent an incomplete request in time"),
            std::string::npos);
}

// CPU time the process has used, in clock ticks.
long CpuTicks(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The second field of this file is the program's name in brackets, which may itself hold spaces
  // and brackets. Counting starts after the last ')' and the space behind it, with the state as
  // field 3.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    // Fields 14 and 15 are the time spent in user mode and in the kernel. Both count, since a loop
    // around a failing accept spends much of its time in the kernel.
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) {
      stime = std::atol(field.c_str());
      break;
    }
  }
  return utime + stime;
}

TEST(HostOutOfDescriptors, WaitsInsteadOfSpinningAndServesAgain) {
#ifdef PELLAMUND_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime fails when the process has no descriptor left";
#endif
  CHostHarness host("pellamund-host-fds");
  CHostHarnessConfig config;
  config.pages = {"qvtrerror.htm"};
  config.libraries = {{"Pellamund", PELLAMUND_LIB_PELLAMUND}};
  config.extra = {{"publicPages", nlohmann::json::array({"qvtrerror.htm"})}};
  std::string error;
  ASSERT_TRUE(host.Start(config, error)) << error;
  const pid_t pid = host.HostPid();
  size_t open = 0;
  // The path is not empty for any entry, so each adds 1 and the sum is the number of descriptors
  // the host has open.
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) open += !entry.path().empty();
  rlimit limit{};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &limit), 0);
  rlimit tight = limit;
  // Leaves room for about four more descriptors: with 20 open the limit becomes 24. Just the soft
  // limit changes, so the old value can be put back later without special rights.
  tight.rlim_cur = open + 4;
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);

  // More connections than the host has descriptors for: the rest wait in the listen queue.
  std::vector<int> clients;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(host.Port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel completes these connections in the listen queue, so connect succeeds even for those
  // the host cannot accept yet.
  for (int i = 0; i < 16; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    clients.push_back(fd);
  }
  usleep(300 * 1000);
  // Measured after a short pause, so that the work of accepting the first clients is not counted.
  const long before = CpuTicks(pid);
  usleep(1000 * 1000);
  const long used = CpuTicks(pid) - before;
  // A quarter of a second's worth of ticks: at 100 ticks per second the host must use fewer than
  // 25, where a busy loop on one core would use about 100.
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 4) << "ticks used in one second without descriptors";

  // Closing the clients frees the host's descriptors and the limit is raised again, after which a
  // new request must be served by the same process without a restart.
  for (int fd : clients) close(fd);
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);
  EXPECT_EQ(SendRequest(host.Port(), "GET", kErrorPage).status, 200);
  const int exitStatus = host.StopHost();
  // Read before the exit status is checked, so that a failure of either check can show the log.
  const std::string log = ReadFile((host.Dir() / "host.err").string());
  EXPECT_EQ(exitStatus, 0) << log;
  EXPECT_NE(log.find("cannot accept connections"), std::string::npos) << log;
}

}  // namespace
