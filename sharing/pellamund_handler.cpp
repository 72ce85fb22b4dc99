#include "sharing/pellamund_handler.h"

#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/cal_form.h"
#include "foundation/html_escape.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/shared_tags.h"
#include "foundation/string_utils.h"

namespace {

constexpr HTTP_CODE kFailure = 500;
// This code and the next are below 400, which the closing test in ValidateAndExchange lets through
// as success. That method therefore compares them with HTTP_SUCCESS and answers 500 instead of
// passing them on.
constexpr HTTP_CODE kNoFormVariables = 232;
constexpr HTTP_CODE kListNotLoaded = 13;

constexpr int32_t kPageOwnCalendars = 1;
constexpr int32_t kPageSharedCalendars = 2;
constexpr int32_t kPageAddCalendar = 3;

// Maps a label name in the page to a resource id, for example PAGE_TITLE to 1050 on kind 1 and
// 1052 on the others. An id added here must also go into the page's id list in LoadResources, or
// Resource finds nothing and the label is blank.
struct CLabel {
  const char* key;
  int32_t ownCalendars;  // page kind 1
  int32_t otherPages;    // page kinds 2 and 3
};
constexpr CLabel kLabels[] = {
    {"WINDOW_TITLE", 1048, 1049}, {"PAGE_TITLE", 1050, 1052},    {"LIST_HEADER", 1051, 1053},
    {"LIST_FOOTER", 1054, 1054},  {"CLOSE", 1029, 1029},         {"BTN_DELETE", 1030, 1030},
    {"BTN_TIP_DELETE", 1022, 1022}, {"BTN_MOVEUP", 1023, 1023},  {"BTN_MOVEDOWN", 1024, 1024},
    {"BTN_SAVE", 1032, 1032},     {"BTN_RENAME", 1018, 1018},    {"BTN_TIP_RENAME", 1021, 1021},
    {"BTN_ADD", 1031, 1031},      {"BTN_TIP_ADD", 1025, 1025},
};

std::string Js(const ci_string& text) { return JsEscape(AsView(text)); }

// Appends ["f1","f2",…]: the item's fields as script strings, a field of "" writing an empty one.
// Written straight into the page text: lists hold a thousand items and more.
void AppendScriptRow(std::string& out, const SharedCalendarItem& item, std::initializer_list<const char*> fields) {
  out += '[';
  bool first = true;
  for (const char* field : fields) {
    if (!first) out += ',';
    first = false;
    out += '"';
    if (*field != '\0') AppendJsEscaped(out, AsView(ItemField(item, field)));
    out += '"';
  }
  out += ']';
}

}  // namespace

// Looks up without inserting, so an id that was not loaded yields an empty text and the page is
// still rendered.
std::string CPellamundHandler::Resource(int32_t id) const {
  auto it = m_mapResources.find(id);
  return it == m_mapResources.end() ? std::string() : it->second;
}

// The pointer is borrowed from m_spCalendarInfo and must not be kept once that member is given
// another object.
const CSharedCalendarInfo* CPellamundHandler::ListedCalendars() const {
  const CSharedCalendarInfo* list = m_spCalendarInfo.get();
  return list && list->m_bLoaded && !list->m_vItems.empty() ? list : nullptr;
}

HTTP_CODE CPellamundHandler::CheckValidRequest() {
  // A failed base check is returned unchanged and leaves the page kind at 0, which LoadResources
  // refuses.
  HTTP_CODE result = CPellamundBaseHandler<CPellamundHandler>::CheckValidRequest();
  if (result == HTTP_SUCCESS) {
    const RequestUserData* userData = UserData();
    if (!userData) {
      Log("[CPellamundHandler::CheckValidRequest] m_pRequestInfo->pUserData is null.");
      result = kFailure;
    } else if (userData->url.find("Pellamund.srf") != ci_string::npos) {
      // The name may stand anywhere in the URL and the first match wins, so a URL holding both
      // Pellamund.srf and AddShCal.srf gets kind 1.
      m_nPageKind = kPageOwnCalendars;
    } else if (userData->url.find("SharedCalendars.srf") != ci_string::npos) {
      m_nPageKind = kPageSharedCalendars;
    } else if (userData->url.find("AddShCal.srf") != ci_string::npos) {
      m_nPageKind = kPageAddCalendar;
    } else {
      result = kFailure;
    }
  }
  Log("[CPellamundHandler::CheckValidRequest] Ends.  rc=%d", static_cast<int>(result));
  return result;
}

