/*
 * Serves the address search dialogs by merging two back-end answers into one HTML page.
 * ValidateAndExchange turns the incoming command into the URL of a dialog page, and GetOWAForm
 * fetches that page and cuts it at fixed markers. Between the cuts GetGalData runs the search with
 * the caller's own fields, and GetGalTblHtml turns the XML answer into table rows. The pieces go
 * straight into the response in page order, so the order of the writes is the layout of the page.
 * Failures of the page become an HTTP error, while a failed search becomes a row in the table.
 */
#include "sharing/gal_find_handler.h"

#include <vector>

#include "foundation/backend_request.h"
#include "foundation/cal_form.h"
#include "foundation/html_escape.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/string_utils.h"
#include "foundation/xml_utils.h"

namespace {

constexpr HTTP_CODE kFailure = 500;
// These codes tell failures apart in the log; the callers here test just for non-zero.
constexpr uint32_t kNoMarkers = 11;
// Also the starting value of both fetches, so an engine failure, a missing buffer and a status
// other than 200 all end up as this code.
constexpr uint32_t kNoPage = 13;
constexpr uint32_t kException = 0x8000FFFFu;
constexpr int32_t kErrorRowText = 802;

struct CDialogCommand {
  const char* command;
  const char* page;
};
// The command is looked for anywhere in the URL and the first entry that fits wins. None of the
// three is contained in another; a new command that starts with an existing one has to stand
// before it.
constexpr CDialogCommand kDialogCommands[] = {
    {"cmd=qvtrexgaladdr", "?cmd=qvtrgaladdr&qvtrrdr=no"},
    {"cmd=qvtrexgaldlg", "?cmd=qvgaldlg&qvtrrdr=no"},
    {"cmd=qvtrexgalpermsdlg", "?cmd=qvaddpermgaldlg&qvtrrdr=no"},
};

// The parameters that may pass from the caller's request into the search; others, such as cmd, are
// dropped.
const char* const kSearchFields[] = {"DN", "FN", "LN", "TL", "AN", "CP", "DP", "OF", "CY"};
// The order here is the order of the columns, after the leading checkbox cell: 1 + 6 = 7 cells in
// a row.
const char* const kCellFields[] = {"a:DN", "a:PH", "a:OF", "a:TL", "a:CP", "a:AN"};

constexpr char kMetaMarker[] = "<META";
constexpr char kRowsMarker[] = "<tr><td COLSPAN=5>";
constexpr char kHeaderMarker[] = "<TR bgcolor=c0c0c0>";
constexpr char kTableEnd[] = "</TABLE>";

// The flag separates an absent node from one with empty text. It compares with S_OK because a
// missing node gives S_FALSE, which is a success code too.
std::string NodeText(const CXmlNode& parent, const char* xpath, bool& found) {
  CXmlNode node;
  found = parent.SelectSingleNode(xpath, node) == S_OK;
  return found ? node.Text() : std::string();
}

}  // namespace

// Ends in a slash so that callers can append "?cmd=..." directly. No slash is put between the root
// and the base.
std::string CGalFindHandler::FolderUrl() const {
  return ToStd(m_ECBInfo.m_szIntRoot + m_ECBInfo.m_szBase + "/" + m_ECBInfo.m_szMailbox + "/" + m_ECBInfo.m_szFolder +
               "/");
}

HTTP_CODE CGalFindHandler::LoadResources() {
  // Without the settings object the request stops here with 500. A missing language does not stop
  // it; the error row is then shown without text.
  if (!GetSettingsObject()) return kFailure;
  // No fitting language leaves the texts empty.
  if (LoadResourceTexts(m_ECBInfo, {kErrorRowText}, m_mapResources, &m_wLangId) == ResourceLoad::kFailed) {
    Log("[CGalFindHandler::LoadResources] LoadResourceMap failed");
    return kFailure;
  }
  return HTTP_SUCCESS;
}

