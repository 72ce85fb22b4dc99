#include "delegation/delegate_cmd.h"

#include "delegation/appt_operations.h"
#include "delegation/backend_request.h"
#include "delegation/delegate_cookie.h"
#include "delegation/delegation_handler.h"
#include "delegation/mailbox_owner.h"
#include "delegation/parsers.h"
#include "foundation/ecb_info.h"
#include "foundation/html_escape.h"
#include "foundation/http_session.h"
#include "foundation/log.h"
#include "foundation/send_error.h"
#include "foundation/string_utils.h"
#include "platform/os/debug_output.h"
#include "platform/os/hex.h"

namespace {

constexpr const char* kCookieName = "QVTRSHCAL";
// OwnerOrDelegate reports this number as an event only. It is not returned as the command's
// status, so the command goes on.
constexpr uint32_t kOwnerCookieWarning = 491;

// Widens a status to the type that the %lu in the log formats expects.
unsigned long U(HTTP_CODE status) { return static_cast<unsigned long>(status); }

// A request text as it goes into a URL: blanks and tabs escaped. Any other control character stays
// and makes CDelegateCmd::UrlInputsAreSafe refuse the command.
ci_string UrlText(const ci_string& text) {
  // Works character by character, so "a b" becomes "a%20b". "&", "=" and "%" pass unchanged, which
  // lets a text that already holds several parameters or escapes keep its meaning.
  ci_string out;
  for (const char c : text) {
    if (c == ' ') out += "%20";
    else if (c == '\t') out += "%09";
    else out += c;
  }
  return out;
}

// The mailbox name of an external mailbox URL, percent-decoded; empty when there is none or an
// escape in it is malformed (a lenient decoding would name a mailbox the requests never went to).
std::string DecodedMailboxName(const ci_string& externalMailboxUrl) {
  const ci_string segment = MailboxNameFromUrl(externalMailboxUrl);
  std::string name;
  for (size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      name += segment[i];
      continue;
    }
    const int high = i + 2 < segment.size() ? HexDigitValue(segment[i + 1]) : -1;
    const int low = high >= 0 ? HexDigitValue(segment[i + 2]) : -1;
    if (low < 0) return std::string();
    name += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return name;
}

}  // namespace

// Any value other than To and Cc gives the bcc field, so there is no error result for an unknown
// type.
const char* MailHeaderField(int32_t type) {
  switch (type) {
    case kRecipientTo: return "urn:schemas:mailheader:to";
    case kRecipientCc: return "urn:schemas:mailheader:cc";
    default: return "urn:schemas:mailheader:bcc";
  }
}

// The command keeps a plain pointer and does not delete it. The handler must outlive the command,
// because form, request data and response are all reached through it.
CDelegateCmd::CDelegateCmd(CDelegationHandler* handler) : m_pHandler(handler) {}
CDelegateCmd::~CDelegateCmd() = default;

bool CDelegateCmd::IsRichClient() const { return m_pHandler->IsRichClient(); }
const CECBInfo& CDelegateCmd::Info() const { return m_pHandler->ECBInfo(); }
ApptFormMap& CDelegateCmd::Form() { return m_pHandler->FormMap(); }
CHttpResponse& CDelegateCmd::Response() { return m_pHandler->Response(); }
ci_string CDelegateCmd::FormValue(const char* key) const {
  return CDelegateAppt::GetParameter(m_pHandler->FormMap(), key);
}

// The value may hold several parameters: "date=1&view=month" comes back as "&date=1&view=month".
// The leading "&" means the result can only follow a URL that already has a query, as in
// RedirectToContentPage.
ci_string CDelegateCmd::ReturnParams() const {
  const ci_string params = FormValue("qvtrReturnParams");
  return params.empty() ? ci_string() : "&" + UrlText(params);
}

bool CDelegateCmd::UrlInputsAreSafe() const {
  // The appointment's parts were checked when it was built; these join them in the redirects and
  // in the recipient block's request.
  return !HoldsControlCharacter(AsView(ReturnParams())) && !HoldsControlCharacter(AsView(GetRefererType()));
}

