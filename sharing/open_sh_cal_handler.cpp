#include "sharing/open_sh_cal_handler.h"

#include "delegate_access/delegate_access.h"
#include "foundation/cal_form.h"
#include "foundation/html_escape.h"
#include "foundation/log.h"
#include "foundation/send_error.h"
#include "foundation/settings.h"
#include "foundation/string_utils.h"
#include "platform/os/debug_output.h"
#include "sharing/shared_calendar.h"

namespace {

constexpr HTTP_CODE kFailure = 500;
constexpr size_t kMaxDisplayName = 256;
constexpr size_t kMaxEmail = 256;
// Characters that separate or enclose addresses in a mail header; an address holding one of them
// is refused.
constexpr char kForbiddenEmailCharacters[] = "<>();,";
constexpr int32_t kCalendarOpenFailedText = 808;

// The first n characters of UTF-8 text (a character is a code point, never cut in two).
ci_string FirstCharacters(const ci_string& text, size_t n) {
  // Bytes of the form 10xxxxxx continue a character and are not counted. For "aéb" (61 C3 A9 62)
  // and n = 2, the third character starts at index 3, so the first three bytes are returned, with
  // both bytes of "é".
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == n) return text.substr(0, i);
  }
  return text;
}

// Control characters (a NUL, CR LF) and text that is no UTF-8 are refused too: stored, they would
// break the list's XML.
bool IsAcceptableEmail(const ci_string& email) {
  return email.find_first_of(kForbiddenEmailCharacters) == ci_string::npos && IsStorableListValue(AsView(email)) &&
         FirstCharacters(email, kMaxEmail).size() == email.size();
}

