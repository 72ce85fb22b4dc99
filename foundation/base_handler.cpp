#include "foundation/base_handler.h"

#include "foundation/log.h"
#include "foundation/send_error.h"
#include "foundation/settings.h"
#include "foundation/string_utils.h"
#include "platform/os/debug_output.h"
#include "platform/os/event_log.h"

namespace {

constexpr uint32_t kEventGenericError = 0xE000006E;
constexpr const char* kEnd = nullptr;                 // ends a list of event texts

struct ExtendedEvent {
  uint32_t status;
  uint16_t type;
  uint32_t eventId;
};

// Statuses with an event of their own; every other status is reported under the generic ID.
constexpr ExtendedEvent kExtendedEvents[] = {
    {401, EVENTLOG_ERROR_TYPE, 0xE000006B},   {403, EVENTLOG_ERROR_TYPE, 0xE000006C},
    {404, EVENTLOG_ERROR_TYPE, 0xE000006D},   {490, EVENTLOG_WARNING_TYPE, 0xA0000070},
    {491, EVENTLOG_WARNING_TYPE, 0xA0000072}, {492, EVENTLOG_WARNING_TYPE, 0xA0000073},
};

}  // namespace

bool InitLoggingFromSettings() {
  CZEBGeneralSettings* settings = GetSettingsObject();
  return settings && settings->ConfigureLogging("PellamundISAPI.dll", 0);
}

HTTP_CODE CheckRequestAndFillContext(CRequestInfo* requestInfo, IHttpServerContext* context, CHttpResponse& response,
                                     CECBInfo& info, int32_t& criteria, std::atomic<bool>& loggingReady,
                                     const char* settingsFailureText) {
  criteria = 0;
  if (!GetSettingsObject()) {
    if (!requestInfo || !requestInfo->pUserData2) {
      Log("[CheckValidRequest] m_pRequestInfo is NULL or m_pRequestInfo->pUserData2 is NULL.");
      return SendError(response, settingsFailureText, 500);
    }
    SetSettingsObjectIfNone(static_cast<CZEBGeneralSettings*>(requestInfo->pUserData2));
  }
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
  if (enabled == 0 || !settings) return;

  OutputDebugStringA("Extended EventLog logging enabled");
  const std::string itemUrl = ToStd(info.m_szRoot + info.m_szBase + "/" + info.m_szMailbox + "/" + info.m_szFolder +
                                    "/" + info.m_szMessage);
  ci_string path;
  GetECBServerVariable(context, "URL", path);
  std::string requestUrl = ToStd(path) + "?";
  if (context) requestUrl += context->GetQueryString();

  const char* method = info.m_szMethod.c_str();
  const char* user = info.m_szAuthUser.c_str();
  CEventSource* source = &settings->m_EventSource;
  for (const ExtendedEvent& e : kExtendedEvents) {
    if (e.status != status) continue;
    if (status == 404)
      ReportEventMessage(source, e.type, 0, e.eventId, 0, nullptr, method, requestUrl.c_str(), itemUrl.c_str(),
                         text.c_str(), kEnd);
    else if (e.type == EVENTLOG_ERROR_TYPE)
      ReportEventMessage(source, e.type, 0, e.eventId, 0, nullptr, method, requestUrl.c_str(), user, itemUrl.c_str(),
                         text.c_str(), kEnd);
    else
      ReportEventMessage(source, e.type, 0, e.eventId, 0, nullptr, text.c_str(), method, requestUrl.c_str(), user,
                         itemUrl.c_str(), kEnd);
    return;
  }
  const std::string statusText = IntToString(static_cast<int32_t>(status));
  ReportEventMessage(source, EVENTLOG_ERROR_TYPE, 0, kEventGenericError, 0, nullptr, method, requestUrl.c_str(),
                     statusText.c_str(), user, itemUrl.c_str(), text.c_str(), kEnd);
}
