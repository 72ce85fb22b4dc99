#include "host/forward_exchange.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>

#include "host/http_status.h"
#include "host/parser_read.h"

namespace beast = boost::beast;
namespace asio = boost::asio;

namespace {

// How long an idle connection is reused when the back end names no time of its own.
constexpr std::chrono::seconds kIdleKeep{30};

// A request sent again on a new connection when a kept one turns out closed before any answer: only
// one that reads, since the back end may have carried out the first before closing, and a second
// PUT, DELETE or MOVE would then report a failure for what was done.
bool IsIdempotent(const http::request<http::string_body>& request) {
  switch (request.method()) {
    case http::verb::get:
    case http::verb::head:
    case http::verb::options:
    case http::verb::trace:
    case http::verb::propfind:
    case http::verb::search:
      return true;
    default:
      return false;
  }
}

// A list of codings whose last is chunked, without it ("gzip, chunked" -> "gzip").
std::string_view WithoutLastCoding(std::string_view codings) {
  const size_t comma = codings.rfind(',');
  if (comma == std::string_view::npos) return {};
  codings = codings.substr(0, comma);
  while (!codings.empty() && (codings.back() == ' ' || codings.back() == '\t')) codings.remove_suffix(1);
  return codings;
}

// Drops n bytes, written already, from the front of the parts.
template <size_t N>
void Consume(std::array<asio::const_buffer, N>& parts, size_t n) {
  for (asio::const_buffer& part : parts) {
    const size_t k = std::min(n, part.size());
    part += k;
    n -= k;
  }
}

// The bytes a socket holds that its peer has not acknowledged yet.
size_t UnsentBytes(asio::ip::tcp::socket& socket) {
  int queued = 0;
  if (::ioctl(socket.native_handle(), SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<size_t>(queued);
}

// Whether a failed exchange found its connection closed by the back end (rather than timed out).
bool ClosedByPeer(beast::error_code ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe;
}

}  // namespace

CForwardExchange::CForwardExchange(std::shared_ptr<CBackendPool> pool, beast::tcp_stream& client,
                                   const http::request<http::string_body>& request, std::chrono::seconds clientTimeout,
                                   std::shared_ptr<CForwardClient> owner, CRequestBody* body)
    : m_pool(std::move(pool)),
      m_client(client),
      m_request(request),
      m_clientTimeout(clientTimeout),
      m_owner(std::move(owner)),
      m_pBody(body),
      m_nClientVersion(request.version()),
      m_bClientKeepAlive(request.keep_alive()),
      m_bHead(request.method() == http::verb::head),
      m_bIdempotent(IsIdempotent(request)),
      m_bBodyDone(body == nullptr) {}

CForwardExchange::~CForwardExchange() { Close(m_connection); }

void CForwardExchange::Start() { m_pool->Acquire(shared_from_this(), false); }

void CForwardExchange::OnConnection(std::unique_ptr<CBackendConnection> connection, bool reused,
                                    beast::error_code ec) {
  if (ec) return Fail(ec);
  m_connection = std::move(connection);
  m_bReused = reused;
  m_connection->buffer.clear();
  m_parser.emplace(m_connection->answer, m_nClientVersion);
  if (m_bHead) m_parser->skip(true);
  const bool bodyFollows = m_pBody ? false
                                   : m_pool->Forwarder().BackendRequest(m_request, m_connection->request);
  if (m_pBody) {
    const auto length = m_pBody->parser.content_length();
    m_bChunkedUp = !length;
    m_pool->Forwarder().BackendRequestHead(m_request, length ? *length : 0, m_connection->request);
  }
  m_parts = {asio::buffer(m_connection->request), bodyFollows ? asio::buffer(m_request.body()) : asio::const_buffer()};
  WriteToBackend();
}

void CForwardExchange::WriteToBackend() {
  // A request nearly always fits the socket's buffer: written at once, without a round through the loop.
  beast::error_code written;
  const size_t n = asio::write(m_connection->stream.socket(), m_parts, written);
  if (written != asio::error::would_block) return OnWritten(written);
  Consume(m_parts, n);
  m_connection->StartOperation(m_pool->Forwarder().Timeout());
  asio::async_write(m_connection->stream, m_parts, [self = shared_from_this()](beast::error_code e, size_t) {
    self->OnWritten(self->m_connection->EndOperation(e));
  });
}

size_t CForwardExchange::FramePiece(size_t i, const char* data, size_t size, bool chunked, bool last) {
  if (chunked && size > 0) {
    char* end = std::to_chars(m_chunkHead, m_chunkHead + sizeof m_chunkHead - 2, size, 16).ptr;
    std::memcpy(end, "\r\n", 2);
    m_parts[i++] = asio::buffer(m_chunkHead, static_cast<size_t>(end + 2 - m_chunkHead));
  }
  if (size > 0) m_parts[i++] = asio::buffer(data, size);
  if (chunked) {
    // An empty chunk would end the body: none is written before the last.
    const std::string_view tail = size > 0 ? (last ? "\r\n0\r\n\r\n" : "\r\n") : (last ? "0\r\n\r\n" : "");
    if (!tail.empty()) m_parts[i++] = asio::buffer(tail.data(), tail.size());
  }
  return i;
}

void CForwardExchange::OnWritten(beast::error_code ec) {
  if (ec && !m_bBodyDone) {
    // The back end took no more of the body: it may have answered already. The rest of the body
    // stays unread, so the client connection ends with this exchange.
    m_bBodyDone = true;
    m_bBodyCut = true;
    m_bClientKeepAlive = false;
    m_owner->OnBodyPiece(/*last=*/true);  // nothing more of it is read
    return ReadHeader();
  }
  if (ec) return OnHeader(ec);
  if (!m_bBodyDone) return ReadRequestPiece();
  ReadHeader();
}

void CForwardExchange::ReadHeader() {
  m_headerDue = std::chrono::steady_clock::now() + m_pool->Forwarder().Timeout();
  Read(ParseUntil::kHeader, SocketRead::kThroughTheLoop);
}

void CForwardExchange::ReadRequestPiece() {
  CRequestBody& b = *m_pBody;
  b.parser.PieceInto(b.piece.data(), b.piece.size());
  beast::error_code ec;
  if (ParseBuffered(b.parser, b.buffer, ParseUntil::kMessage, ec) || b.parser.Taken() > 0) return OnRequestPiece(ec);
  ReadRequestMore();
}

void CForwardExchange::ReadRequestMore() {
  CRequestBody& b = *m_pBody;
  m_client.socket().async_read_some(ReadRoom(b.buffer), [self = shared_from_this()](beast::error_code e, size_t n) {
    CRequestBody& b = *self->m_pBody;
    if (!TakeRead(b.parser, b.buffer, n, e) || ParseBuffered(b.parser, b.buffer, ParseUntil::kMessage, e) || b.parser.Taken() > 0)
      return self->OnRequestPiece(e);
    self->ReadRequestMore();
  });
}

void CForwardExchange::OnRequestPiece(beast::error_code ec) {
  if (ec == http::error::need_buffer) ec = {};
  if (ec) {
    // Part of the request went to the back end: that connection is done for.
    Close(m_connection);
    return m_owner->OnBodyFailed(ec);
  }
  CRequestBody& b = *m_pBody;
  const size_t size = b.parser.Taken();
  m_bBodyDone = b.parser.is_done();
  m_owner->OnBodyPiece(m_bBodyDone);
  m_parts = {};
  FramePiece(0, b.piece.data(), size, m_bChunkedUp, m_bBodyDone);
  WriteToBackend();
}

void CForwardExchange::Read(ParseUntil until, SocketRead how) {
  beast::error_code ec;
  CBackendConnection& c = *m_connection;
  if (ParseBuffered(*m_parser, c.buffer, until, ec)) return Parsed(until, ec);
  while (how == SocketRead::kWhatIsThereFirst) {
    const size_t n = c.stream.socket().read_some(ReadRoom(c.buffer), ec);
    if (ec == asio::error::would_block) break;
    if (!TakeRead(*m_parser, c.buffer, n, ec) || ParseBuffered(*m_parser, c.buffer, until, ec)) return Parsed(until, ec);
  }
  // What came of the body goes on at once, however little (and the header with it, or alone when no
  // byte of the body is there yet): a back end that sends slowly is relayed as it sends.
  if (until == ParseUntil::kMessage && (m_parser->Taken() > 0 || !m_bHeaderOut)) return Parsed(until, {});
  if (until == ParseUntil::kHeader)
    c.StartOperationBy(m_headerDue);
  else
    c.StartOperation(m_pool->Forwarder().Timeout());
  c.stream.socket().async_read_some(ReadRoom(c.buffer), [self = shared_from_this(), until](beast::error_code e, size_t n) {
    CBackendConnection& c = *self->m_connection;
    e = c.EndOperation(e);
    if (!TakeRead(*self->m_parser, c.buffer, n, e) || ParseBuffered(*self->m_parser, c.buffer, until, e))
      return self->Parsed(until, e);
    // A piece of the body: what else the socket holds is taken with it, up to the buffer's size.
    self->Read(until, until == ParseUntil::kMessage ? SocketRead::kWhatIsThereFirst : SocketRead::kThroughTheLoop);
  });
}

void CForwardExchange::Parsed(ParseUntil until, beast::error_code ec) {
  if (until == ParseUntil::kHeader) return OnHeader(ec);
  OnBody(ec);
}

void CForwardExchange::OnHeader(beast::error_code ec) {
  if (ec) {
    // A kept connection the back end closed just now: send the request again on a new one, when
    // sending it twice does no harm. A time-out is no close: the back end may be working on it.
    if (m_bReused && !m_bRetried && m_bIdempotent && !m_pBody && ClosedByPeer(ec) && !m_parser->got_some() &&
        m_connection->buffer.size() == 0) {
      m_bRetried = true;
      Close(m_connection);
      return m_pool->Acquire(shared_from_this(), true);
    }
    return Fail(ec);
  }
  const unsigned status = m_parser->Status();
  if (status == 101) {
    // The host never passes Upgrade on, so the back end switched protocols unasked: what follows on
    // this connection is no HTTP answer, and it must never carry another request.
    return Fail(http::error::bad_status, 502, "the back end switched protocols unasked");
  }
  if (status / 100 == 1) {  // an interim answer, framed by nothing of its own: the real one follows
    m_parser.emplace(m_connection->answer, m_nClientVersion);
    if (m_bHead) m_parser->skip(true);
    return Read(ParseUntil::kHeader, SocketRead::kThroughTheLoop);
  }
  m_keep = m_parser->KeepTime(kIdleKeep);
  FinishHeader();
  if (m_parser->is_done()) return WriteToClient();
  ReadBody(BodyPiece::kFirst);
}

void CForwardExchange::FinishHeader() {
  std::string& head = m_connection->answer;
  const bool bodyless = m_bHead || m_parser->Status() / 100 == 1 || m_parser->Status() == 204 || m_parser->Status() == 304;
  const bool chunked = m_parser->chunked();
  std::string_view codings = m_parser->Codings();
  bool chunkIt = false;
  if (m_nClientVersion < 11 && chunked) {
    // An HTTP/1.0 client reads no chunks: the body goes as it is and the connection's end ends it.
    codings = WithoutLastCoding(codings);
    m_bClientKeepAlive = false;
  } else if (!bodyless && !chunked && !m_parser->content_length()) {
    // The back end ends this body by closing: chunk it for the client, or close after it.
    if (m_nClientVersion >= 11)
      chunkIt = true;
    else
      m_bClientKeepAlive = false;
  }
  m_bChunked = !bodyless && (chunkIt || (chunked && m_nClientVersion >= 11));
  if (!codings.empty() || chunkIt) {
    head.append("Transfer-Encoding: ").append(codings);
    if (chunkIt) head.append(codings.empty() ? "chunked" : ", chunked");
    head.append("\r\n");
  }
  if (m_nClientVersion >= 11 && !m_bClientKeepAlive) head.append("Connection: close\r\n");
  if (m_nClientVersion < 11 && m_bClientKeepAlive) head.append("Connection: keep-alive\r\n");
  if (!m_parser->HasDate()) head.append("Date: ").append(HttpDateText()).append("\r\n");
  head.append("\r\n");
}

void CForwardExchange::ReadBody(BodyPiece piece) {
  m_parser->Into(m_connection->body.data(), m_connection->body.size());
  // The first piece mostly came with the header: taken at once. (Later pieces go through the loop,
  // so that a long answer neither holds the loop nor deepens the stack.)
  Read(ParseUntil::kMessage, piece == BodyPiece::kFirst ? SocketRead::kWhatIsThereFirst : SocketRead::kThroughTheLoop);
}

void CForwardExchange::OnBody(beast::error_code ec) {
  if (ec == http::error::need_buffer) ec = {};
  if (ec) return Fail(ec);
  WriteToClient();
}

void CForwardExchange::WriteToClient() {
  const size_t size = m_parser->Taken();
  const bool last = m_parser->is_done();
  m_parts = {};
  size_t i = 0;
  if (!m_bHeaderOut) {
    m_parts[i++] = asio::buffer(m_connection->answer);
    m_bHeaderOut = true;
  }
  FramePiece(i, m_connection->body.data(), size, m_bChunked, last);
  beast::error_code ec;
  const size_t n = asio::write(m_client.socket(), m_parts, ec);
  if (ec != asio::error::would_block) return Written(ec);
  Consume(m_parts, n);
  // The client reads slower than the answer comes: it may take its time while it makes progress.
  m_bWriting = true;
  m_bWriteTimedOut = false;
  WatchWrite();
  WriteRest();
}

void CForwardExchange::WriteRest() {
  m_client.socket().async_write_some(m_parts, [self = shared_from_this()](beast::error_code e, size_t n) {
    self->m_nWritten += n;
    Consume(self->m_parts, n);
    if (!e && asio::buffer_size(self->m_parts) > 0) return self->WriteRest();
    self->m_bWriting = false;
    self->m_writeWatch->cancel();
    self->Written(e && self->m_bWriteTimedOut ? beast::error::timeout : e);
  });
}

void CForwardExchange::WatchWrite() {
  if (!m_writeWatch) m_writeWatch.emplace(m_client.get_executor());
  m_nWrittenAtWatch = m_nWritten;
  m_nQueuedAtWatch = UnsentBytes(m_client.socket());
  m_writeWatch->expires_after(m_clientTimeout);
  m_writeWatch->async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec || !self->m_bWriting) return;
    // Progress is what the socket took from the host, or what the client took from the socket:
    // the kernel may wake a writer only once a third of a large buffer is free again.
    if (self->m_nWritten > self->m_nWrittenAtWatch || UnsentBytes(self->m_client.socket()) < self->m_nQueuedAtWatch)
      return self->WatchWrite();
    self->m_bWriteTimedOut = true;
    beast::error_code ignored;
    self->m_client.socket().cancel(ignored);
  });
}

