/*
 * Collects headers, cookies, content type and body in the object's own members. The calls that
 * take header, cookie, type or redirect text check it before they change anything, so a refused
 * call returns false and leaves the response as it was. Cookies stay structured in their own list;
 * FormatCookie turns one into header text and checks nothing itself, so it relies on AppendCookie
 * having done so.
 */
#include "platform/framework/http_response.h"

#include <strings.h>

#include <cstdio>
#include <ctime>

namespace {

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Views need not end in NUL, so the lengths are compared first and then bound the comparison.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A ';' would end the part early and start a new cookie attribute.
bool ValidCookiePart(std::string_view s) { return s.find_first_of("\r\n;") == std::string_view::npos; }

}  // namespace

bool CHttpResponse::AppendHeader(std::string_view name, std::string_view value) {
  if (name.empty() || HasLineBreak(name) || HasLineBreak(value) || name.find(':') != std::string_view::npos)
    return false;
  m_headers.emplace_back(name, value);
  return true;
}

bool CHttpResponse::SetHeader(std::string_view name, std::string_view value) {
  if (name.empty() || HasLineBreak(name) || HasLineBreak(value) || name.find(':') != std::string_view::npos)
    return false;
  // Removal comes after the checks, so a refused value keeps the old header.
  RemoveHeader(name);
  m_headers.emplace_back(name, value);
  return true;
}

void CHttpResponse::RemoveHeader(std::string_view name) {
  std::erase_if(m_headers, [&](const auto& h) { return SameName(h.first, name); });
}

std::string CHttpResponse::GetHeader(std::string_view name) const {
  for (const auto& h : m_headers)
    if (SameName(h.first, name)) return h.second;
  return {};
}

bool CHttpResponse::SetContentType(std::string_view type) {
  if (HasLineBreak(type)) return false;
  m_contentType = type;
  return true;
}

bool CHttpResponse::AppendCookie(const CResponseCookie& cookie) {
  if (cookie.name.empty() || cookie.name.find_first_of("=; \t\r\n") != std::string::npos) return false;
  if (!ValidCookiePart(cookie.value) || !ValidCookiePart(cookie.path) || !ValidCookiePart(cookie.domain) ||
      !ValidCookiePart(cookie.expires))
    return false;
  m_cookies.push_back(cookie);
  return true;
}

std::string CHttpResponse::FormatCookie(const CResponseCookie& c) {
  std::string s = c.name + "=" + c.value;
  if (!c.path.empty()) s += "; path=" + c.path;
  if (!c.domain.empty()) s += "; domain=" + c.domain;
  if (!c.expires.empty()) s += "; expires=" + c.expires;
  if (c.secure) s += "; secure";
  if (c.httpOnly) s += "; HttpOnly";
  return s;
}

bool CHttpResponse::Redirect(std::string_view url) {
  if (HasLineBreak(url)) return false;
  m_status = 303;
  // Cannot be refused here: the name is fixed and the URL has passed the same line break test.
  SetHeader("Location", url);
  m_contentType = "text/html";
  m_body = "<html><head><title>Object moved</title></head><body><h1>Object moved</h1>This object may be found <a href=\"";
  // The header carries the URL as given, but inside the quoted href it must be escaped:
  // "a?x=1&y=2" becomes "a?x=1&amp;y=2".
  for (char c : url) {
    switch (c) {
      case '&': m_body += "&amp;"; break;
      case '<': m_body += "&lt;"; break;
      case '>': m_body += "&gt;"; break;
      case '"': m_body += "&quot;"; break;
      default: m_body += c;
    }
  }
  m_body += "\">here</a>.</body></html>";
  return true;
}

void CHttpResponse::ClearHeaders() {
  // Status and body stay as they are.
  m_headers.clear();
  m_cookies.clear();
  m_contentType = "text/html";
}

std::string HttpDateNow(long offsetSeconds) {
  std::time_t t = std::time(nullptr) + offsetSeconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  // Fixed English names, since the date format must not follow the process locale.
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[40];
  // tm_year counts from 1900 and tm_mon from 0: time 0 gives "Thu, 01 Jan 1970 00:00:00 GMT", 29
  // characters.
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}
