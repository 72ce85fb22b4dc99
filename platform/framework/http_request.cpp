/*
 * Takes a request apart into query parameters, cookies and form fields, copying what it keeps out
 * of the server context. Initialize drives the work and has to run before the getters have
 * anything to return; it reads headers through ReadServerVariable and picks the body parser by
 * content type. Query strings and urlencoded bodies share ParseUrlEncoded, while multipart bodies
 * go through ParseMultipart and HeaderParam.
 */
#include "platform/framework/http_request.h"

#include <strings.h>

#include "platform/framework/server_context.h"
#include "platform/os/hex.h"

namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// The value of a parameter such as boundary="x" or name=x in a header value.
std::string HeaderParam(std::string_view header, std::string_view param) {
  size_t pos = 0;
  // The text before the first ";" is the header's main value and is not searched. In "form-data;
  // name=x" the search for "name" starts at the semicolon and gives "x".
  while ((pos = header.find(';', pos)) != std::string_view::npos) {
    std::string_view rest = TrimBlanks(header.substr(pos + 1));
    // The "=" must follow directly, so a search for "name" does not stop at a longer parameter
    // such as "names=x".
    if (StartsWithNoCase(rest, param) && rest.size() > param.size() && rest[param.size()] == '=') {
      std::string_view v = rest.substr(param.size() + 1);
      if (!v.empty() && v.front() == '"') {
        v.remove_prefix(1);
        return std::string(v.substr(0, v.find('"')));
      }
      return std::string(TrimBlanks(v.substr(0, v.find(';'))));
    }
    ++pos;
  }
  return {};
}

}  // namespace

// Names compare by exact case and the first of several equal ones wins. The pointer leads into the
// stored item, so use it before the parameters are changed.
const std::string* CHttpRequestParams::Lookup(std::string_view name) const {
  for (const auto& item : m_items)
    if (item.first == name) return &item.second;
  return nullptr;
}

// A missing parameter and an empty one both give an empty string; Lookup tells them apart.
std::string CHttpRequestParams::Get(std::string_view name) const {
  const std::string* v = Lookup(name);
  return v ? *v : std::string();
}

// Decodes once, so "a%2Bb+c" gives "a+b c" and "%2541" gives "%41". A "%" without two hex digits
// after it stays as it is.
std::string CHttpRequest::DecodeComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Splits before decoding, so that an encoded "&" or "=" inside a value does not divide it.
// "a=1&&b" gives a with "1" and b with an empty value; the empty pair is skipped.
void CHttpRequest::ParseUrlEncoded(std::string_view text, CHttpRequestParams& out) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('&', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view pair = text.substr(pos, end - pos);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      if (eq == std::string_view::npos)
        out.Add(DecodeComponent(pair), std::string());
      else
        out.Add(DecodeComponent(pair.substr(0, eq)), DecodeComponent(pair.substr(eq + 1)));
    }
    pos = end + 1;
  }
}

// Unlike parameters, cookie values are not percent-decoded. The split is at the first "=", so
// "t=ab==" keeps the value "ab==".
void CHttpRequest::ParseCookieHeader(std::string_view header, std::vector<std::pair<std::string, std::string>>& out) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string_view::npos) end = header.size();
    std::string_view item = TrimBlanks(header.substr(pos, end - pos));
    if (!item.empty()) {
      size_t eq = item.find('=');
      if (eq == std::string_view::npos)
        out.emplace_back(std::string(item), std::string());
      else
        out.emplace_back(std::string(TrimBlanks(item.substr(0, eq))), std::string(TrimBlanks(item.substr(eq + 1))));
    }
    pos = end + 1;
  }
}

std::optional<std::string> CHttpRequest::GetCookie(std::string_view name) const {
  for (const auto& c : m_cookies)
    if (c.first == name) return c.second;
  return std::nullopt;
}

