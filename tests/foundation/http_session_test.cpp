#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/http_session.h"
#include "foundation/winhttp_req_rsp.h"
#include "tests/support/fake_backend.h"

namespace {

// Collects the engine's lines as the log adapter would format them.
std::mutex g_linesMutex;
std::vector<std::string> g_lines;

void CaptureLog(int code, const char* format, ...) {
  char text[2049];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  std::lock_guard<std::mutex> lock(g_linesMutex);
  g_lines.push_back(std::to_string(code) + " " + text);
}

class HttpSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHttpEngineLogHook(CaptureLog);
    std::lock_guard<std::mutex> lock(g_linesMutex);
    g_lines.clear();
  }
  static bool Logged(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_linesMutex);
    for (const auto& l : g_lines)
      if (l == "0 " + line) return true;
    return false;
  }
  static std::string AllLines() {
    std::lock_guard<std::mutex> lock(g_linesMutex);
    std::string all;
    for (const auto& l : g_lines) all += l + "\n";
    return all;
  }

  // One exchange as every caller does it; the buffer is kept as a string (its NUL checked).
  struct Result {
    BOOL ok = 0;
    uint32_t status = 0, error = 0;
    std::string buffer;
    bool bufferNull = true;
  };
  static Result Fetch(CHttpSession& session, const std::string& verb, const std::string& url, const std::string& body = "") {
    Result r;
    char* buffer = reinterpret_cast<char*>(1);
    uint32_t length = 99;
    r.ok = session.GetHttpFile(verb.c_str(), url.c_str(), body.empty() ? nullptr : body.data(),
                               static_cast<int32_t>(body.size()), nullptr, nullptr, &buffer, &length);
    r.status = session.GetStatus();
    r.error = session.GetErrorCode();
    r.bufferNull = buffer == nullptr;
    if (buffer) {
      EXPECT_EQ(buffer[length], '\0');
      r.buffer.assign(buffer, length);
      std::free(buffer);
    } else {
      EXPECT_EQ(length, 0u);
    }
    return r;
  }
  static Result Fetch(const std::string& verb, const std::string& url, const std::string& body = "", uint32_t timeOut = 30000) {
    CHttpSession session;
    session.m_dwTimeOut = timeOut;
    return Fetch(session, verb, url, body);
  }
};

struct RawHeaderCase {
  std::vector<const char*> added;  // AddRawHeader calls in order
  std::vector<bool> results;
  const char* block;               // null: no block
};

TEST_F(HttpSessionTest, RawHeaderBlockRules) {
  const RawHeaderCase cases[] = {
      {{"Content-type: text/xml\r\nContent-Length: 12\r\ndepth: 0"}, {true}, "Content-type: text/xml\r\ndepth: 0"},
      {{"Content-Length: 12"}, {false}, nullptr},
      {{"content-length: 1\r\nContent-Length: 2"}, {false}, nullptr},
      {{"X-Note: see Content-Length: 5"}, {true}, "X-Note: see Content-Length: 5"},
      {{"depth: 0\r\nCONTENT-LENGTH: 3"}, {true}, "depth: 0"},
      {{"A: 1", "B: 2\r\nC: 3"}, {true, true}, "A: 1\r\nB: 2\r\nC: 3"},
      {{"A: 1", "\r\nB: 2"}, {true, true}, "A: 1\r\nB: 2"},
      {{"", "A: 1"}, {false, true}, "A: 1"},
  };
  for (const auto& c : cases) {
    CHttpSession session;
    for (size_t i = 0; i < c.added.size(); ++i) EXPECT_EQ(session.AddRawHeader(c.added[i]), c.results[i]) << c.added[i];
    if (c.block)
      EXPECT_STREQ(session.GetHeaders(), c.block);
    else
      EXPECT_EQ(session.GetHeaders(), nullptr);
  }
  CHttpSession session;
  EXPECT_FALSE(session.AddRawHeader(nullptr));
}

