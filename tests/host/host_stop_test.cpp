// The host's stop and signals, and its own log, against the built host process: requests in flight
// when a stop signal comes are answered, idle connections closed, new ones refused; other signals
// leave it serving; no line of the log is lost, and each line tells when, for whom and which request.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/host/host_process.h"
#include "tests/host/http_client.h"
#include "tests/host/refused_port.h"
#include "tests/support/fake_backend.h"
#include "tests/support/host_harness.h"

namespace fs = std::filesystem;

namespace {

const std::string kErrorPage = kHostErrorPage;

std::string HostLogText(CHostHarness& host) { return host.LogText(); }

// Waits (bounded) until the host's log holds the text.
bool LogShows(CHostHarness& host, const std::string& text) {
  for (int i = 0; i < 2000; ++i) {
    if (HostLogText(host).find(text) != std::string::npos) return true;
    usleep(10 * 1000);
  }
  return false;
}

size_t CountOf(CFakeBackend& backend, const std::string& target) {
  size_t n = 0;
  for (const FakeRequest& r : backend.Requests()) n += r.target == target;
  return n;
}

bool WaitForRequests(CFakeBackend& backend, const std::string& target, size_t count) {
  for (int i = 0; i < 2000 && CountOf(backend, target) < count; ++i) usleep(10 * 1000);
  return CountOf(backend, target) >= count;
}

size_t Occurrences(const std::string& text, const std::regex& line) {
  return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), line), std::sregex_iterator()));
}

// A loopback connection that the test reads with a bound wait.
int Connect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  timeval wait{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return fd;
}

// What a connection reads until the host closes it: "" when it closed without a byte; "timeout"
// when it neither answered nor closed within the wait.
std::string ReadUntilClosed(int fd) {
  std::string got;
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return got;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? "timeout" : got;
    got.append(buffer, static_cast<size_t>(n));
  }
}

CHostHarnessConfig ForwardingConfig(unsigned drainSeconds) {
  CHostHarnessConfig config;
  config.pages = {"qvtrerror.htm", "Pellamund.srf"};
  config.libraries = {{"Pellamund", PELLAMUND_LIB_PELLAMUND}};
  config.extra = {{"listen", {{"threads", 2}, {"drainSeconds", drainSeconds}}},
                  {"backend", {{"timeoutSeconds", 60}}},
                  {"publicPages", nlohmann::json::array({"qvtrerror.htm"})}};
  return config;
}

// A stop signal while requests wait on a slow back end: each of them is answered in full and closes
// its connection, an idle keep-alive connection is closed at once, a new connection is not served,
// the host exits 0 and every answer has its log line.
TEST(HostStop, RequestsInFlightFinishOnEachStopSignal) {
  for (int signal : {SIGTERM, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    CHostHarness host("pellamund-host-stop");
    std::string error;
    ASSERT_TRUE(host.Start(ForwardingConfig(60), error)) << error;
    CFakeBackend& backend = host.Backend();
    backend.On("GET", "/owa/slow", FakeReply{200, {}, "late", std::chrono::milliseconds(1500)});

    const int idle = Connect(host.Port());
    const std::string ask = "GET " + kErrorPage + " HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(send(idle, ask.data(), ask.size(), 0), static_cast<ssize_t>(ask.size()));
    char buffer[8192];
    ASSERT_GT(recv(idle, buffer, sizeof buffer, 0), 0);  // answered; now idle between requests

    constexpr int kSlow = 4;
    CClientAnswer slow[kSlow];
    std::vector<std::thread> threads;
    for (CClientAnswer& answer : slow)
      threads.emplace_back([&] { answer = SendRequest(host.Port(), "GET", "/owa/slow?q=1"); });
    ASSERT_TRUE(WaitForRequests(backend, "/owa/slow?q=1", kSlow));

    host.Host().Signal(signal);
    EXPECT_EQ(ReadUntilClosed(idle), "") << "the idle connection is closed without an answer";
    close(idle);
    ASSERT_TRUE(LogShows(host, "no longer accepting"));
    const int late = Connect(host.Port());
    if (late >= 0) {
      EXPECT_EQ(ReadUntilClosed(late), "") << "a connection after the stop is never served nor left hanging";
      close(late);
    }
    for (auto& t : threads) t.join();
    for (const CClientAnswer& answer : slow) {
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.body, "late");
    }
    EXPECT_EQ(host.Host().Stop(0), 0) << HostLogText(host);
    const std::string log = HostLogText(host);
    EXPECT_NE(log.find(std::string("stopping on SIG") + sigabbrev_np(signal)), std::string::npos) << log;
    EXPECT_EQ(Occurrences(log, std::regex(R"(\] \S+ #\d+ 127\.0\.0\.1 GET /owa/slow 200 )")), static_cast<size_t>(kSlow))
        << log;
    EXPECT_NE(log.find("stopped\n"), std::string::npos) << log;
  }
}

