// The replacement tags of the permission page: its labels, the script variables its editor is built
// from, the fields it posts back, and the plain list for Netscape 4.
#include "foundation/html_escape.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"
#include "permissions/manage_permissions_handler.h"

namespace {

using H = CManagePermissionsHandler;

// OnDisplayLabel walks the table from the top and takes the first row whose key equals the tag's
// argument, ignoring case. A second key that differs from an earlier one in case only would
// therefore never be reached.
struct LabelRow {
  const char* key;
  int32_t id;
  int32_t pageKind1Id;  // 0: the same ID
};

// On page kind 1 LIST_HEADER gives string 1051 and on any other kind 1013, while CLOSE, with 0 in
// the last column, gives 1028 on all of them.
constexpr LabelRow kLabels[] = {
    {"WINDOW_TITLE", 6000, 1048},   {"PAGE_TITLE", 6001, 1050},      {"LIST_HEADER", 1013, 1051},
    {"LIST_FOOTER", 1054, 0},       {"CLOSE", 1028, 0},              {"BTN_DELETE", 6030, 0},
    {"User", 6031, 0},              {"BTN_TIP_DELETE", 1022, 0},     {"BTN_MOVEUP", 1023, 0},
    {"BTN_MOVEDOWN", 1024, 0},      {"BTN_SAVE", 1033, 0},           {"BTN_RENAME", 1018, 0},
    {"BTN_TIP_RENAME", 1021, 0},    {"BTN_ADD", 1031, 0},            {"BTN_TIP_ADD", 1025, 0},
    {"Permissions", 6004, 0},       {"None", 6049, 0},               {"PermissionNone", 6052, 0},
    {"Owner", 6020, 0},             {"Editor", 6006, 0},             {"PublishingEditor", 6005, 0},
    {"PublishingAuthor", 6007, 0},  {"Author", 6008, 0},             {"NonEditingAuthor", 6009, 0},
    {"Reviewer", 6010, 0},          {"Contributor", 6011, 0},        {"Create_Items", 6012, 0},
    {"Folder_Owner", 6013, 0},      {"Read_Items", 6014, 0},         {"Folder_Contact", 6015, 0},
    {"Create_SubFolders", 6016, 0}, {"Folder_Visible", 6017, 0},     {"Own", 6019, 0},
    {"All", 6047, 0},               {"BasicView", 6027, 0},          {"AdvancedView", 6028, 0},
    {"Mailbox", 6029, 0},           {"Delegates", 6043, 0},          {"FolderView", 6046, 0},
    {"EditItems", 6044, 0},         {"DeleteItems", 6045, 0},        {"PermissionLevel", 6002, 0},
    {"Custom", 6042, 0},            {"SendSummary", 6048, 0},        {"CannotAssignDelegates", 6056, 0},
};

// Name and description IDs of the levels 0-8, then Custom.
constexpr int32_t kRoleNameIds[] = {6049, 6020, 6005, 6006, 6007, 6008, 6009, 6010, 6011, 6042};
// 0 stands for a level without a description, here None and Custom. GetRoleName indexes this array
// and kRoleNameIds with the same row, so both need ten elements in the same order.
constexpr int32_t kRoleDescriptionIds[] = {0, 6034, 6035, 6036, 6037, 6038, 6039, 6040, 6041, 0};

// Binds each tag name of the page template to its method; CurSelChanged goes to OnOCurSelChanged.
// GetReplacementMethodMap hands the table out as a bare pointer without a count, so TagTableEnd
// has to stay the last element.
const CTagEntry<H> kTags[] = {
    TagEntry<H>("HtmlTag", &H::OnHtmlTag),
    TagEntry<H>("DisplayChangeBackground", &H::OnDisplayChangeBackground),
    TagEntry<H>("BgColorTag", &H::OnBgColorTag),
    TagEntry<H>("DisplayGlobalVariables", &H::OnDisplayGlobalVariables),
    TagEntry<H>("DisplayLabel", &H::OnDisplayLabel),
    TagEntry<H>("DisplayPath", &H::OnDisplayPath),
    TagEntry<H>("OtherCalendarChanged", &H::OnOtherCalendarChanged),
    TagEntry<H>("ListOtherCalendarsHeader", &H::OnListOtherCalendarsHeader),
    TagEntry<H>("ListOtherCalendars", &H::OnListOtherCalendars),
    TagEntry<H>("CurSelChanged", &H::OnOCurSelChanged),
    TagEntry<H>("CurPermCatSelChanged", &H::OnCurPermCatSelChanged),
    TagEntry<H>("ErrorMessage", &H::OnErrorMessage),
    TagEntry<H>("SetSendSummary", &H::OnSetSendSummary),
    TagEntry<H>("SetForceSendSummary", &H::OnSetForceSendSummary),
    TagEntry<H>("SetOriginalSave", &H::OnSetOriginalSave),
    TagTableEnd<H>(),
};

// HTML text of a value put into a row; "%" as a character reference (which shows the same), so
// that the value can never be taken for a later placeholder.
std::string CellText(std::string_view value) {
  // The HTML escape has to come first. In the other order it would escape the ampersand of the
  // percent reference as well, and the page would show the reference's text instead of the percent
  // sign.
  std::string text = HtmlEscape(value);
  ReplaceAll(text, "%", "&#37;");
  return text;
}

}  // namespace

