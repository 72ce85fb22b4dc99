/*
 * Checks an incoming request and reports a failed one. The check adopts the host's settings
 * object, sets logging up and then fills the request context, in this order because logging is
 * configured through the settings. The reporting half builds the error page's address and writes
 * an event whose type, ID and order of texts come from a table keyed by status. Both halves depend
 * on the shared settings object.
 */
#include "foundation/base_handler.h"

#include <iterator>

#include "foundation/log.h"
#include "foundation/send_error.h"
#include "foundation/settings.h"
#include "foundation/string_utils.h"
#include "platform/os/debug_output.h"
#include "platform/os/event_log.h"

namespace {

constexpr const char* kEnd = nullptr;  // ends a list of event texts

// The pieces of a request an entry's texts are made of.
enum Piece { kNone, kMethod, kRequestUrl, kUser, kItemUrl, kText, kStatus };

struct ExtendedEvent {
  uint32_t status;  // 0: any status not listed
  uint16_t type;
  uint32_t eventId;
  // Places a row leaves out are zero, which is kNone, so kNone has to stay the first value of the
  // enum.
  Piece texts[6];   // in order, up to the first kNone
};

constexpr ExtendedEvent kExtendedEvents[] = {
    {401, EVENTLOG_ERROR_TYPE, 0xE000006B, {kMethod, kRequestUrl, kUser, kItemUrl, kText}},
    {403, EVENTLOG_ERROR_TYPE, 0xE000006C, {kMethod, kRequestUrl, kUser, kItemUrl, kText}},
    {404, EVENTLOG_ERROR_TYPE, 0xE000006D, {kMethod, kRequestUrl, kItemUrl, kText}},
    {490, EVENTLOG_WARNING_TYPE, 0xA0000070, {kText, kMethod, kRequestUrl, kUser, kItemUrl}},
    {491, EVENTLOG_WARNING_TYPE, 0xA0000072, {kText, kMethod, kRequestUrl, kUser, kItemUrl}},
    {492, EVENTLOG_WARNING_TYPE, 0xA0000073, {kText, kMethod, kRequestUrl, kUser, kItemUrl}},
    {0, EVENTLOG_ERROR_TYPE, 0xE000006E, {kMethod, kRequestUrl, kStatus, kUser, kItemUrl, kText}},
};

// The first equal row wins and the last row takes the rest, so the row with status 0 must stay
// last: 500 matches no row and gets event 0xE000006E.
const ExtendedEvent& EventFor(HTTP_CODE status) {
  for (const ExtendedEvent& e : kExtendedEvents)
    if (e.status == status) return e;
  return kExtendedEvents[std::size(kExtendedEvents) - 1];
}

}  // namespace

bool InitLoggingFromSettings() {
  CZEBGeneralSettings* settings = GetSettingsObject();
  return settings && settings->ConfigureLogging("PellamundISAPI.dll", 0);
}

HTTP_CODE CheckRequestAndFillContext(CRequestInfo* requestInfo, IHttpServerContext* context, CHttpResponse& response,
                                     CECBInfo& info, int32_t& criteria, std::atomic<bool>& loggingReady) {
  criteria = 0;
  if (!GetSettingsObject()) {
    if (!requestInfo || !requestInfo->pUserData2) {
      Log("[CheckValidRequest] m_pRequestInfo is NULL or m_pRequestInfo->pUserData2 is NULL.");
      return SendError(response, "Failed to obtaing Settings", 500);
    }
    SetSettingsObjectIfNone(static_cast<CZEBGeneralSettings*>(requestInfo->pUserData2));
  }
  // A failed set-up leaves the flag false, so the next request tries again.
  if (!loggingReady) loggingReady = InitLoggingFromSettings();

  HTTP_CODE code;
  if (!context) {
    Log("CheckValidRequest Can not get IHttpServerContext");
    code = HTTP_FAIL;
  } else {
    code = CECBInfo::GetHeaders(context, &info, criteria);
  }
  Log("[CheckValidRequest] Ends.  rc=%d", static_cast<int>(code));
  return code;
}

// Status 404 with sub-status 0 and no text gives "qvtrerror.htm?err=404&serr=0&msg=". The text
// alone needs escaping, since the other parts are numbers and fixed words.
std::string BuildErrorPageUrl(HTTP_CODE status, const std::string& text) {
  std::string url = "qvtrerror.htm?err=";
  url += IntToString(HTTP_ERROR_CODE(status));
  url += "&serr=";
  url += IntToString(HTTP_SUBERROR_CODE(status));
  url += "&msg=";
  if (!text.empty()) url += EscapeUrl(text);
  return url;
}

void WriteExtendedEvent(HTTP_CODE status, const std::string& text, const CECBInfo& info, IHttpServerContext* context,
                        int32_t criteria) {
  CZEBGeneralSettings* settings = GetSettingsObject();
  int32_t enabled = 0;
  if (!settings || !settings->GetSettingFromID(SETTING_EXTENDED_EVENTLOG, enabled, criteria))
    Log("GetSettingFromID int failed ID %d, Criteria %d", SETTING_EXTENDED_EVENTLOG, criteria);
  // The null test also covers the event source used at the end.
  if (enabled == 0 || !settings) return;

  OutputDebugStringA("Extended EventLog logging enabled");
  const std::string itemUrl = ToStd(info.m_szRoot + info.m_szBase + "/" + info.m_szMailbox + "/" + info.m_szFolder +
                                    "/" + info.m_szMessage);
  ci_string path;
  GetECBServerVariable(context, "URL", path);
  std::string requestUrl = ToStd(path) + "?";
  // Without a context the address ends at the question mark.
  if (context) requestUrl += context->GetQueryString();

  // Held in a named string because the array below keeps bare pointers, which must stay valid
  // until the event is reported.
  const std::string statusText = IntToString(static_cast<int32_t>(status));
  // By Piece.
  const char* const pieces[] = {nullptr,         info.m_szMethod.c_str(), requestUrl.c_str(), info.m_szAuthUser.c_str(),
                                itemUrl.c_str(), text.c_str(),            statusText.c_str()};
  const ExtendedEvent& e = EventFor(status);
  const char* t[6];
  // The Piece value is the index, so the array and the enum must keep the same order. kNone picks
  // the null at index 0, which ends the texts: a 404 passes four, then nulls.
  for (size_t i = 0; i < std::size(t); ++i) t[i] = pieces[e.texts[i]];
  // kEnd closes the list when all six places are filled, as in the row for status 0.
  ReportEventMessage(&settings->m_EventSource, e.type, 0, e.eventId, 0, nullptr, t[0], t[1], t[2], t[3], t[4], t[5],
                     kEnd);
}
