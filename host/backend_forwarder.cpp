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

// An idle connection is still usable when nothing, not even its end, arrived on it.
bool StillOpen(CBackendConnection& connection) {
  char byte;
  const ssize_t n = ::recv(connection.stream.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Whether one of the Connection fields from first to last names the field.
template <class Iterator>
bool NamedIn(Iterator first, Iterator last, beast::string_view name) {
  for (; first != last; ++first)
    for (auto token : http::token_list{first->value()})
      if (beast::iequals(token, name)) return true;
  return false;
}

}  // namespace

bool IsHopByHopHeader(std::string_view name) {
  return IsHopByHopField(http::string_to_field(beast::string_view(name.data(), name.size())));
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
  m_hostLine = "Host: " + (m_port == "80" ? m_host : m_host + ":" + m_port) + "\r\n";
}

bool CBackendForwarder::BackendRequest(const http::request<http::string_body>& request, std::string& out) const {
  const beast::string_view method = request.method_string(), target = request.target();
  out.assign(method.data(), method.size()).append(" ").append(target.data(), target.size()).append(" HTTP/1.1\r\n");
  bool coded = false;
  const auto connection = request.equal_range(http::field::connection);
  for (const auto& field : request) {
    const http::field name = field.name();
    coded |= name == http::field::transfer_encoding;
    if (IsHopByHopField(name) || name == http::field::host || name == http::field::content_length ||
        name == http::field::expect || IsReservedHeader(Sv(field.name_string())) ||
        (connection.first != connection.second && NamedIn(connection.first, connection.second, field.name_string())))
      continue;
    const beast::string_view text = field.name_string(), value = field.value();
    out.append(text.data(), text.size()).append(": ").append(value.data(), value.size()).append("\r\n");
  }
  out += m_hostLine;
  const std::string& body = request.body();
  char digits[20];
  if (coded) {
    if (const std::string codings = CodingsUnderChunked(request); !codings.empty()) {
      // The body stays coded as it came, in one chunk.
      out.append("Transfer-Encoding: ").append(codings).append(", chunked\r\n\r\n");
      if (!body.empty()) {
        const auto end = std::to_chars(digits, digits + sizeof digits, body.size(), 16).ptr;
        out.append(digits, end).append("\r\n").append(body).append("\r\n");
      }
      out.append("0\r\n\r\n");
      return false;
    }
  }
  // A length for any body, and for an empty one where the method has one as a rule.
  const http::verb verb = request.method();
  if (!body.empty() || (request.has_content_length() && (verb == http::verb::options || verb == http::verb::put ||
                                                         verb == http::verb::post))) {
    const auto end = std::to_chars(digits, digits + sizeof digits, body.size()).ptr;
    out.append("Content-Length: ").append(digits, end).append("\r\n");
  }
  out.append("\r\n");
  return !body.empty();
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
  if (m_bShutdown) return handler->OnConnection(nullptr, false, asio::error::operation_aborted);
  if (!m_forwarder.Configured()) return handler->OnConnection(nullptr, false, asio::error::host_not_found);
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
  handler->OnConnection(std::move(connection), reused, {});
}

void CBackendPool::Connect(Handler handler) {
  auto connection = std::make_unique<CBackendConnection>(m_ioc);
  CBackendConnection* raw = connection.get();
  auto connected = [self = shared_from_this(), handler = std::move(handler), connection = std::move(connection)](
                       beast::error_code ec) mutable {
    if (ec) {
      --self->m_nOpen;
      handler->OnConnection(nullptr, false, ec);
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