TEST_F(HttpSessionTest, AddHeaderFirstValueWinsAndRefusesLineBreaks) {
  CHttpSession session;
  session.AddHeader("Cookie", "a=host; b=Host: x");
  session.AddHeader("Host", "mail.internal");
  session.AddHeader("host", "other");
  session.AddHeader("Accept-Language", "de");
  session.AddHeader("X-Evil", "1\r\nInjected: yes");
  session.AddHeader("X-Evil\n", "1");
  session.AddHeader("X-Empty", nullptr);
  EXPECT_STREQ(session.GetHeaders(), "Cookie: a=host; b=Host: x\r\nHost: mail.internal\r\nAccept-Language: de\r\nX-Empty: ");
  EXPECT_TRUE(session.ClearHeaders());
  EXPECT_EQ(session.GetHeaders(), nullptr);
}

// AddHeader builds one line and follows the rule for Content-Length lines of AddRawHeader.
TEST_F(HttpSessionTest, AddHeaderNamedContentLength) {
  struct {
    const char* name;
    const char* value;
    const char* block;  // null: nothing added
  } cases[] = {
      {"Content-Length", "5", nullptr},
      {"content-LENGTH", "", nullptr},
      {"xContent-Length", "1", nullptr},  // one character before it still starts the line
      {"xyContent-Length", "1", "xyContent-Length: 1"},
      {"X-Note", "Content-Length: 5", "X-Note: Content-Length: 5"},
      {"Content-Len", "gth: 1", "Content-Len: gth: 1"},
  };
  for (const auto& c : cases) {
    CHttpSession session;
    session.AddHeader(c.name, c.value);
    if (c.block)
      EXPECT_STREQ(session.GetHeaders(), c.block) << c.name;
    else
      EXPECT_EQ(session.GetHeaders(), nullptr) << c.name;
  }
}

TEST_F(HttpSessionTest, SendsDefaultsMarkerAndCallerHeadersInOrder) {
  CFakeBackend backend;
  backend.On("PROPFIND", "/exchange/u/Inbox/", {207, {{"Content-Type", "text/xml"}}, "<x/>"});
  {
    CHttpSession session;
    session.AddHeader("Host", "mail.internal");
    session.AddHeader("Accept-Language", "de");
    session.AddHeader("QVHTTP", "9.9");
    session.AddRawHeader("Content-type: text/xml\r\nDepth: 0");
    Result r = Fetch(session, "PROPFIND", backend.Url("/exchange/u/Inbox/?cmd=x&y=%20z"), "<body/>");
    ASSERT_TRUE(r.ok) << AllLines();
    EXPECT_EQ(r.status, 207u);
    FakeRequest got = backend.LastRequest();
    EXPECT_EQ(got.method, "PROPFIND");
    EXPECT_EQ(got.target, "/exchange/u/Inbox/?cmd=x&y=%20z");
    EXPECT_EQ(got.body, "<body/>");
    EXPECT_EQ(got.Header("Host"), "mail.internal");
    EXPECT_EQ(got.HeaderCount("Host"), 1u);
    EXPECT_EQ(got.Header("Accept-Language"), "de");
    EXPECT_EQ(got.HeaderCount("Accept-Language"), 1u);
    EXPECT_EQ(got.Header("Accept"), "*/*");
    EXPECT_EQ(got.Header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)");
    EXPECT_EQ(got.Header("Content-Length"), "7");
    EXPECT_EQ(got.HeaderCount("Expect"), 0u);
    EXPECT_EQ(got.HeaderCount("Content-Type"), 1u);
    // The caller's own marker value came first, so it stays the only one.
    EXPECT_EQ(got.HeaderCount("QVHTTP"), 1u);
    EXPECT_EQ(got.Header("QVHTTP"), "9.9");
    std::vector<std::string> names;
    for (const auto& h : got.headers) names.push_back(h.first);
    std::vector<std::string> expected = {"Host", "Accept-Language", "QVHTTP", "Content-type", "Depth", "Accept", "User-Agent"};
    names.resize(std::min(names.size(), expected.size()));
    EXPECT_EQ(names, expected);
  }
}