HTTP_CODE CGalFindHandler::ValidateAndExchange() {
  Log("[CGalFindHandler::ValidateAndExchange] starts.");
  HTTP_CODE result = LoadResources();
  const RequestUserData* userData = UserData();
  // Sets a failure even after resources loaded well, which keeps the pointer from being used
  // below.
  if (!userData) {
    Log("[CGalFindHandler::ValidateAndExchange] m_pRequestInfo->pUserData is null.");
    result = kFailure;
  }
  if (result == HTTP_SUCCESS) {
    const CDialogCommand* dialog = nullptr;
    for (const CDialogCommand& entry : kDialogCommands) {
      // For a URL with "cmd=qvtrexgaldlg" the back end is asked for "?cmd=qvgaldlg&qvtrrdr=no";
      // the rest of the incoming query is not passed on to the page.
      if (userData->url.find(entry.command) != ci_string::npos) {
        dialog = &entry;
        break;
      }
    }
    if (!dialog) {
      Log("[CGalFindHandler::ValidateAndExchange] Unexpected cmd.");
      result = kFailure;
    } else {
      Response().SetContentType("text/html");
      // Whatever the code from GetOWAForm, the client sees 500; the exact value is in the log.
      if (GetOWAForm(FolderUrl() + dialog->page) != 0) result = kFailure;
    }
  }
  if (HTTP_ERROR_CODE(result) >= 400) result = HandleError(result);
  Log("[CGalFindHandler::ValidateAndExchange] method returned %d.", static_cast<int>(result));
  return result;
}

uint32_t CGalFindHandler::GetOWAForm(const std::string& url) {
  Log("[CGalFindHandler::GetOWAForm] Target path is %s", url.c_str());
  if (url.empty()) {
    Log("[CGalFindHandler::GetOWAForm] Empty Target path");
    return kNoPage;
  }
  uint32_t result = kNoPage;
  try {
    SetHttpEngineLogHook(HttpEngineLog);
    CHttpSession session;
    PrepareBackendSession(session, m_ECBInfo, m_ECBInfo.m_szHost, true);
    Log("[CGalFindHandler::GetOWAForm] Authorization is %s", GetAuthorizationScheme(m_ECBInfo.m_szAuthorization).c_str());
    session.AddRawHeader("Content-type: text/html");
    session.m_bNoMarker = true;
    const CBackendAnswer answer = SendBackendRequest(session, "GET", url, std::string());
    if (!answer.bEngineOk) {
      Log("[CGalFindHandler::GetOWAForm] HTTP engine failed to retrieve the file %s error %d %d", url.c_str(),
          static_cast<int>(answer.dwError), static_cast<int>(answer.dwStatus));
      LogEvent(550, EngineErrorText(answer.dwError, url));
    } else if (!answer.bHasBuffer) {
      Log("[CGalFindHandler::GetOWAForm] HTTP Engine buffer is Empty");
    } else {
      Log("[CGalFindHandler::GetOWAForm] Response: YES, %d", static_cast<int>(answer.text.size()));
      if (answer.dwStatus == 200) {
        const ci_string page = ToCi(std::string_view(answer.text.c_str()));  // up to the first NUL
        const size_t a = page.find(kMetaMarker);
        // Searched from the end, so the last such row is taken, and then the last heading row that
        // starts before it.
        const size_t b = page.rfind(kRowsMarker);
        const size_t c = b == ci_string::npos ? ci_string::npos : page.rfind(kHeaderMarker, b);
        // Nothing has been written to the response yet at this point, so a page without the
        // expected markers leaves it untouched.
        if (a == ci_string::npos || b == ci_string::npos || c == ci_string::npos || a > c) {
          Log("[CGalFindHandler::GetOWAForm] Response: <%s>", AnswerForLog(AsView(page)).c_str());
          result = kNoMarkers;
        } else {
          // sizeof counts the closing NUL, so the 19-character marker gives 20 - 1. With c = 100,
          // headerEnd is 119, right behind the row's opening tag.
          const size_t headerEnd = c + sizeof kHeaderMarker - 1;
          CHttpResponse& response = Response();
          // The inserted heading cell goes first in the heading row, above the checkbox that
          // GetGalTblHtml puts first in each row. The page's own heading cells follow, up to b; if
          // the markers touch, that piece is empty.
          response << AsView(page).substr(a, headerEnd - a) << "\n<TH align=\"left\" width=\"20\">&nbsp;</TH>\n"
                   << AsView(page).substr(headerEnd, b > headerEnd ? b - headerEnd : 0);
          // On success GetGalData has already written its rows here, so it must run between the
          // two writes of page text. On failure it has written nothing, and the error row takes
          // the place of the rows; the page itself still succeeds.
          if (GetGalData() != 0) {
            auto it = m_mapResources.find(kErrorRowText);
            response << "<TR><TD COLSPAN=\"5\">" << (it == m_mapResources.end() ? std::string() : it->second)
                     << "</TD></TR>";
          }
          const size_t tableEnd = page.find(kTableEnd);
          if (tableEnd == ci_string::npos) {
            Log("[CGalFindHandler::GetOWAForm] Response: <%s>", AnswerForLog(AsView(page)).c_str());
            result = kNoMarkers;
          } else {
            // Picks the page up again at its closing table tag, after the rows found by the
            // search.
            response << AsView(page).substr(tableEnd);
            result = 0;
          }
        }
      }
    }
  } catch (...) {
    Log("[CGalFindHandler::GetOWAForm] Unexpected Exception");
    result = kException;
  }
  Log("[CGalFindHandler::GetOWAForm] method returned: %lu", static_cast<unsigned long>(result));
  return result;
}

