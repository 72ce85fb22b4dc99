/*
 * Runs the transport calls against a fake back end on the loopback address and checks both what it
 * received and what came back. URL cracking is tested by itself first. In the other tests a
 * connection is built on a session and a request is opened on the connection; the request then
 * goes through headers, send, write, receive and read in that order. The calls report by return
 * code, with 0 for success.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/transport/transport.h"
#include "tests/support/fake_backend.h"

namespace {

struct CrackCase {
  const char* url;
  uint32_t rc;
  bool secure;
  const char* host;
  uint16_t port;
  const char* target;
};

TEST(Transport, CrackUrl) {
  // Without a port, http gets 80. Credentials and the brackets of an IPv6 host are dropped, the
  // target stays empty when the URL has no path, and a query alone is kept as it is. Relative
  // text, the ftp scheme, an empty host, ports 0 and 70000, letters in a port and line breaks in
  // the host are refused.
  const CrackCase cases[] = {
      {"http://mail.internal/exchange/u/Inbox/?Cmd=contents&x=1", 0, false, "mail.internal", 80, "/exchange/u/Inbox/?Cmd=contents&x=1"},
      {"HTTPS://mail:8443/a%20b", 0, true, "mail", 8443, "/a%20b"},
      {"http://127.0.0.1:9", 0, false, "127.0.0.1", 9, ""},
      {"http://h?q=1", 0, false, "h", 80, "?q=1"},
      {"http://user:pw@h/x", 0, false, "h", 80, "/x"},
      {"http://[::1]:81/x", 0, false, "::1", 81, "/x"},
      {"", 3, false, "", 0, ""},
      {"/exchange/u/", 3, false, "", 0, ""},
      {"ftp://h/x", 3, false, "", 0, ""},
      {"http:///x", 3, false, "", 0, ""},
      {"http://h:0/x", 3, false, "", 0, ""},
      {"http://h:70000/x", 3, false, "", 0, ""},
      {"http://h:8a/x", 3, false, "", 0, ""},
      {"http://h\r\nX: y/x", 3, false, "", 0, ""},
  };
  for (const auto& c : cases) {
    CTransportUrl url;
    ASSERT_EQ(TransportCrackUrl(c.url, url), c.rc) << c.url;
    if (c.rc) continue;
    EXPECT_EQ(url.bSecure, c.secure) << c.url;
    EXPECT_EQ(url.host, c.host) << c.url;
    EXPECT_EQ(url.port, c.port) << c.url;
    EXPECT_EQ(url.target, c.target) << c.url;
  }
  CTransportUrl url;
  // A host name may have 255 characters but not 256.
  EXPECT_NE(TransportCrackUrl("http://" + std::string(256, 'h') + "/", url), 0u);
  EXPECT_EQ(TransportCrackUrl("http://" + std::string(255, 'h') + "/", url), 0u);
}

// One whole exchange through the transport calls, as the engine makes them.
struct Exchange {
  // A code stays 0 when its step was not reached, so receiveRc means something only if sendRc is 0
  // too.
  uint32_t openRc = 0, headersRc = 0, sendRc = 0, receiveRc = 0;
  uint32_t status = 0;
  std::string headers;
  std::vector<std::string> pieces;
};

Exchange RunExchange(CFakeBackend& backend, const std::string& verb, const std::string& target, const std::string& headerBlock,
             const std::string& body) {
  CTransportSession session("agent/1");
  session.SetTimeouts({5000, 5000, 5000, 5000});
  CTransportConnection connection(session, "127.0.0.1", backend.Port());
  CTransportRequest request;
  Exchange e;
  e.openRc = request.Open(connection, verb, target, false);
  e.headersRc = request.AddHeaders(headerBlock);
  EXPECT_EQ(request.DisableRedirects(), 0u);
  // Send announces the full body length, then the body follows in pieces of at most three bytes:
  // 18 bytes make six writes and an empty body none. A failing write ends the loop.
  e.sendRc = request.Send(body.size());
  for (size_t i = 0; i < body.size() && !e.sendRc; i += 3) e.sendRc = request.Write(body.data() + i, std::min<size_t>(3, body.size() - i));
  if (e.sendRc) return e;
  e.receiveRc = request.ReceiveResponse();
  if (e.receiveRc) return e;
  EXPECT_EQ(request.QueryStatus(e.status), 0u);
  EXPECT_EQ(request.QueryRawHeaders(e.headers), 0u);
  // Zero available bytes mark the end of the body. Each piece is cut to the count ReadData
  // reports, so no padding gets into the result.
  for (;;) {
    size_t available = 0;
    EXPECT_EQ(request.QueryDataAvailable(available), 0u);
    if (!available) break;
    std::string piece(available, '\0');
    size_t read = 0;
    EXPECT_EQ(request.ReadData(piece.data(), piece.size(), read), 0u);
    piece.resize(read);
    e.pieces.push_back(piece);
  }
  return e;
}

TEST(Transport, SendsHeaderLinesAsGivenAndReadsHeadersInOrder) {
  CFakeBackend backend;
  backend.On("SEARCH", "/exchange/u/", {207,
                                        {{"Set-Cookie", "a=1"}, {"X-Order", "first"}, {"Set-Cookie", "b=2"}, {"x-order", "second"}},
                                        "<multistatus/>"});
  Exchange e = RunExchange(backend, "SEARCH", "/exchange/u/?a=b c",
                   "Host: browser.example\r\nTranslate: f\r\nX-Empty: \r\nX-Dup: 1\r\nX-Dup: 2", "<d:searchrequest/>");
  ASSERT_EQ(e.sendRc, 0u);
  ASSERT_EQ(e.receiveRc, 0u);
  EXPECT_EQ(e.status, 207u);
  FakeRequest got = backend.LastRequest();
  EXPECT_EQ(got.method, "SEARCH");
  EXPECT_EQ(got.target, "/exchange/u/?a=b%20c");  // a blank cannot stand in the request line
  EXPECT_EQ(got.Header("Host"), "browser.example");
  // The caller's Host must take the place of the automatic one; HTTP/1.1 does not allow two in a
  // request.
  EXPECT_EQ(got.HeaderCount("Host"), 1u);
  EXPECT_EQ(got.Header("Translate"), "f");
  EXPECT_EQ(got.HeaderCount("X-Empty"), 1u);
  EXPECT_EQ(got.HeaderCount("X-Dup"), 2u);
  EXPECT_EQ(got.Header("User-Agent"), "agent/1");
  // These three were not in the header block, and the transport must not add them by itself.
  EXPECT_EQ(got.HeaderCount("Accept"), 0u);
  EXPECT_EQ(got.HeaderCount("Content-Type"), 0u);
  EXPECT_EQ(got.HeaderCount("Expect"), 0u);
  EXPECT_EQ(got.body, "<d:searchrequest/>");
  const std::string expected = "Set-Cookie: a=1\r\nX-Order: first\r\nSet-Cookie: b=2\r\nx-order: second\r\n";
  EXPECT_EQ(e.headers.rfind("HTTP/1.1 207 ", 0), 0u);
  EXPECT_NE(e.headers.find(expected), std::string::npos) << e.headers;
  EXPECT_EQ(e.headers.substr(e.headers.size() - 4), "\r\n\r\n");
}

TEST(Transport, RefusesHeaderBlocksThatCouldSmuggleLines) {
  CFakeBackend backend;
  backend.On("GET", "/", {200, {}, "ok"});
  const char* bad[] = {"no colon here", ": no name", "X-A: 1\nInjected: 1", "X-A: 1\rInjected: 1", "Bad Name: 1"};
  for (const char* block : bad) {
    // A good line stands in front of each bad one: X-Before missing at the back end proves that
    // the block is refused as a whole, not line by line.
    Exchange e = RunExchange(backend, "GET", "/", std::string("X-Before: 1\r\n") + block, "");
    EXPECT_NE(e.headersRc, 0u) << block;
    // The request itself still goes out, without the refused block.
    ASSERT_EQ(e.sendRc, 0u) << block;
    EXPECT_EQ(e.status, 200u);
    EXPECT_EQ(backend.LastRequest().HeaderCount("Injected"), 0u) << block;
    EXPECT_EQ(backend.LastRequest().HeaderCount("X-Before"), 0u) << block;
  }
  CTransportSession session("a");
  CTransportConnection connection(session, "127.0.0.1", backend.Port());
  CTransportRequest request;
  // The verb goes into the request line, so one with blanks and line breaks must already fail at
  // Open.
  EXPECT_NE(request.Open(connection, "GET /x HTTP/1.1\r\n", "/", false), 0u);
}

TEST(Transport, BodyArrivesInPiecesInOrder) {
  CFakeBackend backend;
  const std::vector<std::string> chunks = {"one,", std::string(100000, 'b'), "three"};
  FakeReply reply{200, {}, ""};
  reply.chunks = chunks;
  backend.On("GET", "/big", reply);
  Exchange e = RunExchange(backend, "GET", "/big", "", "");
  ASSERT_EQ(e.receiveRc, 0u);
  std::string joined;
  // Piece boundaries need not match the chunks, so only the joined text is compared, and that
  // there was more than one piece.
  for (const auto& piece : e.pieces) joined += piece;
  EXPECT_EQ(joined, chunks[0] + chunks[1] + chunks[2]);
  EXPECT_GT(e.pieces.size(), 1u);
}

}  // namespace

namespace {

// What the engine does when the server asks for the request again: the same request handle sends
// once more, with the same headers, and reads a fresh answer.
TEST(Transport, SendingAgainStartsAFreshExchange) {
  CFakeBackend backend;
  backend.On("PROPPATCH", "/m", {207, {}, "first"});
  CTransportSession session("a");
  CTransportConnection connection(session, "127.0.0.1", backend.Port());
  CTransportRequest request;
  ASSERT_EQ(request.Open(connection, "PROPPATCH", "/m", false), 0u);
  // Added once, outside the loop: the header must go out with both sends and must not pile up to
  // two in the second.
  ASSERT_EQ(request.AddHeaders("Depth: 0"), 0u);
  for (const char* answer : {"first", "second"}) {
    // Sets the reply for /m anew before each send, so an answer left over from the first round
    // would be noticed.
    backend.On("PROPPATCH", "/m", {207, {}, answer});
    ASSERT_EQ(request.Send(4), 0u);
    ASSERT_EQ(request.Write("body", 4), 0u);
    ASSERT_EQ(request.ReceiveResponse(), 0u);
    std::string text(16, '\0');
    size_t read = 0;
    ASSERT_EQ(request.ReadData(text.data(), text.size(), read), 0u);
    EXPECT_EQ(text.substr(0, read), answer);
  }
  const auto requests = backend.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& got : requests) {
    EXPECT_EQ(got.body, "body");
    EXPECT_EQ(got.HeaderCount("Depth"), 1u);
    EXPECT_EQ(got.HeaderCount("Content-Type"), 0u);
  }
}

}  // namespace
