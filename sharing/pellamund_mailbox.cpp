// The two requests of the calendar list pages to the user's own mailbox: the search for the user's
// calendar folders and the time-zone option handed to the browser as the cookie "QVTRTZNM".
#include <vector>

#include "foundation/backend_request.h"
#include "foundation/html_escape.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"
#include "foundation/xml_utils.h"
#include "platform/os/debug_output.h"
#include "sharing/pellamund_handler.h"

namespace {

constexpr uint32_t kMailboxTimeoutMs = 60000;
// Both readers look for exactly this text, double quotes included, and treat an answer without it
// as holding no XML.
constexpr char kXmlDeclaration[] = "<?xml version=\"1.0\"?>";
// The prefix "a" in these paths is bound to "DAV:" by the namespace table in FormatCalendarRows;
// the two must change together.
constexpr char kResponsesPath[] = "a:multistatus/a:response";
// Points at the href property asked for in the search, not at the href element that stands
// directly under each response.
constexpr char kHrefPath[] = "a:propstat/a:prop/a:href";
constexpr char kDisplayNamePath[] = "a:propstat/a:prop/a:displayname";

// A quote in the URL would end the SQL text it is written into; as %27 and %22 it names the same path.
std::string QuoteFreeUrl(std::string url) {
  ReplaceAll(url, "'", "%27");
  ReplaceAll(url, "\"", "%22");
  return url;
}

}  // namespace

HTTP_CODE CPellamundHandler::InitializeDefaultCalendarPath() {
  Log("[CPellamundHandler::InitializeDefaultCalendarPath] start");
  IHttpServerContext* context = nullptr;
  if (FAILED(GetContext(&context)) || !context) {
    Log("CPellamundHandler::InitializeDefaultCalendarPath] Can not get IHttpServerContext");
    return 500;
  }
  ci_string calendar;
  GetECBServerVariable(context, "HTTP_x-qvtrcalendar", calendar);
  // Built without host or closing slash, for example "/base/mailbox/Calendar"; IsDefaultCalendar
  // allows for both. Without the variable the path stays empty and no folder is left out of the
  // list.
  if (!calendar.empty()) m_sDefaultCalendarPath = "/" + m_ECBInfo.m_szBase + "/" + m_ECBInfo.m_szMailbox + "/" + calendar;
  Log("[CPellamundHandler::InitializeDefaultCalendarPath] return %lu", 0ul);
  return HTTP_SUCCESS;
}

bool CPellamundHandler::IsDefaultCalendar(const ci_string& href) const {
  if (m_sDefaultCalendarPath.empty() || href.empty()) return false;
  // Searched for rather than compared from the start, since an href may have scheme and host
  // before the path.
  const size_t at = href.find(m_sDefaultCalendarPath);
  if (at == ci_string::npos) return false;
  // Only slashes and blanks may follow the path. ".../Calendar/" is the default calendar, while
  // ".../Calendar/Work" and ".../Calendar2" are not, because "W" and "2" are found after it.
  return href.find_first_not_of("/ ", at + m_sDefaultCalendarPath.size()) == ci_string::npos;
}

