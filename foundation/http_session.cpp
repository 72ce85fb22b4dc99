#include "foundation/http_session.h"

#include <cstdlib>
#include <cstring>
#include <string>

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
    bool startsLine = pos <= 1 || (text[pos - 2] == '\r' && text[pos - 1] == '\n');
    if (!startsLine) {
      from = pos + 1;
      continue;
    }
    size_t start = pos >= 2 ? pos - 2 : 0;
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos)
      text.resize(start);
    else
      text.erase(start, end - start);
    from = start;
  }
}

bool HasHeaderNamed(const char* block, const std::string& name) {
  for (const char* line = block; line;) {
    if (strncasecmp(line, name.c_str(), name.size()) == 0 && line[name.size()] == ':') return true;
    const char* end = std::strstr(line, "\r\n");
    line = end ? end + 2 : nullptr;
  }
  return false;
}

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
    std::string remainder(text);
    RemoveContentLengthLines(remainder);
    if (remainder.empty()) return false;
    size_t oldLength = m_pszHeaders ? std::strlen(m_pszHeaders) : 0;
    bool separate = m_pszHeaders && oldLength && remainder.compare(0, 2, "\r\n") != 0;
    size_t newLength = oldLength + (separate ? 2 : 0) + remainder.size();
    char* block = static_cast<char*>(std::realloc(m_pszHeaders, newLength + 1));
    if (!block) return false;
    char* p = block + oldLength;
    if (separate) {
      std::memcpy(p, "\r\n", 2);
      p += 2;
    }
    std::memcpy(p, remainder.data(), remainder.size());
    block[newLength] = 0;
    m_pszHeaders = block;
    return true;
  } catch (...) {
    return false;
  }
}

void CHttpSession::AddHeader(const char* name, const char* value) {
  if (!name || HasLineBreak(name) || HasLineBreak(value)) return;
  try {
    std::string header(name);
    if (m_pszHeaders && HasHeaderNamed(m_pszHeaders, header)) return;
    header += ": ";
    if (value) header += value;
    AddRawHeader(header.c_str());
  } catch (...) {
    // out of memory: the header is not added
  }
}

bool CHttpSession::ClearHeaders() {
  std::free(m_pszHeaders);
  m_pszHeaders = nullptr;
  return true;
}

BOOL CHttpSession::GetHttpFile(const char* verb, const char* url, const char* body, int32_t bodyLength, const char* user,
                               const char* password, char** buffer, uint32_t* length) {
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
  BOOL result = 0;
  if (m_HttpBridge.m_bHttpInitialed || m_HttpBridge.CreateHttpSession(url, user, password, m_dwTimeOut))
    result = m_HttpBridge.GetHttpFile(verb, m_pszHeaders, body, bodyLength, buffer, length) ? 1 : 0;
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
      if (pos == 0 || response[pos - 1] == '\r' || response[pos - 1] == '\n') {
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
