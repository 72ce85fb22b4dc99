#include "host/backend_forwarder.h"

#include <chrono>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>

#include "host/request_target.h"

namespace beast = boost::beast;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

bool IsHopByHopHeader(std::string_view name) {
  for (const char* h : {"connection", "keep-alive", "proxy-connection", "proxy-authenticate", "proxy-authorization",
                        "te", "trailer", "transfer-encoding", "upgrade"})
    if (EqualsNoCase(name, h)) return true;
  return false;
}

std::string CodingsUnderChunked(const http::request<http::string_body>& request) {
  std::string codings;
  for (auto [field, end] = request.equal_range(http::field::transfer_encoding); field != end; ++field)
    for (auto coding : http::token_list{field->value()})
      if (!beast::iequals(coding, "chunked")) codings += (codings.empty() ? "" : ", ") + std::string(coding);
  return codings;
}

CBackendForwarder::CBackendForwarder(const std::string& url, unsigned timeoutSeconds, uint64_t maxAnswerBytes)
    : m_url(url), m_nTimeoutSeconds(timeoutSeconds), m_nMaxAnswerBytes(maxAnswerBytes) {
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

ForwardResult CBackendForwarder::Forward(const http::request<http::string_body>& request,
                                         http::response<http::string_body>& answer, std::string& reason) const {
  if (!Configured()) {
    reason = "no back end is configured";
    return ForwardResult::Unreachable;
  }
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
  out.body() = request.body();
  const std::string codings = CodingsUnderChunked(request);
  if (!codings.empty())
    out.set(http::field::transfer_encoding, codings + ", chunked");  // the body stays coded as it came
  else if (!out.body().empty() || request.has_content_length())
    out.prepare_payload();

  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(m_nMaxAnswerBytes);
  parser.header_limit(64 * 1024);
  if (request.method() == http::verb::head) parser.skip(true);
  beast::error_code result;
  bool timedOut = false;
  const auto deadline = std::chrono::seconds(m_nTimeoutSeconds);

  tcp::resolver resolver(ioc);
  resolver.async_resolve(m_host, m_port, [&](beast::error_code ec, tcp::resolver::results_type endpoints) {
    if (ec) {
      result = ec;
      return;
    }
    stream.expires_after(deadline);
    stream.async_connect(endpoints, [&](beast::error_code ec2, const tcp::endpoint&) {
      if (ec2) {
        result = ec2;
        timedOut = ec2 == beast::error::timeout;
        return;
      }
      stream.expires_after(deadline);
      http::async_write(stream, out, [&](beast::error_code ec3, size_t) {
        if (ec3) {
          result = ec3;
          timedOut = ec3 == beast::error::timeout;
          return;
        }
        stream.expires_after(deadline);
        http::async_read(stream, buffer, parser, [&](beast::error_code ec4, size_t) {
          result = ec4;
          timedOut = ec4 == beast::error::timeout;
        });
      });
    });
  });
  ioc.run();
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);

  if (result) {
    reason = result.message();
    if (timedOut) return ForwardResult::Timeout;
    if (result.category() == beast::error_code(http::error::end_of_stream).category()) return ForwardResult::BadAnswer;
    return ForwardResult::Unreachable;
  }
  answer = parser.release();
  return ForwardResult::Ok;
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
