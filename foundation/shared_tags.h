// The replacement tags that several handlers share. Each writes to the response and returns 0.
#pragma once

#include "foundation/ci_string.h"
#include "foundation/request_user_data.h"
#include "foundation/resources.h"
#include "platform/framework/http_response.h"
#include "platform/framework/status.h"

// "<html", with dir="rtl" for Arabic and Hebrew, then ">".
HTTP_CODE WriteHtmlTag(CHttpResponse& response, LANGID langId);
// The script that takes the opener's background colour, for rich clients asking with qvtrexver=2.
HTTP_CODE WriteDisplayChangeBackground(CHttpResponse& response, const RequestUserData* userData, int browserKind);
// bgColor="silver" for qvtrexver=1, else bgColor="#C3DAF9".
HTTP_CODE WriteBgColorTag(CHttpResponse& response, const RequestUserData* userData);
// front-end root + "exchweb/" (+ "controls/" for CONTROL, "img/" for IMG).
HTTP_CODE WriteDisplayPath(CHttpResponse& response, const ci_string& frontEndRoot, const char* argument);
// "Hello World!" and the request's parameters, escaped.
HTTP_CODE WriteHello(CHttpResponse& response, const RequestUserData* userData);
