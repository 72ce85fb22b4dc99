#include "delegation/backend_request.h"

#include <strings.h>

#include <cstring>

#include "foundation/ecb_info.h"
#include "foundation/http_session.h"
#include "foundation/log.h"

namespace {

void AddIfPresent(CHttpSession& session, const char* name, const ci_string& value) {
  if (!value.empty()) session.AddHeader(name, ToStd(value).c_str());
}

}  // namespace

void InstallEngineLog() { SetHttpEngineLogHook(HttpEngineLog); }

void PrepareDelegateSession(CHttpSession& session, const CECBInfo& info) {
  AddIfPresent(session, "Cookie", info.m_szCookies);
  AddIfPresent(session, "Host", info.m_szInternalHost);
  AddIfPresent(session, "Authorization", info.m_szAuthorization);
  session.m_dwTimeOut = static_cast<uint32_t>(info.m_nTimeout > 0 ? info.m_nTimeout : 60) * 1000u;
}

std::string ResponseForLog(const char* buffer) {
  std::string out;
  if (buffer == nullptr) return out;
  const char* line = buffer;
  // Header lines run up to the first empty line; the body is logged as it came.
  while (*line) {
    const char* end = std::strchr(line, '\n');
    const size_t length = end ? static_cast<size_t>(end - line) : std::strlen(line);
    if (length == 0 || (length == 1 && line[0] == '\r')) break;
    if (length >= 11 && strncasecmp(line, "Set-Cookie:", 11) == 0) {
      out.append(line, 11);
      if (line[length - 1] == '\r') out += '\r';
    } else {
      out.append(line, length);
    }
    if (!end) return out;
    out += '\n';
    line = end + 1;
  }
  out += line;
  return out;
}
