// Finding the calendar folder of another mailbox and the caller's access to it: the host answers
// "?cmd=qvtrveracc" on a folder with the calendar view the caller would get, and the name of that
// view's template tells the access.
#include <new>

#include "foundation/backend_request.h"
#include "foundation/log.h"
#include "foundation/logon_page_interpreter.h"
#include "foundation/settings.h"
#include "foundation/string_utils.h"
#include "foundation/xml_utils.h"
#include "platform/directory/directory_lookup.h"
#include "platform/os/debug_output.h"
#include "sharing/open_sh_cal_handler.h"
#include "sharing/utf8_encoded_calendar.h"

namespace {

// The lookups start from 500, so a path that sets nothing else counts as a failure. The other two
// values share the number space of the host's HTTP statuses: 550 marks a request that the engine
// could not carry out, 450 a redirect to the folder's contents view.
constexpr uint32_t kFailure = 500;
constexpr uint32_t kEngineFailure = 550;
constexpr uint32_t kRedirectedToView = 450;
// RetrieveCalendarName parses from this text onward and skips what stands before it; an answer
// without it keeps the status 500.
constexpr char kXmlDeclaration[] = "<?xml version=\"1.0\"?>";

// These two results let the search go on to another folder name. Another status, success included,
// ends it.
bool IsUnauthorizedOrNotFound(uint32_t status) { return status == 401 || status == 404; }

// The mailbox name of an address (the part before "@") as one URL path segment. A "/" in it would
// name a folder of its own and a dot segment another place, so "/" is escaped too and an empty or
// dot name gives none.
bool MailboxSegment(const ci_string& address, ci_string& segment) {
  // Without an "@", find gives npos and the whole address is taken as the name. segment is written
  // only when the result is true.
  const ci_string name = address.substr(0, address.find('@'));
  if (name.empty() || name == "." || name == "..") return false;
  segment = EscapeUrlString(name);
  ReplaceAllNoCase(segment, "/", "%2f", 0);
  return true;
}

// Cookie, the browser's Host, Authorization, Accept-Language, User-Agent, Accept-Charset.
void PrepareFolderSession(CHttpSession& session, const CECBInfo& info) {
  PrepareBackendSession(session, info, info.m_szHost, true);
}

}  // namespace

uint32_t COpenShCalHandler::EstablishAccessType() {
  uint32_t status = kFailure;
  if (m_nCommand == kCommandOpen) {
    status = RetrieveAccessType(m_sHref, m_nAccessType);
  } else {
    int32_t useSecondDomain = 0;
    std::string domain;
    if (!GetSecondDomainSettings(useSecondDomain, domain)) {
      Log("COpenShCalHandler::EstablishAccessType] Failed to read settings.");
      useSecondDomain = 0;
    }
    if (useSecondDomain == 0 || domain.empty()) {
      const ci_string mailbox = m_sEmail.substr(0, m_sEmail.find('@'));
      Log("COpenShCalHandler::EstablishAccessType] Use primary smtp address: %s, mailbox: %s", m_sEmail.c_str(),
          mailbox.c_str());
      if (ci_string segment; MailboxSegment(m_sEmail, segment)) status = TryRetrieveAccessType(segment);
    } else {
      SmtpAddressSet addresses;
      HRESULT search = S_OK;
      if (!FindSecondSmtpAddress(ToStd(m_sEmail), domain, addresses, &search) && FAILED(search)) {
        // A directory that failed said nothing about the owner's addresses.
        status = DirectoryFailureStatus(search);
      } else if (!addresses.empty()) {
        for (const std::string& address : addresses) {
          ci_string segment;
          if (!MailboxSegment(ToCi(address), segment)) continue;
          status = TryRetrieveAccessType(segment);
          if (status == 0) {
            OutputDebugStringA("Replace member variable m_sEmail!!!");
            m_sEmail = ToCi(address);
            break;
          }
          if (status != 404) break;
        }
      }
    }
  }
  if (status == 401) status = 0;
  Log("COpenShCalHandler::EstablishAccessType] method returned: %lu, for href: %s", static_cast<unsigned long>(status),
      m_sHref.c_str());
  return status;
}

