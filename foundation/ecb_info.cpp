/*
 * Collects what one request says about itself into a context object and works out the values that
 * follow from it. GetHeaders drives it: it reads groups of server variables through ReadVariables,
 * which passes each one to GetECBServerVariable, and then builds the settings address, the
 * internal host and the browser kind from the fields just filled. The reads therefore have to come
 * before the derivations. The helpers for browser kind and authorization scheme work on text alone
 * and touch no shared state.
 */
#include "foundation/ecb_info.h"

#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>

#include "foundation/log.h"
#include "foundation/logon_page_interpreter.h"
#include "foundation/settings.h"
#include "foundation/string_utils.h"
#include "platform/framework/server_context.h"

namespace {

constexpr int32_t kDefaultTimeoutSeconds = 60;
constexpr uint32_t kFirstBufferSize = 256;
constexpr char kPublishingProvider[] = "Microsoft Data Access Internet Publishing Provider";

// The internal root reduced to what follows the scheme's "//", without surrounding blanks or slashes.
ci_string DeriveInternalHost(const ci_string& internalRoot) {
  ci_string host;
  const size_t http = internalRoot.find("http");
  if (http != ci_string::npos) {
    const size_t slashes = internalRoot.find("//", http);
    if (slashes != ci_string::npos) host = internalRoot.substr(slashes);
  }
  return Trim(host, " \r\n\t/");
}

using TextField = ci_string CECBInfo::*;

// Pairs each variable name with a pointer to the member that receives it, so adding a header takes
// one more pair in a list. Reads run in list order.
void ReadVariables(IHttpServerContext* context, CECBInfo& info,
                   std::initializer_list<std::pair<const char*, TextField>> variables) {
  for (const auto& [name, field] : variables) GetECBServerVariable(context, name, info.*field);
}

}  // namespace

CECBInfo::CECBInfo() = default;
CECBInfo::~CECBInfo() = default;

void GetECBServerVariable(IHttpServerContext* context, const char* name, ci_string& value) {
  if (!context) {
    Log("%s", " GetECBServerVariable IHttpServerContext = NULL");
    return;
  }
  char buffer[kFirstBufferSize];
  // The size goes in as the room available and comes back as the length, or as the length needed
  // when the buffer was too small. One byte is held back from the 256.
  uint32_t size = kFirstBufferSize - 1;
  if (context->GetServerVariable(name, buffer, &size)) {
    // The length is bounded twice: strnlen stops at the first zero byte, so a terminator counted
    // in the size is not copied, and the minimum keeps the scan inside the buffer.
    value.assign(buffer, strnlen(buffer, std::min<uint32_t>(size, kFirstBufferSize - 1)));
    return;
  }
  // A failed call that asks for no more than the first buffer could hold is not a question of
  // room, so no second attempt is made and the caller's text stays as it was.
  if (size < kFirstBufferSize) return;  // absent
  // One byte more than was asked for: a reported size of 300 leads to a buffer of 301.
  const uint32_t capacity = size + 1;
  auto large = std::make_unique<char[]>(capacity);
  size = capacity;
  if (!context->GetServerVariable(name, large.get(), &size)) {
    Log("%s %s ", " GetServerVariable failed", name);
    return;
  }
  value.assign(large.get(), strnlen(large.get(), std::min(size, capacity)));
}

bool IsRichClient(const ci_string& userAgent) {
  const size_t msie = userAgent.find("MSIE ");
  // Looks at the single character after "MSIE ", so "MSIE 6.0" on Windows passes and "MSIE 4.0"
  // does not. The bounds test covers a text that ends right after the blank, and the signed cast
  // makes bytes above 0x7F negative, so they fail the comparison.
  if (msie != ci_string::npos && userAgent.find("Windows") != ci_string::npos && msie + 5 < userAgent.size() &&
      static_cast<signed char>(userAgent[msie + 5]) > '4')
    return true;
  const size_t prefix = sizeof kPublishingProvider - 1;
  return userAgent.size() >= prefix && userAgent.compare(0, prefix, kPublishingProvider) == 0;
}

ci_string GetAuthorizationScheme(const ci_string& authorization) {
  if (authorization.empty()) return "Anonymous";
  static constexpr char kPrefix[] = "Authorization:";
  size_t start = 0;
  const size_t prefix = authorization.find(kPrefix);
  // The header name is optional in the input. For "Authorization: Basic abc" the search resumes at
  // index 14, skips the blank and returns "Basic".
  if (prefix != ci_string::npos) start = prefix + sizeof kPrefix - 1;
  start = authorization.find_first_not_of("\r\n \t", start);
  // A value of nothing but blanks gives an empty scheme, unlike an empty value, which gives
  // "Anonymous".
  if (start == ci_string::npos) return ci_string();
  const size_t end = authorization.find_first_of("\r\n \t", start);
  return authorization.substr(start, end == ci_string::npos ? ci_string::npos : end - start);
}

