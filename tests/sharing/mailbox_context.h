// The request of a user "anna" whose mailbox lies on a fake back end: server variables as the host
// sets them, and a request context filled from them.
#pragma once

#include <map>
#include <string>

#include "foundation/ecb_info.h"
#include "tests/support/fake_backend.h"
#include "tests/support/fake_server_context.h"

inline constexpr char kAuthorization[] = "Basic YW5uYTpzZWNyZXQ=";
inline constexpr char kCookie[] = "sessionid=abc";
inline constexpr char kBrowserHost[] = "mail.example";
inline constexpr char kBrowser[] = "Mozilla/5.0 (X11; Linux x86_64) Gecko/20100101 Firefox/115.0";
inline constexpr char kRichClient[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)";

inline std::map<std::string, std::string> MailboxVariables(const CFakeBackend& backend) {
  return {{"AUTH_USER", "DOM\\anna"},
          {"HTTP_USER_AGENT", kBrowser},
          {"HTTP_HOST", kBrowserHost},
          {"HTTP_ACCEPT_LANGUAGE", "en-us"},
          {"HTTP_Authorization", kAuthorization},
          {"HTTP_COOKIE", kCookie},
          {"HTTP_x-qvtrroot", "http://mail.example/"},
          {"HTTP_x-qvtrintroot", backend.Url("/")},
          {"HTTP_x-qvtrbase", "exchange"},
          {"HTTP_x-qvtrmbx", "anna"},
          {"HTTP_x-qvtrfolder", "Calendar"},
          {"HTTP_x-qvtrinbox", "Inbox"},
          {"HTTP_x-qvtrcalendar", "Calendar"}};
}

inline void FillContext(CECBInfo& info, const std::map<std::string, std::string>& variables) {
  CFakeServerContext context;
  context.variables = variables;
  CECBInfo::GetHeaders(&context, &info, 0);
}

#include "foundation/settings.h"

// The project's English texts as the settings object's resource module, for every language.
inline void UseEnglishTexts(CZEBGeneralSettings& settings) {
  static CResourceModule module = [] {
    CResourceModule m;
    m.LoadTextFile(0x1009, PELLAMUND_SOURCE_DIR "/resources/en.txt");
    return m;
  }();
  settings.m_Prefixes = {{"en", "en"}};
  settings.m_Resources.m_Languages = {{"en", 0x1009}};
  settings.m_Resources.m_hModule = &module;
}

#include "foundation/string_utils.h"

// The English text of a resource ID, as the module holds it.
inline std::string TextOf(const CZEBGeneralSettings& settings, uint32_t id) {
  std::u16string text;
  settings.m_Resources.LoadString(id, text, 0x1009);
  std::string utf8;
  WideToUtf8(text, utf8);
  return utf8;
}
