// The two response helpers used before a handler is ready: the fixed error page and the headers that
// keep an answer out of every cache.
#pragma once

#include <string_view>

#include "platform/framework/http_response.h"
#include "platform/framework/status.h"

// Replaces whatever the response holds by the fixed error page with that status and message; returns
// the status with sub-code 27 (the answer is complete). Callers pass fixed texts only: the message is
// written unescaped.
HTTP_CODE SendError(CHttpResponse& response, std::string_view message, int status);

// Last-Modified now, Pragma no-cache and the five Cache-control values.
void AddNoCacheHeaders(CHttpResponse& response);