// What is still running when the drain time is over is cut off: a forwarded request waiting on the
// back end, alone and with a page on a worker that waits too. The host still exits 0, with the log
// written.
TEST(HostStop, TheDrainTimeIsBounded) {
  for (bool withPage : {false, true}) {
    SCOPED_TRACE(withPage ? "with a page" : "forwarding only");
    CHostHarness host("pellamund-host-drain");
    std::string error;
    ASSERT_TRUE(host.Start(ForwardingConfig(1), error)) << error;
    CFakeBackend& backend = host.Backend();
    backend.On("GET", "/owa/stuck", FakeReply{200, {}, "late", std::chrono::milliseconds(30000)});
    backend.On("SEARCH", "/exchange/alice/", FakeReply{207, {}, "", std::chrono::milliseconds(30000)});
    CClientAnswer forwarded, page;
    std::vector<std::thread> threads;
    threads.emplace_back([&] { forwarded = SendRequest(host.Port(), "GET", "/owa/stuck"); });
    ASSERT_TRUE(WaitForRequests(backend, "/owa/stuck", 1));
    if (withPage) {
      threads.emplace_back([&] {
        page = SendRequest(host.Port(), "GET", "/exchange/alice/Calendar/Pellamund.srf",
                           {{"Authorization", BasicAuth("alice", "alicepw")}});
      });
      ASSERT_TRUE(WaitForRequests(backend, "/exchange/alice/", 1));
    }
    EXPECT_EQ(host.StopHost(), 0);
    for (auto& t : threads) t.join();
    EXPECT_EQ(forwarded.status, 0);
    EXPECT_EQ(page.status, 0);
    const std::string log = HostLogText(host);
    EXPECT_NE(log.find("the drain time is over; closing " + std::string(withPage ? "2" : "1") + " connections"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("1 pages still running at the end of the drain time") != std::string::npos, withPage) << log;
    EXPECT_NE(log.find("stopped\n"), std::string::npos) << log;
  }
}

// SIGHUP and the other signals that would end a process by default are logged and ignored; the
// host serves on, and its stop later loses no line.
TEST(HostStop, OtherSignalsLeaveTheHostServing) {
  CHostHarness host("pellamund-host-hup");
  std::string error;
  ASSERT_TRUE(host.Start(ForwardingConfig(10), error)) << error;
  int answered = 0;
  for (int signal : {SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGRTMIN}) {
    host.Host().Signal(signal);
    const std::string name = signal == SIGRTMIN ? "SIGRTMIN+0" : std::string("SIG") + sigabbrev_np(signal);
    ASSERT_TRUE(LogShows(host, name + " ignored")) << HostLogText(host);
    for (int i = 0; i < 5; ++i, ++answered) ASSERT_EQ(SendRequest(host.Port(), "GET", kErrorPage).status, 200);
  }
  EXPECT_EQ(host.StopHost(), 0);
  const std::string log = HostLogText(host);
  EXPECT_EQ(Occurrences(log, std::regex(R"(GET /exchange/alice/Inbox/qvtrerror\.htm 200 )")), static_cast<size_t>(answered))
      << log;
}

// A stop signal during the start-up (here while the host waits for a directory that does not
// answer) is not lost and does not kill the host: it starts, then stops at once through its stop.
TEST(HostStop, AStopSignalDuringStartUpGoesThroughTheStop) {
  const int directory = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  ASSERT_EQ(bind(directory, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(directory, 4), 0);
  ASSERT_EQ(getsockname(directory, reinterpret_cast<sockaddr*>(&addr), &length), 0);

  CHostHarness host("pellamund-host-early");
  CHostHarnessConfig config = ForwardingConfig(10);
  config.extra["directory"] = {{"url", "ldap://127.0.0.1:" + std::to_string(ntohs(addr.sin_port))},
                               {"timeoutSeconds", 1}};
  CFakeBackend& backend = host.Backend();
  fs::create_directories(host.Dir() / "templates");
  fs::copy_file(fs::path(PELLAMUND_SOURCE_DIR) / "host/templates/qvtrerror.htm", host.Dir() / "templates/qvtrerror.htm");
  const fs::path path = host.Dir() / "host.json";
  std::ofstream(path) << HostHarnessJson(host.Dir(), config, backend.Url(""), "").dump(2);
  CHostProcess process;
  std::string error;
  ASSERT_TRUE(process.Launch(PELLAMUND_HOST_BINARY, path.string(), (host.Dir() / "host.err").string(), error)) << error;
  pollfd wait{directory, POLLIN, 0};
  ASSERT_EQ(poll(&wait, 1, 60000), 1) << "the host never asked the directory";
  const int asked = accept(directory, nullptr, nullptr);
  process.Signal(SIGTERM);
  EXPECT_EQ(process.Stop(0), 0);
  const std::string log = HostLogText(host);
  EXPECT_NE(log.find("stopping on SIGTERM"), std::string::npos) << log;
  close(asked);
  close(directory);
}

// Each line: the time in UTC to the millisecond, in the order the lines were written, whichever
// thread wrote them; a request's lines carry its number and the client's address, so a failure
// line names the request it belongs to. Never the query, a header's value or a credential.
TEST(HostLog, LinesAreStampedInOrderAndNameTheirRequest) {
  CRefusedPort down;
  CHostHarness host("pellamund-host-log");
  CHostHarnessConfig config = ForwardingConfig(10);
  config.extra["listen"]["threads"] = 4;
  std::string error;
  ASSERT_TRUE(host.StartDirectory(error)) << error;
  ASSERT_TRUE(host.StartHost(config, error)) << error;
  const CLoadResult load = RunLoad(host.Port(), kErrorPage, 2000, 6);
  EXPECT_EQ(load.ok, 2000u);
  EXPECT_EQ(SendRequest(host.Port(), "GET", "/exchange/alice/Calendar/Pellamund.srf?secret=q1",
                        {{"Authorization", BasicAuth("alice", "alicepw")}, {"Cookie", "session=c00kie"}})
                .status,
            200);
  EXPECT_EQ(host.StopHost(), 0);
  std::string log = HostLogText(host);
  EXPECT_EQ(log.find("secret"), std::string::npos);
  EXPECT_EQ(log.find("c00kie"), std::string::npos);
  EXPECT_EQ(log.find(BasicAuth("alice", "alicepw").substr(6)), std::string::npos);
  EXPECT_EQ(log.find("alicepw"), std::string::npos);

  const std::regex stamped(R"(^\[host\] (\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z) (.*)$)");
  const std::regex request(R"(^#\d+ 127\.0\.0\.1 [A-Z]+ \S+ \d{3} \d+\.\dms$)");
  std::istringstream lines(log);
  std::string line, last;
  size_t requests = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("[host] ", 0) != 0) continue;  // the start-up report
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, stamped)) << line;
    EXPECT_LE(last, m[1].str()) << "out of order: " << line;
    last = m[1].str();
    const std::string rest = m[2].str();
    if (std::regex_match(rest, request)) ++requests;
  }
  EXPECT_EQ(requests, 2001u) << log;
}

TEST(HostLog, AFailureLineNamesItsRequest) {
  CRefusedPort down;
  CHostHarness host("pellamund-host-fail");
  CHostHarnessConfig config = ForwardingConfig(10);
  config.extra["backend"]["url"] = "http://" + down.Authority();
  std::string error;
  ASSERT_TRUE(host.Start(config, error)) << error;
  EXPECT_EQ(SendRequest(host.Port(), "GET", "/owa/a").status, 502);
  EXPECT_EQ(SendRequest(host.Port(), "GET", "/owa/b").status, 502);
  EXPECT_EQ(host.StopHost(), 0);
  const std::string log = HostLogText(host);
  for (const char* path : {"/owa/a", "/owa/b"}) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex(std::string(R"((#\d+) 127\.0\.0\.1 GET )") + path + " 502 ")))
        << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(m[1].str() + R"( 127\.0\.0\.1 back end failed: )"))) << log;
  }
}

}  // namespace