HTTP_CODE CPellamundHandler::ValidateFormVars() {
  return m_HttpRequest.GetFormVars().Count() == 0 ? kNoFormVariables : HTTP_SUCCESS;
}

HTTP_CODE CPellamundHandler::LoadUpdatedSharedCalendar() {
  const std::string* posted = m_HttpRequest.GetFormVars().Lookup("QVTRSHCALXML");
  if (!posted || posted->empty() || !m_spCalendarInfo) return kListNotLoaded;
  // Without the start tag the text would read as an empty list, and a save would empty the stored one.
  if (posted->find(kSharedCalendarsStartTag) == std::string::npos) return kListNotLoaded;
  // A list that is no list, an item without href, or a value the stored list cannot hold replaces
  // nothing.
  if (!m_spCalendarInfo->LoadXML(*posted) || !HoldsOnlyStorableItems(*m_spCalendarInfo)) return kListNotLoaded;
  return HTTP_SUCCESS;
}

HTTP_CODE CPellamundHandler::ValidateAndExchange() {
  Log("[CPellamundHandler::ValidateAndExchange] start");
  const bool isGet = m_ECBInfo.m_szMethod == "GET";
  if (m_ECBInfo.m_szMethod == "POST" && ValidateFormVars() != HTTP_SUCCESS) return HandleError(kFailure);

  // Starts as a failure so that whatever no branch handles ends as 500, such as a post to the
  // shared list with an empty or unknown QVTRCMD.
  HTTP_CODE result = kFailure;
  if (m_nPageKind == kPageOwnCalendars) {
    // Only the path of the default calendar is worked out here; the folder search itself waits
    // until OnListMyCalendars runs.
    result = InitializeDefaultCalendarPath();
  } else if (m_nPageKind == kPageAddCalendar) {
    result = HTTP_SUCCESS;
  } else if (m_nPageKind == kPageSharedCalendars && isGet) {
    // The return value is not used: the list is shown whether or not the cookie could be set.
    UpdateTimeZoneCookie();
    m_spCalendarInfo = CountedPtr<CSharedCalendarInfo>(new CSharedCalendarInfo);
    const uint32_t loaded = CSharedCalendar::InitializeSharedCalendar(m_ECBInfo, *m_spCalendarInfo);
    if (loaded != 0) {
      Log("[CPellamundHandler::ValidateAndExchange] Failure Loading Shared Calendar");
      // Only the unauthorized code keeps its meaning, as 401; every other load failure becomes
      // 500.
      return HandleError(loaded == kSharedCalendarUnauthorized ? HTTP_UNAUTHORIZED : kFailure);
    }
    Log("[CPellamundHandler::ValidateAndExchange] load success: vector.size() == %d",
        static_cast<int>(m_spCalendarInfo->m_vItems.size()));
    result = HTTP_SUCCESS;
  } else if (m_nPageKind == kPageSharedCalendars) {
    const CHttpRequestParams& form = m_HttpRequest.GetFormVars();
    // Empty values do not overwrite the members, so without QVTRSHCALCHANGED the flag stays "0"
    // and a save stores nothing.
    if (const std::string changed = form.Get("QVTRSHCALCHANGED"); !changed.empty()) m_sChanged = ToCi(changed);
    if (const std::string cmd = form.Get("QVTRCMD"); !cmd.empty()) m_sCmd = ToCi(cmd);
    if (m_sCmd == "add") {
      std::string url = ToStd(m_ECBInfo.m_szRoot + m_ECBInfo.m_szBase + "/" + m_ECBInfo.m_szMailbox + "/" +
                              m_ECBInfo.m_szFolder + "/?cmd=qvgaldlg");
      if (const RequestUserData* userData = UserData()) url += "&qvtrexver=" + ToStd(userData->Param("qvtrexver"));
      Response().Redirect(url);
      // Differs from HTTP_SUCCESS, so the resource load below is skipped, while its code part is
      // under 400 and the redirect is returned rather than sent to HandleError.
      result = HTTP_SUCCESS_NO_PROCESS;
    } else if (m_sCmd == "save" || m_sCmd == "postback") {
      // Both commands take the list from the form, not from the store. A postback only shows it
      // again; a save also stores it, but only with the changed flag at "1", and otherwise
      // succeeds without writing.
      m_spCalendarInfo = CountedPtr<CSharedCalendarInfo>(new CSharedCalendarInfo);
      if (LoadUpdatedSharedCalendar() != HTTP_SUCCESS) {
        result = kFailure;
      } else if (m_sCmd == "save" && m_sChanged == "1") {
        const uint32_t saved = CSharedCalendar::SaveSharedCalendar(m_ECBInfo, *m_spCalendarInfo);
        if (saved != 0) {
          Log("[CPellamundHandler::ValidateAndExchange] Failure Saving Shared Calendar");
          // The code from the redirect becomes the result, so the tests below decide whether it is
          // returned as it is or handed to HandleError.
          result = RedirectToErrorPage(saved == kSharedCalendarUnauthorized ? HTTP_UNAUTHORIZED : kFailure,
                                       "Failed to save changes.");
        } else {
          result = HTTP_SUCCESS;
        }
      } else {
        result = HTTP_SUCCESS;
      }
    }
  }

  if (result == HTTP_SUCCESS) result = LoadResources();
  if (HTTP_ERROR_CODE(result) < 400) {
    Response().SetContentType("text/html");
    return result;
  }
  return HandleError(result);
}