const CTagEntry<H>* CManagePermissionsHandler::GetReplacementMethodMap() { return kTags; }

// Any level outside 0-8, kCustomPermissionLevel (-1) among them, falls to row 9, the Custom name.
// Level 3 takes name 6006 and description 6036 and gives "name (description)"; level 0 has no
// description and gives the bare name.
std::string CManagePermissionsHandler::GetRoleName(int32_t level) const {
  const size_t row = level >= 0 && level < kPermissionLevelCount ? static_cast<size_t>(level) : 9;
  std::string name = Resource(kRoleNameIds[row]);
  if (kRoleDescriptionIds[row] != 0) name += " (" + Resource(kRoleDescriptionIds[row]) + ")";
  return name;
}

// Builds one block of script variables that the page's editor starts from: row counts, URLs,
// localized texts, role names, the entry list and two flags. The text is gathered in one string
// and written once at the end, so the tag's result is that of the single Write.
HTTP_CODE CManagePermissionsHandler::OnDisplayGlobalVariables() {
  Log("[CManagePermissionsHandler::OnDisplayGlobalVariables] start");
  std::string out = "\nvar giRows = %ROWS%;\nvar giChecks = %ROWS%;\nvar g_qvtr_BaseUrl = \"%BASEURL%\";";
  ReplaceAll(out, "%ROWS%", std::to_string(m_vEntries.size()));
  std::string baseUrl;
  // Root and base are escaped for a script string before they take the placeholder's place between
  // the quotes.
  AppendJsEscaped(baseUrl, ToStd(m_ECBInfo.m_szRoot) + ToStd(m_ECBInfo.m_szBase) + "/");
  ReplaceAll(out, "%BASEURL%", baseUrl);
  // Each of the following pieces first closes the string literal that the piece before it left
  // open. A variable added in between has to keep to this pattern, or the whole script block stops
  // parsing.
  out += "\nvar g_szCalendarListHeader = \"" + Resource(1013);
  out += "\";\nvar g_szCalPermissionLevel = \"" + Resource(6002);
  out += "\";\nvar L_qvtr_ErrScriptGeneral = \"" + Resource(802);
  out += "\";\nvar L_qvtr_WarnAccess = \"" + Resource(803);
  out += "\";\nvar L_qvtr_WarnInvalidCalendarName = \"" + Resource(805);
  out += "\";\nvar g_qvtr_exchweb_controls = \"";
  AppendJsEscaped(out, ToStd(m_ECBInfo.m_szRoot) + "exchweb/controls/");
  out += "\";\nvar g_strExchangeVersion = \"";
  // Without user data the variable is still declared, as an empty string, so that script reading
  // it does not meet an undefined name.
  if (const RequestUserData* userData = UserData()) AppendJsEscaped(out, ToStd(userData->Param("qvtrexver")));
  out += "\";\nvar g_bProteced= ";
  out += m_bProtected ? "1" : "0";
  out += ";\nvar g_resRoles=[\"";
  // The script array gets the names in level order, so index 0-8 is the permission level itself
  // and index 9 is Custom. The separator closes one literal and opens the next, which is why the
  // first name goes without it.
  for (size_t i = 0; i < std::size(kRoleNameIds); ++i) {
    if (i) out += "\",\"";
    out += Resource(kRoleNameIds[i]);
  }
  out += "\"];";
  out += "\nvar g_strarrResources=new Array();";
  out += "\ng_strarrResources[\"CLOSE_QUESTION\"]=\"" + Resource(6021) + "\";";
  out += "\ng_strarrResources[\"REMOVE_QUESTION\"]=\"" + Resource(6022) + "\";";
  out += "\ng_strarrResources[\"NO_SELECTED_ENTRY\"]=\"" + Resource(6023) + "\";";
  out += "\ng_strarrResources[\"OPEN_CALENDAR_FOLDER\"]=\"" + Resource(6054) + "\";";
  out += "\nvar navdacllist = \"" + SerializeEntryList(m_vEntries) + "\";";
  out += "\nvar g_bCanAssignDelegates = ";
  out += m_bCanAssignDelegates ? "true" : "false";
  const HTTP_CODE code = Write(out);
  Log("[CManagePermissionsHandler::OnDisplayGlobalVariables] method returned %lu", 0ul);
  return code;
}