// Walks from delimiter to delimiter, with pos just behind the current one. A false return can
// leave earlier fields in m_form, which is why Initialize clears it afterwards.
bool CHttpRequest::ParseMultipart(std::string_view contentType, std::string_view body) {
  std::string boundary = HeaderParam(contentType, "boundary");
  if (boundary.empty()) return false;
  const std::string delimiter = "--" + boundary;
  size_t pos = body.find(delimiter);
  if (pos == std::string_view::npos) return false;
  pos += delimiter.size();
  while (true) {
    if (body.substr(pos, 2) == "--") return true;  // closing delimiter
    if (body.substr(pos, 2) != "\r\n") return false;
    pos += 2;
    size_t headersEnd = body.find("\r\n\r\n", pos);
    if (headersEnd == std::string_view::npos) return false;
    std::string_view headers = body.substr(pos, headersEnd - pos);
    size_t dataStart = headersEnd + 4;
    // The line break before a delimiter belongs to the delimiter, so it is part of the search text
    // and stays out of the data.
    size_t next = body.find("\r\n" + delimiter, dataStart);
    if (next == std::string_view::npos) return false;
    std::string_view data = body.substr(dataStart, next - dataStart);

    std::string name;
    bool isFile = false;
    size_t lineStart = 0;
    while (lineStart <= headers.size()) {
      size_t lineEnd = headers.find("\r\n", lineStart);
      if (lineEnd == std::string_view::npos) lineEnd = headers.size();
      std::string_view line = headers.substr(lineStart, lineEnd - lineStart);
      if (StartsWithNoCase(line, "Content-Disposition:")) {
        name = HeaderParam(line, "name");
        isFile = line.find("filename=") != std::string_view::npos;
      }
      lineStart = lineEnd + 2;
    }
    // File parts and parts without a name are left out of the form; their bytes remain in m_body.
    if (!name.empty() && !isFile) m_form.Add(name, std::string(data));
    pos = next + 2 + delimiter.size();
  }
}

// Clears the earlier parameters and cookies first, so the object can be reused. False means no
// context or a malformed multipart body.
bool CHttpRequest::Initialize(IHttpServerContext* context, size_t maxFormSize) {
  m_query.Clear();
  m_form.Clear();
  m_cookies.clear();
  if (!context) return false;
  m_method = std::string(context->GetRequestMethod());
  m_queryString = std::string(context->GetQueryString());
  ParseUrlEncoded(m_queryString, m_query);
  ParseCookieHeader(ReadServerVariable(context, "HTTP_COOKIE"), m_cookies);
  m_body = std::string(context->GetRequestBody());
  // A body over the limit is not an error: the call succeeds with an empty form, and m_body still
  // holds the whole body.
  if (m_body.empty() || m_body.size() > maxFormSize) return true;
  std::string contentType = ReadServerVariable(context, "CONTENT_TYPE");
  // A prefix match, so a trailing "; charset=..." does no harm. Other content types leave the body
  // unparsed.
  if (StartsWithNoCase(contentType, "application/x-www-form-urlencoded")) {
    ParseUrlEncoded(m_body, m_form);
  } else if (StartsWithNoCase(contentType, "multipart/form-data")) {
    if (!ParseMultipart(contentType, m_body)) {
      m_form.Clear();
      return false;
    }
  }
  return true;
}

std::string ReadServerVariable(IHttpServerContext* context, const char* name) {
  if (!context) return {};
  char small[256];
  uint32_t size = sizeof small;
  // The size goes in as the buffer's capacity and comes back counting the terminating NUL, hence
  // the minus one.
  if (context->GetServerVariable(name, small, &size)) return std::string(small, size ? size - 1 : 0);
  // A reported size within the buffer means the failure was not for lack of room, so a retry would
  // not help. For 300 bytes the second call gets a buffer of that size and the result has 299
  // characters.
  if (size <= sizeof small) return {};
  std::string big(size, '\0');
  uint32_t bigSize = size;
  if (!context->GetServerVariable(name, big.data(), &bigSize)) return {};
  big.resize(bigSize ? bigSize - 1 : 0);
  return big;
}
