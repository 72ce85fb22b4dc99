/*
 * Runs one back-end request from session setup to exit log line and reduces its outcome to a
 * single number. Session, headers, sending and judging all happen inside one try block, so a
 * failure in any of them, including one thrown by a callback, ends as a result and not as an
 * exception.
 */
#include "delegation/backend_request.h"

#include "foundation/ecb_info.h"
#include "foundation/http_session.h"
#include "foundation/log.h"

void PrepareDelegateSession(CHttpSession& session, const CECBInfo& info) {
  PrepareBackendSession(session, info, info.m_szInternalHost, false);
}

uint32_t RunDavRequest(const DavOperation& operation, const CECBInfo& info, const ci_string& url,
                       const std::string* body, const std::function<void(CHttpSession&)>& addHeaders,
                       const std::function<uint32_t(const char* buffer, uint32_t length)>& onSuccess) {
  uint32_t result = 0;
  try {
    InstallEngineLog();
    CHttpSession session;
    PrepareDelegateSession(session, info);
    // Added after the common headers, before the request is sent.
    addHeaders(session);
    const CBackendAnswer answer = SendBackendRequest(session, operation.pszVerb, ToStd(url), body ? *body : std::string());
    if (!answer.bEngineOk) {
      Log("%s HTTP engine failed to retrieve the file error %d", operation.pszName, static_cast<int>(answer.dwError));
      result = 550;
    } else if (!answer.bHasBuffer) {
      Log("%s HTTP Engine buffer is Empty", operation.pszName);
      result = 500;
    } else {
      if (operation.pszAnswerFormat) Log(operation.pszAnswerFormat, AnswerForLog(answer.text).c_str());
      const uint32_t status = answer.dwStatus;
      // For example, 207 is success under the general rule but is returned as 207 when only 200
      // and 302 count.
      const bool bSuccess = operation.bOnly200Or302 ? (status == 200 || status == 302) : status < 300;
      result = bSuccess ? 0 : status;
      // The callback's result replaces the 0, so it can still fail an accepted answer.
      if (bSuccess && onSuccess) result = onSuccess(answer.text.data(), static_cast<uint32_t>(answer.text.size()));
    }
  } catch (...) {
    Log("%s Unexpected Exception", operation.pszName);
    result = 500;
  }
  Log(operation.pszExitFormat, static_cast<unsigned long>(result));
  return result;
}