// Tries likely folder names below one mailbox, from the most to the least specific source, and
// returns the status of the last step taken. mailbox goes into the URL as it is, so it must be a
// segment made by MailboxSegment.
uint32_t COpenShCalHandler::TryRetrieveAccessType(const ci_string& mailbox) {
  uint32_t status = kFailure;
  Log("COpenShCalHandler::TryRetrieveAccessType] Start procedure for mailbox: %s", mailbox.c_str());
  OutputDebugStringA("Try determine shared calendar folder name and retrieve access type");
  const ci_string prefix = mailbox + "/";
  // Each attempt overwrites m_sHref, which therefore ends up holding the last path tried, and
  // after a success the one that worked. Mailbox "jane" and name "Calendar" give "jane/Calendar/".
  auto tryName = [&](const ci_string& name) {
    m_sHref = prefix + name + "/";
    status = RetrieveAccessType(m_sHref, m_nAccessType);
    return status;
  };
  std::vector<ci_string> languages;
  CountedPtr<UTF8EncodedCalendar> table;
  ci_string header;
  // The search is a lambda called on the spot, so a return inside it ends the search but still
  // reaches the closing log line and the return of status.
  [&] {
    // 1. The folder name the host gives for the user's own calendar.
    Log("COpenShCalHandler::TryRetrieveAccessType] 1. Try calendar folder name provided in the header");
    OutputDebugStringA("1. Try calendar folder name provided in the header");
    IHttpServerContext* context = nullptr;
    if (FAILED(GetContext(&context)) || !context) {
      Log("COpenShCalHandler::TryRetrieveAccessType] Can not get IHttpServerContext, try default calendar name");
    } else {
      GetECBServerVariable(context, "HTTP_x-qvtrcalendar", header);
      if (header.empty()) {
        Log("COpenShCalHandler::TryRetrieveAccessType] Header x-qvtrcalendar is empty, try default calendar name");
      } else {
        Log("COpenShCalHandler::TryRetrieveAccessType] HTTP_x-qvtrcalendar: %s", header.c_str());
        tryName(header);
        // A 404 says that the name of the user's own calendar does not exist in this mailbox, so
        // the mailbox itself is asked. The name it gives is final, whatever status the attempt
        // with it brings; without one, the guesses below follow.
        if (status == 404) {
          ci_string name;
          status = RetrieveCalendarName(prefix, name);
          if (status == 0 && !name.empty()) {
            tryName(name);
            return;
          }
        } else if (status != 401) {
          // Success or an error other than 401 ends the search; after a 401 the names below are
          // still tried.
          return;
        }
      }
    }

    // 2. The configured languages, or English.
    Log("COpenShCalHandler::TryRetrieveAccessType] 2.a Try preference list");
    OutputDebugStringA("2.a Try preference list");
    GetPreferredLanguagesFromSettings(languages);
    if (languages.empty()) {
      Log("COpenShCalHandler::TryRetrieveAccessType] 2.b No preferred languages defined - Try english (default) "
          "'calendar' folder name");
      OutputDebugStringA("2. Try english (default) 'calendar' folder name");
      // A header that already said "Calendar" has been tried, so it is not asked about twice.
      // Otherwise "en" is noted in the list, where step 3 looks to see which languages are done.
      if (header != "Calendar") {
        languages.push_back("en");
        if (!IsUnauthorizedOrNotFound(tryName("Calendar"))) return;
      }
    } else {
      // The nothrow form gives null when memory is short. The list is then passed over, and step 3
      // tries once more to create the table.
      table = CountedPtr<UTF8EncodedCalendar>(new (std::nothrow) UTF8EncodedCalendar);
      if (!table) {
        Log("COpenShCalHandler::TryRetrieveAccessType] Error allocating smart pointer!");
      } else {
        for (ci_string& entry : languages) {
          // Trimmed in place because step 3 compares the browser's language with these same
          // entries: in "de; fr" the blank before "fr" would prevent a match.
          entry = Trim(entry, " \t\r\n");
          const ci_string name = ToCi(table->GetEncodedString(entry));
          // An entry without a translation, or one that leads to the name from the header, costs
          // no request.
          if (name.empty() || name == header) continue;
          if (!IsUnauthorizedOrNotFound(tryName(name))) return;
        }
      }
    }

    // 3. The browser's language.
    Log("COpenShCalHandler::TryRetrieveAccessType] 3. Use browser language");
    OutputDebugStringA("3. Use browser language");
    const ci_string& accepted = m_ECBInfo.m_szAcceptLanguage;
    if (accepted.empty()) {
      Log("COpenShCalHandler::TryRetrieveAccessType] Empty accept-language header!!!");
      return;
    }
    Log("Get default culture from request header");
    // Only the first language of the header counts: "de-DE,de;q=0.8" gives "de-DE". Without a
    // comma or semicolon the whole header is taken.
    const ci_string culture = accepted.substr(0, accepted.find_first_of(",;"));
    Log("COpenShCalHandler::TryRetrieveAccessType] Retrieved default culture: %s", culture.c_str());
    if (culture.size() < 2) {
      Log("COpenShCalHandler::TryRetrieveAccessType] Invalid culture foramt!!!");
      return;
    }
    // A table made in step 2 is used again; it is still null when no languages were configured.
    if (!table) table = CountedPtr<UTF8EncodedCalendar>(new (std::nothrow) UTF8EncodedCalendar);
    if (!table) {
      Log("COpenShCalHandler::TryRetrieveAccessType] Error allocating smart pointer!");
      return;
    }
    Log("Find translation for default culture");
    ci_string language;
    const ci_string name = ToCi(table->GetEncodedString(culture, language));
    if (name.empty()) {
      Log("COpenShCalHandler::TryRetrieveAccessType] No translation for user language!!!");
      return;
    }
    Log("COpenShCalHandler::TryRetrieveAccessType] Found translation for calendar name: %s", name.c_str());
    Log("Check if the translation for the default browser language hasn't been previously verified");
    if (name == header) {
      Log("COpenShCalHandler::TryRetrieveAccessType] Translated calendar name same as header value  - already "
          "verified!!! ");
      return;
    }
    Log("Check if the default browser language hasn't been previously verified");
    // The list is compared with the language reported by the table lookup, not with the culture
    // from the header, and without regard to case. A match means that step 2 has dealt with it.
    for (const ci_string& entry : languages) {
      if (entry == language) {
        Log("COpenShCalHandler::TryRetrieveAccessType] Browser default language - already verified (included in the "
            "preferred list) ");
        return;
      }
    }
    tryName(name);
  }();
  Log("COpenShCalHandler::TryRetrieveAccessType] method returned: %lu", static_cast<unsigned long>(status));
  return status;
}