bool CDelegateCmd::RecipientInputsAreSafe() const {
  // Each of these ends up in a recipient header of a message; a line break would add header lines
  // of its own (a Bcc nobody sees), whatever a list parser makes of it.
  static constexpr const char* kFields[] = {
      "Required", "Optional", "Resource", "MsgTo", "MsgCc", "MsgBcc",
      "urn:schemas:mailheader:to", "urn:schemas:mailheader:cc", "urn:schemas:mailheader:bcc"};
  for (const char* field : kFields)
    if (HoldsControlCharacter(AsView(FormValue(field)))) return false;
  return true;
}

// Built on the root the browser uses, while InternalMailboxUrl uses m_szIntRoot. The appointment
// gets both. Redirects must be built from the external one, since the browser follows them.
ci_string CDelegateCmd::ExternalMailboxUrl() const {
  const CECBInfo& info = Info();
  return info.m_szRoot + info.m_szBase + "/" + info.m_szMailbox + "/";
}

ci_string CDelegateCmd::InternalMailboxUrl() const {
  const CECBInfo& info = Info();
  return info.m_szIntRoot + info.m_szBase + "/" + info.m_szMailbox + "/";
}

HTTP_CODE CDelegateCmd::ValidateAndExchange() {
  Log("[CDelegateCmd::ValidateAndExchange] start ");
  HTTP_CODE result;
  try {
    HTTP_CODE r = ValidateFormVars();
    if (r == HTTP_SUCCESS) {
      r = CreateAppointmentInfo();
      if (!m_spAppointment) r = HTTP_FAIL;
    }
    // Every URL the command may build is checked before its first back-end request, so that a
    // refused redirect cannot come after a message went out.
    if (r == HTTP_SUCCESS && !UrlInputsAreSafe()) {
      Log("[CDelegateCmd::ValidateAndExchange] a URL built from the request holds a control character");
      r = HTTP_FAIL;
    }
    if (r == HTTP_SUCCESS && !RecipientInputsAreSafe()) {
      Log("[CDelegateCmd::ValidateAndExchange] a posted recipient field holds a control character");
      r = HTTP_FAIL;
    }
    if (r == HTTP_SUCCESS) r = Process();
    if (r == HTTP_SUCCESS)
      result = HandleResponse();
    else if (r == HTTP_SUCCESS_NO_PROCESS)
      result = r;  // the work has answered already (the item page with an error code)
    else
      result = HandleErrors(r);
  } catch (...) {
    Log("[CDelegateCmd::ValidateAndExchange] UNEXPECTED EXCEPTION!!! ");
    result = HTTP_FAIL;
  }
  Log("[CDelegateCmd::ValidateAndExchange] method returned %lu ", U(result));
  return result;
}

// The form's "MsgID" wins over the mailbox headers, which count only when it is empty. It is split
// at its last slash: "/Calendar/Team/a.EML" gives the item "a.EML" and the folder "Calendar/Team"
// once blanks and slashes are trimmed.
HTTP_CODE CDelegateCmd::CreateAppointmentInfo() {
  try {
    const CECBInfo& info = Info();
    const ci_string messageId = FormValue("MsgID");
    ci_string folder, item;
    if (messageId.empty()) {
      folder = info.m_szFolder;
      item = info.m_szMessage;
    } else if (const size_t slash = messageId.rfind('/'); slash != ci_string::npos) {
      // A trailing slash names a folder without an item: "Calendar/" gives the folder "Calendar"
      // and leaves the item empty.
      if (slash + 1 == messageId.size()) {
        folder = messageId.substr(0, slash);
      } else {
        item = messageId.substr(slash + 1);
        folder = messageId.substr(0, slash);
        folder = Trim(folder, " /");
      }
    }
    m_spAppointment = CountedPtr<CDelegateApptInfo>(
        new CDelegateApptInfo(ExternalMailboxUrl(), InternalMailboxUrl(), folder, item));
  } catch (...) {
    Log("[CDelegateCmd::CreateAppointmentInfo] unexpected exception ");
    return HTTP_FAIL;
  }
  return HTTP_SUCCESS;
}

