/*
 * Collects request headers in one growing text block, then passes it with the body to the bridge
 * and returns what the bridge read. AddHeader and AddRawHeader both write through Append, the one
 * place where the block grows, so its length, capacity and closing NUL stay in step there.
 * GetHttpFile adds its default headers after the caller's own, so a header meant to replace a
 * default must be added before that call. The response lookup at the end is a separate function
 * over the header text and uses no session state.
 */
#include "foundation/http_session.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/log.h"
#include "foundation/winhttp_req_rsp.h"

namespace {

const char kContentLength[] = "Content-Length:";

struct DefaultHeader {
  const char* name;
  const char* value;
};
const DefaultHeader kDefaultHeaders[] = {
    {"Accept", "*/*"},
    {"User-Agent", "Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)"},
    {"Accept-Language", "en"},
};

// Removes every "Content-Length:" line: one that starts the text or follows CR LF goes with the CR LF
// in front of it up to the CR LF that ends it; one elsewhere in a line is kept.
void RemoveContentLengthLines(std::string& text) {
  size_t from = 0;
  for (;;) {
    const char* hit = from < text.size() ? StrIStr(text.c_str() + from, kContentLength) : nullptr;
    if (!hit) return;
    size_t pos = static_cast<size_t>(hit - text.c_str());
    // Positions 0 and 1 leave no room for a CR LF in front and count as a line start; testing them
    // first also keeps pos - 2 from going below zero.
    bool startsLine = pos <= 1 || (text[pos - 2] == '\r' && text[pos - 1] == '\n');
    if (!startsLine) {
      from = pos + 1;
      continue;
    }
    // In "A: 1", CR LF, "Content-Length: 5", CR LF, "B: 2" the hit is at 6, start is 4 and end is
    // 23: those 19 characters go, and the second CR LF now separates the neighbours. When the
    // first line goes, the text is left beginning with CR LF, which Append accepts as the
    // separator.
    size_t start = pos >= 2 ? pos - 2 : 0;
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos)
      text.resize(start);
    else
      text.erase(start, end - start);
    // The scan resumes at the CR LF that closed the removed line, so a second such line directly
    // behind it is still seen with its CR LF in front.
    from = start;
  }
}

// Whether a line of the block (its length given) begins with the name and a colon.
bool HasHeaderNamed(const char* block, size_t blockLength, const char* name, size_t nameLength) {
  const unsigned char first = static_cast<unsigned char>(name[0]);
  const char* const end = block + blockLength;
  for (const char* line = block; line < end;) {
    // The strict comparison with the name's length below keeps line[nameLength], where the colon
    // must stand, inside the block.
    const size_t rest = static_cast<size_t>(end - line);
    // A first character that differs even ignoring case rules the line out before the full compare.
    if (rest > nameLength && line[nameLength] == ':' &&
        (!nameLength || (static_cast<unsigned char>(line[0]) | 0x20) == (first | 0x20)) &&
        strncasecmp(line, name, nameLength) == 0)
      return true;
    // The next line begins behind the next CR LF.
    const char* next = line;
    for (;;) {
      // A CR alone does not end a line, so the scan steps past it. A CR that is the block's last
      // character ends the search before next[1] is read.
      next = static_cast<const char*>(std::memchr(next, '\r', static_cast<size_t>(end - next)));
      if (!next || next + 1 >= end) return false;
      if (next[1] == '\n') break;
      ++next;
    }
    line = next + 2;
  }
  return false;
}

// A null text counts as having no line break, which lets AddHeader take a null value as an empty
// one.
bool HasLineBreak(const char* text) { return text && std::strpbrk(text, "\r\n") != nullptr; }

}  // namespace

CHttpSession::CHttpSession() { EngineLog("/***** HttpSession (Start) ****/"); }

CHttpSession::~CHttpSession() {
  ClearHeaders();
  EngineLog("/***** HttpSession (END) ****/");
}

bool CHttpSession::AddRawHeader(const char* text) {
  if (!text || !*text) return false;
  try {
    // The text is copied only when it holds a line to remove.
    if (!StrIStr(text, kContentLength)) return Append({text});
    std::string remainder(text);
    RemoveContentLengthLines(remainder);
    return !remainder.empty() && Append({remainder});
  } catch (...) {
    return false;
  }
}

// Needs at least one piece, since the first is read unchecked; it alone decides whether a
// separator is written.
bool CHttpSession::Append(std::initializer_list<std::string_view> pieces) {
  size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  const std::string_view first = *pieces.begin();
  const bool separate = m_nHeadersLength && first.substr(0, 2) != "\r\n";
  const size_t newLength = m_nHeadersLength + (separate ? 2 : 0) + size;
  // The block grows by doubling, since a caller adds its headers one by one.
  if (newLength + 1 > m_nHeadersCapacity) {
    // The first header gets 256 bytes, a full block of 256 that needs 300 goes to 512, and a text
    // that needs 2000 at once gets exactly 2000.
    const size_t capacity = std::max({newLength + 1, 2 * m_nHeadersCapacity, size_t{256}});
    char* block = static_cast<char*>(std::realloc(m_pszHeaders, capacity));
    // A failed realloc leaves the old block valid, so the headers added so far stay as they were.
    if (!block) return false;
    m_pszHeaders = block;
    m_nHeadersCapacity = capacity;
  }
  char* p = m_pszHeaders + m_nHeadersLength;
  if (separate) {
    std::memcpy(p, "\r\n", 2);
    p += 2;
  }
  for (std::string_view piece : pieces) {
    // A null value arrives as a view with a null data pointer, which memcpy must not be given even
    // for zero bytes.
    if (piece.empty()) continue;
    std::memcpy(p, piece.data(), piece.size());
    p += piece.size();
  }
  m_pszHeaders[newLength] = 0;
  m_nHeadersLength = newLength;
  return true;
}