// Requests the calendar view at href and reads the access from the reply. accessType is written
// for a 401 or 404 status and for a recognised template; other outcomes leave the caller's value
// alone.
uint32_t COpenShCalHandler::RetrieveAccessType(const ci_string& href, int32_t& accessType) {
  uint32_t status = kFailure;
  try {
    // The command is appended directly, so href must not bring a query of its own. For the open
    // command IsPlainFolderPath has checked that.
    const std::string url = ToStd(m_ECBInfo.m_szIntRoot + m_ECBInfo.m_szBase + "/" + href + "?cmd=qvtrveracc");
    Log("[COpenShCalHandler::RetrieveAccessType] Target path is %s", url.c_str());
    InstallEngineLog();
    CHttpSession session;
    PrepareFolderSession(session, m_ECBInfo);
    if (!m_ECBInfo.m_szCookies.empty()) Log("[COpenShCalHandler::RetrieveAccessType] Cookie is set");
    Log("[COpenShCalHandler::RetrieveAccessType] Authorization is %s",
        GetAuthorizationScheme(m_ECBInfo.m_szAuthorization).c_str());
    session.AddRawHeader("Content-type: text/html");
    session.m_bNoMarker = true;
    const CBackendAnswer answer = SendBackendRequest(session, "GET", url, std::string());
    if (!answer.bEngineOk) {
      Log("[COpenShCalHandler::RetrieveAccessType] HTTP engine failed to retrieve the file %s error %d", url.c_str(),
          static_cast<int>(answer.dwError));
      LogEvent(kEngineFailure, EngineErrorText(answer.dwError, url));
      status = kEngineFailure;
    } else if (!answer.bHasBuffer) {
      Log("[COpenShCalHandler::RetrieveAccessType] HTTP Engine buffer is Empty");
    } else {
      Log("COpenShCalHandler::RetrieveAccessType] Request - SUCCESSFUL, copied to string");
      const ci_string text = ToCi(answer.text);
      const uint32_t code = answer.dwStatus;
      if (code == 401 || code == 404) {
        accessType = kAccessNone;
        status = code;
      } else if (code >= 300 && code <= 399) {
        std::string location;
        CountedPtr<CLogonPageInterpreter> logonPages = m_ECBInfo.GetLogonPageInterpreter();
        // A redirect to a logon page counts as 401, and one to "?cmd=contents" as 450. The
        // comparison covers 13 characters, the length of that text, so further parameters do not
        // matter. A missing Location header or another target leaves 500.
        if (!GetHttpFileResponseHeader(text, "Location:", location) || location.empty() || !logonPages) {
          status = kFailure;
        } else if (const ci_string target = ToCi(location); logonPages->IsLogonPage(target)) {
          status = 401;
        } else if (const size_t query = target.find('?');
                   query != ci_string::npos && target.compare(query, 13, "?cmd=contents") == 0) {
          status = kRedirectedToView;
        }
      } else if (code >= 400) {
        status = code;
      } else {
        // The template's name stands in an HTML comment that begins with this text. The closing
        // "-->" is looked for from there on, so the end of an earlier comment is not taken for it.
        const size_t marker = text.find("!--CURRENT FILE==");
        const size_t end = marker == ci_string::npos ? ci_string::npos : text.find("-->", marker);
        if (end == ci_string::npos) {
          Log("[COpenShCalHandler::RetrieveAccessType] Unable to parse response template.");
        } else {
          const ci_string name = text.substr(marker, end - marker);
          // The delegate template must be tested first: "delegate_calendarview" also contains
          // "calendarview", and in the other order a delegate would be reported as having full
          // access.
          if (name.find("delegate_calendarview") != ci_string::npos) {
            accessType = kAccessDelegate;
            status = 0;
            Log("[COpenShCalHandler::RetrieveAccessType] Delegate Access.");
          } else if (name.find("calendarview") != ci_string::npos) {
            accessType = kAccessFull;
            status = 0;
            Log("[COpenShCalHandler::RetrieveAccessType] Full Access.");
          } else {
            Log("[COpenShCalHandler::RetrieveAccessType] Unknown template, error.");
          }
        }
      }
    }
  } catch (...) {
    Log("[COpenShCalHandler::RetrieveAccessType] Unexpected exception");
    status = kFailure;
  }
  Log("[COpenShCalHandler::RetrieveAccessType] method returned: %lu", static_cast<unsigned long>(status));
  return status;
}