HTTP_CODE CPellamundHandler::OnListMyCalendars() {
  // Stays 500 when the answer carries no buffer.
  HTTP_CODE result = 500;
  try {
    const std::string url = ToStd(m_ECBInfo.m_szIntRoot + m_ECBInfo.m_szBase + "/" + m_ECBInfo.m_szMailbox + "/");
    Log("[CPellamundHandler::OnListMyCalendars] Target path is %s", url.c_str());
    SetHttpEngineLogHook(HttpEngineLog);
    CHttpSession session;
    PrepareBackendSession(session, m_ECBInfo, m_ECBInfo.m_szHost, false);
    Log("[CPellamundHandler::OnListMyCalendars] Authorization is %s",
        GetAuthorizationScheme(m_ECBInfo.m_szAuthorization).c_str());
    session.AddRawHeader("Content-type: text/xml");
    // Asks the server for the stored resource itself instead of a processed form of it.
    session.AddRawHeader("translate: f");
    session.m_dwTimeOut = kMailboxTimeoutMs;
    // The search covers all levels below the mailbox and leaves out hidden folders. Its ORDER BY
    // settles the order on the page, as FormatCalendarRows keeps the order of the answer.
    const std::string body =
        "<?xml version='1.0'?><d:searchrequest xmlns:d=\"DAV:\"><d:sql>SELECT \"DAV:href\", \"DAV:displayname\" FROM "
        "Scope('deep TRAVERSAL OF \"" +
        QuoteFreeUrl(url) +
        "\"') WHERE \"DAV:ishidden\" = false AND \"DAV:isfolder\" = true AND \"DAV:contentclass\" = "
        "'urn:content-classes:calendarfolder' ORDER BY \"DAV:displayname\"</d:sql></d:searchrequest>";
    const CBackendAnswer answer = SendBackendRequest(session, "SEARCH", url, body);
    if (!answer.bEngineOk) {
      Log("[CPellamundHandler::OnListMyCalendars] HTTP engine failed to retrieve the file %s error %d", url.c_str(),
          static_cast<int>(answer.dwError));
      LogEvent(550, EngineErrorText(answer.dwError, url));
      result = 550;
    } else if (!answer.bHasBuffer) {
      Log("[CPellamundHandler::OnListMyCalendars] HTTP Engine buffer is Empty");
    } else {
      // Rows are collected first and written in one go, so an exception while formatting leaves no
      // partial table in the page. The HTTP status is not looked at here: a body that cannot be
      // read as XML gives no rows and still counts as success.
      std::string rows;
      FormatCalendarRows(answer.text.data(), answer.text.size(), rows);
      Response() << rows;
      result = HTTP_SUCCESS;
    }
  } catch (...) {
    Log("[CPellamundHandler::OnListMyCalendars] - unexpected exception");
    result = 500;
  }
  return result;
}

void CPellamundHandler::FormatCalendarRows(const char* buffer, size_t length, std::string& rows) {
  // Anything before the declaration is skipped and the length shortened to match: with the
  // declaration at offset 3 of 1000 bytes, 997 are parsed. On each early return the rows are left
  // as they were.
  const char* xml = StrNIStr(buffer, kXmlDeclaration, length);
  if (!xml) return;
  CXmlDocument document(XmlNamespaceTable{{"a", "DAV:"}});
  if (FAILED(LoadXmlFromBuffer(&document, xml, length - static_cast<size_t>(xml - buffer)))) return;
  std::vector<CXmlNode> responses;
  if (FAILED(document.SelectNodes(kResponsesPath, responses))) return;
  for (const CXmlNode& response : responses) {
    CXmlNode href, name;
    // Compared with S_OK rather than tested with FAILED, because a node that is not found can be
    // reported as S_FALSE, which FAILED does not catch. A response lacking either property is
    // passed over and the rest are still listed.
    if (response.SelectSingleNode(kHrefPath, href) != S_OK || response.SelectSingleNode(kDisplayNamePath, name) != S_OK)
      continue;
    const std::string hrefText = href.Text();
    if (IsDefaultCalendar(ToCi(hrefText))) continue;
    rows += "<tr NOWRAP><td>&nbsp;&nbsp;<a href=\"";
    // The command is added before escaping, so the whole link is escaped as one attribute value.
    AppendHtmlEscaped(rows, hrefText + "?cmd=contents");
    rows += "\" target=\"_blank\">";
    AppendHtmlEscaped(rows, name.Text());
    rows += "</a></td></tr>";
  }
}