// A calendar path below the mailbox root: relative, without query, fragment, control characters,
// backslashes or dot segments, written or percent-encoded, so it can only name a folder below the root.
bool IsPlainFolderPath(const ci_string& href) {
  if (href.empty() || href[0] == '/' || HoldsControlCharacter(AsView(href))) return false;
  if (href.find_first_of("?#\\") != ci_string::npos) return false;
  // The tests are repeated on the decoded text because the host may decode the path too:
  // "%2e%2e/x" looks harmless as written but becomes "../x".
  const std::string decoded = UrlDecode(ToStd(href));
  if (HoldsControlCharacter(decoded) || decoded.find_first_of("?#\\") != std::string::npos) return false;
  size_t start = 0;
  // The "<=" lets the empty segment after a final "/" be visited as well. Empty segments are
  // accepted, so "jane/Calendar/" passes.
  while (start <= decoded.size()) {
    size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    const std::string segment = decoded.substr(start, end - start);
    if (segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

// Orders strings without regard to case, so addresses that differ only in case are equal to a
// container that uses it.
bool CiStringLess::operator()(const std::string& a, const std::string& b) const { return ToCi(a) < ToCi(b); }

// These words go into the page and into the rich client's XML, so they are part of what both
// clients read. An unknown value gives an empty text.
std::string COpenShCalHandler::GetAccessTypeString(int32_t accessType) {
  switch (accessType) {
    case kAccessFull:
      return "full";
    case kAccessDelegate:
      return "delegate";
    case kAccessNone:
      return "noaccess";
    default:
      return std::string();
  }
}

// An id that was not loaded gives an empty text, so an error page can still be built when no
// language fits.
std::string COpenShCalHandler::Resource(int32_t id) const {
  auto it = m_mapResources.find(id);
  return it == m_mapResources.end() ? std::string() : it->second;
}

// A POST request is read from its form fields and another method from the query string, so a value
// sent the other way counts as missing.
std::string COpenShCalHandler::FormVar(const char* name) const {
  const bool post = ToCi(m_HttpRequest.GetMethod()) == "POST";
  return post ? m_HttpRequest.GetFormVars().Get(name) : m_HttpRequest.GetQueryParams().Get(name);
}

HTTP_CODE COpenShCalHandler::LoadResources() {
  if (!GetSettingsObject()) return kFailure;
  // Resource finds only ids listed here; a text needed by new code must be added to the list.
  static const std::vector<int32_t> ids = {803, 802, 800, 806, 808};
  // No fitting language leaves the texts empty.
  if (LoadResourceTexts(m_ECBInfo, ids, m_mapResources, &m_wLangId) == ResourceLoad::kFailed) {
    Log("[COpenShCalHandler::LoadResources] LoadResourceMap failed");
    return kFailure;
  }
  return HTTP_SUCCESS;
}

// Sets m_nCommand, on which the parameter checks and the access search depend. A URL that holds
// both commands counts as open, because that one is tested first.
HTTP_CODE COpenShCalHandler::VerifyHandler() {
  Log("[COpenShCalHandler::VerifyHandler] Starts");
  HTTP_CODE status = kFailure;
  const RequestUserData* userData = UserData();
  if (!userData) {
    Log("[COpenShCalHandler::VerifyHandler] m_pRequestInfo->pUserData is null.");
  } else if (userData->url.find("cmd=qvtropenshcal") != ci_string::npos) {
    m_nCommand = kCommandOpen;
    status = HTTP_SUCCESS;
  } else if (userData->url.find("cmd=qvtraddshcal") != ci_string::npos) {
    m_nCommand = kCommandAdd;
    status = HTTP_SUCCESS;
  } else {
    Log("[COpenShCalHandler::VerifyHandler] Unknown handler");
  }
  Log("[COpenShCalHandler::VerifyHandler] Ends.  rc=%d", static_cast<int>(status));
  return status;
}

HTTP_CODE COpenShCalHandler::ValidateParameters() {
  Log("[COpenShCalHandler::ValidateParameters] Starts");
  HTTP_CODE status = HTTP_SUCCESS;
  if (m_nCommand == kCommandAdd) {
    const ci_string email = ToCi(FormVar("em"));
    const ci_string name = ToCi(FormVar("dn"));
    // A display name the stored list cannot hold is as unusable as an empty one: the list page
    // could never save the list again.
    if (email.empty() || name.empty() || !IsStorableListValue(AsView(name))) {
      Log("[COpenShCalHandler::ValidateParameters] Invalid parameters: %s, %s.", email.c_str(), name.c_str());
      status = kFailure;
    } else {
      m_sDisplayName = FirstCharacters(name, kMaxDisplayName);
      m_sEmail = email;
      if (!IsAcceptableEmail(email) || email.find('@') == ci_string::npos) {
        Log("[COpenShCalHandler::ValidateParameters] Invalid parameters: %s, %s.", email.c_str(), name.c_str());
        status = kFailure;
      }
    }
  } else {
    const RequestUserData* userData = UserData();
    if (!userData) {
      Log("[COpenShCalHandler::ValidateParameters] m_pRequestInfo->pUserData is null.");
      status = kFailure;
    } else {
      m_sHref = userData->Param("href");
      if (m_sHref.empty()) {
        Log("[COpenShCalHandler::ValidateParameters] Missing or empty href parameter.");
        status = kFailure;
      } else if (!IsPlainFolderPath(m_sHref)) {
        Log("[COpenShCalHandler::ValidateParameters] Invalid href parameter.");
        status = kFailure;
      }
      const ci_string name = userData->Param("dn");
      if (!name.empty()) m_sDisplayName = FirstCharacters(ToCi(UrlDecode(ToStd(name))), kMaxDisplayName);
      m_sEmail = ToCi(UrlDecode(ToStd(userData->Param("em"))));
      if (!IsAcceptableEmail(m_sEmail)) {
        Log("[COpenShCalHandler::ValidateParameters] Invalid email: %s.", m_sEmail.c_str());
        status = kFailure;
      }
    }
  }
  if (status == HTTP_SUCCESS) Log("[COpenShCalHandler::ValidateParameters] Href = %s", m_sHref.c_str());
  Log("[COpenShCalHandler::ValidateParameters] Ends.  rc=%d", static_cast<int>(status));
  return status;
}

void COpenShCalHandler::SaveSharedCalendar() {
  CSharedCalendarInfo list;
  if (CSharedCalendar::InitializeSharedCalendar(m_ECBInfo, list) != 0) return;
  const SharedCalendarItem item = {{"href", m_sHref}, {"name", m_sDisplayName}, {"email", m_sEmail}};
  // Written, an item the list cannot hold would leave a list that no one could read again.
  if (!IsStorableItem(item)) {
    Log("[COpenShCalHandler::SaveSharedCalendar] Invalid calendar format, do not save");
    return;
  }
  if (list.ItemExists(item)) {
    Log("[COpenShCalHandler::SaveSharedCalendar] Duplicate calendar, do not save");
    return;
  }
  if (list.AddItem(item) != 0) {
    Log("[COpenShCalHandler::SaveSharedCalendar] Invalid calendar format, do not save");
    return;
  }
  if (CSharedCalendar::SaveSharedCalendar(m_ECBInfo, list) != 0)
    Log("[COpenShCalHandler::SaveSharedCalendar] Failed to save shared calendar");
}

// Wraps a one-entry list, with the access type added, in the XML for the rich client. For a
// delegate it appends the permissions too; if these cannot be determined, the answer goes out
// without them.
std::string COpenShCalHandler::RichClientAnswer() {
  CSharedCalendarInfo list;
  list.AddItem({{"href", m_sHref},
                {"name", m_sDisplayName},
                {"email", m_sEmail},
                {"accesstype", ToCi(GetAccessTypeString(m_nAccessType))}});
  std::string xml = "<delegatecalendar>" + list.GetXML();
  if (m_nAccessType == kAccessDelegate) {
    OutputDebugStringA("Delegate Access - append delegate permissions");
    IHttpServerContext* context = nullptr;
    const HRESULT hr = GetContext(&context);
    // The permissions are worked out for the user of this request, hence the token. The conditions
    // are tested again below so that a missing context and a missing token are logged separately.
    const CAccessToken* token = SUCCEEDED(hr) && context ? context->GetImpersonationToken() : nullptr;
    if (FAILED(hr) || !context) {
      LogWithSystemError(static_cast<uint32_t>(hr), "[COpenShCalHandler::ValidateAndExchange] GetContext unexpected error");
    } else if (!token) {
      LogWithSystemError(ERROR_NO_TOKEN, "[COpenShCalHandler::ValidateAndExchange] OpenThreadToken unexpected error");
    } else {
      const std::string url = ToStd(m_ECBInfo.m_szIntRoot + m_ECBInfo.m_szBase + "/" + m_sHref);
      uint32_t effective = 0, subitem = 0;
      bool owner = false;
      if (CDelegateAccess::RetrieveAccessInfo(m_ECBInfo, url, false, token, &effective, &subitem, &owner) == 0)
        xml += CDelegateAccess::FormatAccessXml(effective, subitem, owner);
    }
  }
  return xml + "</delegatecalendar>";
}

HTTP_CODE COpenShCalHandler::ValidateAndExchange() {
  Log("[COpenShCalHandler::ValidateAndExchange] start");
  // The texts come first because HandleError needs one for its page. Each further step runs only
  // if those before it succeeded, so EstablishAccessType sends no request for parameters that were
  // refused.
  HTTP_CODE status = LoadResources();
  if (status == HTTP_SUCCESS) status = VerifyHandler();
  if (status == HTTP_SUCCESS) status = ValidateParameters();
  if (status == HTTP_SUCCESS) status = EstablishAccessType();

  if (status == HTTP_SUCCESS) {
    Log("[COpenShCalHandler::ValidateAndExchange] Access Type: %d.", static_cast<int>(m_nAccessType));
    if (m_nAccessType == kAccessNone) {
      Log("[COpenShCalHandler::ValidateAndExchange] No Access - display warning.");
    } else if (m_nAccessType != kAccessFull && m_nAccessType != kAccessDelegate) {
      Log("[COpenShCalHandler::ValidateAndExchange] Invalid access type.");
    } else if (m_nCommand == kCommandAdd) {
      // Reached with full or delegate access only, so a calendar closed to the user is not stored.
      SaveSharedCalendar();
    }
  }

  HTTP_CODE result = status;
  if (IsRichClient(m_ECBInfo.m_szUserAgent)) {
    // No access is still a successful answer for the rich client, which finds "noaccess" in the
    // XML; a browser is sent to an error page for it.
    if (status == HTTP_SUCCESS) {
      const std::string xml = RichClientAnswer();
      CHttpResponse& response = Response();
      response.SetContentType("text/xml");
      AddNoCacheHeaders(response);
      // size() counts bytes, not characters, which is what Content-Length requires when a name is
      // not ASCII.
      response.SetHeader("Content-Length", std::to_string(xml.size()));
      response.Write(xml);
      // The response is complete at this point; this code stops the stencil from being processed
      // and written after the XML.
      result = HTTP_SUCCESS_NO_PROCESS;
    } else if (status >= 400) {
      OutputDebugStringA("Rich failed - send error code");
      // No page is produced for the rich client: the status itself is returned after it has been
      // logged.
      LogEventNoText(status);
    }
  } else if (status >= 400) {
    result = HandleError(status);
  } else if (m_nAccessType == kAccessNone) {
    result = RedirectToErrorPage(HTTP_UNAUTHORIZED, Resource(kCalendarOpenFailedText));
  } else {
    Response().SetContentType("text/html");
    OutputDebugStringA("Continue processing the stencil");
  }
  Log("[COpenShCalHandler::ValidateAndExchange] method returned %d.", static_cast<int>(result));
  return result;
}

HTTP_CODE COpenShCalHandler::HandleError(HTTP_CODE status) {
  if (status == HTTP_SUCCESS) return HTTP_SUCCESS;
  LogEventNoText(status);
  return RedirectToErrorPage(status, Resource(kCalendarOpenFailedText));
}

// Adds the href to the event text so that a logged failure can be traced to a folder. The base
// class must be named in the call, or the method would call itself.
void COpenShCalHandler::LogEvent(HTTP_CODE status, std::string text) {
  text += "\nParameters:\nhref: ";
  text += ToStd(m_sHref);
  CPellamundQVCacheHandler<COpenShCalHandler>::LogEvent(status, std::move(text));
}

// Goes straight to the base class; through LogEvent above, the href would be added a second time.
void COpenShCalHandler::LogEventNoText(HTTP_CODE status) {
  CPellamundQVCacheHandler<COpenShCalHandler>::LogEvent(status, "\nParameters:\nhref: " + ToStd(m_sHref));
}

// HTTP_S_FALSE is how a tag used as a condition says false, so the page can tell opening from
// adding.
HTTP_CODE COpenShCalHandler::OnIsOpenShCal() { return m_nCommand == kCommandOpen ? HTTP_SUCCESS : HTTP_S_FALSE; }

HTTP_CODE COpenShCalHandler::OnSharedCalendarUrl() {
  // Built on m_szRoot, whereas the requests to the host use m_szIntRoot. Nothing is put between
  // root and base, so the root must bring its own final slash.
  std::string url = ToStd(m_ECBInfo.m_szRoot + m_ECBInfo.m_szBase + "/" + m_sHref);
  HTTP_CODE result = HTTP_SUCCESS;
  if (m_nAccessType == kAccessFull) {
    // The query selects the view that fits the access: "jane/Calendar/" ends in "?cmd=contents"
    // with full access and in "?cmd=qvtrdgcontents" for a delegate.
    url += "?cmd=contents";
  } else if (m_nAccessType == kAccessDelegate) {
    url += "?cmd=qvtrdgcontents";
  } else {
    result = kFailure;
  }
  Response() << HtmlEscape(url);
  return result;
}

HTTP_CODE COpenShCalHandler::OnControlPath() {
  Response() << ToStd(m_ECBInfo.m_szRoot) << "exchweb/controls/";
  return HTTP_SUCCESS;
}

HTTP_CODE COpenShCalHandler::OnHref() {
  // The href may come from the request, so it is escaped before it goes into the page; the address
  // and the display name are treated the same way.
  Response() << HtmlEscape(AsView(m_sHref));
  return HTTP_SUCCESS;
}

HTTP_CODE COpenShCalHandler::OnSharedAccessType() {
  // Needs no escaping, as it is one of three fixed words or empty.
  Response() << GetAccessTypeString(m_nAccessType);
  return HTTP_SUCCESS;
}

HTTP_CODE COpenShCalHandler::OnEmail() {
  Response() << HtmlEscape(AsView(m_sEmail));
  return HTTP_SUCCESS;
}

HTTP_CODE COpenShCalHandler::OnDisplayName() {
  Response() << HtmlEscape(AsView(m_sDisplayName));
  return HTTP_SUCCESS;
}

// Links the tag names used in the page to their methods, so a name changed here must be changed in
// the page too. The table is returned without a length, which is why the end entry must stay last.
const CTagEntry<COpenShCalHandler>* COpenShCalHandler::GetTagTable() {
  static const CTagEntry<COpenShCalHandler> table[] = {
      TagEntry("IsOpenShCal", &COpenShCalHandler::OnIsOpenShCal),
      TagEntry("SharedCalendarUrl", &COpenShCalHandler::OnSharedCalendarUrl),
      TagEntry("ControlPath", &COpenShCalHandler::OnControlPath),
      TagEntry("Href", &COpenShCalHandler::OnHref),
      TagEntry("SharedAccessType", &COpenShCalHandler::OnSharedAccessType),
      TagEntry("Email", &COpenShCalHandler::OnEmail),
      TagEntry("DisplayName", &COpenShCalHandler::OnDisplayName),
      TagTableEnd<COpenShCalHandler>(),
  };
  return table;
}