// RedirectToContentPage gives HTTP_SUCCESS_NO_PROCESS when the redirect was accepted, so the
// handler can tell a finished answer from the rich client's plain success.
HTTP_CODE CDelegateCmd::HandleResponse() {
  const HTTP_CODE result = IsRichClient() ? HTTP_SUCCESS : RedirectToContentPage();
  Log("[CDelegateCmd::HandleResponse] return %lu", U(result));
  return result;
}

// The event is logged for both client kinds before the answer is chosen, so a rich client's
// failure leaves a trace too.
HTTP_CODE CDelegateCmd::HandleErrors(HTTP_CODE status) {
  m_pHandler->LogEventNoText(status);
  const HTTP_CODE result = IsRichClient() ? status : m_pHandler->RedirectToErrorPageNoText(status);
  Log("[CDelegateCmd::HandleErrors] return %lu", U(result));
  return result;
}

// Both texts serve as log formats: "before" must hold exactly one %s for the URL and "after" one
// %lu for the status.
HTTP_CODE CDelegateCmd::RedirectLogged(const ci_string& url, const char* before, const char* after) {
  Log(before, url.c_str());
  // A URL holding a line break (from a form field) is refused rather than sent.
  const HTTP_CODE result = Response().Redirect(AsView(url)) ? HTTP_SUCCESS_NO_PROCESS : HTTP_FAIL;
  Log(after, U(result));
  return result;
}

HTTP_CODE CDelegateCmd::RedirectToContentPage() {
  const ci_string url = m_spAppointment->GetExternalFolderUrl() + "?cmd=qvtrdgcontents" + ReturnParams();
  return RedirectLogged(url, "[CDelegateCmd::RedirectToContentPage] success - redirect to %s ...",
                        "[CDelegateCmd::RedirectToContentPage] method returned %lu");
}

HTTP_CODE CDelegateCmd::SendReachError(uint32_t code) {
  Log("[CDelegateCmd::SendReachError] start");
  if (!m_spAppointment) {
    Log("[CDelegateCmd::SendReachError] invalid appointment parameter");
    return HTTP_FAIL;
  }
  // The code is printed as a signed number, and the URL already has its "?", so the optional type
  // can simply be added with "&".
  ci_string url = m_spAppointment->GetExternalItemUrl() + "?cmd=qvtrdgopen&Error=" +
                  ToCi(IntToString(static_cast<int32_t>(code)));
  if (const ci_string type = GetRefererType(); !type.empty()) url += "&Type=" + type;
  return RedirectLogged(url, "[CDelegateCmd::SendReachError] succesfully created new appointment, redirect to %s",
                        "[CDelegateCmd::SendReachError] method returned %lu");
}

// Takes the text between "&type=" and the next "&" or the end. In "?cmd=open&type=2&x=1" the match
// is at 9, the value starts at 15 and ends before 16, which gives "2". Because the "&" is part of
// the search, a type that comes first in the query is not found.
ci_string CDelegateCmd::GetRefererType() const {
  const ci_string& referer = Info().m_szReferer;
  const size_t found = referer.find("&type=");
  if (found == ci_string::npos) return ci_string();
  // 6 is the length of "&type=".
  const size_t start = found + 6;
  const size_t end = referer.find('&', start);
  // Only ever used in URLs.
  return UrlText(referer.substr(start, end == ci_string::npos ? ci_string::npos : end - start));
}