// Asks the mailbox root, by a WebDAV property request, for the URL of its calendar folder and
// reduces it to the folder's name. mailboxPath must end in "/", as the prefix built by
// TryRetrieveAccessType does.
uint32_t COpenShCalHandler::RetrieveCalendarName(const ci_string& mailboxPath, ci_string& name) {
  uint32_t status = kFailure;
  try {
    const std::string url = ToStd(m_ECBInfo.m_szIntRoot + m_ECBInfo.m_szBase + "/" + mailboxPath);
    InstallEngineLog();
    CHttpSession session;
    PrepareFolderSession(session, m_ECBInfo);
    session.AddRawHeader("Content-type: text/xml");
    // Depth 0 limits the request to the mailbox root itself; its subfolders are not listed.
    session.AddRawHeader("Depth: 0");
    const std::string body =
        "<?xml version='1.0'?><D:propfind xmlns:D='DAV:' xmlns:B='urn:schemas:httpmail:'><D:prop><B:calendar/>"
        "</D:prop></D:propfind>";
    const CBackendAnswer answer = SendBackendRequest(session, "PROPFIND", url, body);
    if (!answer.bEngineOk) {
      Log("[COpenShCalHandler::RetrieveCalendarName] HTTP engine failed to retrieve the file %s error %d", url.c_str(),
          static_cast<int>(answer.dwError));
      LogEvent(kEngineFailure, EngineErrorText(answer.dwError, url));
      status = kEngineFailure;
    } else if (!answer.bHasBuffer) {
      Log("[COpenShCalHandler::RetrieveCalendarName] HTTP Engine buffer is Empty");
    } else if (answer.dwStatus >= 300) {
      // WebDAV answers a successful PROPFIND with 207, so the limit is 300 and not a comparison
      // with 200.
      status = answer.dwStatus;
    } else {
      const ci_string text = ToCi(answer.text);
      const size_t xml = text.find(kXmlDeclaration);
      if (xml == ci_string::npos) {
        Log("[COpenShCalHandler::RetrieveCalendarName] Unexpected response format!!! resp.= %s",
            AnswerForLog(AsView(text)).c_str());
      } else if (const ci_string calendarUrl = FindElementText(text.substr(xml), "calendar"); calendarUrl.empty()) {
        Log("[COpenShCalHandler::RetrieveCalendarName] Response missing calendar name!!! resp.= %s",
            AnswerForLog(AsView(text)).c_str());
      } else {
        // Cuts off everything up to the end of the mailbox path. For mailboxPath "jane/", a URL
        // ending in "/jane/Kalender/" leaves "Kalender/", and Trim removes the slash because
        // tryName adds its own.
        const ci_string path = m_ECBInfo.m_szBase + "/" + mailboxPath;
        const size_t at = calendarUrl.find(path);
        name = at == ci_string::npos ? calendarUrl : calendarUrl.substr(at + path.size());
        name = Trim(name, "/ ");
        Log("[COpenShCalHandler::RetrieveCalendarName] Obtained calendar name: %s", name.c_str());
        status = 0;
      }
    }
  } catch (...) {
    Log("[COpenShCalHandler::RetrieveCalendarName] Unexpected exception");
    status = kFailure;
  }
  Log("[COpenShCalHandler::RetrieveCalendarName] method returned: %lu", static_cast<unsigned long>(status));
  return status;
}