TEST_F(HttpSessionTest, MarkerFlag) {
  CFakeBackend backend;
  backend.On("GET", "/a", {200, {}, "x"});
  for (bool noMarker : {false, true}) {
    CHttpSession session;
    session.m_bNoMarker = noMarker;
    ASSERT_TRUE(Fetch(session, "GET", backend.Url("/a")).ok);
    FakeRequest got = backend.LastRequest();
    EXPECT_EQ(got.HeaderCount("QVHTTP"), noMarker ? 0u : 1u);
    if (!noMarker) {
      EXPECT_EQ(got.Header("QVHTTP"), "1.0");
    }
    // No body given: the four bytes CR LF CR LF go out with their length.
    EXPECT_EQ(got.body, "\r\n\r\n");
    EXPECT_EQ(got.Header("Content-Length"), "4");
  }
}

TEST_F(HttpSessionTest, EveryVerbGoesOutWithItsBody) {
  CFakeBackend backend;
  for (const char* verb : {"PROPFIND", "PROPPATCH", "SEARCH", "MOVE", "DELETE", "PUT", "GET", "POST"}) {
    backend.On(verb, "/item.EML", {201, {{"X-Verb", verb}}, verb});
    CHttpSession session;
    session.AddRawHeader("Destination: http://mail.internal/exchange/u/Deleted%20Items/item.EML");
    Result r = Fetch(session, verb, backend.Url("/item.EML"), std::string("body of ") + verb);
    ASSERT_TRUE(r.ok) << verb;
    EXPECT_EQ(r.status, 201u) << verb;
    EXPECT_EQ(r.buffer.substr(r.buffer.size() - std::strlen(verb)), verb);
    FakeRequest got = backend.LastRequest();
    EXPECT_EQ(got.method, verb);
    EXPECT_EQ(got.body, std::string("body of ") + verb);
    EXPECT_EQ(got.Header("Destination"), "http://mail.internal/exchange/u/Deleted%20Items/item.EML");
  }
}

struct PassThroughCase {
  const char* name;
  FakeReply reply;
  uint32_t status;
  std::string header;  // a line the buffer must hold
  std::string body;
};

TEST_F(HttpSessionTest, AnswersPassThroughWithHeadersAndBody) {
  std::vector<PassThroughCase> cases = {
      {"empty body", {204, {{"X-A", "1"}}, ""}, 204, "X-A: 1\r\n", ""},
      {"404", {404, {{"Content-Type", "text/html"}}, "<html>not found</html>"}, 404, "Content-Type: text/html\r\n", "<html>not found</html>"},
      {"302 not followed", {302, {{"Location", "http://127.0.0.1:1/elsewhere"}}, "moved"}, 302, "Location: http://127.0.0.1:1/elsewhere\r\n", "moved"},
      {"500", {500, {}, "oops"}, 500, "Content-Length: 4\r\n", "oops"},
      {"chunked", {200, {{"X-B", "2"}}, "", {}, {"first,", "second,", std::string(70000, 'z'), "last"}}, 200,
       "Transfer-Encoding: chunked\r\n", "first,second," + std::string(70000, 'z') + "last"},
      {"binary body", {200, {}, std::string("a\0b\r\n\r\nc", 8)}, 200, "Content-Length: 8\r\n", std::string("a\0b\r\n\r\nc", 8)},
  };
  FakeReply interim;
  interim.raw = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nX-Final: 1\r\nContent-Length: 2\r\n\r\nok";
  cases.push_back({"interim answer dropped", interim, 200, "X-Final: 1\r\n", "ok"});
  // Trailer fields come after the body: they are not headers, and the body stays right behind the
  // headers' empty line.
  FakeReply trailer;
  trailer.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Check\r\n\r\n"
                "5\r\nhello\r\n0\r\nX-Check: 1\r\n\r\n";
  cases.push_back({"trailer dropped", trailer, 200, "Trailer: X-Check\r\n", "hello"});
  CFakeBackend backend;
  for (const auto& c : cases) {
    backend.On("GET", "/item", c.reply);
    Result r = Fetch("GET", backend.Url("/item"));
    ASSERT_TRUE(r.ok) << c.name << AllLines();
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.error, 0u) << c.name;
    // Raw headers first (status line, header lines, empty line), the body right behind.
    const size_t headerEnd = r.buffer.find("\r\n\r\n");
    ASSERT_NE(headerEnd, std::string::npos) << c.name;
    EXPECT_EQ(r.buffer.rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u) << c.name;
    EXPECT_NE(r.buffer.substr(0, headerEnd + 2).find(c.header), std::string::npos) << c.name;
    EXPECT_EQ(r.buffer.substr(headerEnd + 4), c.body) << c.name;
  }
  EXPECT_EQ(backend.Requests().size(), cases.size());
}

