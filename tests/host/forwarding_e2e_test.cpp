// Forwarding end to end against a back end that misbehaves on purpose: the real host process, a
// fake back end on 127.0.0.1, raw client sockets.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "tests/host/http_client.h"
#include "tests/host/kept_connection.h"
#include "tests/support/fake_backend.h"
#include "tests/support/host_harness.h"

namespace {

// A host with the public error page only, the back end being the harness's fake.
bool StartHost(CHostHarness& host, const nlohmann::json& extra = nlohmann::json::object()) {
  CHostHarnessConfig config;
  config.pages = {"qvtrerror.htm"};
  config.libraries = {{"Pellamund", PELLAMUND_LIB_PELLAMUND}};
  config.extra = {{"publicPages", nlohmann::json::array({"qvtrerror.htm"})}};
  config.extra.merge_patch(extra);
  std::string error;
  const bool started = host.StartHost(config, error);
  EXPECT_TRUE(started) << error;
  return started;
}

class Forwarding : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(StartHost(m_host)); }
  CFakeBackend& Backend() { return m_host.Backend(); }
  uint16_t Port() { return m_host.Port(); }
  CHostHarness m_host{"pellamund-forwarding"};
};

// A back end that answers 101 to a request that asked for no upgrade, then sends what would read as
// the next answer: the client is told 502, and that connection never carries another request.
TEST_F(Forwarding, AnUnaskedUpgradeIsAnswered502AndItsConnectionIsNeverReused) {
  const std::string forged = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged";
  Backend().On("GET", "/owa/upgrade",
               FakeReply{.raw = "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: other\r\n\r\n",
                         .trailing = forged,
                         .bKeepAfterRaw = true});
  Backend().On("GET", "/owa/next", FakeReply{.body = "next"});
  CKeptConnection client(Port());
  std::string body;
  EXPECT_EQ(client.Send("GET", "/owa/upgrade", &body), 502);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the stray answer is there by now
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(client.Send("GET", "/owa/next", &body), 200);
    EXPECT_EQ(body, "next");
    EXPECT_NE(ConnectionOf(Backend(), "/owa/next"), ConnectionOf(Backend(), "/owa/upgrade"));
  }
  // An HTTP/1.0 answer with a transfer coding has framing that cannot be trusted: its connection is
  // closed after it, whatever keep-alive it names.
  Backend().On("GET", "/owa/old",
               FakeReply{.raw = "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
                                "3\r\nold\r\n0\r\n\r\n",
                         .bKeepAfterRaw = true});
  EXPECT_EQ(client.Send("GET", "/owa/old", &body), 200);
  EXPECT_EQ(body, "old");
  EXPECT_EQ(client.Send("GET", "/owa/next", &body), 200);
  EXPECT_NE(ConnectionOf(Backend(), "/owa/next"), ConnectionOf(Backend(), "/owa/old"));

  // An interim answer has no body, whatever framing it names: the answer after it is the client's.
  Backend().On("GET", "/owa/interim",
               FakeReply{.raw = "HTTP/1.1 102 Processing\r\nContent-Length: 5\r\n\r\n"
                                "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal"});
  EXPECT_EQ(client.Send("GET", "/owa/interim", &body), 200);
  EXPECT_EQ(body, "final");
}