void CHttpSession::AddHeader(const char* name, const char* value) {
  if (!name || HasLineBreak(name) || HasLineBreak(value)) return;
  const size_t nameLength = std::strlen(name);
  // The whole block is searched, so a line added through AddRawHeader also keeps out a later one
  // of the same name.
  if (m_pszHeaders && HasHeaderNamed(m_pszHeaders, m_nHeadersLength, name, nameLength)) return;
  const std::string_view pieces[] = {std::string_view(name, nameLength), ": ", value ? std::string_view(value) : std::string_view()};
  // "name: value" is one line, which the removal of Content-Length lines drops whole when the
  // name starts it at position 0 or 1 and keeps as it is otherwise.
  constexpr size_t kNameLength = sizeof kContentLength - 1;
  // Holds the first 16 characters of the joined line, enough to compare the 15 of
  // "Content-Length:" at position 0 and at 1. The colon may come from the separator piece, so the
  // names "Content-Length" and " Content-Length" are both dropped.
  char head[kNameLength + 2];
  size_t n = 0;
  for (std::string_view piece : pieces)
    for (size_t i = 0; i < piece.size() && n < sizeof head - 1; ++i) head[n++] = piece[i];
  for (size_t at : {0, 1})
    if (n >= at + kNameLength && strncasecmp(head + at, kContentLength, kNameLength) == 0) return;
  Append({pieces[0], pieces[1], pieces[2]});
}

bool CHttpSession::ClearHeaders() {
  std::free(m_pszHeaders);
  m_pszHeaders = nullptr;
  // With pointer and capacity both reset, the next Append allocates a new block.
  m_nHeadersLength = m_nHeadersCapacity = 0;
  return true;
}

BOOL CHttpSession::GetHttpFile(const char* verb, const char* url, const char* body, int32_t bodyLength, const char* user,
                               const char* password, char** buffer, uint32_t* length) {
  // An output that was given is cleared even when the other one is null and the call is refused.
  if (buffer) *buffer = nullptr;
  if (length) *length = 0;
  EngineLog("[HttpEngine] /***** GetHttpFile (Start) ****/");
  EngineLog("[HttpEngine] Verb='%s' Url='%s' PostDataSize='%d'", verb ? verb : "", url ? url : "", bodyLength);
  if (!buffer || !length) {
    EngineLog("[HttpEngine] /***** GetHttpFile (End) ****/");
    return 0;
  }
  for (const DefaultHeader& header : kDefaultHeaders) AddHeader(header.name, header.value);
  if (!m_bNoMarker) AddHeader("QVHTTP", "1.0");
  if (user && *user) {
    std::string pair = std::string(user) + ":" + (password ? password : "");
    if (char* encoded = Base64Encode(reinterpret_cast<const unsigned char*>(pair.c_str()), pair.size())) {
      AddRawHeader((std::string("Authorization: Basic ") + encoded).c_str());
      std::free(encoded);
    }
    std::fill(pair.begin(), pair.end(), '\0');
  }
  // Once the bridge's flag is set, a further call skips the connection step, and its url, user and
  // password do not reach the bridge.
  BOOL result = 0;
  if (m_HttpBridge.m_bHttpInitialed || m_HttpBridge.CreateHttpSession(url, user, password, m_dwTimeOut))
    result = m_HttpBridge.GetHttpFile(verb, m_pszHeaders, body, bodyLength, buffer, length) ? 1 : 0;
  // A buffer left by a failed exchange is freed here, since a caller who gets 0 has nothing to
  // free.
  if (!result && *buffer) {
    std::free(*buffer);
    *buffer = nullptr;
    *length = 0;
  }
  EngineLog("[HttpEngine] /***** GetHttpFile (End) ****/");
  return result;
}

BOOL GetHttpFileResponseHeader(const ci_string& response, const std::string& name, std::string& value) {
  Log("[GetHttpFileResponseHeader] method start, get header-name: %s  ", name.c_str());
  value.clear();
  BOOL found = 0;
  if (!response.empty() && name.size() >= 2 && name.back() == ':') {
    const ci_string ciName = ToCi(name);
    for (size_t pos = response.find(ciName); pos != ci_string::npos; pos = response.find(ciName, pos + 1)) {
      // Looking for "Location:" also hits inside "X-Location:", where the character in front is
      // "-"; the search then goes on one character further. The first hit at a line start wins.
      if (pos == 0 || response[pos - 1] == '\r' || response[pos - 1] == '\n') {
        // With "Content-Type:" at 0 in "Content-Type: text/html", start is 13 and the value is "
        // text/html". A last line without CR LF runs to the end of the text.
        size_t start = pos + ciName.size();
        size_t end = response.find("\r\n", start);
        value = ToStd(response.substr(start, end == ci_string::npos ? ci_string::npos : end - start));
        found = 1;
        break;
      }
    }
  }
  Log("[GetHttpFileResponseHeader] method returned: %s, header-value: %s  ", found ? "TRUE" : "FALSE", value.c_str());
  return found;
}