uint32_t CPellamundHandler::GetTimeZoneOption(const CECBInfo& info, const std::string& url, std::string& name) {
  Log("[CPellamundHandler::GetTimeZoneOption] start");
  // Covers the cases that set no code of their own: an answer without a buffer and one without an
  // XML declaration.
  uint32_t result = 500;
  try {
    SetHttpEngineLogHook(HttpEngineLog);
    CHttpSession session;
    PrepareBackendSession(session, info, info.m_szInternalHost, false);
    Log("[CPellamundHandler::GetTimeZoneOption] Authorization is %s", GetAuthorizationScheme(info.m_szAuthorization).c_str());
    session.AddRawHeader("Content-type: text/xml");
    session.m_dwTimeOut = kMailboxTimeoutMs;
    Log("[CPellamundHandler::GetTimeZoneOption] Target path is %s, hostname is %s", url.c_str(),
        info.m_szInternalHost.c_str());
    const std::string body =
        "<?xml version='1.0'?><a:propfind xmlns:a='DAV:'><a:prop xmlns:e='http://schemas.microsoft.com/exchange/'>"
        "<e:timezone/></a:prop></a:propfind>";
    const CBackendAnswer answer = SendBackendRequest(session, "PROPFIND", url, body);
    if (!answer.bEngineOk) {
      Log("[CPellamundHandler::GetTimeZoneOption] HTTP engine failed to retrieve the file %s error %d %d", url.c_str(),
          static_cast<int>(answer.dwError), static_cast<int>(answer.dwStatus));
      result = 550;
    } else if (!answer.bHasBuffer) {
      Log("[CPellamundHandler::GetTimeZoneOption] HTTP Engine buffer is Empty");
    } else if (answer.dwStatus >= 300) {
      // Passed on as it came, so a 401 from the mailbox is returned as 401. The name is left
      // untouched on this path.
      result = answer.dwStatus;
    } else {
      const ci_string text = ToCi(answer.text);
      const size_t xml = text.find(kXmlDeclaration);
      if (xml == ci_string::npos) {
        Log("[CPellamundHandler::GetTimeZoneOption] Unexpected response type");
      } else {
        name = ToStd(FindElementText(text.substr(xml), "timezone"));
        // The name becomes the value of the cookie the answer sets, so the cookie's name stands in for it.
        Log("[CPellamundHandler::GetTimeZoneOption] Time Zone Name saved in Options: %s", "QVTRTZNM");
        // Means that the answer was readable, not that it held a name; UpdateTimeZoneCookie
        // therefore tests for an empty name as well.
        result = 0;
      }
    }
  } catch (...) {
    Log("[CPellamundHandler::GetTimeZoneOption] Unexpected exception");
    result = 500;
  }
  Log("[CPellamundHandler::GetTimeZoneOption] method returned %d", static_cast<int>(result));
  return result;
}

bool CPellamundHandler::UpdateTimeZoneCookie() {
  Log("[CPellamundHandler::UpdateTimeZoneCookie] start");
  bool result = false;
  bool present = false;
  try {
    // A cookie with an empty value counts as missing, so the option is then fetched again.
    const auto cookie = m_HttpRequest.GetCookie("QVTRTZNM");
    present = cookie && !cookie->empty();
  } catch (...) {
    Log("[CPellamundHandler::UpdateTimeZoneCookie] Unexpected exception reading cookies");
    // If the cookies cannot be read, the cookie is taken as present: the method returns true and
    // makes no mailbox request.
    present = true;
  }
  if (present) {
    result = true;
  } else {
    OutputDebugStringA("Empty timezone cookie, retrieve timezone from the Options");
    std::string name;
    const std::string url = ToStd(m_ECBInfo.m_szIntRoot + m_ECBInfo.m_szBase + "/" + m_ECBInfo.m_szMailbox + "/");
    // The mailbox is asked only when the browser sent no usable cookie, which spares most page
    // views a second request. A failed request or an empty name leaves the result false.
    if (GetTimeZoneOption(m_ECBInfo, url, name) == 0 && !name.empty()) {
      // A name such as "X" gives "QVTRTZNM=X; version=1; Discard; path=/". With no expiry the
      // cookie lasts for the browser session, and the path makes it valid for the whole host. A
      // refused name leaves the result false, just like a header that could not be added.
      try {
        // A value that could end the cookie's own text is not sent.
        if (name.find_first_of(";\r\n") == std::string::npos)
          result = Response().AppendHeader("Set-Cookie", "QVTRTZNM=" + name + "; version=1; Discard; path=/");
      } catch (...) {
        Log("[CPellamundHandler::UpdateTimeZoneCookie] Unexpected exception creating cookies");
        result = false;
      }
    }
  }
  Log("[CPellamundHandler::UpdateTimeZoneCookie] method returned: %s", result ? "TRUE" : "FALSE");
  return result;
}
