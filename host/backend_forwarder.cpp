#include "host/backend_forwarder.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>

#include "host/http_status.h"
#include "host/request_target.h"

namespace beast = boost::beast;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// How long an idle connection is reused when the back end names no time of its own.
constexpr std::chrono::seconds kIdleKeep{30};
constexpr uint32_t kMaxAnswerHeaderBytes = 64 * 1024;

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

// An idle connection is still usable when nothing, not even its end, arrived on it.
bool StillOpen(CBackendConnection& connection) {
  char byte;
  const ssize_t n = ::recv(connection.stream.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// "Keep-Alive: timeout=5": reuse for a second less than the back end keeps the connection.
std::chrono::seconds KeepTime(const http::fields& fields) {
  const std::string_view value = Sv(fields["Keep-Alive"]);
  const size_t at = value.find("timeout=");
  if (at == std::string_view::npos) return kIdleKeep;
  unsigned seconds = 0;
  const char* from = value.data() + at + 8;
  if (std::from_chars(from, value.data() + value.size(), seconds).ec != std::errc()) return kIdleKeep;
  return std::chrono::seconds(seconds > 1 ? seconds - 1 : 0);
}

}  // namespace

bool IsHopByHopHeader(std::string_view name) {
  static constexpr std::string_view kNames[] = {"connection", "keep-alive", "proxy-connection", "proxy-authenticate",
                                                "proxy-authorization", "te", "trailer", "transfer-encoding", "upgrade"};
  for (std::string_view h : kNames)
    if (h.size() == name.size() && EqualsNoCase(name, h)) return true;
  return false;
}

std::string CodingsUnderChunked(const http::request<http::string_body>& request) {
  std::string codings;
  for (auto [field, end] = request.equal_range(http::field::transfer_encoding); field != end; ++field)
    for (auto coding : http::token_list{field->value()})
      if (!beast::iequals(coding, "chunked")) codings += (codings.empty() ? "" : ", ") + std::string(coding);
  return codings;
}

CBackendForwarder::CBackendForwarder(const std::string& url, unsigned timeoutSeconds, unsigned maxConnections)
    : m_url(url), m_nTimeoutSeconds(timeoutSeconds), m_nMaxConnections(std::max(1u, maxConnections)) {
  const std::string scheme = "http://";
  if (url.rfind(scheme, 0) != 0) return;
  std::string authority = url.substr(scheme.size());
  authority = authority.substr(0, authority.find('/'));
  size_t colon = authority.rfind(':');
  if (colon != std::string::npos && authority.find(']') == std::string::npos) {
    m_host = authority.substr(0, colon);
    m_port = authority.substr(colon + 1);
  } else {
    m_host = authority;
    m_port = "80";
  }
}

http::request<http::string_body> CBackendForwarder::BackendRequest(http::request<http::string_body>& request) const {
  http::request<http::string_body> out{request.method(), request.target(), 11};
  if (request.method() == http::verb::unknown) out.method_string(request.method_string());
  for (const auto& field : request) {
    std::string_view name = Sv(field.name_string());
    if (IsHopByHopHeader(name) || IsReservedHeader(name) || EqualsNoCase(name, "host") ||
        EqualsNoCase(name, "content-length") || EqualsNoCase(name, "expect"))
      continue;
    out.insert(field.name_string(), field.value());
  }
  out.set(http::field::host, m_port == "80" ? m_host : m_host + ":" + m_port);
  const std::string codings = CodingsUnderChunked(request);
  const bool sized = !request.body().empty() || request.has_content_length();
  out.body() = std::move(request.body());
  if (!codings.empty())
    out.set(http::field::transfer_encoding, codings + ", chunked");  // the body stays coded as it came
  else if (sized)
    out.prepare_payload();
  return out;
}

bool CBackendForwarder::Reachable(std::string& reason) const {
  if (!Configured()) {
    reason = "no back end is configured";
    return false;
  }
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  tcp::resolver resolver(ioc);
  beast::error_code result;
  resolver.async_resolve(m_host, m_port, [&](beast::error_code ec, tcp::resolver::results_type endpoints) {
    if (ec) {
      result = ec;
      return;
    }
    stream.expires_after(std::chrono::seconds(2));
    stream.async_connect(endpoints, [&](beast::error_code ec2, const tcp::endpoint&) { result = ec2; });
  });
  ioc.run();
  if (result) reason = result.message();
  return !result;
}

CBackendPool::CBackendPool(const CBackendForwarder& forwarder, asio::io_context& ioc, unsigned maxConnections)
    : m_forwarder(forwarder), m_ioc(ioc), m_nMax(std::max(1u, maxConnections)) {}

void CBackendPool::Acquire(Handler handler, bool fresh) {
  if (m_bShutdown) return handler(nullptr, false, asio::error::operation_aborted);
  if (!m_forwarder.Configured()) return handler(nullptr, false, asio::error::host_not_found);
  const auto now = std::chrono::steady_clock::now();
  while (!m_idle.empty() && (!fresh || m_nOpen >= m_nMax)) {
    std::unique_ptr<CBackendConnection> connection = std::move(m_idle.back());
    m_idle.pop_back();
    // Looked at before every reuse: bytes the back end sent after its last answer must never be read
    // as the answer to another client's request.
    if (!fresh && now < connection->usableUntil && StillOpen(*connection))
      return Lend(std::move(connection), true, handler);
    --m_nOpen;  // closed by the back end, too old, or making room for a new one
  }
  if (m_nOpen < m_nMax) {
    ++m_nOpen;
    return Connect(std::move(handler));
  }
  m_waiting.push_back(CWaiter{std::move(handler), fresh});
}

void CBackendPool::Lend(std::unique_ptr<CBackendConnection> connection, bool reused, Handler& handler) {
  m_lent.push_back(connection.get());
  handler(std::move(connection), reused, {});
}

void CBackendPool::Connect(Handler handler) {
  auto connection = std::make_unique<CBackendConnection>(m_ioc);
  CBackendConnection* raw = connection.get();
  auto connected = [self = shared_from_this(), handler = std::move(handler), connection = std::move(connection)](
                       beast::error_code ec) mutable {
    if (ec) {
      --self->m_nOpen;
      handler(nullptr, false, ec);
      return self->Freed();
    }
    // From here on the pool's beat keeps the time: no timer per operation. Writes are tried at once.
    connection->stream.expires_never();
    beast::error_code ignored;
    connection->stream.socket().set_option(tcp::no_delay(true), ignored);
    connection->stream.socket().non_blocking(true, ignored);
    self->Lend(std::move(connection), false, handler);
  };
  raw->stream.expires_after(m_forwarder.Timeout());
  beast::error_code ec;
  const auto address = asio::ip::make_address(m_forwarder.Host(), ec);
  uint16_t port = 0;
  std::from_chars(m_forwarder.Port().data(), m_forwarder.Port().data() + m_forwarder.Port().size(), port);
  if (!ec) {
    raw->stream.async_connect(tcp::endpoint(address, port), std::move(connected));
    return;
  }
  auto resolver = std::make_shared<tcp::resolver>(m_ioc);
  resolver->async_resolve(m_forwarder.Host(), m_forwarder.Port(),
                          [resolver, raw, connected = std::move(connected)](beast::error_code error,
                                                                           tcp::resolver::results_type endpoints) mutable {
                            if (error) return connected(error);
                            raw->stream.async_connect(endpoints, [connected = std::move(connected)](
                                                                     beast::error_code e, const tcp::endpoint&) mutable {
                              connected(e);
                            });
                          });
}

void CBackendPool::Release(std::unique_ptr<CBackendConnection> connection, bool reusable, std::chrono::seconds keep) {
  if (!connection) return;
  auto lent = std::find(m_lent.begin(), m_lent.end(), connection.get());
  if (lent != m_lent.end()) {
    *lent = m_lent.back();
    m_lent.pop_back();
  }
  if (!reusable || m_bShutdown || keep.count() == 0) {
    connection.reset();
    --m_nOpen;
    return Freed();
  }
  if (!m_waiting.empty() && !m_waiting.front().fresh) {
    CWaiter next = std::move(m_waiting.front());
    m_waiting.pop_front();
    return Lend(std::move(connection), true, next.handler);
  }
  connection->idleSince = std::chrono::steady_clock::now();
  connection->usableUntil = connection->idleSince + keep;
  m_idle.push_back(std::move(connection));
  if (!m_waiting.empty()) {  // a waiter that wants a new connection: make room for it
    m_idle.erase(m_idle.begin());
    --m_nOpen;
    Freed();
  }
}

void CBackendPool::Freed() {
  if (m_waiting.empty() || m_bShutdown || m_nOpen >= m_nMax) return;
  Handler next = std::move(m_waiting.front().handler);
  m_waiting.pop_front();
  ++m_nOpen;
  Connect(std::move(next));
}

void CBackendPool::Expire() {
  const auto now = std::chrono::steady_clock::now();
  for (CBackendConnection* connection : m_lent)
    if (!connection->timedOut && now >= connection->deadline) {
      connection->timedOut = true;
      beast::error_code ignored;
      connection->stream.socket().cancel(ignored);  // its operation ends with an error, read as a time-out
    }
}

void CBackendPool::Shutdown() {
  m_bShutdown = true;
  m_idle.clear();
  m_waiting.clear();
}

CForwardExchange::CForwardExchange(std::shared_ptr<CBackendPool> pool, beast::tcp_stream& client,
                                   http::request<http::string_body>& request, std::chrono::seconds clientTimeout,
                                   Done done)
    : m_pool(std::move(pool)),
      m_client(client),
      m_clientTimeout(clientTimeout),
      m_done(std::move(done)),
      m_out(m_pool->Forwarder().BackendRequest(request)),
      m_nClientVersion(request.version()),
      m_bClientKeepAlive(request.keep_alive()),
      m_bHead(request.method() == http::verb::head),
      m_bIdempotent(IsIdempotent(request)) {}

CForwardExchange::~CForwardExchange() { Close(m_connection); }

void CForwardExchange::Start() {
  m_pool->Acquire(beast::bind_front_handler(&CForwardExchange::OnConnection, shared_from_this()), false);
}

void CForwardExchange::OnConnection(std::unique_ptr<CBackendConnection> connection, bool reused,
                                    beast::error_code ec) {
  if (ec) return Fail(ec);
  m_connection = std::move(connection);
  m_bReused = reused;
  m_connection->buffer.clear();
  m_parser = std::make_unique<CBoundedParser<false, http::buffer_body>>();
  m_parser->header_limit(kMaxAnswerHeaderBytes);
  m_parser->body_limit(std::numeric_limits<std::uint64_t>::max());
  if (m_bHead) m_parser->skip(true);
  // A request nearly always fits the socket's buffer: written at once, without a round through the loop.
  m_outWriter.emplace(m_out);
  beast::error_code written;
  http::write(m_connection->stream.socket(), *m_outWriter, written);
  if (written != asio::error::would_block) return OnWritten(written);
  m_connection->StartOperation(m_pool->Forwarder().Timeout());
  http::async_write(m_connection->stream, *m_outWriter, [self = shared_from_this()](beast::error_code e, size_t) {
    self->OnWritten(self->m_connection->EndOperation(e));
  });
}

void CForwardExchange::OnWritten(beast::error_code ec) {
  if (ec) return OnHeader(ec);
  m_connection->StartOperation(m_pool->Forwarder().Timeout());
  http::async_read_header(m_connection->stream, m_connection->buffer, *m_parser,
                          [self = shared_from_this()](beast::error_code e, size_t) {
                            self->OnHeader(self->m_connection->EndOperation(e));
                          });
}

void CForwardExchange::OnHeader(beast::error_code ec) {
  if (ec) {
    // A kept connection the back end closed just now: send the request again on a new one, when
    // sending it twice does no harm.
    if (m_bReused && !m_bRetried && m_bIdempotent && !m_parser->got_some() && m_connection->buffer.size() == 0) {
      m_bRetried = true;
      Close(m_connection);
      return m_pool->Acquire(beast::bind_front_handler(&CForwardExchange::OnConnection, shared_from_this()), true);
    }
    return Fail(ec);
  }
  auto& answer = m_parser->get();
  const unsigned status = answer.result_int();
  if (status / 100 == 1 && status != 101) {  // an interim answer: the real one follows
    m_parser = std::make_unique<CBoundedParser<false, http::buffer_body>>();
    m_parser->header_limit(kMaxAnswerHeaderBytes);
    m_parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    if (m_bHead) m_parser->skip(true);
    return OnWritten({});
  }
  m_keep = KeepTime(answer);
  for (auto field = answer.begin(); field != answer.end();) {
    const std::string_view name = Sv(field->name_string());
    // The coding of the body stays; the serializer frames it anew for the client.
    if (IsHopByHopHeader(name) && !EqualsNoCase(name, "transfer-encoding"))
      field = answer.erase(field);
    else
      ++field;
  }
  const bool bodyless = m_bHead || status == 204 || status == 304;
  if (m_nClientVersion < 11 && answer.chunked()) {
    // An HTTP/1.0 client reads no chunks: the body goes as it is and the connection's end ends it.
    answer.chunked(false);
    m_bClientKeepAlive = false;
  } else if (!bodyless && !m_parser->chunked() && !m_parser->content_length()) {
    // The back end ends this body by closing: chunk it for the client, or close after it.
    if (m_nClientVersion >= 11)
      answer.chunked(true);
    else
      m_bClientKeepAlive = false;
  }
  answer.version(m_nClientVersion);
  answer.keep_alive(m_bClientKeepAlive);
  if (answer.reason().empty()) SetStatus(answer, status);
  AddDate(answer);
  m_serializer = std::make_unique<http::response_serializer<http::buffer_body>>(answer);
  if (m_parser->is_done()) {
    answer.body().data = nullptr;
    answer.body().size = 0;
    answer.body().more = false;
    return WriteToClient();
  }
  ReadBody(true);
}

void CForwardExchange::ReadBody(bool first) {
  auto& body = m_parser->get().body();
  body.data = m_connection->body.data();
  body.size = m_connection->body.size();
  if (first) {
    // The first piece mostly came with the header: taken at once. (Later pieces go through the loop,
    // so that a long answer neither holds the loop nor deepens the stack.)
    beast::error_code ec;
    http::read(m_connection->stream.socket(), m_connection->buffer, *m_parser, ec);
    if (ec != asio::error::would_block) return OnBody(ec);
  }
  m_connection->StartOperation(m_pool->Forwarder().Timeout());
  http::async_read(m_connection->stream, m_connection->buffer, *m_parser,
                   [self = shared_from_this()](beast::error_code ec, size_t) {
                     self->OnBody(self->m_connection->EndOperation(ec));
                   });
}

void CForwardExchange::OnBody(beast::error_code ec) {
  if (ec == http::error::need_buffer) ec = {};
  if (ec) return Fail(ec);
  auto& piece = m_parser->get().body();
  piece.size = m_connection->body.size() - piece.size;
  piece.data = m_connection->body.data();
  piece.more = !m_parser->is_done();
  WriteToClient();
}

void CForwardExchange::WriteToClient() {
  beast::error_code ec;
  http::write(m_client.socket(), *m_serializer, ec);
  if (ec != asio::error::would_block) return WriteBody(ec);
  m_client.expires_after(m_clientTimeout);
  http::async_write(m_client, *m_serializer, [self = shared_from_this()](beast::error_code e, size_t) {
    self->m_client.expires_never();  // the client connection's reads keep their own deadline
    self->WriteBody(e);
  });
}

void CForwardExchange::WriteBody(beast::error_code ec) {
  if (ec == http::error::need_buffer) ec = {};
  if (ec) {  // the client went away: the rest of the answer has nowhere to go
    Close(m_connection);
    return m_done(CForwardOutcome{true, m_parser->get().result_int(), false, ec.message()});
  }
  if (m_parser->is_done() || m_serializer->is_done()) return Finish(m_serializer->is_done());
  ReadBody(false);
}

void CForwardExchange::Finish(bool clientOpen) {
  const bool reusable = m_parser->keep_alive() && m_parser->is_done() && m_connection->buffer.size() == 0;
  m_pool->Release(std::move(m_connection), reusable, m_keep);
  m_done(CForwardOutcome{true, m_parser->get().result_int(), clientOpen && m_bClientKeepAlive, {}});
}

void CForwardExchange::Fail(beast::error_code ec) {
  Close(m_connection);
  CForwardOutcome outcome;
  outcome.reason = ec == asio::error::host_not_found && !m_pool->Forwarder().Configured() ? "no back end is configured"
                                                                                          : ec.message();
  if (m_serializer && m_serializer->is_header_done()) {
    // Part of the answer is out: the client can only learn of the failure by the connection's end.
    outcome.answered = true;
    outcome.status = m_parser->get().result_int();
  } else {
    outcome.status = ec == beast::error::timeout ? 504 : 502;
  }
  m_done(outcome);
}

void CForwardExchange::Close(std::unique_ptr<CBackendConnection>& connection) {
  if (connection) m_pool->Release(std::move(connection), false, {});
}
