#include "platform/directory/directory_identity.h"

#include <cctype>
#include <cstdint>
#include <vector>

#include "platform/framework/server_context.h"

namespace {

thread_local const CDirectoryIdentity* t_pCurrentIdentity = nullptr;

// The volatile pointer keeps the compiler from dropping writes to memory that is not read again.
// They must come before clear, which sets the size to 0.
void WipeString(std::string& text) {
  volatile char* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

// Asks twice: the probe learns the size, the second call fetches the text. A probe that succeeds
// means an empty value; one that fails without setting a size means there is no value to fetch.
bool ReadVariable(IHttpServerContext* context, const char* name, std::string& value) {
  uint32_t size = 0;
  char probe[1];
  if (context->GetServerVariable(name, probe, &size)) {
    value.clear();
    return true;
  }
  if (size == 0) return false;
  std::vector<char> buffer(size);
  if (!context->GetServerVariable(name, buffer.data(), &size) || size == 0) return false;
  // The size includes the terminating zero, so a value of abc reported as 4 yields three
  // characters.
  value.assign(buffer.data(), size - 1);
  return true;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Each group of four characters gives 24 bits: "YTpi" has the values 24, 19, 41 and 34, together
// 0x613A62, which is "a:b".
bool DecodeBase64(std::string_view in, std::string& out) {
  out.clear();
  if (in.empty() || in.size() % 4 != 0) return false;
  for (size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = in[i + k];
      // Padding is accepted only in the last two places of the last group. "YTo=" has one pad and
      // yields two bytes.
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else {
        if (pad) return false;
        v[k] = Base64Value(c);
        if (v[k] < 0) return false;
      }
    }
    const uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return true;
}

// Whole seconds from 1 to 600 as the host writes them; anything else leaves the default.
unsigned TimeoutSeconds(const std::string& text) {
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || value > 600) return CDirectoryIdentity::kDefaultTimeoutSeconds;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 600 ? value : CDirectoryIdentity::kDefaultTimeoutSeconds;
}

}  // namespace

CDirectoryIdentity::~CDirectoryIdentity() { Wipe(); }

void CDirectoryIdentity::Wipe() {
  WipeString(password);
  url.clear();
  gcUrl.clear();
  bindDn.clear();
  timeoutSeconds = kDefaultTimeoutSeconds;
}

bool DecodeBasicAuthorization(std::string_view header, std::string& account, std::string& password) {
  while (!header.empty() && (header.front() == ' ' || header.front() == '\t')) header.remove_prefix(1);
  const size_t blank = header.find_first_of(" \t");
  // The scheme must be exactly five characters long, so the first blank has to stand at index 5.
  if (blank == std::string_view::npos || blank != 5) return false;
  for (size_t i = 0; i < 5; ++i)
    if (std::tolower(static_cast<unsigned char>(header[i])) != "basic"[i]) return false;
  std::string_view encoded = header.substr(blank);
  while (!encoded.empty() && (encoded.front() == ' ' || encoded.front() == '\t')) encoded.remove_prefix(1);
  while (!encoded.empty() && (encoded.back() == ' ' || encoded.back() == '\t')) encoded.remove_suffix(1);
  std::string decoded;
  const bool ok = DecodeBase64(encoded, decoded);
  // The first colon separates the two, so a password may contain colons itself: "a:b:c" gives
  // account a and password b:c.
  const size_t colon = decoded.find(':');
  if (ok && colon != std::string::npos) {
    account = decoded.substr(0, colon);
    password = decoded.substr(colon + 1);
  }
  WipeString(decoded);
  return ok && colon != std::string::npos;
}

bool DirectoryIdentityFromRequest(IHttpServerContext* context, CDirectoryIdentity& identity) {
  identity.Wipe();
  if (!context) return false;
  std::string authorization, account;
  bool ok = ReadVariable(context, kDirectoryUrlVariable, identity.url) && !identity.url.empty() &&
            ReadVariable(context, kDirectoryUserDnVariable, identity.bindDn) && !identity.bindDn.empty() &&
            ReadVariable(context, "HTTP_AUTHORIZATION", authorization) &&
            DecodeBasicAuthorization(authorization, account, identity.password) && !identity.password.empty();
  WipeString(authorization);
  if (ok && !ReadVariable(context, kDirectoryGcUrlVariable, identity.gcUrl)) identity.gcUrl.clear();
  std::string timeout;
  if (ok && ReadVariable(context, kDirectoryTimeoutVariable, timeout)) identity.timeoutSeconds = TimeoutSeconds(timeout);
  if (!ok) identity.Wipe();
  return ok;
}

CDirectoryIdentityScope::CDirectoryIdentityScope(const CDirectoryIdentity& identity)
    : m_identity(identity), m_pPrevious(t_pCurrentIdentity) {
  t_pCurrentIdentity = &m_identity;
}

CDirectoryIdentityScope::CDirectoryIdentityScope(IHttpServerContext* context) : m_pPrevious(t_pCurrentIdentity) {
  // The result is not tested: after a failure the current identity is an empty one, not null.
  // Callers must therefore check its fields, as IsOwnMailbox does with bindDn.
  DirectoryIdentityFromRequest(context, m_identity);
  t_pCurrentIdentity = &m_identity;
}

CDirectoryIdentityScope::~CDirectoryIdentityScope() { t_pCurrentIdentity = m_pPrevious; }

const CDirectoryIdentity* CDirectoryIdentityScope::Current() { return t_pCurrentIdentity; }