uint32_t CGalFindHandler::GetGalData() {
  uint32_t result = kNoPage;
  try {
    // The query string brings its own leading "&" for each field, so it can follow "galfind"
    // directly, and an empty one leaves a valid URL.
    const std::string url = FolderUrl() + "?cmd=galfind" + BuildGalFindQueryString();
    Log("[CGalFindHandler::GetGalData] Target path is %s", url.c_str());
    SetHttpEngineLogHook(HttpEngineLog);
    CHttpSession session;
    PrepareBackendSession(session, m_ECBInfo, m_ECBInfo.m_szHost, false);
    Log("[CGalFindHandler::GetGalData] Authorization is %s", GetAuthorizationScheme(m_ECBInfo.m_szAuthorization).c_str());
    AddHeaderIfPresent(session, "Accept-Language", m_ECBInfo.m_szAcceptLanguage);
    session.AddRawHeader("Content-type: application/x-www-UTF8-encoded");
    const CBackendAnswer answer = SendBackendRequest(session, "GET", url, std::string());
    if (!answer.bEngineOk) {
      Log("[CGalFindHandler::GetGalData] HTTP engine failed to retrieve the file %s error %d %d", url.c_str(),
          static_cast<int>(answer.dwError), static_cast<int>(answer.dwStatus));
      LogEvent(550, EngineErrorText(answer.dwError, url));
    } else if (!answer.bHasBuffer) {
      Log("[CGalFindHandler::GetGalData] HTTP Engine buffer is Empty");
    } else {
      Log("[CGalFindHandler::GetGalData] Response returned - length: <%d>", static_cast<int>(answer.text.size()));
      if (answer.dwStatus == 200) {
        std::string rows;
        // Rows are collected in a local string and written once the whole answer has been handled.
        // S_FALSE is not a failure here: an answer without a response element gives a table with
        // no rows.
        if (FAILED(GetGalTblHtml(answer.text.data(), answer.text.size(), rows))) {
          Log("[CGalFindHandler::GetGalData] Error processing Gal Table");
        } else {
          Log("[CGalFindHandler::GetGalData] MyListContent: <%s>", rows.c_str());
          Response() << rows;
          result = 0;
        }
      }
    }
  } catch (...) {
    Log("[CGalFindHandler::GetGalData] Unexpected exception");
    result = kNoPage;
  }
  Log("[CGalFindHandler::GetGalData] method returned: %lu", static_cast<unsigned long>(result));
  return result;
}

