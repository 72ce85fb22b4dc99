// Pieces every back-end request of the calendar-sharing handlers shares: the user's own credentials
// and the Host header, each sent only when the request carries a value, and the engine-error text of
// the extended event entry.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ci_string.h"
#include "foundation/ecb_info.h"
#include "foundation/http_session.h"

// Adds "name: value" when the value is not empty.
void AddHeaderIfPresent(CHttpSession& session, const char* name, const ci_string& value);

// "Cookie", "Host" (the host given) and "Authorization", in this order, each when not empty.
void AddCredentialHeaders(CHttpSession& session, const CECBInfo& info, const ci_string& host);

// The request context's back-end time-out in milliseconds; 60 seconds when it is not positive.
uint32_t BackendTimeoutMs(const CECBInfo& info);

// "HTTP engine error: 0x%08X, retrieving the file %s.", cut to at most 199 characters.
std::string EngineErrorText(uint32_t errorCode, const std::string& url);

// Sends the request and hands back the answer as text (buffer freed here). False when the engine
// failed; the buffer flag tells whether the engine gave one.
struct CBackendAnswer {
  bool bEngineOk = false;
  bool bHasBuffer = false;
  uint32_t dwStatus = 0;
  uint32_t dwError = 0;
  std::string text;
};
CBackendAnswer SendBackendRequest(CHttpSession& session, const char* verb, const std::string& url,
                                  const std::string& body);