// Fetches the block from the back end with the browser's own cookies, cuts off what precedes it
// and rewrites the link inside the itemHREF element. A missing or malformed link is only logged
// and the block is still returned; an engine failure, a missing buffer or a missing block fails
// the call. The type is added to the URL as it stands, so the caller must pass it already escaped,
// as GetRefererType returns it.
HTTP_CODE CDelegateCmd::GetRecipientsHtml(const ci_string& type, std::string& page) {
  Log("[CDelegateCmd::GetRecipientsHtml] start");
  const CECBInfo& info = Info();
  InstallEngineLog();
  CHttpSession session;
  // Cookie, Referer, then the browser's own Host (the page goes back to the browser) and
  // Authorization; a header already set is not added again.
  AddHeaderIfPresent(session, "Cookie", info.m_szCookies);
  AddHeaderIfPresent(session, "Referer", info.m_szReferer);
  PrepareBackendSession(session, info, info.m_szHost, false);
  // Only the header's name is logged, which keeps the cookie's value out of the log.
  if (!info.m_szCookies.empty()) Log("[CDelegateCmd::GetRecipientsHtml] Cookie set to HTTP Engine is %s", "Cookie");
  session.AddRawHeader("Content-type: application/x-www-UTF8-encoded");

  ci_string url = m_spAppointment->GetItemUrl() + "?cmd=recips";
  if (!type.empty()) url += "&Type=" + type;
  Log("[CDelegateCmd::GetRecipientsHtml] Target path is %s", url.c_str());
  Log("[CDelegateCmd::GetRecipientsHtml] Referer is %s", info.m_szReferer.c_str());

  const CBackendAnswer answer = SendBackendRequest(session, "GET", ToStd(url), std::string());
  if (!answer.bEngineOk) {
    Log("[CDelegateCmd::GetRecipientsHtml] HTTP engine failed to retrieve the file %s error %d %d", url.c_str(),
        static_cast<int>(answer.dwError), static_cast<int>(answer.dwStatus));
    return HTTP_ERROR(550, 0);
  }
  // No buffer at all is a failure, whereas a buffer with empty text further down is a success with
  // an empty page.
  if (!answer.bHasBuffer) {
    Log("[CDelegateCmd::GetRecipientsHtml] HTTP Engine buffer is Empty");
    return HTTP_FAIL;
  }
  ci_string text = ToCi(answer.text);
  page.clear();
  if (text.empty()) return HTTP_SUCCESS;

  const size_t block = text.find("<DIV ");
  if (block == ci_string::npos) {
    Log("[CDelegateCmd::GetRecipientsHtml] no recipient block in the answer");
    return HTTP_FAIL;
  }
  // The search starts at the block, so an itemHREF in the part that is cut off cannot match.
  const size_t id = text.find("id=\"itemHREF\"", block);
  const size_t close = id == ci_string::npos ? ci_string::npos : text.find('>', id);
  if (id == ci_string::npos) {
    Log("[CDelegateCmd::GetRecipientsHtml] Warning: id=itemHREF not found, invalid format");
  } else if (close == ci_string::npos || close + 1 == text.size()) {
    Log("[CDelegateCmd::GetRecipientsHtml] Warning: itemHREF inner html not found, invalid format");
  } else if (const size_t b = close + 1; text.find("</", b) == ci_string::npos) {
    Log("[CDelegateCmd::GetRecipientsHtml] Warning: itemHREF end tag not found, invalid format");
  } else {
    // From here on b is the first character of the link text and end is the position of its
    // closing tag. Both must stay true for the slash search below.
    size_t end = text.find("</", b);
    const size_t scheme = text.find("://", b);
    const ci_string& root = info.m_szRoot;
    // A "://" at or after the closing tag belongs to later markup, so the link itself counts as
    // having no scheme.
    if (scheme == ci_string::npos || scheme >= end) {
      Log("element: %s doesn't include uri schema, do not do anything", text.substr(b, end - b).c_str());
      OutputDebugStringA("element doesn't include uri schema, do not do anything");
    } else if (const size_t rootScheme = root.find("://"); rootScheme == ci_string::npos) {
      Log("[CDelegateCmd::GetRecipientsHtml] root header: %s doesn't include uri schema, do not do anything",
          root.c_str());
      OutputDebugStringA("root header doesn't include uri schema, do not do anything");
    } else {
      // Leading white space is skipped for the comparison only. The replacement starts at b, so it
      // drops that white space together with the old scheme.
      const size_t first = text.find_first_not_of(" \t\r\n", b);
      const ci_string linkScheme = text.substr(first, scheme - first);
      if (linkScheme == root.substr(0, rootScheme)) {
        Log("[CDelegateCmd::GetRecipientsHtml] same schema, ignore");
        OutputDebugStringA("same schema ignore");
      } else {
        Log("[CDelegateCmd::GetRecipientsHtml] different schema replace");
        OutputDebugStringA("different schema, replace");
        text.replace(b, scheme - b, root.substr(0, rootScheme));
        // The new scheme can differ in length: "http" to "https" moves the closing tag by one, and
        // the old end would cut off the last character of the link.
        end = text.find("</", b);
      }
    }
    // Puts the extra path segment before the last slash, so "a/b.EML" becomes
    // "a/__qvtrcmd__/b.EML". This also happens when the scheme was left alone. The test against b
    // keeps a slash in the markup before the link from being taken when the link has none.
    const size_t lastSlash = text.rfind('/', end - 1);
    if (lastSlash != ci_string::npos && lastSlash >= b) text.insert(lastSlash, "/__qvtrcmd__");
  }
  page = ToStd(text.substr(block));
  Log("[CDelegateCmd::GetRecipientsHtml] method returned %lu", U(HTTP_SUCCESS));
  return HTTP_SUCCESS;
}