// A port that is bound but not listening: connections to it are refused, and no other test can take
// it while the socket stays open.
class CRefusingPort {
 public:
  CRefusingPort() : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
  }
  ~CRefusingPort() { ::close(m_fd); }
  uint16_t Port() const { return m_port; }

 private:
  int m_fd;
  uint16_t m_port = 0;
};

struct FailureCase {
  const char* name;
  FakeReply reply;
  std::string url;       // empty: the backend's /f
  const char* loggedStep;
};

TEST_F(HttpSessionTest, FailuresGiveNoBuffer) {
  CFakeBackend backend;
  CRefusingPort refusingPort;
  const std::string refused = "http://127.0.0.1:" + std::to_string(refusingPort.Port()) + "/f";
  FakeReply slow{200, {}, "late"};
  slow.delay = std::chrono::milliseconds(20000);
  FakeReply cut{200, {}, std::string(1000, 'x')};
  cut.cutAfter = 100;
  FakeReply closed;
  closed.bCloseWithoutAnswer = true;
  FakeReply noHeaders;
  noHeaders.raw = "just a body, no status line";
  const FailureCase cases[] = {
      {"empty URL", {}, "-", "[HttpEngine] szURL is Empty"},
      {"unparsable URL", {}, "mailbox/inbox", "[HttpEngine] WinHttpCrackUrl failed 3"},
      {"other scheme", {}, "ftp://127.0.0.1/x", "[HttpEngine] WinHttpCrackUrl failed 3"},
      {"refused", {}, refused, "[HttpEngine] SendRequest end"},
      {"time-out", slow, "", "[HttpEngine] Unsuccessful Response"},
      {"cut off mid-body", cut, "", "[HttpEngine] Unsuccessful Response"},
      {"closed without answer", closed, "", "[HttpEngine] Unsuccessful Response"},
      {"no headers", noHeaders, "", "[HttpEngine] Unsuccessful Response"},
  };
  for (const auto& c : cases) {
    SetUp();
    backend.On("GET", "/f", c.reply);
    const std::string url = c.url == "-" ? "" : c.url.empty() ? backend.Url("/f") : c.url;
    Result r = Fetch("GET", url, "", 1000);
    EXPECT_EQ(r.ok, 0) << c.name;
    EXPECT_TRUE(r.bufferNull) << c.name;
    EXPECT_TRUE(Logged(c.loggedStep)) << c.name << "\n" << AllLines();
    EXPECT_TRUE(Logged("[HttpEngine] /***** GetHttpFile (End) ****/")) << c.name;
    if (c.url != "-") {
      EXPECT_NE(r.error, 0u) << c.name;
    }
  }
}

