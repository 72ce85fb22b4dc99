// What every back-end request of the delegation library shares: one request on the internal host
// with its log lines, and the answer text fit for the log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/backend_request.h"
#include "foundation/ci_string.h"

// How one request kind logs and judges its answer.
struct DavOperation {
  const char* pszName;          // the log prefix, "[Class::Method]"
  const char* pszExitFormat;    // takes the result
  const char* pszVerb;
  const char* pszAnswerFormat;  // null: the answer is not logged
  bool bOnly200Or302;           // success only for 200 and 302, not for any status below 300
};

// Cookie, Host (the internal host) and Authorization, each when present, and the context's time-out
// (60 seconds when not positive). No language, agent or charset values are forwarded.
void PrepareDelegateSession(CHttpSession& session, const CECBInfo& info);

// One request through the engine: 0 when the answer counts as success (then onSuccess, when given,
// reads the raw answer and its result is returned), the answer's status when it does not, 500 for
// an answer without buffer or an exception, 550 when the engine got no response.
uint32_t RunDavRequest(const DavOperation& operation, const CECBInfo& info, const ci_string& url,
                       const std::string* body, const std::function<void(CHttpSession&)>& addHeaders,
                       const std::function<uint32_t(const char* buffer, uint32_t length)>& onSuccess = nullptr);