// Writes the localized text for a label key. A null or unknown key writes nothing and still counts
// as success, so a mistyped key in a template shows up only as a gap in the page.
HTTP_CODE CManagePermissionsHandler::OnDisplayLabel(const char* key) {
  if (!key) return HTTP_SUCCESS;
  const ci_string name = ToCi(key);
  for (const LabelRow& row : kLabels) {
    if (name != row.key) continue;
    // The second ID counts only on page kind 1 and only when it is not 0; otherwise the common ID
    // is used.
    const int32_t id = m_nPageKind == 1 && row.pageKind1Id != 0 ? row.pageKind1Id : row.id;
    ci_string text = ToCi(Resource(id));
    if (name == "WINDOW_TITLE") {
      // A title such as "Rename ..." becomes "Rename": the first run of three dots is cut out,
      // then the blanks left at the ends are trimmed. Other labels keep their dots.
      if (const size_t dots = text.find("..."); dots != ci_string::npos) text.erase(dots, 3);
      Trim(text, " ");
      return Write(AsView(text));
    }
    if (name == "PAGE_TITLE") return Write("<b>" + ToStd(text) + "</b>");
    return Write(AsView(text));
  }
  return HTTP_SUCCESS;
}

HTTP_CODE CManagePermissionsHandler::OnOtherCalendarChanged() {
  Log("[CManagePermissionsHandler::OnOtherCalendarChanged] start");
  return Write(HtmlEscape(AsView(m_sChanged)));
}

HTTP_CODE CManagePermissionsHandler::OnOCurSelChanged() {
  Log("[CManagePermissionsHandler::OnOCurSelChanged] start");
  return Write(HtmlEscape(m_sCurSel));
}

HTTP_CODE CManagePermissionsHandler::OnCurPermCatSelChanged() {
  Log("[CManagePermissionsHandler::OnCurPermCatSelChanged] start");
  return Write(m_bIsDelegate ? "1" : "0");
}

// The stored message is used up by this tag: it is written once and then emptied, so a second
// ErrorMessage tag writes an empty text.
HTTP_CODE CManagePermissionsHandler::OnErrorMessage() {
  Log("[CManagePermissionsHandler::OnErrorMessage] start");
  // The page puts the text into a script string; its parts are HTML-escaped already, but a line
  // break or a backslash from a posted name would still end or change that string.
  const std::string text = JsEscape(m_sErrorText);
  // The escaped copy is taken before this line, as the member is gone afterwards.
  m_sErrorText.clear();
  return Write(text);
}

// A forced summary counts as a chosen one: with force 1 and choice 0 this still writes 1, so the
// two fields cannot contradict each other on the page.
HTTP_CODE CManagePermissionsHandler::OnSetSendSummary() {
  Log("[CManagePermissionsHandler::OnSetSendSummary] start");
  return Write(m_nForceSendSummary != 0 || m_nSendSummary != 0 ? "1" : "0");
}