HTTP_CODE CPellamundHandler::LoadResources() {
  Log("[CPellamundHandler::LoadResources] start");
  HTTP_CODE result = HTTP_SUCCESS;
  // These lists must cover the ids in kLabels that a page shows and those the tag methods ask for
  // directly: 802, 803, 805 and 1053.
  static const std::vector<int32_t> kOwnCalendarIds = {1048, 1050, 1051, 1029};
  static const std::vector<int32_t> kSharedCalendarIds = {1049, 1052, 1053, 1054, 1029, 1030, 1022, 1023, 1024,
                                                          1032, 1018, 1021, 1031, 1025, 802,  803,  805};
  static const std::vector<int32_t> kAddCalendarIds = {1025};
  // The request check has set one of the three page kinds.
  const std::vector<int32_t>* ids = m_nPageKind == kPageOwnCalendars      ? &kOwnCalendarIds
                                    : m_nPageKind == kPageSharedCalendars ? &kSharedCalendarIds
                                    : m_nPageKind == kPageAddCalendar     ? &kAddCalendarIds
                                                                          : nullptr;
  // Page kind 0 has no id list and ends here as 500. Of the load results only kFailed is an error;
  // any other lets the page go on.
  if (!GetSettingsObject() || !ids) {
    result = kFailure;
  } else if (LoadResourceTexts(m_ECBInfo, *ids, m_mapResources, &m_wLangId) == ResourceLoad::kFailed) {
    Log("[CPellamundHandler::LoadResources] LoadResourceMap failed");
    result = kFailure;
  }
  Log("[CPellamundHandler::LoadResources] method returned: %lu", static_cast<unsigned long>(result));
  return result;
}

HTTP_CODE CPellamundHandler::OnHello() { return WriteHello(Response(), UserData()); }