// A back end that counts its connections and the requests that arrive on each: it answers every
// request with 200 (a HEAD without the body) and keeps the connection, except those whose method it
// is told to drop, which it reads in full and then closes the connection on without answering.
class CDroppingBackend {
 public:
  struct Arrival {
    std::string method;
    int connection;  // counting from 1 in the order accepted
  };
  explicit CDroppingBackend(std::set<std::string> dropped) : m_dropped(std::move(dropped)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_listener, 16);
    socklen_t size = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { Accept(); });
  }
  ~CDroppingBackend() {
    ::shutdown(m_listener, SHUT_RDWR);
    m_acceptor.join();
    ::close(m_listener);
    std::vector<std::thread> connections;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (int fd : m_open) ::shutdown(fd, SHUT_RDWR);
      connections.swap(m_connections);
    }
    for (auto& t : connections) t.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
  int Connections() const { return m_accepted.load(); }
  size_t Arrived(const std::string& method) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const auto& a : m_arrivals) n += a.method == method;
    return n;
  }
  std::vector<Arrival> Arrivals() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_arrivals;
  }
  void Drop(std::set<std::string> dropped) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dropped = std::move(dropped);
  }

 private:
  void Accept() {
    for (;;) {
      int fd = ::accept(m_listener, nullptr, nullptr);
      if (fd < 0) return;
      const int id = ++m_accepted;
      std::lock_guard<std::mutex> lock(m_mutex);
      m_open.insert(fd);
      m_connections.emplace_back([this, fd, id] { Serve(fd, id); });
    }
  }
  void Serve(int fd, int id) {
    std::string in;
    char chunk[4096];
    for (;;) {
      size_t headEnd;
      while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return Close(fd);
        in.append(chunk, static_cast<size_t>(n));
      }
      const std::string head = in.substr(0, headEnd);
      size_t bodyLength = 0;
      if (size_t at = head.find("Content-Length: "); at != std::string::npos) bodyLength = std::stoul(head.substr(at + 16));
      while (in.size() < headEnd + 4 + bodyLength) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return Close(fd);
        in.append(chunk, static_cast<size_t>(n));
      }
      in.erase(0, headEnd + 4 + bodyLength);
      const std::string method = head.substr(0, head.find(' '));
      bool dropped = false;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_arrivals.push_back({method, id});
        dropped = m_dropped.count(method) != 0;
      }
      if (dropped) return Close(fd);
      const std::string answer = std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n") + (method == "HEAD" ? "" : "ok");
      if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) <= 0) return Close(fd);
    }
  }
  void Close(int fd) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open.erase(fd);
    ::close(fd);
  }

  std::set<std::string> m_dropped;
  int m_listener = -1;
  uint16_t m_port = 0;
  std::atomic<int> m_accepted{0};
  std::thread m_acceptor;
  mutable std::mutex m_mutex;
  std::set<int> m_open;
  std::vector<std::thread> m_connections;
  std::vector<Arrival> m_arrivals;
};

// A kept-alive connection that the back end closes after reading a request: a request that may
// change the mailbox must not arrive twice, and the caller learns that it failed.
TEST_F(HttpSessionTest, ChangingRequestOnAClosedConnectionArrivesOnceAndFails) {
  for (const char* verb : {"POST", "PUT", "DELETE", "MOVE", "COPY", "PROPPATCH", "MKCOL", "BPROPPATCH"}) {
    SetUp();
    CDroppingBackend backend({verb});
    // A first request leaves a kept-alive connection behind, as pages make several requests.
    ASSERT_TRUE(Fetch("GET", backend.Url("/first")).ok) << verb;
    Result r = Fetch(verb, backend.Url("/item.EML"), "changes");
    EXPECT_EQ(backend.Arrived(verb), 1u) << verb;
    EXPECT_EQ(r.ok, 0) << verb;
    EXPECT_TRUE(r.bufferNull) << verb;
    EXPECT_EQ(r.error, 52u) << verb;  // nothing came back
    EXPECT_TRUE(Logged("[HttpEngine] Unsuccessful Response")) << verb << "\n" << AllLines();
    EXPECT_FALSE(Logged("[HttpEngine] Response indicates we need to resend")) << verb;
  }
}