void CForwardExchange::Written(beast::error_code ec) {
  if (ec) {  // the client went away: the rest of the answer has nowhere to go
    Close(m_connection);
    return m_owner->OnForwarded(CForwardOutcome{true, m_parser->Status(), false, "the client " + ec.message(), true});
  }
  if (m_parser->is_done()) return Finish(/*clientOpen=*/true);
  ReadBody(BodyPiece::kNext);
}

void CForwardExchange::Finish(bool clientOpen) {
  const bool reusable =
      m_parser->keep_alive() && m_parser->is_done() && m_connection->buffer.size() == 0 && !m_bBodyCut &&
      !m_parser->CodedOldAnswer();
  m_pool->Release(std::move(m_connection), reusable, m_keep);
  m_owner->OnForwarded(CForwardOutcome{true, m_parser->Status(), clientOpen && m_bClientKeepAlive, {}, false, m_bBodyCut});
}

void CForwardExchange::Fail(beast::error_code ec, unsigned status, const char* reason) {
  Close(m_connection);
  CForwardOutcome outcome;
  outcome.closeClient = !m_bBodyDone || m_bBodyCut;  // part of the body may be unread
  if (reason)
    outcome.reason = reason;
  else if (ec == asio::error::host_not_found && !m_pool->Forwarder().Configured())
    outcome.reason = "no back end is configured";
  else
    outcome.reason = ec.message();
  if (m_bHeaderOut) {
    // Part of the answer is out: the client can only learn of the failure by the connection's end.
    outcome.answered = true;
    outcome.status = m_parser->Status();
    outcome.cut = true;
  } else {
    outcome.status = status ? status : ec == beast::error::timeout ? 504 : ec == BackendBusy() ? 503 : 502;
  }
  m_owner->OnForwarded(outcome);
}

void CForwardExchange::Close(std::unique_ptr<CBackendConnection>& connection) {
  if (connection) m_pool->Release(std::move(connection), false, {});
}