HTTP_CODE CPellamundHandler::OnDisplayGlobalVariables() {
  Log("[CPellamundHandler::OnDisplayGlobalVariables] start");
  const CSharedCalendarInfo* list = m_spCalendarInfo.get();
  // Kinds 1 and 3 never create a list, so they report 0 rows.
  const size_t rows = list && list->m_bLoaded ? list->m_vItems.size() : 0;
  std::string text = "\nvar giRows = %ROWS%;\nvar giChecks = %ROWS%;\nvar g_qvtr_BaseUrl = \"%BASEURL%\";";
  // The count goes in before the base URL, so a URL that happened to contain the row marker would
  // not be altered. With three items both giRows and giChecks become 3.
  ReplaceAll(text, "%ROWS%", std::to_string(rows));
  ReplaceAll(text, "%BASEURL%", Js(m_ECBInfo.m_szRoot + m_ECBInfo.m_szBase + "/"));
  text += "\nvar g_szCalendarListHeader = \"" + Resource(1053) + "\";\nvar L_qvtr_ErrScriptGeneral = \"" +
          Resource(802) + "\";\nvar L_qvtr_WarnAccess = \"" + Resource(803) +
          "\";\nvar L_qvtr_WarnInvalidCalendarName = \"" + Resource(805) + "\";";
  // With no rows g_oCalendars is not declared at all, rather than declared as an empty array. A
  // count above 0 also proves that the list pointer is not null.
  if (rows > 0) {
    // The access type is sent only when a posted list is shown again. Otherwise its column is
    // written as an empty string, which keeps the address at index 3 in both cases.
    const bool withAccess = m_sCmd == "postback";
    text += "\nvar g_oCalendars = [";
    bool first = true;
    for (const SharedCalendarItem& item : list->m_vItems) {
      if (!first) text += ",";
      first = false;
      AppendScriptRow(text, item, {"href", "name", withAccess ? "accesstype" : "", "email"});
    }
    text += "];";
  }
  Response() << text;
  Log("[CPellamundHandler::OnDisplayGlobalVariables] method returned %lu", 0ul);
  return HTTP_SUCCESS;
}

HTTP_CODE CPellamundHandler::OnDisplayLabel(const char* key) {
  // A null or unknown key writes nothing and still succeeds, so a wrong label name in a page shows
  // up only as missing text.
  if (!key) return HTTP_SUCCESS;
  const ci_string wanted = key;
  for (const CLabel& label : kLabels) {
    if (wanted == label.key) {
      Response() << Resource(m_nPageKind == kPageOwnCalendars ? label.ownCalendars : label.otherPages);
      break;
    }
  }
  return HTTP_SUCCESS;
}

HTTP_CODE CPellamundHandler::OnOtherCalendarChanged() {
  Log("[CPellamundHandler::OnOtherCalendarChanged] start");
  // Escaped because the member holds whatever the form posted, not just "0" or "1".
  Response() << HtmlEscape(AsView(m_sChanged));
  return HTTP_SUCCESS;
}

HTTP_CODE CPellamundHandler::OnGetShCalStateField() {
  const CSharedCalendarInfo* list = ListedCalendars();
  // An empty or unloaded list leaves the field blank instead of writing a pair of brackets.
  if (!list) return HTTP_SUCCESS;
  std::string text = "[";
  bool first = true;
  for (const SharedCalendarItem& item : list->m_vItems) {
    if (!first) text += ",";
    first = false;
    // These rows have three columns, so the address is at index 2 here but at index 3 in
    // g_oCalendars; script that reads both must not mix the two layouts.
    AppendScriptRow(text, item, {"href", "name", "email"});
  }
  text += "]";
  Response() << text;
  return HTTP_SUCCESS;
}