TEST_F(HttpSessionTest, ReadingRequestsKeepReusingTheConnection) {
  CDroppingBackend backend({});
  for (const char* verb : {"GET", "PROPFIND", "SEARCH", "OPTIONS", "GET"}) {
    Result r = Fetch(verb, backend.Url("/a"));
    ASSERT_TRUE(r.ok) << verb << AllLines();
    EXPECT_EQ(r.status, 200u) << verb;
  }
  EXPECT_EQ(backend.Connections(), 1);
  // A changing request takes a connection of its own, and the reading ones go on after it.
  ASSERT_TRUE(Fetch("POST", backend.Url("/a"), "x").ok);
  EXPECT_EQ(backend.Connections(), 2);
  ASSERT_TRUE(Fetch("GET", backend.Url("/a")).ok);
  EXPECT_EQ(backend.Connections(), 2);
}

// Changing requests before it leave no connections behind: a reading request to a back end that
// closes without answering goes out on the kept connection and once more on a new one, no more; no
// request follows a changing one on its connection.
TEST_F(HttpSessionTest, ReadingRequestToABackEndThatClosesIsSentAtMostTwice) {
  for (const char* verb : {"GET", "PROPFIND"}) {
    SetUp();
    CDroppingBackend backend({});
    ASSERT_TRUE(Fetch("GET", backend.Url("/first")).ok) << verb;
    for (const char* changing : {"POST", "PROPPATCH", "POST", "PROPPATCH"}) {
      ASSERT_TRUE(Fetch(changing, backend.Url("/item.EML"), "changes").ok) << changing;
      ASSERT_TRUE(Fetch("PROPFIND", backend.Url("/folder/")).ok) << changing;
    }
    const size_t before = backend.Arrived(verb);
    backend.Drop({verb});
    Result r = Fetch(verb, backend.Url("/folder/"));
    EXPECT_EQ(r.ok, 0) << verb;
    // Twice, or once when libcurl has used up the resends it allows a handle.
    EXPECT_GE(backend.Arrived(verb) - before, 1u) << verb;
    EXPECT_LE(backend.Arrived(verb) - before, 2u) << verb;
    const auto arrivals = backend.Arrivals();
    for (const auto& a : arrivals) {
      if (a.method != "POST" && a.method != "PROPPATCH") continue;
      size_t onIt = 0;
      for (const auto& b : arrivals) onIt += b.connection == a.connection;
      EXPECT_EQ(onIt, 1u) << verb << ": " << a.method << " on connection " << a.connection;
    }
  }
}

