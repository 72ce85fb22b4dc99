/*
 * Serves the tracking page in two phases. ValidateAndExchange first builds the appointment from
 * the request, has CTrackingInfo fetch and parse the item, and loads the page's texts. The tag
 * methods then write pieces of the page from that stored state. They rely on the first phase: a
 * text that was not loaded comes out empty, and without tracking info no rows are written.
 */
#include "delegation/tracking_handler.h"

#include "delegation/resource_texts.h"
#include "foundation/html_escape.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"

namespace {

// The status number is added to this ID. Status 3 gives 1007, right below the role texts, so a
// larger number would fetch a role text.
constexpr int32_t kFirstStatusText = 1004;  // accepted, declined, tentative, needs action
constexpr int32_t kFirstRoleText = 1008;    // organizer, required, optional, non-participant

}  // namespace

CTrackingHandler::CTrackingHandler() = default;
CTrackingHandler::~CTrackingHandler() = default;

// The texts are loaded only after the item was read successfully. Without an appointment the
// result stays HTTP_FAIL and goes to HandleError.
HTTP_CODE CTrackingHandler::ValidateAndExchange() {
  HTTP_CODE result = HTTP_FAIL;
  m_spAppointment = CreateAppointmentInfo();
  if (m_spAppointment) {
    m_spTrackingInfo = CountedPtr<CTrackingInfo>(new CTrackingInfo);
    m_spTrackingInfo->SetAppointment(m_spAppointment);
    result = m_spTrackingInfo->Initialize(m_ECBInfo);
    if (result == HTTP_SUCCESS) result = LoadResources();
  }
  if (HTTP_ERROR_CODE(result) < 400) {
    Response().SetContentType("text/html");
    return result;
  }
  return HandleError(result);
}

CountedPtr<CDelegateApptInfo> CTrackingHandler::CreateAppointmentInfo() {
  try {
    const CECBInfo& info = m_ECBInfo;
    const ci_string& path = info.m_szFolder;
    ci_string folder, item;
    // Splits at the last slash: "/Calendar/Team/Lunch.EML" gives the item "Lunch.EML" and the
    // folder "Calendar/Team". A path without a slash leaves both empty.
    if (const size_t slash = path.rfind('/'); slash != ci_string::npos) {
      item = path.substr(slash + 1);
      folder = path.substr(0, slash);
      folder = Trim(folder, " /");
    }
    // The external and internal mailbox URLs differ only in their root; folder and item are
    // shared.
    return CountedPtr<CDelegateApptInfo>(new CDelegateApptInfo(info.m_szRoot + info.m_szBase + "/" + info.m_szMailbox + "/",
                                                               info.m_szIntRoot + info.m_szBase + "/" +
                                                                   info.m_szMailbox + "/",
                                                               folder, item));
  } catch (...) {
    // The empty pointer returned below tells ValidateAndExchange that there is no appointment.
    Log("[CTrackingHandler::CreateAppointmentInfo] unexpected exception ");
  }
  return CountedPtr<CDelegateApptInfo>();
}

HTTP_CODE CTrackingHandler::LoadResources() {
  Log("[CTrackingHandler::LoadResources] start");
  HTTP_CODE result = HTTP_SUCCESS;
  // Holds the IDs the display methods write and both ranges used for roles and statuses. An ID
  // used on the page but absent here would show as empty text.
  static const std::vector<int32_t> ids = {1003, 1029, 1012, 1013, 1014, 1015, 1004,
                                           1005, 1006, 1007, 1008, 1009, 1010, 1011};
  // Only kFailed stops the page. With kNoLanguage it goes on with empty texts, and m_wLangId keeps
  // its earlier value.
  if (LoadResourceTexts(m_ECBInfo, ids, m_Resources, &m_wLangId) == ResourceLoad::kFailed) {
    Log("[CTrackingHandler::LoadResources] LoadResourceMap failed");
    result = HTTP_FAIL;
  }
  Log("[CTrackingHandler::LoadResources] method returned: %lu", static_cast<unsigned long>(result));
  return result;
}

// Role 1 reads text 1009. Numbers outside 0 to 3 give an empty cell instead of another range's
// text.
std::string CTrackingHandler::GetRoleText(int32_t role) const {
  return role >= 0 && role <= 3 ? ResourceText(m_Resources, kFirstRoleText + role) : std::string();
}

std::string CTrackingHandler::GetStatusText(int32_t status) const {
  return status >= 0 && status <= 3 ? ResourceText(m_Resources, kFirstStatusText + status) : std::string();
}

HTTP_CODE CTrackingHandler::WriteText(int32_t id) {
  return Response().Write(ResourceText(m_Resources, id)) ? HTTP_SUCCESS : HTTP_FAIL;
}

HTTP_CODE CTrackingHandler::OnDisplayTrackingContent() {
  if (!m_spTrackingInfo) return HTTP_SUCCESS;
  std::string rows;
  // Organizers come before attendees, each list in the order it was parsed.
  for (const AttendeeList* list : {&m_spTrackingInfo->GetOrganizers(), &m_spTrackingInfo->GetAttendees()}) {
    for (const CountedPtr<AttendeeInfo>& person : *list) {
      rows += "<tr><td NOWRAP>&nbsp;&nbsp;";
      // The name comes from the calendar item, so it is escaped before it enters the page; the
      // other two cells hold resource texts.
      AppendHtmlEscaped(rows, person->m_szCommonName);
      rows += "</td>\n<td NOWRAP>&nbsp;&nbsp;" + GetRoleText(person->m_nRole) + "</td>\n<td NOWRAP>&nbsp;&nbsp;" +
              GetStatusText(person->m_nStatus) + "</td></tr>\n";
    }
  }
  return Response().Write(rows) ? HTTP_SUCCESS : HTTP_FAIL;
}

const CTagEntry<CTrackingHandler>* CTrackingHandler::GetTagTable() {
  using H = CTrackingHandler;
  // Static, because the caller receives a pointer to it. New tags belong before the end entry.
  static const CTagEntry<H> table[] = {
      TagEntry<H>("HtmlTag", &H::OnHtmlTag),
      TagEntry<H>("BgColorTag", &H::OnBgColorTag),
      TagEntry<H>("DisplayTrackingContent", &H::OnDisplayTrackingContent),
      TagEntry<H>("DisplayTitle", &H::OnDisplayTitle),
      TagEntry<H>("DisplayClose", &H::OnDisplayClose),
      TagEntry<H>("DisplayColTtlName", &H::OnDisplayColTtlName),
      TagEntry<H>("DisplayColTtlAttendance", &H::OnDisplayColTtlAttendance),
      TagEntry<H>("DisplayColTtlResponse", &H::OnDisplayColTtlResponse),
      TagEntry<H>("DisplayHeaderText", &H::OnDisplayHeaderText),
      TagTableEnd<H>(),
  };
  return table;
}
