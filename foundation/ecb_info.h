// The request context: what one request says about itself (method, the server variables and headers
// the system needs, the mailbox headers the host sets) and what is derived from it (internal host,
// settings-message URL, browser kind, back-end time-out). Filled once by GetHeaders during the base
// request check and read-only afterwards.
#pragma once

#include <cstdint>

#include "foundation/ci_string.h"
#include "foundation/counted_ptr.h"
#include "platform/framework/status.h"

class IHttpServerContext;
class CLogonPageInterpreter;

constexpr int32_t kBrowserRichClient = 1;
constexpr int32_t kBrowserOther = 2;

class CECBInfo {
 public:
  CECBInfo();
  ~CECBInfo();
  CECBInfo(const CECBInfo&) = delete;
  CECBInfo& operator=(const CECBInfo&) = delete;

  // Fills every field from the server context; a missing variable leaves its field empty. The
  // context is not kept. Always returns 0.
  static HTTP_CODE GetHeaders(IHttpServerContext* context, CECBInfo* info, int32_t criteria);

  // The logon-page interpreter, built from setting 107 on first use; empty when building it failed
  // (the next call tries again).
  CountedPtr<CLogonPageInterpreter> GetLogonPageInterpreter();

  ci_string m_szMethod;
  ci_string m_szHost;           // HTTP_HOST: the host name the browser used
  ci_string m_szInternalHost;   // derived from the internal root
  ci_string m_szUserAgent;
  ci_string m_szAcceptLanguage; // "en-us;" when the request has none
  ci_string m_szAcceptCharset;
  ci_string m_szAuthorization;  // replayed to the back end; never logged
  ci_string m_szAuthUser;
  ci_string m_szCookies;        // the whole Cookie header, replayed to the back end; never logged
  ci_string m_szReferer;
  int32_t m_nBrowserKind = 0;   // kBrowserRichClient or kBrowserOther
  ci_string m_szContentType;
  bool m_bNetscape4 = false;
  ci_string m_szRoot;           // HTTP_x-qvtrroot: the front-end root as the browser sees it
  ci_string m_szIntRoot;        // HTTP_x-qvtrintroot: the back end's root
  ci_string m_szBase;           // HTTP_x-qvtrbase
  ci_string m_szMailbox;        // HTTP_x-qvtrmbx
  ci_string m_szFolder;         // HTTP_x-qvtrfolder
  ci_string m_szMessage;        // HTTP_x-qvtrmsg
  ci_string m_szSettingsUrl;    // the user's hidden settings message
  ci_string m_szCalendarFolder; // HTTP_x-qvtrcalendarfolder
  ci_string m_szDrafts;         // HTTP_x-qvtrdrafts
  int32_t m_nTimeout = 0;       // seconds for back-end requests
  int32_t m_nCriteria = 0;      // for settings lookups made through the context
  CountedPtr<CLogonPageInterpreter> m_spLogonPageInterpreter;
};

// Reads a server variable of any length into the text; an absent variable (or no context) leaves
// the text unchanged.
void GetECBServerVariable(IHttpServerContext* context, const char* name, ci_string& value);

// A User-Agent of a client that takes XML answers.
bool IsRichClient(const ci_string& userAgent);

// The scheme word of an Authorization value ("Anonymous" when empty); never the credentials.
ci_string GetAuthorizationScheme(const ci_string& authorization);