TEST_F(Forwarding, RequestsKeepToTheFinerPointsOfTheStandard) {
  Backend().On("POST", "/owa/post", FakeReply{.body = "posted"});
  Backend().On("GET", "/owa/get", FakeReply{.body = "got"});
  const std::string post = "POST /owa/post HTTP/1.1\r\nHost: x\r\n";

  // The trailer of a chunked body never reaches the back end as header fields.
  EXPECT_EQ(SendRaw(Port(), post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n"
                                   "Authorization: Basic eDp5\r\nCookie: session=stolen\r\n\r\n"),
            200);
  FakeRequest got = Backend().LastRequest();
  EXPECT_EQ(got.body, "abc");
  EXPECT_EQ(got.HeaderCount("Authorization"), 0u);
  EXPECT_EQ(got.HeaderCount("Cookie"), 0u);

  // HTTP/1.0 knows no interim answer: its Expect is ignored, the body read all the same.
  EXPECT_EQ(SendRaw(Port(), "POST /owa/post HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc"), 200);
  EXPECT_EQ(Backend().LastRequest().body, "abc");

  // Fields named in Connection belong to the connection: dropped on the way in.
  EXPECT_EQ(SendRaw(Port(), "GET /owa/get HTTP/1.1\r\nHost: x\r\nConnection: keep-alive, X-Private\r\n"
                            "X-Private: secret\r\nX-Public: open\r\n\r\n"),
            200);
  got = Backend().LastRequest();
  EXPECT_EQ(got.HeaderCount("X-Private"), 0u);
  EXPECT_EQ(got.Header("X-Public"), "open");

  // ... and on the way out, also when they come before Connection.
  Backend().On("GET", "/owa/hop",
               FakeReply{.raw = "HTTP/1.1 200 OK\r\nX-Hop: 1\r\nX-Kept: 2\r\nConnection: X-Hop, x-other\r\n"
                                "X-Other: 3\r\nContent-Length: 2\r\n\r\nok"});
  const std::string head = SendRawHead(Port(), "GET /owa/hop HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  EXPECT_EQ(head.find("X-Hop"), std::string::npos) << head;
  EXPECT_EQ(head.find("X-Other"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nX-Kept: 2\r\n"), std::string::npos) << head;

  // ... but never the length that frames the body on the client's connection.
  Backend().On("GET", "/owa/length",
               FakeReply{.raw = "HTTP/1.1 200 OK\r\nConnection: Content-Length\r\nContent-Length: 5\r\n\r\nhello"});
  const std::string framed = SendRawHead(Port(), "GET /owa/length HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(framed.find("\r\nContent-Length: 5\r\n"), std::string::npos) << framed;
  // A Date it names goes too, and the answer then carries the host's own.
  Backend().On("GET", "/owa/date",
               FakeReply{.raw = "HTTP/1.1 200 OK\r\nConnection: Date\r\nDate: Thu, 01 Jan 1970 00:00:00 GMT\r\n"
                                "Content-Length: 2\r\n\r\nok"});
  const std::string dated = SendRawHead(Port(), "GET /owa/date HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(dated.find("1970"), std::string::npos) << dated;
  EXPECT_NE(dated.find("\r\nDate: "), std::string::npos) << dated;

  // Requests whose framing or sign-in is ambiguous are refused before anything reaches the back end.
  struct Case {
    const char* what;
    std::string bytes;
  } refused[] = {
      {"HTTP/1.0 with a transfer coding", "POST /owa/post HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
      {"two Authorization lines", "GET /owa/get HTTP/1.1\r\nHost: x\r\nAuthorization: Basic YTpi\r\n"
                                  "Authorization: Basic Yzpk\r\n\r\n"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    const size_t before = Backend().Requests().size();
    EXPECT_EQ(SendRaw(Port(), c.bytes), 400);
    EXPECT_EQ(Backend().Requests().size(), before);
  }
}

// A back end that sends its answer slowly is relayed as it sends: the client reads the header and
// the first piece while the back end is still sending the rest.
TEST_F(Forwarding, PiecesOfAnAnswerPassOnAsTheyCome) {
  FakeReply drip{200, {}, ""};
  drip.chunks = std::vector<std::string>(8, "piece");
  drip.chunkDelay = std::chrono::milliseconds(250);
  Backend().On("GET", "/owa/drip", drip);
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket socket(ioc);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), Port()});
  boost::asio::write(socket, boost::asio::buffer(std::string("GET /owa/drip HTTP/1.1\r\nHost: x\r\n\r\n")));
  std::string got;
  char buffer[4096];
  boost::system::error_code ec;
  while (got.find("\r\n\r\n") == std::string::npos && !ec) got.append(buffer, socket.read_some(boost::asio::buffer(buffer), ec));
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
  EXPECT_EQ(Backend().AnswersSent("/owa/drip"), 0u) << "the header waited for the whole answer";
  while (got.find("piece") == std::string::npos && !ec) got.append(buffer, socket.read_some(boost::asio::buffer(buffer), ec));
  EXPECT_EQ(Backend().AnswersSent("/owa/drip"), 0u) << "the first piece waited for the whole answer";
  while (got.find("\r\n0\r\n\r\n") == std::string::npos && !ec)
    got.append(buffer, socket.read_some(boost::asio::buffer(buffer), ec));
  ASSERT_FALSE(ec) << ec.message();
  size_t pieces = 0;
  for (size_t at = got.find("piece"); at != std::string::npos; at = got.find("piece", at + 1)) ++pieces;
  EXPECT_EQ(pieces, 8u);
}

std::string HostLogOf(CHostHarness& host) {
  std::ifstream in(host.Dir() / "host.err");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What waits for its end in an answer's body (a chunk's size line, the trailer) is bounded as its
// header is: past the bound the exchange ends at once, though the back end keeps sending and keeps
// its connection open (before, the host passed the header on and gathered the rest without end).
TEST(ForwardingAnswers, AChunkLineOrTrailerOverTheLimitEndsTheExchange) {
  CHostHarness host("pellamund-answer-trailer");
  ASSERT_TRUE(StartHost(host, {{"backend", {{"timeoutSeconds", 30}}}}));
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string endless(1024 * 1024, 'a');
  host.Backend().On("GET", "/owa/extension", FakeReply{.raw = head + "5;" + endless, .bKeepAfterRaw = true});
  host.Backend().On("GET", "/owa/trailer",
                    FakeReply{.raw = head + "5\r\nhello\r\n0\r\nX-T: " + endless, .bKeepAfterRaw = true});
  for (const char* path : {"/owa/extension", "/owa/trailer"}) {
    SCOPED_TRACE(path);
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket socket(ioc);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), host.Port()});
    boost::asio::write(socket, boost::asio::buffer("GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Until a 502 came (nothing had gone out yet) or the host closed (the answer cut), at most 5 s.
    std::string got;
    char buffer[4096];
    bool closed = false;
    std::function<void()> read = [&] {
      socket.async_read_some(boost::asio::buffer(buffer), [&](boost::system::error_code ec, size_t n) {
        got.append(buffer, n);
        closed = static_cast<bool>(ec);
        if (!closed && got.rfind("HTTP/1.1 502 ", 0) != 0) read();
      });
    };
    read();
    ioc.run_for(std::chrono::seconds(5));
    if (got.rfind("HTTP/1.1 502 ", 0) == 0) continue;
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got.substr(0, 200);
    EXPECT_TRUE(closed) << "the host still waits for the end of the line";
    EXPECT_EQ(got.find("\r\n0\r\n\r\n"), std::string::npos);  // no end of the chunks: it looks cut
  }
}

// A client that reads a large answer slowly but steadily is not cut, however long it takes; one that
// stops reading is cut after the client time-out, and the log says so.
TEST(ForwardingToSlowReaders, ADownloadGoesOnWhileTheClientReads) {
  CHostHarness host("pellamund-slow-reader");
  // Idle time-out 1 s: a write to the client may go 4 s without progress.
  ASSERT_TRUE(StartHost(host, {{"listen", {{"idleTimeoutSeconds", 1}}}}));
  host.Backend().On("GET", "/owa/huge", FakeReply{.body = std::string(32 * 1024 * 1024, 'x')});
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket socket(ioc);
  socket.open(boost::asio::ip::tcp::v4());
  socket.set_option(boost::asio::socket_base::receive_buffer_size(64 * 1024));
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), host.Port()});
  boost::asio::write(socket, boost::asio::buffer(std::string("GET /owa/huge HTTP/1.1\r\nHost: x\r\n\r\n")));
  // About 80 KB a second for 9 s: more than twice the time-out.
  std::vector<char> buffer(8 * 1024);
  size_t read = 0;
  boost::system::error_code ec;
  for (int i = 0; i < 90 && !ec; ++i) {
    read += socket.read_some(boost::asio::buffer(buffer), ec);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(ec) << ec.message() << " after " << read << " bytes";
  const std::string during = HostLogOf(host);
  EXPECT_EQ(during.find("GET /owa/huge"), std::string::npos) << during;
  // Now it stops reading.
  std::string log;
  for (int i = 0; i < 200 && log.find("answer cut: GET /owa/huge 200") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    log = HostLogOf(host);
  }
  EXPECT_NE(log.find("answer cut: GET /owa/huge 200"), std::string::npos) << log;
}

// A request body larger than one piece goes to the back end as it comes: the back end reads its
// first part while the client still holds the rest.
TEST(ForwardingRequestBodies, ALargeBodyReachesTheBackEndAsItComes) {
  namespace asio = boost::asio;
  asio::io_context ioc;
  asio::ip::tcp::acceptor acceptor(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  CHostHarness host("pellamund-upload");
  const std::string backend = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  ASSERT_TRUE(StartHost(host, {{"listen", {{"maxBodyBytes", 8 * 1024 * 1024}}}, {"backend", {{"url", backend}}}}));
  const size_t size = 1024 * 1024, first = 256 * 1024;
  std::atomic<size_t> early{0};
  std::atomic<bool> restSent{false};
  std::string received;
  std::thread server([&] {
    asio::ip::tcp::socket peer(ioc);
    char buffer[65536];
    boost::system::error_code ec;
    // The host's look at the back end when it starts is a connection that closes at once.
    for (int i = 0; i < 3 && received.empty(); ++i) {
      peer = asio::ip::tcp::socket(ioc);
      acceptor.accept(peer);
      timeval wait{10, 0};
      setsockopt(peer.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      received.append(buffer, peer.read_some(asio::buffer(buffer), ec));
    }
    for (;;) {
      const size_t head = received.find("\r\n\r\n");
      const size_t body = head == std::string::npos ? 0 : received.size() - head - 4;
      if (!restSent && body >= first / 2) early = body;
      if (body >= size) break;
      const size_t n = peer.read_some(asio::buffer(buffer), ec);
      if (ec) return;
      received.append(buffer, n);
    }
    asio::write(peer, asio::buffer(std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")), ec);
  });
  asio::ip::tcp::socket client(ioc);
  client.connect({asio::ip::make_address("127.0.0.1"), host.Port()});
  const std::string body(size, 'b');
  asio::write(client, asio::buffer("POST /owa/upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(size) +
                                   "\r\n\r\n" + body.substr(0, first)));
  for (int i = 0; i < 500 && early == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(early.load(), 0u) << "the back end saw nothing of the body before the client sent all of it";
  restSent = true;
  asio::write(client, asio::buffer(body.substr(first)));
  std::string answer;
  char buffer[4096];
  boost::system::error_code ec;
  while (answer.find("ok") == std::string::npos && !ec) answer.append(buffer, client.read_some(asio::buffer(buffer), ec));
  server.join();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  const size_t head = received.find("\r\n\r\n");
  ASSERT_NE(head, std::string::npos);
  EXPECT_NE(received.find("\r\nContent-Length: " + std::to_string(size) + "\r\n"), std::string::npos);
  EXPECT_TRUE(received.substr(head + 4) == body) << received.size() - head - 4 << " bytes of the body";
}

// A back end that answers before it has the body and closes: its answer reaches the client, which
// is told the connection ends, and that back-end connection carries nothing more.
TEST(ForwardingRequestBodies, AnAnswerBeforeTheWholeBodyIsPassedOn) {
  namespace asio = boost::asio;
  asio::io_context ioc;
  asio::ip::tcp::acceptor acceptor(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  CHostHarness host("pellamund-early");
  const std::string backend = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  ASSERT_TRUE(StartHost(host, {{"listen", {{"maxBodyBytes", 64 * 1024 * 1024}}}, {"backend", {{"url", backend}}}}));
  std::thread server([&] {
    char buffer[65536];
    boost::system::error_code ec;
    std::string received;
    asio::ip::tcp::socket peer(ioc);
    while (received.find("\r\n\r\n") == std::string::npos) {
      if (received.empty() || ec) {  // the host's look at start is a connection that closes at once
        peer = asio::ip::tcp::socket(ioc);
        acceptor.accept(peer);
        received.clear();
        ec = {};
      }
      received.append(buffer, peer.read_some(asio::buffer(buffer), ec));
    }
    asio::write(peer, asio::buffer(std::string("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 4\r\n\r\nfull")), ec);
    peer.close();  // with the body unread: the host's next write fails
  });
  asio::ip::tcp::socket client(ioc);
  client.connect({asio::ip::make_address("127.0.0.1"), host.Port()});
  const size_t size = 32 * 1024 * 1024;
  std::thread sending([&] {
    boost::system::error_code ec;
    asio::write(client, asio::buffer("PUT /owa/big HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n"), ec);
    const std::string piece(64 * 1024, 'p');
    for (size_t sent = 0; sent < size && !ec; sent += piece.size()) asio::write(client, asio::buffer(piece), ec);
  });
  std::string answer;
  char buffer[4096];
  boost::system::error_code ec;
  while (answer.find("full") == std::string::npos && !ec) answer.append(buffer, client.read_some(asio::buffer(buffer), ec));
  EXPECT_EQ(answer.rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
  client.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  sending.join();
  server.join();
}

TEST(ForwardingRequestBodies, ChunkedAndLargeBodiesPassWholeAndTheLimitHolds) {
  CHostHarness host("pellamund-bodies");
  ASSERT_TRUE(StartHost(host, {{"listen", {{"maxBodyBytes", 4 * 1024 * 1024}}}}));
  host.Backend().On("*", "/owa/upload", FakeReply{.body = "stored"});
  std::string body(3 * 1024 * 1024, 'x');
  for (size_t i = 0; i < body.size(); i += 1000) body[i] = static_cast<char>('a' + i / 1000 % 26);
  std::string chunked;
  for (size_t i = 0; i < body.size(); i += 5000) {
    const std::string piece = body.substr(i, 5000);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    chunked += size + piece + "\r\n";
  }
  const std::string head = "PUT /owa/upload HTTP/1.1\r\nHost: x\r\n";
  EXPECT_EQ(SendRaw(host.Port(), head + "Transfer-Encoding: chunked\r\n\r\n" + chunked + "0\r\n\r\n"), 200);
  FakeRequest got = host.Backend().LastRequest();
  EXPECT_EQ(got.Header("Transfer-Encoding"), "chunked");
  EXPECT_TRUE(got.body == body) << got.body.size() << " bytes";
  EXPECT_EQ(SendRaw(host.Port(), head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body), 200);
  got = host.Backend().LastRequest();
  EXPECT_EQ(got.Header("Content-Length"), std::to_string(body.size()));
  EXPECT_TRUE(got.body == body) << got.body.size() << " bytes";
  // Over the limit: refused with its length at once, or when the chunks pass it; nothing more reaches
  // the back end.
  const size_t before = host.Backend().Requests().size();
  EXPECT_EQ(SendRaw(host.Port(), head + "Content-Length: " + std::to_string(5 * 1024 * 1024) + "\r\n\r\n"), 413);
  // Just over the limit: what comes after the refusal stays within what the host reads and drops
  // before it closes, so the client (which reads only once it has sent all) is not reset.
  const std::string overLimit = chunked + chunked.substr(0, chunked.size() / 2);
  EXPECT_EQ(SendRaw(host.Port(), head + "Transfer-Encoding: chunked\r\n\r\n" + overLimit + "0\r\n\r\n"), 413);
  EXPECT_EQ(host.Backend().Requests().size(), before);
  EXPECT_EQ(SendRequest(host.Port(), "GET", "/owa/upload").status, 200);
}

// A chunk's size line and the trailer are parsed only once whole: past the header limit they are
// refused, never gathered without end (to the back end or to a page).
TEST(ForwardingRequestBodies, AChunkLineOrTrailerOverTheHeaderLimitIsRefused) {
  CHostHarness host("pellamund-trailer");
  ASSERT_TRUE(StartHost(host, {{"listen", {{"maxHeaderBytes", 4096}}}}));
  host.Backend().On("*", "/owa/upload", FakeReply{.body = "stored"});
  const std::string field = "X-Trailer: " + std::string(1000, 'v') + "\r\n";
  std::string trailer;
  for (int i = 0; i < 64; ++i) trailer += field;
  const std::string chunked = " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (const char* path : {"/owa/upload", "/exchange/qvtrerror.htm"}) {
    SCOPED_TRACE(path);
    const std::string head = std::string("POST ") + path + chunked;
    // Within the limit the trailer is no reason to refuse (the page answers what it answers).
    EXPECT_NE(SendRaw(host.Port(), head + "3\r\nabc\r\n0\r\n" + field + "\r\n"), 431);
    EXPECT_EQ(SendRaw(host.Port(), head + "3\r\nabc\r\n0\r\n" + trailer + "\r\n"), 431);
    EXPECT_EQ(SendRaw(host.Port(), head + "3;" + std::string(64 * 1024, 'e') + "\r\nabc\r\n0\r\n\r\n"), 431);
  }
  EXPECT_EQ(SendRaw(host.Port(), "POST /owa/upload" + chunked + "3\r\nabc\r\n0\r\n" + field + "\r\n"), 200);
  EXPECT_EQ(host.Backend().LastRequest().body, "abc");
}

// The host's resident memory, in KB.
long HostResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Bodies sent without credentials to pages that read none of them (a page that must challenge, a
// public page with a body over the form limit) are dropped as they come, never held: eight clients
// each holding back the last byte of a 6 MB body leave the host's memory where it was.
TEST(PageRequestBodies, WithoutCredentialsTheyAreNotHeld) {
  namespace asio = boost::asio;
  CHostHarness host("pellamund-page-bodies");
  CHostHarnessConfig config;
  config.pages = {"qvtrerror.htm", "SharedCalendars.srf"};
  config.libraries = {{"Pellamund", PELLAMUND_LIB_PELLAMUND}};
  config.extra = {{"publicPages", nlohmann::json::array({"qvtrerror.htm"})},
                  {"listen", {{"maxBodyBytes", 64 * 1024 * 1024}}}};
  std::string error;
  ASSERT_TRUE(host.StartHost(config, error)) << error;
  const size_t size = 6 * 1024 * 1024;
  const std::string body(size - 1, 'b');
  for (const char* path : {"/exchange/alice/Calendar/SharedCalendars.srf", kHostErrorPage}) {
    SCOPED_TRACE(path);
    asio::io_context ioc;
    const long before = HostResidentKb(host.HostPid());
    std::vector<asio::ip::tcp::socket> clients;
    for (int i = 0; i < 8; ++i) {
      clients.emplace_back(ioc).connect({asio::ip::make_address("127.0.0.1"), host.Port()});
      asio::write(clients.back(), asio::buffer("POST " + std::string(path) + " HTTP/1.1\r\nHost: x\r\nContent-Type: " +
                                               "application/x-www-form-urlencoded\r\nContent-Length: " +
                                               std::to_string(size) + "\r\n\r\n" + body));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // what the sockets hold is read by now
    const long grown = HostResidentKb(host.HostPid()) - before;
    EXPECT_LT(grown, 16 * 1024) << "KB more while the bodies wait for their last byte";
    for (auto& client : clients) {
      asio::write(client, asio::buffer("b", 1));
      std::string answer;
      char buffer[4096];
      boost::system::error_code ec;
      while (answer.find("\r\n\r\n") == std::string::npos && !ec) answer.append(buffer, client.read_some(asio::buffer(buffer), ec));
      EXPECT_EQ(answer.rfind(path == kHostErrorPage ? "HTTP/1.1 200 " : "HTTP/1.1 401 ", 0), 0u) << answer;
    }
  }
}

// However the header block arrives (fields of any size, in one write or many), one over the limit is
// refused and never reaches the back end.
TEST_F(Forwarding, EveryHeaderBlockOverTheLimitIs431) {
  Backend().On("GET", "/owa/get", FakeReply{.body = "got"});
  const size_t limit = 16 * 1024;  // the host's default
  const std::string start = "GET /owa/get HTTP/1.1\r\nHost: x\r\n";
  // The request line and fields of fieldBytes each up to a block of total bytes (the blank line included).
  auto block = [&](size_t total, size_t fieldBytes) {
    std::string text = start;
    const size_t end = total - 2;  // before the blank line
    for (int i = 0; text.size() < end; ++i) {
      size_t size = std::min(fieldBytes, end - text.size());
      if (end - text.size() - size < 16) size = end - text.size();  // the last field takes the rest
      std::string field = "X-F" + std::to_string(i) + ": ";
      field.append(size - field.size() - 2, 'v').append("\r\n");
      text += field;
    }
    return text + "\r\n";
  };
  struct Case {
    size_t total, fieldBytes;
    int status;
  } cases[] = {
      {limit, 100, 200},        {limit + 1, 100, 431},   {limit + 1, 8000, 431}, {44954, 100, 431},
      {44954, 4000, 431},       {44954, 30000, 431},     {188931, 100, 431},     {188931, 1000, 431},
      {188931, 60000, 431},     {3 * limit, 200, 431},   {4 * limit + 7, 50, 431},
  };
  for (const Case& c : cases) {
    const std::string request = block(c.total, c.fieldBytes);
    SCOPED_TRACE(std::to_string(request.size()) + " bytes in fields of " + std::to_string(c.fieldBytes));
    ASSERT_EQ(request.size(), c.total);
    const size_t before = Backend().Requests().size();
    EXPECT_EQ(SendRaw(Port(), request), c.status);
    EXPECT_EQ(Backend().Requests().size(), before + (c.status == 200));
  }
  // The same block, its pieces sent apart.
  const std::string request = block(3 * limit, 100);
  for (size_t piece : {size_t{1000}, size_t{8192}, size_t{20000}}) {
    SCOPED_TRACE("in pieces of " + std::to_string(piece));
    EXPECT_EQ(SendRawInPieces(Port(), request, piece), 431);
  }
}

// Connections to the back end are bounded for all network threads together, and a request that
// finds none free waits at most the back end's time-out.
TEST(ForwardingPool, TheConnectionLimitHoldsForAllNetworkThreads) {
  CHostHarness host("pellamund-pool-limit");
  ASSERT_TRUE(StartHost(host, {{"listen", {{"networkThreads", 4}}}, {"backend", {{"connections", 2}}}}));
  host.Backend().On("GET", "/owa/slow", FakeReply{200, {}, "slow", std::chrono::milliseconds(300)});
  std::vector<std::thread> clients;
  std::vector<int> statuses(8);
  for (int& status : statuses)
    clients.emplace_back([&] { status = SendRequest(host.Port(), "GET", "/owa/slow").status; });
  for (auto& t : clients) t.join();
  for (int status : statuses) EXPECT_EQ(status, 200);
  EXPECT_LE(host.Backend().MaxConcurrentRequests(), 2u);
}

TEST(ForwardingPool, ARequestWaitsForAConnectionAtMostTheTimeOut) {
  CHostHarness host("pellamund-pool-wait");
  ASSERT_TRUE(StartHost(host, {{"listen", {{"networkThreads", 2}}},
                               {"backend", {{"connections", 1}, {"timeoutSeconds", 1}}}}));
  // A download that holds the only connection for about 5 s, each piece well within the time-out.
  FakeReply drip{200, {}, ""};
  drip.chunks = std::vector<std::string>(16, "piece");
  drip.chunkDelay = std::chrono::milliseconds(300);
  host.Backend().On("GET", "/owa/drip", drip);
  host.Backend().On("GET", "/owa/fast", FakeReply{.body = "fast"});
  CClientAnswer download;
  std::thread downloading([&] { download = SendRequest(host.Port(), "GET", "/owa/drip"); });
  for (int i = 0; i < 500 && CountOf(host.Backend(), "GET", "/owa/drip") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(SendRequest(host.Port(), "GET", "/owa/fast").status, 503);
  EXPECT_EQ(host.Backend().AnswersSent("/owa/drip"), 0u) << "the download ended before the wait did";
  downloading.join();
  EXPECT_EQ(download.status, 200);
  EXPECT_EQ(download.body.size(), 80u);
  EXPECT_EQ(SendRequest(host.Port(), "GET", "/owa/fast").status, 200);  // its slot came back
}

// Threads of a running process.
size_t ThreadsOf(pid_t pid) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
    n += !entry.path().empty();
  return n;
}

// The threads of a host started on the given CPUs (all its threads exist once it has answered).
size_t HostThreadsOn(const std::vector<int>& cpus, const nlohmann::json& extra) {
  cpu_set_t before, set;
  sched_getaffinity(0, sizeof before, &before);
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);  // the host inherits it
  CHostHarness host("pellamund-threads");
  const bool started = StartHost(host, extra);
  sched_setaffinity(0, sizeof before, &before);
  if (!started) return 0;
  EXPECT_EQ(SendRequest(host.Port(), "GET", "/exchange/a/Inbox/qvtrerror.htm?err=404&serr=0&msg=x").status, 200);
  return ThreadsOf(host.HostPid());
}

TEST(HostThreads, NetworkThreadsFollowTheCpuAffinityOrTheSetting) {
  cpu_set_t mine;
  sched_getaffinity(0, sizeof mine, &mine);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 3; ++cpu)
    if (CPU_ISSET(cpu, &mine)) cpus.push_back(cpu);
  if (cpus.size() < 3) GTEST_SKIP() << "needs three CPUs";
  const nlohmann::json workers = {{"listen", {{"threads", 2}}}};
  const size_t one = HostThreadsOn({cpus[0]}, workers);
  const size_t three = HostThreadsOn(cpus, workers);
  ASSERT_GT(one, 0u);
  EXPECT_EQ(three, one + 2);  // a network thread more per core it may run on
  const size_t set = HostThreadsOn({cpus[0]}, {{"listen", {{"threads", 2}, {"networkThreads", 5}}}});
  EXPECT_EQ(set, one + 4);
}

}  // namespace
