/*
 * Turns a client's request into the text sent to the back end, and can probe whether that back end
 * accepts connections. The constructor splits the URL once into host, port and a ready Host line,
 * which later calls only read. Both request writers start with RequestFields, which overwrites the
 * output with the request line and the fields that pass on, and then add the framing its result
 * calls for. Reachable stands apart, with an event loop of its own.
 */
#include "host/backend_forwarder.h"

#include <algorithm>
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

// Whether one of the Connection fields from first to last names the field.
template <class Iterator>
bool NamedIn(Iterator first, Iterator last, beast::string_view name) {
  // One Connection field can hold several names and the field itself can repeat, so both levels
  // are walked; the match ignores case.
  for (; first != last; ++first)
    for (auto token : http::token_list{first->value()})
      if (beast::iequals(token, name)) return true;
  return false;
}

}  // namespace

bool IsHopByHopHeader(std::string_view name) {
  return IsHopByHopField(http::string_to_field(beast::string_view(name.data(), name.size())));
}

// "Transfer-Encoding: gzip, chunked" gives "gzip", and "chunked" alone gives an empty text.
// Repeated fields are joined in their order.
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
  // The host stays empty here, so Configured() is false.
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

bool CBackendForwarder::RequestFields(const http::request<http::string_body>& request, std::string& out) const {
  const beast::string_view method = request.method_string(), target = request.target();
  out.assign(method.data(), method.size()).append(" ").append(target.data(), target.size()).append(" HTTP/1.1\r\n");
  bool coded = false;
  const auto connection = request.equal_range(http::field::connection);
  for (const auto& field : request) {
    const http::field name = field.name();
    // Noted before the skip below, which drops Transfer-Encoding as hop-by-hop.
    coded |= name == http::field::transfer_encoding;
    // Content-Length goes too, because the callers write the framing themselves and a second
    // length could contradict it.
    if (IsHopByHopField(name) || name == http::field::host || name == http::field::content_length ||
        name == http::field::expect || IsReservedHeader(Sv(field.name_string())) ||
        (connection.first != connection.second && NamedIn(connection.first, connection.second, field.name_string())))
      continue;
    const beast::string_view text = field.name_string(), value = field.value();
    out.append(text.data(), text.size()).append(": ").append(value.data(), value.size()).append("\r\n");
  }
  out += m_hostLine;
  return coded;
}

void CBackendForwarder::BackendRequestHead(const http::request<http::string_body>& request, uint64_t length,
                                           std::string& out) const {
  // With transfer codings the length argument is ignored: the body goes out chunked.
  if (RequestFields(request, out)) {
    const std::string codings = CodingsUnderChunked(request);
    out.append("Transfer-Encoding: ").append(codings).append(codings.empty() ? "chunked\r\n\r\n" : ", chunked\r\n\r\n");
    return;
  }
  // Twenty digits hold the largest 64-bit value, so the conversion cannot run out of room.
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, length).ptr;
  out.append("Content-Length: ").append(digits, end).append("\r\n\r\n");
}

bool CBackendForwarder::BackendRequest(const http::request<http::string_body>& request, std::string& out) const {
  const bool coded = RequestFields(request, out);
  const std::string& body = request.body();
  char digits[20];
  if (coded) {
    // A request that was only chunked falls through and gets a plain length instead.
    if (const std::string codings = CodingsUnderChunked(request); !codings.empty()) {
      // The body stays coded as it came, in one chunk.
      out.append("Transfer-Encoding: ").append(codings).append(", chunked\r\n\r\n");
      // An empty body writes no chunk of its own, as a chunk of size 0 ends the body. Sizes are
      // hexadecimal: 26 bytes give "1a".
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
  // A PUT with "Content-Length: 0" keeps its zero length, while a GET without a body gets none.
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
    // Set once the name is resolved, so the two seconds cover the connect alone.
    stream.expires_after(std::chrono::seconds(2));
    stream.async_connect(endpoints, [&](beast::error_code ec2, const tcp::endpoint&) { result = ec2; });
  });
  // Blocks until both handlers are done, which lets them capture the locals by reference.
  ioc.run();
  if (result) reason = result.message();
  return !result;
}