HTTP_CODE CPellamundHandler::OnListOtherCalendarsHeader() {
  if (!m_ECBInfo.m_bNetscape4) return HTTP_SUCCESS;
  // The text starts with a cell and ends by closing the row, so the page around the tag has to
  // open that row.
  std::string text =
      "\n<td  NOWRAP id=\"0row\" name=\"0row\" bgcolor=#808080>&nbsp;</td><td NOWRAP bgcolor=#808080><b>"
      "%QVCALENDARNAME%</b></td></tr>";
  ReplaceAll(text, "%QVCALENDARNAME%", Resource(1053));
  Response() << text;
  return HTTP_SUCCESS;
}

HTTP_CODE CPellamundHandler::OnListOtherCalendars() {
  const CSharedCalendarInfo* list = ListedCalendars();
  if (!m_ECBInfo.m_bNetscape4 || !list) return HTTP_SUCCESS;
  std::string text;
  int row = 0;
  for (const SharedCalendarItem& item : list->m_vItems) {
    // Numbering starts at 1 because the header row already uses the id "0row".
    ++row;
    const std::string number = std::to_string(row);
    // Each piece is put in once, so a name or href holding a marker text stays as it is.
    text += "\n<tr NOWRAP id=\"" + number + "row\" name=\"" + number + "row\">\n";
    // The first row is preselected, so exactly one radio button is checked when the page opens.
    text += "\n<td NOWRAP bgcolor=#ffffff><input type=\"radio\" name=\"radio1\" id=\"radio1\" value=\"" + number +
            "\" " + (row == 1 ? "checked" : "") + "></td>\n";
    text += "<td NOWRAP id=\"" + number + "col1\" name=\"" + number + "col1\"><a href=\"#\" onclick=\"OnOpenCalendar('";
    // The href sits in a script string inside an HTML attribute. It is escaped for script first
    // and for HTML second, because the browser undoes the HTML layer before it runs the script;
    // swapping the two would break hrefs with quotes.
    AppendHtmlEscaped(text, Js(ItemField(item, "href")));
    text += "'); return(false);\">";
    AppendHtmlEscaped(text, AsView(ItemField(item, "name")));
    text += "</a></td></tr>";
  }
  Response() << text;
  return HTTP_SUCCESS;
}

const CTagEntry<CPellamundHandler>* CPellamundHandler::GetTagTable() {
  // Ties the tag names used in the pages to the methods that answer them. The end entry has to
  // stay last, and the table is static so that the returned pointer remains valid.
  static const CTagEntry<CPellamundHandler> table[] = {
      TagEntry<CPellamundHandler>("Hello", &CPellamundHandler::OnHello),
      TagEntry<CPellamundHandler>("HtmlTag", &CPellamundHandler::OnHtmlTag),
      TagEntry<CPellamundHandler>("DisplayChangeBackground", &CPellamundHandler::OnDisplayChangeBackground),
      TagEntry<CPellamundHandler>("BgColorTag", &CPellamundHandler::OnBgColorTag),
      TagEntry<CPellamundHandler>("DisplayGlobalVariables", &CPellamundHandler::OnDisplayGlobalVariables),
      TagEntry<CPellamundHandler>("DisplayLabel", &CPellamundHandler::OnDisplayLabel),
      TagEntry<CPellamundHandler>("DisplayPath", &CPellamundHandler::OnDisplayPath),
      TagEntry<CPellamundHandler>("ListMyCalendars", &CPellamundHandler::OnListMyCalendars),
      TagEntry<CPellamundHandler>("OtherCalendarChanged", &CPellamundHandler::OnOtherCalendarChanged),
      TagEntry<CPellamundHandler>("GetShCalStateField", &CPellamundHandler::OnGetShCalStateField),
      TagEntry<CPellamundHandler>("ListOtherCalendarsHeader", &CPellamundHandler::OnListOtherCalendarsHeader),
      TagEntry<CPellamundHandler>("ListOtherCalendars", &CPellamundHandler::OnListOtherCalendars),
      TagTableEnd<CPellamundHandler>(),
  };
  return table;
}
