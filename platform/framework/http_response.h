// The response of one request as the handlers build it; the host writes it to the wire.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct CResponseCookie {
  std::string name;
  std::string value;
  std::string path;
  std::string domain;
  std::string expires;  // an HTTP date, or empty for a session cookie
  bool secure = false;
  bool httpOnly = false;
};

class CHttpResponse {
 public:
  void SetStatusCode(uint16_t status) { m_status = status; }
  uint16_t GetStatusCode() const { return m_status; }

  // Adds a header line; a name may occur more than once. A name or value holding CR or LF, or an
  // empty name, is refused (false) and nothing is added.
  bool AppendHeader(std::string_view name, std::string_view value);
  // Replaces every header of that name (ignoring case) by one line.
  bool SetHeader(std::string_view name, std::string_view value);
  void RemoveHeader(std::string_view name);
  // The first value of the header, or empty.
  std::string GetHeader(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& Headers() const { return m_headers; }

  bool SetContentType(std::string_view type);
  const std::string& GetContentType() const { return m_contentType; }

  // Adds a Set-Cookie; refused like a header when a part holds CR, LF or ';' where it must not.
  bool AppendCookie(const CResponseCookie& cookie);
  const std::vector<CResponseCookie>& Cookies() const { return m_cookies; }
  static std::string FormatCookie(const CResponseCookie& cookie);

  // Answers 303 with a Location to a relative or absolute URL and a short standard body.
  bool Redirect(std::string_view url);

  // The body stream.
  CHttpResponse& operator<<(std::string_view text) {
    m_body.append(text);
    return *this;
  }
  bool Write(std::string_view text) {
    m_body.append(text);
    return true;
  }
  std::string& Body() { return m_body; }
  const std::string& Body() const { return m_body; }
  void ClearBody() { m_body.clear(); }
  // Drops every header and cookie set so far (the content type included).
  void ClearHeaders();

 private:
  uint16_t m_status = 200;
  std::vector<std::pair<std::string, std::string>> m_headers;
  std::vector<CResponseCookie> m_cookies;
  std::string m_contentType = "text/html";
  std::string m_body;
};

// Current time, or a time offset from it, as an RFC 1123 date in GMT.
std::string HttpDateNow(long offsetSeconds = 0);