HTTP_CODE CECBInfo::GetHeaders(IHttpServerContext* context, CECBInfo* info, int32_t criteria) {
  CECBInfo& e = *info;
  if (context) e.m_szMethod = ToCi(context->GetRequestMethod());

  ReadVariables(context, e, {{"HTTP_HOST", &CECBInfo::m_szHost},
                             {"HTTP_USER_AGENT", &CECBInfo::m_szUserAgent},
                             {"HTTP_ACCEPT_LANGUAGE", &CECBInfo::m_szAcceptLanguage}});
  if (e.m_szAcceptLanguage.empty()) {
    e.m_szAcceptLanguage = "en-us;";
    Log("[CECBInfo::GetHeaders] Warning: Empty HTTP_ACCEPT_LANGUAGE header, assume en-us");
  }
  ReadVariables(context, e, {{"HTTP_ACCEPT_CHARSET", &CECBInfo::m_szAcceptCharset},
                             {"HTTP_Authorization", &CECBInfo::m_szAuthorization},
                             {"AUTH_USER", &CECBInfo::m_szAuthUser},
                             {"HTTP_COOKIE", &CECBInfo::m_szCookies},
                             {"HTTP_REFERER", &CECBInfo::m_szReferer},
                             {"CONTENT_TYPE", &CECBInfo::m_szContentType}});

  // Internet Explorer also announces itself as Mozilla/4.0, so the second test is needed to keep
  // it out.
  e.m_bNetscape4 = e.m_szUserAgent.find("mozilla/4.") != ci_string::npos && e.m_szUserAgent.find("msie") == ci_string::npos;
  e.m_nBrowserKind = IsRichClient(e.m_szUserAgent) ? kBrowserRichClient : kBrowserOther;

  ReadVariables(context, e, {{"HTTP_x-qvtrroot", &CECBInfo::m_szRoot},
                             {"HTTP_x-qvtrintroot", &CECBInfo::m_szIntRoot},
                             {"HTTP_x-qvtrbase", &CECBInfo::m_szBase},
                             {"HTTP_x-qvtrmbx", &CECBInfo::m_szMailbox},
                             {"HTTP_x-qvtrfolder", &CECBInfo::m_szFolder},
                             {"HTTP_x-qvtrmsg", &CECBInfo::m_szMessage},
                             {"HTTP_x-qvtrcalendarfolder", &CECBInfo::m_szCalendarFolder},
                             {"HTTP_x-qvtrdrafts", &CECBInfo::m_szDrafts}});
  ci_string inbox;
  GetECBServerVariable(context, "HTTP_x-qvtrinbox", inbox);

  e.m_szSettingsUrl += e.m_szIntRoot + e.m_szBase + "/";
  e.m_szSettingsUrl += e.m_szMailbox + "/";
  e.m_szSettingsUrl += inbox + "/QuorvaneSettings.EML";

  e.m_szInternalHost = DeriveInternalHost(e.m_szIntRoot);
  Log("[CECBInfo::GetHeaders] Host Internal: %s", e.m_szInternalHost.c_str());

  Log("[CECBInfo::GetHeaders] HTTP_x-qvtrroot: %s, HTTP_x-qvtrintroot: %s, HTTP_x-qvtrbase: %s, "
      "HTTP_x-qvtrmbx: %s, HTTP_x-qvtrfolder: %s, HTTP_x-qvtrmsg: %s, HTTP_x-qvtrinbox: %s",
      e.m_szRoot.c_str(), e.m_szIntRoot.c_str(), e.m_szBase.c_str(), e.m_szMailbox.c_str(), e.m_szFolder.c_str(),
      e.m_szMessage.c_str(), inbox.c_str());
  // Logs the scheme word alone, because the full value holds the user's credentials.
  Log("[CECBInfo::GetHeaders] Authorization is %s", GetAuthorizationScheme(e.m_szAuthorization).c_str());

  e.m_nCriteria = criteria;
  CZEBGeneralSettings* settings = GetSettingsObject();
  // Missing settings and a failed lookup end the same way: the default replaces whatever the
  // lookup may have left in the field, and the request goes on.
  if (!settings || !settings->GetSettingFromID(SETTING_HTTP_TIMEOUT, e.m_nTimeout, criteria)) {
    Log("GetSettingFromID int failed ID %d, Criteria %d", SETTING_HTTP_TIMEOUT, criteria);
    Log("[CECBInfo::GetHeaders] HTTP Retrieve can not get the HTTP Timeout, goes with 60 seconds ");
    e.m_nTimeout = kDefaultTimeoutSeconds;
  }
  return HTTP_SUCCESS;
}