// Appends the configured languages in their order, which is the order they are tried in. The
// caller looks at whether the list is empty, not at the result, so an unreadable setting and an
// empty one both lead to English.
bool COpenShCalHandler::GetPreferredLanguagesFromSettings(std::vector<ci_string>& languages) {
  Log("COpenShCalHandler::GetPreferredLanguagesFromSettings] start");
  CZEBGeneralSettings* settings = GetSettingsObject();
  std::string value;
  if (!settings || !settings->GetSettingFromID(SETTING_PREFERRED_LANGUAGES, value, m_nCriteria)) {
    Log("GetSettingFromID string failed ID %d, Criteria %d", SETTING_PREFERRED_LANGUAGES, static_cast<int>(m_nCriteria));
    Log("COpenShCalHandler::GetPreferredLanguagesFromSettings] Failed to read settings!");
    return false;
  }
  ci_string text = ToCi(value);
  text = Trim(text, " \n\r\t");
  bool result = false;
  // A value that is empty or holds nothing but semicolons, such as ";;", is not split, so it
  // yields no blank entries.
  if (text.find_first_not_of(';') != ci_string::npos) result = SplitStringNoCase(text, ";", languages);
  Log("COpenShCalHandler::GetPreferredLanguagesFromSettings] method returned %s, preferred lang list: %s",
      result ? "SUCCESS" : "FAILURE", text.c_str());
  return result;
}
