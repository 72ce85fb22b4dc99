/*
 * Turns the query parameters of an error redirect into one localised error text and writes it,
 * with titles and image path, where the page's tags ask for them. CheckValidRequest comes first:
 * it makes sure that a settings object exists and fills the request context. ValidateAndExchange
 * then reads the status and message, calls LoadResources for the texts and the language, and
 * composes the error text. The tag methods only write what these steps left in the members, so
 * they depend on both having run.
 */
#include "foundation/error_dialog.h"

#include <climits>
#include <cstdlib>
#include <vector>

#include "foundation/base_handler.h"
#include "foundation/cal_form.h"
#include "foundation/html_escape.h"
#include "foundation/log.h"
#include "foundation/request_user_data.h"
#include "foundation/send_error.h"
#include "foundation/settings.h"
#include "foundation/shared_tags.h"
#include "foundation/string_utils.h"

namespace {

// Numbers of the localised texts. An id used by this page must also stand in the list in
// LoadResources, or Text finds nothing for it.
constexpr int32_t kIdAccessGeneral = 801;
constexpr int32_t kIdInsufficientRights = 803;  // error text for 401 without a message
constexpr int32_t kIdLabelAccessDenied = 800;   // label for 401
constexpr int32_t kIdLabelGeneral = 802;        // label for every other status
constexpr int32_t kIdTitle = 1034;
constexpr int32_t kIdLabelNotFound = 806;       // label for 404 and 450
constexpr int32_t kIdProductTitle = 1090;
constexpr int32_t kIdProductSubtitle = 1091;
constexpr int32_t kIdClose = 1029;

constexpr char kSettingsFailure[] = "A call to IMemoryCache::GetData with a valid handle failed.";

// Leading decimal digits as C's atol reads them, held to the 32-bit range (atol itself overflows).
int32_t LeadingNumber(const std::string& text) {
  // Text without leading digits gives 0 and trailing characters are ignored: "404abc" is read as
  // 404. Where long has 64 bits, "9999999999" is held to 2147483647 by the checks below instead of
  // being cut by the cast.
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

HTTP_CODE CErrorDialog::CheckValidRequest() {
  m_nCriteria = 0;
  // The settings object is normally there already; if not, the one the host passes in pUserData2
  // is adopted. With neither, the request ends here with a 500, since logging, time-out and texts
  // are all looked up through it.
  if (!GetSettingsObject()) {
    if (!m_pRequestInfo || !m_pRequestInfo->pUserData2) {
      Log("[CErrorDialog::CheckValidRequest] %s", kSettingsFailure);
      return SendError(Response(), kSettingsFailure, 500);
    }
    SetSettingsObjectIfNone(static_cast<CZEBGeneralSettings*>(m_pRequestInfo->pUserData2));
  }
  // The flag takes the result of the set-up, so a failed attempt leaves it false and a later
  // request tries again.
  if (!s_bLoggingInitialized) s_bLoggingInitialized = InitLoggingFromSettings();

  HTTP_CODE code;
  IHttpServerContext* context = nullptr;
  if (FAILED(GetContext(&context))) {
    Log("[CErrorDialog::CheckValidRequest] Error Can not get IHttpServerContext");
    code = HTTP_FAIL;
  } else {
    code = CECBInfo::GetHeaders(context, &m_ECBInfo, m_nCriteria);
  }
  Log("[CErrorDialog::CheckValidRequest] Ends.  rc=%d", static_cast<int>(code));
  return code;
}

HTTP_CODE CErrorDialog::LoadResources() {
  Log("[CErrorDialog::LoadResources] start");
  // Built once and shared by all requests; it is only read afterwards.
  static const std::vector<int32_t> ids = {kIdAccessGeneral, kIdInsufficientRights, kIdLabelAccessDenied,
                                           kIdLabelGeneral,  kIdTitle,              kIdLabelNotFound,
                                           kIdProductTitle,  kIdProductSubtitle,    kIdClose};
  HTTP_CODE result = HTTP_SUCCESS;
  if (!GetSettingsObject()) {
    // Only a reported failure counts as one. When no language can be chosen the result is still
    // success, and Text then supplies empty strings, so the page renders without its words.
    result = HTTP_FAIL;  // the request check has made sure of one
  } else if (LoadResourceTexts(m_ECBInfo, ids, m_ResMap, &m_wLangId) == ResourceLoad::kFailed) {
    Log("[CErrorDialog::LoadResources] LoadResourceMap failed");
    result = HTTP_FAIL;
  }
  Log("[CErrorDialog::LoadResources] method returned: %lu", static_cast<unsigned long>(result));
  return result;
}

HTTP_CODE CErrorDialog::ValidateAndExchange() {
  Response().SetContentType("text/html");
  const CHttpRequestParams& query = m_HttpRequest.GetQueryParams();
  const std::string* err = query.Lookup("err");
  if (!err || err->empty()) {
    Log("[CErrorDialog::ValidateAndExchange] Missing or empty error code parameter.");
    return HTTP_FAIL;
  }
  // A value that is not a number still yields a page: "abc" becomes status 0 and gets the general
  // label.
  const int32_t status = LeadingNumber(*err);
  (void)query.Lookup("serr");  // carried by the redirect, not shown
  std::string message;
  // Decoded once: from the raw URL value when the host passes it, else the framework's decoded one.
  const auto* userData = m_pRequestInfo ? static_cast<const RequestUserData*>(m_pRequestInfo->pUserData) : nullptr;
  // With host data present its raw value alone decides, and an empty one means no message; the
  // query's copy is not consulted. Decoding a second time would change the text: "%253C" has to
  // end as "%3C", not as an angle bracket.
  if (userData) {
    const ci_string raw = userData->Param("msg");
    if (!raw.empty()) message = UrlDecode(ToStd(raw));
  } else if (const std::string* msg = query.Lookup("msg"); msg && !msg->empty()) {
    message = *msg;
  }

  // Has to come before the composition below, which takes the label and the default 401 text from
  // the loaded map.
  const HTTP_CODE loaded = LoadResources();
  if (loaded != HTTP_SUCCESS) return loaded;

  // The message comes from the URL: " < > become entities, like the resource texts it may hold.
  m_szErrorText.clear();
  AppendQuoteAngleEscaped(m_szErrorText, message);
  int32_t label = kIdLabelGeneral;
  if (status == 401) {
    // The default text replaces the error text only when the request brought no message; a message
    // sent along with a 401 is kept. The label changes in both cases.
    if (message.empty()) m_szErrorText = Text(kIdInsufficientRights);
    label = kIdLabelAccessDenied;
  } else if (status == 404 || status == 450) {
    label = kIdLabelNotFound;
  }
  // The line break separates the message from the status part, so it is left out when there is no
  // message. Status 404 with message "Gone" and a label text "Not found" gives "Gone", a break and
  // "(Not found: 404)"; without the message only the bracketed part remains.
  if (!m_szErrorText.empty()) m_szErrorText += "<BR>";
  m_szErrorText += "(";
  m_szErrorText += Text(label);
  m_szErrorText += ": ";
  m_szErrorText += IntToString(status);
  m_szErrorText += ")";
  return HTTP_SUCCESS;
}

// Returns a reference in both cases, so the fallback must be a static string that outlives the
// call. A missing id is not an error.
const std::string& CErrorDialog::Text(int32_t id) const {
  static const std::string empty;
  auto it = m_ResMap.find(id);
  return it == m_ResMap.end() ? empty : it->second;
}

HTTP_CODE CErrorDialog::Write(std::string_view text) { return Response().Write(text) ? HTTP_SUCCESS : HTTP_FAIL; }

// Uses the language that LoadResources stored; before that call the id is 0.
HTTP_CODE CErrorDialog::OnHtmlTag() { return WriteHtmlTag(Response(), m_wLangId); }
HTTP_CODE CErrorDialog::OnDisplayError() { return m_szErrorText.empty() ? HTTP_SUCCESS : Write(m_szErrorText); }

HTTP_CODE CErrorDialog::OnDisplayTitle() {
  // The chain stops at the first write that fails, so nothing more is sent after it.
  const bool ok = Response().Write(Text(kIdTitle)) && Response().Write(" - ") && Response().Write(Text(kIdProductTitle)) &&
                  Response().Write(" ") && Response().Write(Text(kIdProductSubtitle));
  return ok ? HTTP_SUCCESS : HTTP_FAIL;
}

HTTP_CODE CErrorDialog::OnDisplayClose() { return Write(Text(kIdClose)); }
HTTP_CODE CErrorDialog::OnDisplayProductTitle() { return Write(Text(kIdProductTitle)); }
HTTP_CODE CErrorDialog::OnDisplayProductSubtitle() { return Write(Text(kIdProductSubtitle)); }

HTTP_CODE CErrorDialog::OnDisplayImgPath() {
  // The view points into the context's own string or at a literal, and both outlive the writes.
  // The root must bring its own trailing slash, as the fallback does: "../" gives
  // "../exchweb/img/".
  const std::string_view root = m_ECBInfo.m_szRoot.empty() ? std::string_view("../") : AsView(m_ECBInfo.m_szRoot);
  return Response().Write(root) && Response().Write("exchweb/img/") ? HTTP_SUCCESS : HTTP_FAIL;
}

// Connects the tag names in the page with the methods above. The end marker must stay last,
// because the table is returned as a bare pointer without a length.
const CTagEntry<CErrorDialog>* CErrorDialog::GetTagTable() {
  // Constant data: complete before any request can read it.
  static constexpr CTagEntry<CErrorDialog> table[] = {
      TagEntry("HtmlTag", &CErrorDialog::OnHtmlTag),
      TagEntry("DisplayError", &CErrorDialog::OnDisplayError),
      TagEntry("DisplayTitle", &CErrorDialog::OnDisplayTitle),
      TagEntry("DisplayClose", &CErrorDialog::OnDisplayClose),
      TagEntry("DisplayProductTitle", &CErrorDialog::OnDisplayProductTitle),
      TagEntry("DisplayProductSubtitle", &CErrorDialog::OnDisplayProductSubtitle),
      TagEntry("DisplayImgPath", &CErrorDialog::OnDisplayImgPath),
      TagTableEnd<CErrorDialog>(),
  };
  return table;
}
