/*
 * Writes a complete HTML error answer with headers that forbid caching it; AddNoCacheHeaders gives
 * the same headers to other answers without touching their body or status.
 */
#include "foundation/send_error.h"

#include <string>

#include "foundation/log.h"

namespace {

void SetNoCacheHeaders(CHttpResponse& response) {
  response.AppendHeader("Last-Modified", HttpDateNow());
  response.AppendHeader("Pragma", "no-cache");
  for (const char* value : {"no-cache", "must-revalidate", "max-age=0", "no-store", "private"})
    response.AppendHeader("Cache-control", value);
}

}  // namespace

HTTP_CODE SendError(CHttpResponse& response, std::string_view message, int status) {
  // A copy, because a string_view need not end in a zero byte and the %s below needs one.
  const std::string text(message);
  Log("[SendError] Message <%s> Status <%d>", text.c_str(), status);
  response.ClearBody();
  // Has to come before the cache headers are appended, or it would drop them.
  response.ClearHeaders();
  response.SetContentType("text/html");
  SetNoCacheHeaders(response);
  response.SetStatusCode(static_cast<uint16_t>(status));
  response << "<html><head><title>Pellamund</title></head><body><P align=\"center\">Pellamund<br>for Microsoft "
              "Outlook Web Access</P><P align=\"center\"><FONT FACE='\"Verdana\"' SIZE='\"2\"'><b>"
           << message << "</b></P></FONT></body></html>";
  return HTTP_ERROR(static_cast<uint16_t>(status), SUBERR_NO_PROCESS);
}

void AddNoCacheHeaders(CHttpResponse& response) {
  Log("[AddNoCacheHeaders] start");
  SetNoCacheHeaders(response);
}