std::string CGalFindHandler::BuildGalFindQueryString() {
  Log("[CGalFindHandler::BuildGalFindQueryString] start");
  const bool post = ToCi(m_HttpRequest.GetMethod()) == "POST";
  // A POST is read from its form fields and any other method from the URL's query; the two are not
  // combined.
  const CHttpRequestParams& params = post ? m_HttpRequest.GetFormVars() : m_HttpRequest.GetQueryParams();
  std::string query;
  for (const auto& [name, value] : params.Items()) {
    // Blank fields are left out: with FN=Ann, LN empty and cmd=x, the result is "&FN=Ann".
    if (name.empty() || value.empty()) continue;
    for (const char* field : kSearchFields) {
      if (ToCi(name) == field) {
        // Escaped, so a value can never add a parameter of its own to the search.
        query += "&" + name + "=" + EscapeUrl(value);
        break;
      }
    }
  }
  Log("[CGalFindHandler::BuildGalFindQueryString] method returned: %s", query.c_str());
  return query;
}

// A null node adds nothing and gives S_FALSE, so the output stays valid either way.
HRESULT CGalFindHandler::AppendNodeText(const CXmlNode& node, std::string& out) {
  if (!node) return S_FALSE;
  AppendHtmlEscaped(out, node.Text());
  return S_OK;
}

HRESULT CGalFindHandler::GetGalTblHtml(const char* buffer, size_t length, std::string& rows) {
  Log("[CGalFindHandler::GetGalTblHtml] starts");
  // Parsing starts at the response element, so whatever precedes it in the buffer is ignored.
  const char* start = StrNIStr(buffer, "<a:response", length);
  if (!start) {
    Log("[CGalFindHandler::GetGalTblHtml] method returned: %lu", 1ul);
    return S_FALSE;
  }
  CXmlDocument document(XmlNamespaceTable{{"a", "DAV:"}});
  // The length shrinks by what was skipped: with 1000 bytes and the element at offset 40, 960 are
  // parsed.
  HRESULT hr = LoadXmlFromBuffer(&document, start, length - static_cast<size_t>(start - buffer));
  if (SUCCEEDED(hr)) {
    std::vector<CXmlNode> items;
    hr = document.SelectNodes("a:response/a:addresslist/a:item", items);
    if (FAILED(hr)) {
      CXmlNode error;
      if (document.SelectSingleNode("a:response/a:addresslist/a:error", error) == S_OK) {
        rows += "<TR><TD COLSPAN=\"5\">";
        AppendNodeText(error, rows);
        rows += "</TD></TR>";
        hr = S_OK;
      }
    } else {
      for (const CXmlNode& item : items) {
        bool found = false;
        // The paths are relative to the item. A name that is present but empty keeps its row.
        const std::string dn = NodeText(item, "a:DN", found);
        // An entry without a display name ends the list; the rows before it stay.
        if (!found) break;
        // A missing address does not drop the row; the checkbox just gets an empty value.
        const std::string email = NodeText(item, "a:EM", found);
        rows += "<TR><TD><INPUT type=\"checkbox\" name=\"MsgID\" value=\"";
        AppendHtmlEscaped(rows, email);
        // The name sits in a script string inside an HTML attribute. The browser decodes the
        // attribute first and runs the script afterwards, so the script escaping has to be applied
        // first and the HTML escaping around it.
        const std::string script = HtmlEscape(JsEscape(dn));
        rows += "\" onclick=\"qv_CP_CheckUser(this, '" + script + "');\" onkeypress=\"qv_CP_CheckUser(this, '" + script +
                "');\"></TD>";
        for (const char* field : kCellFields) {
          CXmlNode cell;
          rows += "<TD><FONT size=\"2\">";
          // The cell is written even when the field is missing, which keeps the later columns
          // under their headings.
          if (item.SelectSingleNode(field, cell) == S_OK) AppendNodeText(cell, rows);
          rows += "</FONT></TD>";
        }
        rows += "</TR>";
      }
    }
  }
  Log("[GetGalTblHtml] method returned: %lu", static_cast<unsigned long>(static_cast<uint32_t>(hr)));
  return hr;
}