// Builds one hidden DIV with a span for each value. The span ids are fixed and written raw; only
// the values pass through the escaping.
HTTP_CODE CDelegateCmd::SendRichResponse(const ci_string& error) {
  Log("[CDelegateCmd::SendRichResponse] start");
  Response().SetContentType("text/html");
  AddNoCacheHeaders(Response());
  // Every text is escaped: the recipient lists hold "<" and ">" and the values come from the form
  // and the mailbox, so none may end its span.
  const std::pair<const char*, ci_string> spans[] = {
      {"itemHREF", m_spAppointment->GetExternalItemUrl()},
      {"MsgID", FormValue("MsgID")},
      {"Error", error},
      {"recipTo", FormatRecipientList(m_spAppointment->GetRecipientList(kRecipientTo))},
      {"recipCc", FormatRecipientList(m_spAppointment->GetCcRecipients())},
      {"recipBcc", FormatRecipientList(m_spAppointment->GetBccRecipients())},
  };
  std::string block = "<DIV id=\"recipHTML\" style=\"display:none\">";
  for (const auto& [id, text] : spans) {
    block += std::string("<span id=\"") + id + "\">";
    AppendHtmlEscaped(block, AsView(text));
    block += "</span>";
  }
  block += "</DIV>";
  Response() << block;
  Log("[CDelegateCmd::SendRichResponse] method returned %lu", U(HTTP_SUCCESS));
  return HTTP_SUCCESS;
}

// Works in two passes: first the typed addresses join the appointment's lists, then the complete
// lists go into the form. Nothing removes duplicates, so a second call would add the typed
// addresses again.
HTTP_CODE CDelegateCmd::UpdateRecipientsFromForm() {
  // Indexed with the recipient type, so the order must stay To, Cc, Bcc.
  static constexpr const char* kAdded[] = {"Required", "Optional", "Resource"};
  for (int32_t type = kRecipientTo; type <= kRecipientBcc; ++type) {
    RecipientList added;
    CSMTPAddressParser::Parse(FormValue(kAdded[type]), added);
    RecipientList& list = m_spAppointment->GetRecipientList(type);
    list.insert(list.end(), added.begin(), added.end());
  }
  if (m_spAppointment->HasRecipients()) {
    for (int32_t type = kRecipientTo; type <= kRecipientBcc; ++type) {
      const RecipientList& list = m_spAppointment->GetRecipientList(type);
      // An empty list is not written, so whatever the form already holds in that field stays.
      if (!list.empty()) CDelegateAppt::UpdateParameter(Form(), MailHeaderField(type), FormatRecipientList(list));
    }
    // Having recipients turns a plain appointment into a meeting: flags "0" become "1" and the
    // status becomes CONFIRMED. Other flags are left as they are.
    if (m_spAppointment->GetApptStateFlags() == "0") {
      CDelegateAppt::UpdateParameter(Form(), "http://schemas.microsoft.com/mapi/apptstateflags", "1");
      CDelegateAppt::UpdateParameter(Form(), "urn:schemas:calendar:meetingstatus", "CONFIRMED");
    }
  }
  return HTTP_SUCCESS;
}