// A child process shares its parent's sockets: a request it makes goes out on a connection of its
// own, never on one the parent keeps, where the two would read each other's answers.
TEST_F(HttpSessionTest, ChildProcessOpensItsOwnConnection) {
  CDroppingBackend backend({});
  ASSERT_TRUE(Fetch("GET", backend.Url("/a")).ok);
  ASSERT_EQ(backend.Connections(), 1);
  const std::string url = backend.Url("/b");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CHttpSession session;
    char* buffer = nullptr;
    uint32_t length = 0;
    const BOOL ok = session.GetHttpFile("PROPFIND", url.c_str(), nullptr, 0, nullptr, nullptr, &buffer, &length);
    _exit(ok && session.GetStatus() == 200 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(Fetch("SEARCH", backend.Url("/c")).ok);
  int parent = 0, inChild = 0;
  for (const auto& a : backend.Arrivals()) (a.method == "PROPFIND" ? inChild : parent) = a.connection;
  EXPECT_NE(inChild, parent);
  EXPECT_EQ(backend.Connections(), 2);
}

// An answer to HEAD names the length of a body it does not carry: the exchange ends with the
// headers. Its connection is closed then (libcurl would wait on it for that body).
TEST_F(HttpSessionTest, HeadAnswerWithContentLengthEndsWithTheHeaders) {
  CDroppingBackend backend({});
  Result head = Fetch("HEAD", backend.Url("/item.EML"), "", 10000);
  ASSERT_TRUE(head.ok) << AllLines();
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.buffer, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");
  Result get = Fetch("GET", backend.Url("/item.EML"));
  ASSERT_TRUE(get.ok);
  EXPECT_EQ(get.buffer.substr(get.buffer.size() - 2), "ok");
  EXPECT_EQ(backend.Connections(), 2);

  // The same with header lines ended by a bare line feed.
  CFakeBackend bare;
  FakeReply bareReply;
  bareReply.raw = "HTTP/1.1 200 OK\nContent-Length: 5\n\n";
  bareReply.bKeepAfterRaw = true;
  bare.On("HEAD", "/item.EML", bareReply);
  Result bareHead = Fetch("HEAD", bare.Url("/item.EML"), "", 10000);
  ASSERT_TRUE(bareHead.ok) << AllLines();
  EXPECT_EQ(bareHead.status, 200u);

  // The HEAD still goes out with the body every request carries.
  CFakeBackend recording;
  recording.On("HEAD", "/item.EML", {200, {}, ""});
  ASSERT_TRUE(Fetch("HEAD", recording.Url("/item.EML")).ok);
  EXPECT_EQ(recording.LastRequest().method, "HEAD");
  EXPECT_EQ(recording.LastRequest().body, "\r\n\r\n");
  EXPECT_EQ(recording.LastRequest().Header("Content-Length"), "4");
}

TEST_F(HttpSessionTest, CertificateThatDoesNotValidateFailsTheSend) {
  CFakeBackend backend(true);
  backend.On("GET", "/secure", {200, {}, "secret"});
  Result r = Fetch("GET", backend.Url("/secure"));
  EXPECT_EQ(r.ok, 0);
  EXPECT_TRUE(r.bufferNull);
  EXPECT_NE(r.error, 0u);
  EXPECT_TRUE(Logged("[HttpEngine] SendRequest end")) << AllLines();
  EXPECT_TRUE(backend.Requests().empty());
}

TEST_F(HttpSessionTest, LogsStepsWithoutCredentialsOrCookieValues) {
  CFakeBackend backend;
  backend.On("POST", "/p", {200, {{"Set-Cookie", "sessionid=TOPSECRET; path=/"}, {"X-Visible", "shown"}}, "ok"});
  {
    CHttpSession session;
    session.AddHeader("Authorization", "Basic dXNlcjpwYXNzd29yZA==");
    session.AddHeader("Cookie", "owa=COOKIEVALUE");
    ASSERT_TRUE(Fetch(session, "POST", backend.Url("/p"), "password=BODYSECRET").ok);
  }
  const std::string all = AllLines();
  for (const char* secret : {"TOPSECRET", "dXNlcjpwYXNzd29yZA", "COOKIEVALUE", "BODYSECRET"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  EXPECT_NE(all.find("Set-Cookie:"), std::string::npos);
  EXPECT_NE(all.find("X-Visible: shown"), std::string::npos);
  for (const char* line : {"/***** HttpSession (Start) ****/", "[HttpEngine] /***** CreateHttpSession (End) <Success>****/",
                           "[HttpEngine] Verb='POST' Url='" , "[HttpEngine] Successful Response",
                           "[HttpEngine] GetHttpFile end <success>", "/***** HttpSession (END) ****/"})
    EXPECT_NE(all.find(line), std::string::npos) << line;
}

// However the back end spells its header lines, a cookie it sets stays out of the log.
TEST_F(HttpSessionTest, LogsNoCookieValueOfOddlySpelledAnswers) {
  const struct {
    const char* name;
    const char* raw;
  } cases[] = {
      {"bare line feeds", "HTTP/1.1 200 OK\nSet-Cookie: sessionid=SECRET\nX-Visible: shown\nContent-Length: 2\n\nok"},
      {"folded line", "HTTP/1.1 200 OK\r\nSet-Cookie: a=1;\r\n SECRET=2\r\nX-Visible: shown\r\nContent-Length: 2\r\n\r\nok"},
      {"old name", "HTTP/1.1 200 OK\r\nset-cookie2: c=SECRET\r\nX-Visible: shown\r\nContent-Length: 2\r\n\r\nok"},
  };
  for (const auto& c : cases) {
    SetUp();
    CFakeBackend backend;
    FakeReply reply;
    reply.raw = c.raw;
    backend.On("GET", "/c", reply);
    ASSERT_TRUE(Fetch("GET", backend.Url("/c")).ok) << c.name << AllLines();
    const std::string all = AllLines();
    EXPECT_EQ(all.find("SECRET"), std::string::npos) << c.name << "\n" << all;
    EXPECT_NE(all.find("X-Visible: shown"), std::string::npos) << c.name;
  }
}

TEST_F(HttpSessionTest, BasicAuthorizationFromUserAndPassword) {
  CFakeBackend backend;
  backend.On("GET", "/a", {200, {}, ""});
  CHttpSession session;
  char* buffer = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(session.GetHttpFile("GET", backend.Url("/a").c_str(), nullptr, 0, "user", "pa:ss", &buffer, &length));
  std::free(buffer);
  EXPECT_EQ(backend.LastRequest().Header("Authorization"), "Basic dXNlcjpwYTpzcw==");
}

struct ResponseHeaderCase {
  const char* text;
  const char* name;
  BOOL found;
  const char* value;
};

TEST(GetHttpFileResponseHeader, Cases) {
  const ResponseHeaderCase cases[] = {
      {"HTTP/1.1 302 Found\r\nlocation: http://a/b\r\nX: 1\r\n\r\n", "Location:", 1, " http://a/b"},
      {"HTTP/1.1 302 Found\r\nX-Location: no\r\n\r\n", "Location:", 0, ""},
      {"HTTP/1.1 302 Found\r\nX-Location: no\r\nLocation: yes\r\n", "Location:", 1, " yes"},
      {"Location: first", "Location:", 1, " first"},
      {"HTTP/1.1 200 OK\r\nLocation:", "Location:", 1, ""},
      {"HTTP/1.1 200 OK\nLocation:x\n", "Location:", 1, "x\n"},
      {"HTTP/1.1 302 Found\r\nLocation: x\r\n", "Location", 0, ""},
      {"HTTP/1.1 302 Found\r\nLocation: x\r\n", ":", 0, ""},
      {"", "Location:", 0, ""},
  };
  for (const auto& c : cases) {
    std::string value = "stale";
    EXPECT_EQ(GetHttpFileResponseHeader(c.text, c.name, value), c.found) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(WinHttpHelpers, Base64AndStrIStr) {
  struct {
    const char* in;
    const char* out;
  } base64[] = {{"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"user:pass", "dXNlcjpwYXNz"}};
  for (const auto& c : base64) {
    char* encoded = Base64Encode(reinterpret_cast<const unsigned char*>(c.in), std::strlen(c.in));
    ASSERT_NE(encoded, nullptr);
    EXPECT_STREQ(encoded, c.out);
    std::free(encoded);
  }
  EXPECT_EQ(Base64Encode(nullptr, 3), nullptr);
  EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>("\0a"), 2), nullptr);
  const char* text = "Depth: 0\r\ncontent-LENGTH: 5";
  EXPECT_EQ(StrIStr(text, "Content-Length:"), text + 10);
  EXPECT_EQ(StrIStr(text, "missing"), nullptr);
  EXPECT_EQ(StrIStr(nullptr, "a"), nullptr);
}

}  // namespace
