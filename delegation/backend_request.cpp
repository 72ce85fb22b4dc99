#include "delegation/backend_request.h"

#include <strings.h>

#include <cstdlib>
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

uint32_t RunDavRequest(const DavOperation& operation, const CECBInfo& info, const ci_string& url,
                       const std::string* body, const std::function<void(CHttpSession&)>& addHeaders,
                       const std::function<uint32_t(const char* buffer, uint32_t length)>& onSuccess) {
  uint32_t result = 0;
  char* buffer = nullptr;
  try {
    InstallEngineLog();
    CHttpSession session;
    PrepareDelegateSession(session, info);
    addHeaders(session);
    uint32_t length = 0;
    const std::string target = ToStd(url);
    if (!session.GetHttpFile(operation.pszVerb, target.c_str(), body ? body->data() : nullptr,
                             body ? static_cast<int32_t>(body->size()) : 0, nullptr, nullptr, &buffer, &length)) {
      Log("%s HTTP engine failed to retrieve the file error %d", operation.pszName,
          static_cast<int>(session.GetErrorCode()));
      result = 550;
    } else if (buffer == nullptr) {
      Log("%s HTTP Engine buffer is Empty", operation.pszName);
      result = 500;
    } else {
      if (operation.pszAnswerFormat) Log(operation.pszAnswerFormat, ResponseForLog(buffer).c_str());
      const uint32_t status = session.GetStatus();
      const bool bSuccess = operation.bOnly200Or302 ? (status == 200 || status == 302) : status < 300;
      result = bSuccess ? 0 : status;
      if (bSuccess && onSuccess) result = onSuccess(buffer, length);
    }
  } catch (...) {
    Log("%s Unexpected Exception", operation.pszName);
    result = 500;
  }
  std::free(buffer);
  Log(operation.pszExitFormat, static_cast<unsigned long>(result));
  return result;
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