HTTP_CODE CManagePermissionsHandler::OnSetForceSendSummary() {
  Log("[CManagePermissionsHandler::OnSetForceSendSummary] start");
  return Write(m_nForceSendSummary != 0 ? "1" : "0");
}

// SendSummaryMail later parses this text with ParseEntryList to find the delegates that did not
// change. It must therefore come back from the page in the same form, and the escape only protects
// it within the HTML.
HTTP_CODE CManagePermissionsHandler::OnSetOriginalSave() {
  Log("[CManagePermissionsHandler::OnSetOriginalSave] start");
  return Write(HtmlEscape(m_sOriginalSave));
}

// The heading row for Netscape 4; on other browsers the tag leaves the page as it is. The text
// closes a table row without opening one. Its id 0row is the reason why the rows of
// OnListOtherCalendars count from 1.
HTTP_CODE CManagePermissionsHandler::OnListOtherCalendarsHeader() {
  if (!m_ECBInfo.m_bNetscape4) return HTTP_SUCCESS;
  ci_string out = ToCi(
      "\n<td  NOWRAP id=\"0row\" name=\"0row\" bgcolor=#808080 width=\"10%\">&nbsp;</td><td NOWRAP bgcolor=#808080 "
      "width=\"35%\"><b>%QVCALENDARNAME%</b></td><td NOWRAP bgcolor=#808080 "
      "width=\"55%\"><b>%QVCALPERMISSIONLEVEL%</b></td></tr>");
  ReplaceAllNoCase(out, "%QVCALENDARNAME%", ToCi(Resource(1013)));
  ReplaceAllNoCase(out, "%QVCALPERMISSIONLEVEL%", ToCi(Resource(6002)));
  return Write(AsView(out));
}

// m_sParam1 holds the texts of the permission column, separated by semicolons and in the order of
// m_vEntries. With two entries, "Editor;None" puts Editor into the first row and None into the
// second.
HTTP_CODE CManagePermissionsHandler::OnListOtherCalendars() {
  if (!m_ECBInfo.m_bNetscape4 || m_sParam1.empty()) return HTTP_SUCCESS;
  std::vector<ci_string> names;
  // names[i] is paired with entry i below, so a different count would read past the end or shift
  // the levels to the wrong names. The tag then writes nothing.
  if (!SplitStringNoCase(ToCi(m_sParam1), ";", names) || names.size() != m_vEntries.size()) return HTTP_SUCCESS;
  if (m_vEntries.empty()) return Write("&nbsp;");
  std::string out;
  for (size_t i = 0; i < m_vEntries.size(); ++i) {
    // Entry 0 becomes row 1 with the ids 1row and 1col1 and the radio value 1.
    const std::string row = std::to_string(i + 1);
    std::string text =
        "\n<tr NOWRAP id=\"%ROW%row\" name=\"%ROW%row\">\n%NN4RADIOCTRL%<td NOWRAP id=\"%ROW%col1\" "
        "name=\"%ROW%col1\">%CALENDARNAME%</a></td><td>%PERMISSIONLEVEL%</td></tr>";
    std::string cell =
        "\n<td NOWRAP bgcolor=#ffffff><input type=\"radio\" name=\"radio1\" id=\"radio1\" value=\"%ROW%\" %CHECKED% "
        "onclick=\"OnClickItemRadioBtn(this);\"></td>\n";
    ReplaceAll(cell, "%ROW%", row);
    // Exactly one button of the group starts out selected, the one of the first entry.
    ReplaceAll(cell, "%CHECKED%", i == 0 ? "checked" : "");
    ReplaceAll(text, "%NN4RADIOCTRL%", cell);
    ReplaceAll(text, "%ROW%", row);
    // The two values go in after all the fixed placeholders. The name is filled in before the
    // level, so it is CellText that keeps a name containing a placeholder's text from being
    // replaced by the next line.
    ReplaceAll(text, "%CALENDARNAME%", CellText(AsView(m_vEntries[i].m_szDisplayName)));
    ReplaceAll(text, "%PERMISSIONLEVEL%", CellText(AsView(names[i])));
    out += text;
  }
  return Write(out);
}