ci_string CDelegateCmd::GetDelegateCalendarEmail() {
  if (!m_spAppointment) {
    Log("[CDelegateCmd::GetDelegateCalendarEmail] Appointment member not initialized, unable to read delegate "
        "calendar cookie");
    throw BadUrl();
  }
  const std::optional<std::string> cookie = m_pHandler->GetCookie(kCookieName);
  const ci_string& mailboxUrl = m_spAppointment->GetExternalMailboxUrl();
  const ci_string address = FindDelegateCalendarEmail(mailboxUrl, cookie ? &*cookie : nullptr);
  // The browser writes the cookie: its address becomes the From line only when the directory holds
  // it as an address of the mailbox's owner.
  const std::string mailbox = DecodedMailboxName(mailboxUrl);
  switch (CMailboxOwner::HoldsAddress(m_pHandler->ServerContext(), mailbox, ToStd(address))) {
    case CMailboxOwner::Verdict::kHeld:
      return address;
    case CMailboxOwner::Verdict::kUnreachable:
      Log("[CDelegateCmd::GetDelegateCalendarEmail] Directory not reachable, the owner's address cannot be checked");
      break;
    case CMailboxOwner::Verdict::kNotHeld:
      Log("[CDelegateCmd::GetDelegateCalendarEmail] Email address is not the mailbox owner's");
      break;
  }
  throw MissingCookie();
}

ci_string CDelegateCmd::FindDelegateCalendarEmail(const ci_string& externalMailboxUrl, const std::string* cookie) {
  const std::string mailbox = DecodedMailboxName(externalMailboxUrl);
  if (mailbox.empty()) {
    Log("[CDelegateCmd::GetDelegateCalendarEmail] Invalid appointment url, %s", externalMailboxUrl.c_str());
    throw BadUrl();
  }
  CDelegateCalendarCookie parsed;
  if (cookie) {
    ci_string value;
    try {
      value = ToCi(*cookie);
    } catch (const std::bad_alloc&) {
      Log("[CDelegateCmd::GetDelegateCalendarEmail] Failed to read cookie");
      throw InvalidCookie();
    }
    if (!value.empty() && !parsed.Parse(value)) {
      Log("[CDelegateCmd::GetDelegateCalendarEmail] Unable to parse the cookie");
      throw InvalidCookie();
    }
  }
  if (parsed.IsEmpty()) {
    Log("[CDelegateCmd::GetDelegateCalendarEmail] Empty delegate cookie object");
    throw InvalidCookie();
  }
  // The URL carries the name percent-encoded; the lookup escapes the name itself.
  const CountedPtr<DelegateCalendarItem> item = parsed.GetItem(ToCi(mailbox));
  if (!item) {
    Log("[CDelegateCmd::GetDelegateCalendarEmail] Cookie doesn't match the requests url");
    throw MissingCookie();
  }
  const ci_string address = item->GetEmail();
  if (address.empty()) {
    Log("[CDelegateCmd::GetDelegateCalendarEmail] Empty email address");
    throw MissingCookie();
  }
  // The address becomes the From line of the message sent on the owner's behalf: a decoded line
  // break would add header lines of its own.
  if (address.find_first_of(ci_string("\r\n\0", 3)) != ci_string::npos) {
    Log("[CDelegateCmd::GetDelegateCalendarEmail] Invalid email address");
    throw MissingCookie();
  }
  return address;
}

// Lets a command continue without the owner's address. Other exceptions are not caught here and
// reach the handler of ValidateAndExchange.
ci_string CDelegateCmd::OwnerOrDelegate(const char* warning) {
  try {
    return GetDelegateCalendarEmail();
  } catch (const BadUrl&) {
  } catch (const InvalidCookie&) {
  } catch (const MissingCookie&) {
  }
  // The warning is passed as an argument, not as the format, so a percent sign in it has no
  // effect.
  Log("%s", warning);
  m_pHandler->LogEventNoText(kOwnerCookieWarning);
  return ci_string();
}
