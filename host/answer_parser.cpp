#include "host/answer_parser.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "host/backend_forwarder.h"
#include "host/http_status.h"
#include "host/parser_read.h"

namespace http = boost::beast::http;

namespace {

constexpr uint32_t kMaxAnswerHeaderBytes = 64 * 1024;

}  // namespace

CAnswerParser::CAnswerParser(std::string& head, unsigned clientVersion) : m_head(head), m_nClientVersion(clientVersion) {
  m_head.clear();
  header_limit(kMaxAnswerHeaderBytes);
  // Beast's default limit would end a large answer with an error; the body is handed on in pieces,
  // so its total length costs no memory here.
  body_limit(std::numeric_limits<std::uint64_t>::max());
}

void CAnswerParser::on_response_impl(int code, boost::beast::string_view reason, int version, boost::beast::error_code&) {
  m_nStatus = static_cast<unsigned>(code);
  m_nVersion = version;
  // The back end's reason phrase, else the registered one: every status is written with one.
  const std::string_view phrase = reason.empty() ? ReasonPhrase(m_nStatus) : std::string_view(reason.data(), reason.size());
  const char line[] = {'H', 'T', 'T', 'P', '/', static_cast<char>('0' + m_nClientVersion / 10 % 10), '.',
                       static_cast<char>('0' + m_nClientVersion % 10), ' ', static_cast<char>('0' + m_nStatus / 100 % 10),
                       static_cast<char>('0' + m_nStatus / 10 % 10), static_cast<char>('0' + m_nStatus % 10), ' '};
  m_head.append(line, sizeof line).append(phrase).append("\r\n");
}

void CAnswerParser::on_field_impl(http::field name, boost::beast::string_view nameText, boost::beast::string_view value,
                                  boost::beast::error_code&) {
  if (is_header_done()) return;  // a trailer: the header is with the client already
  if (name == http::field::keep_alive && m_nKeepSeconds < 0) {
    const std::string_view text(value.data(), value.size());
    const size_t at = text.find("timeout=");
    unsigned seconds = 0;
    m_nKeepSeconds = -2;  // named, but no time in it
    if (at != std::string_view::npos &&
        std::from_chars(text.data() + at + 8, text.data() + text.size(), seconds).ec == std::errc())
      m_nKeepSeconds = static_cast<int>(std::min<unsigned>(seconds, 1u << 30));
  }
  if (name == http::field::transfer_encoding) {
    // The coding of the body stays; the exchange frames it anew for the client.
    if (!m_codings.empty()) m_codings += ", ";
    m_codings.append(value.data(), value.size());
    return;
  }
  if (name == http::field::connection) {
    // Fields it names belong to the back end's connection; keep-alive and close name none. The
    // length frames the body the client is sent: it stays, whatever Connection says.
    for (auto token : http::token_list{value})
      if (!boost::beast::iequals(token, "keep-alive") && !boost::beast::iequals(token, "close") &&
          !boost::beast::iequals(token, "content-length"))
        m_connectionNames.append(token.data(), token.size()).append(",");
  }
  if (IsHopByHopField(name)) return;
  if (name == http::field::date) m_bDate = true;
  // One growth of the text per field, the pieces copied in.
  const size_t at = m_head.size();
  m_head.resize(at + nameText.size() + value.size() + 4);
  char* out = m_head.data() + at;
  std::memcpy(out, nameText.data(), nameText.size());
  out += nameText.size();
  std::memcpy(out, ": ", 2);
  std::memcpy(out + 2, value.data(), value.size());
  std::memcpy(out + 2 + value.size(), "\r\n", 2);
}

std::size_t CAnswerParser::put(boost::asio::const_buffer buffer, boost::beast::error_code& ec) {
  const std::size_t n = basic_parser::put(buffer, ec);
  if (is_header_done()) BoundWhatWaitsAfterHeader(buffer.size() - n, kMaxAnswerHeaderBytes, ec);
  return n;
}

std::chrono::seconds CAnswerParser::KeepTime(std::chrono::seconds otherwise) const {
  if (m_nKeepSeconds < 0) return otherwise;
  // A timeout of 5 gives 4, while 1 and 0 both give 0, a keep time with which
  // CBackendPool::Release closes the connection.
  return std::chrono::seconds(m_nKeepSeconds > 1 ? m_nKeepSeconds - 1 : 0);
}

std::size_t CAnswerParser::on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) {
  const size_t n = std::min(body.size(), m_nRoom - m_nTaken);
  if (n > 0) std::memcpy(m_pData + m_nTaken, body.data(), n);
  m_nTaken += n;
  // With room for 10 and 8 taken, a piece of 5 copies 2 and returns 2, so the parser offers the
  // other 3 again after Into.
  if (n < body.size()) ec = http::error::need_buffer;
  return n;
}

void CAnswerParser::on_header_impl(boost::beast::error_code&) {
  if (m_connectionNames.empty()) return;
  // The named fields may have come before Connection: taken out of the text now that all are in.
  const boost::beast::string_view names = m_connectionNames;
  size_t line = m_head.find("\r\n") + 2;  // after the status line
  while (line < m_head.size()) {
    const size_t end = m_head.find("\r\n", line) + 2;
    const boost::beast::string_view field(m_head.data() + line, m_head.find(':', line) - line);
    bool named = false;
    for (size_t at = 0; at < names.size() && !named;) {
      const size_t comma = names.find(',', at);
      named = boost::beast::iequals(names.substr(at, comma - at), field);
      at = comma + 1;
    }
    if (named) {
      if (boost::beast::iequals(field, "date")) m_bDate = false;  // the client gets the host's own
      m_head.erase(line, end - line);
    } else {
      line = end;
    }
  }
}
