// The calling convention every back-end request follows: the engine log hook, the user's own
// Cookie / Host / Authorization and the context's time-out, optionally the browser's language,
// agent and charset, then one send whose buffer is copied and freed here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/answer_for_log.h"
#include "foundation/ci_string.h"
#include "foundation/ecb_info.h"
#include "foundation/http_session.h"

// Sets the engine log hook to HttpEngineLog; call before the session is built, or it logs nothing.
void InstallEngineLog();

// Adds "name: value" when the value is not empty.
void AddHeaderIfPresent(CHttpSession& session, const char* name, const ci_string& value);

// The request context's back-end time-out in milliseconds; 60 seconds when it is not positive.
uint32_t BackendTimeoutMs(const CECBInfo& info);

// "Cookie", "Host" (the host given) and "Authorization", in this order, each when not empty, and the
// context's time-out; with bBrowserHeaders then "Accept-Language", "User-Agent" and "Accept-Charset"
// from the browser's request, each when not empty.
void PrepareBackendSession(CHttpSession& session, const CECBInfo& info, const ci_string& host, bool bBrowserHeaders);

// "HTTP engine error: 0x%08X, retrieving the file %s.", cut to at most 199 characters.
std::string EngineErrorText(uint32_t errorCode, const std::string& url);

// The outcome of one send. bEngineOk is false when the engine got no complete response; bHasBuffer
// tells whether it gave a buffer, whose bytes (headers and body) are then in text.
struct CBackendAnswer {
  bool bEngineOk = false;
  bool bHasBuffer = false;
  uint32_t dwStatus = 0;
  uint32_t dwError = 0;
  std::string text;
};
// An empty body sends none.
CBackendAnswer SendBackendRequest(CHttpSession& session, const char* verb, const std::string& url,
                                  const std::string& body);

// The code of a WebDAV status line ("HTTP/1.1 404 Resource Not Found"): the three digits after the
// first blank; 0 when the line holds none.
unsigned DavStatusCode(std::string_view line);

// The first status of a WebDAV multi-status answer (raw headers, a blank line, the body) that is no
// success: a PROPPATCH answered 207 may still have written nothing, and says so in a propstat or
// response status. 0 when each such status is 2xx, and when the body holds no XML document (the
// answer's own status then stands alone); a status line without a code counts as 500.
unsigned FailedMultistatusCode(std::string_view answer);

