/*
 * Checks how a request's server variables and settings become the fields of CECBInfo, together
 * with the helpers for logon pages and error answers. A test puts variables into the fake context,
 * calls Fill, which runs GetHeaders on a new object, and compares the fields or the captured log
 * lines. The fixture makes sure that the library reads its settings from the shared test object.
 * The tests for the authorization scheme, page matching and SendError need neither context nor
 * fixture.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/ecb_info.h"
#include "foundation/log.h"
#include "foundation/logon_page_interpreter.h"
#include "foundation/send_error.h"
#include "tests/support/fake_server_context.h"
#include "tests/support/test_settings.h"

namespace {

std::vector<std::string> g_log;
void CaptureSink(const char* message) { g_log.emplace_back(message); }

class ECBInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    SetLogSink(&CaptureSink);
    // Takes effect only while the library holds no settings object. The check that follows stops
    // the test if another object is in use, because changes to the shared settings would then have
    // no effect.
    SetSettingsObjectIfNone(settings.get());
    ASSERT_EQ(GetSettingsObject(), settings.get());
  }
  void TearDown() override { SetLogSink(nullptr); }

  // A new object on each call, so no field is carried over from an earlier request. EXPECT is used
  // because ASSERT cannot appear in a function that returns a value.
  std::unique_ptr<CECBInfo> Fill(int32_t criteria = 0) {
    auto info = std::make_unique<CECBInfo>();
    EXPECT_EQ(CECBInfo::GetHeaders(&context, info.get(), criteria), HTTP_SUCCESS);
    return info;
  }
  // Counts the matching lines, so a test can tell one warning from a repeated one.
  size_t LoggedLines(const std::string& text) const {
    size_t n = 0;
    for (const auto& line : g_log) n += line.find(text) != std::string::npos;
    return n;
  }

  CTestSettings& settings = CTestSettings::Shared();
  CFakeServerContext context;
};

TEST_F(ECBInfoTest, EveryFieldFromItsOwnVariable) {
  context.method = "PROPFIND";
  // Pairs each variable with a pointer to its member, so a new field needs just one more row.
  const std::pair<const char*, ci_string CECBInfo::*> fields[] = {
      {"HTTP_HOST", &CECBInfo::m_szHost},
      {"HTTP_USER_AGENT", &CECBInfo::m_szUserAgent},
      {"HTTP_ACCEPT_LANGUAGE", &CECBInfo::m_szAcceptLanguage},
      {"HTTP_ACCEPT_CHARSET", &CECBInfo::m_szAcceptCharset},
      {"HTTP_Authorization", &CECBInfo::m_szAuthorization},
      {"AUTH_USER", &CECBInfo::m_szAuthUser},
      {"HTTP_COOKIE", &CECBInfo::m_szCookies},
      {"HTTP_REFERER", &CECBInfo::m_szReferer},
      {"CONTENT_TYPE", &CECBInfo::m_szContentType},
      {"HTTP_x-qvtrroot", &CECBInfo::m_szRoot},
      {"HTTP_x-qvtrintroot", &CECBInfo::m_szIntRoot},
      {"HTTP_x-qvtrbase", &CECBInfo::m_szBase},
      {"HTTP_x-qvtrmbx", &CECBInfo::m_szMailbox},
      {"HTTP_x-qvtrfolder", &CECBInfo::m_szFolder},
      {"HTTP_x-qvtrmsg", &CECBInfo::m_szMessage},
      {"HTTP_x-qvtrcalendarfolder", &CECBInfo::m_szCalendarFolder},
      {"HTTP_x-qvtrdrafts", &CECBInfo::m_szDrafts},
  };
  // Each value contains its variable's name, so two fields that were mixed up would show at once.
  for (const auto& [name, field] : fields) context.variables[name] = std::string("v-") + name;
  const auto info = Fill();
  EXPECT_EQ(info->m_szMethod, "PROPFIND");
  for (const auto& [name, field] : fields) EXPECT_EQ(ToStd((*info).*field), std::string("v-") + name);
}

// A missing header gives "en-us;" and a single warning, while a header that is present is taken
// unchanged and logs nothing.
TEST_F(ECBInfoTest, AcceptLanguageDefaultsWithOneWarning) {
  const auto empty = Fill();
  EXPECT_EQ(empty->m_szAcceptLanguage, "en-us;");
  EXPECT_EQ(LoggedLines("[CECBInfo::GetHeaders] Warning: Empty HTTP_ACCEPT_LANGUAGE header, assume en-us"), 1u);

  g_log.clear();
  context.variables["HTTP_ACCEPT_LANGUAGE"] = "de-de,de;q=0.8";
  EXPECT_EQ(Fill()->m_szAcceptLanguage, "de-de,de;q=0.8");
  EXPECT_EQ(LoggedLines("Warning: Empty HTTP_ACCEPT_LANGUAGE"), 0u);
}

TEST_F(ECBInfoTest, InternalHostFromInternalRoot) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://exch01/", "exch01"},
      {"https://exch01.corp.example/exchange/", "exch01.corp.example/exchange"},
      {" HTTP://Exch01// \r\n", "Exch01"},
      {"exch01", ""},
      {"//exch01/", ""},
      {"", ""},
  };
  for (const auto& [root, host] : cases) {
    context.variables["HTTP_x-qvtrintroot"] = root;
    const auto info = Fill();
    EXPECT_EQ(info->m_szInternalHost, host) << root;
    // The root itself must stay exactly as received, white space included.
    EXPECT_EQ(info->m_szIntRoot, root);
  }
}

// A rich client needs both the Windows and the MSIE mark with a fitting version: 6.0 and 9.0 pass,
// 4.01 and 10.0 do not. Two texts stop at "MSIE " or continue with a byte outside ASCII, to test
// the reading of the version. The publishing provider counts only with its full name, in any case.
// Netscape 4 is a Mozilla/4 text without the MSIE part.
TEST_F(ECBInfoTest, BrowserKindAndNetscape4) {
  struct Case {
    const char* userAgent;
    int32_t kind;
    bool netscape4;
  };
  const Case cases[] = {
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", kBrowserRichClient, false},
      {"mozilla/4.0 (compatible; msie 9.0; windows nt 6.1)", kBrowserRichClient, false},
      {"Mozilla/4.0 (compatible; MSIE 6.0; Mac_PowerPC)", kBrowserOther, false},
      {"Mozilla/4.0 (compatible; MSIE 4.01; Windows 98)", kBrowserOther, false},
      {"Mozilla/4.0 (compatible; MSIE 10.0; Windows NT 6.1)", kBrowserOther, false},
      {"Windows MSIE ", kBrowserOther, false},
      {"Windows MSIE \xE9", kBrowserOther, false},
      {"Microsoft Data Access Internet Publishing Provider DAV 1.1", kBrowserRichClient, false},
      {"MICROSOFT DATA ACCESS INTERNET PUBLISHING PROVIDER", kBrowserRichClient, false},
      {"Microsoft Data Access Internet Publishing", kBrowserOther, false},
      {"Mozilla/4.76 [en] (X11; U; Linux 2.4 i686)", kBrowserOther, true},
      {"Mozilla/5.0 (X11; Linux x86_64)", kBrowserOther, false},
      {"", kBrowserOther, false},
  };
  for (const Case& c : cases) {
    context.variables["HTTP_USER_AGENT"] = c.userAgent;
    const auto info = Fill();
    EXPECT_EQ(info->m_nBrowserKind, c.kind) << c.userAgent;
    EXPECT_EQ(info->m_bNetscape4, c.netscape4) << c.userAgent;
  }
}

TEST_F(ECBInfoTest, SettingsMessageUrl) {
  // Empty parts still keep their separators, so the three slashes are those after base, mailbox
  // and inbox.
  EXPECT_EQ(Fill()->m_szSettingsUrl, "///QuorvaneSettings.EML");
  context.variables = {{"HTTP_x-qvtrintroot", "http://exch01/"}, {"HTTP_x-qvtrbase", "exchange"},
                       {"HTTP_x-qvtrmbx", "jdoe"},                {"HTTP_x-qvtrinbox", "Inbox"},
                       {"HTTP_x-qvtrroot", "https://mail.example/"}};
  // The address is built on the internal root; the public root is set as well to show that it is
  // not used.
  EXPECT_EQ(Fill()->m_szSettingsUrl, "http://exch01/exchange/jdoe/Inbox/QuorvaneSettings.EML");
}

// The time-out is looked up under the criteria passed to GetHeaders, so a value stored for 7 is
// found with 7. Where none is stored the result is 60.
TEST_F(ECBInfoTest, TimeoutFromSettingWithDefault) {
  struct Case {
    int32_t criteria;
    bool set;
    int32_t value;
    int32_t expected;
  };
  const Case cases[] = {{0, false, 0, 60}, {0, true, 30, 30}, {7, true, 15, 15}, {8, false, 0, 60}};
  for (const Case& c : cases) {
    // Removes the value of the case before; without it the last case would not start from empty
    // settings.
    settings.Reset();
    if (c.set) settings.SetInt(SETTING_HTTP_TIMEOUT, c.value, c.criteria);
    const auto info = Fill(c.criteria);
    EXPECT_EQ(info->m_nTimeout, c.expected) << c.criteria;
    EXPECT_EQ(info->m_nCriteria, c.criteria);
  }
  // The log is not cleared between cases, so the total equals the two cases without a stored
  // value.
  EXPECT_EQ(LoggedLines("[CECBInfo::GetHeaders] HTTP Retrieve can not get the HTTP Timeout, goes with 60 seconds "), 2u);
}

TEST_F(ECBInfoTest, ServerVariablesOfAnyLength) {
  // The lengths from 254 to 257 lie around 256, where a fixed buffer or a terminator would make a
  // difference, and 70000 goes beyond 16 bits.
  for (size_t length : {0, 1, 254, 255, 256, 257, 1000, 70000}) {
    context.variables["HTTP_X"] = std::string(length, 'v');
    // Starts non-empty, so length 0 shows that a variable which is present but empty clears the
    // old value.
    ci_string value = "old";
    GetECBServerVariable(&context, "HTTP_X", value);
    EXPECT_EQ(value.size(), length);
    EXPECT_EQ(value.find_first_not_of('v'), ci_string::npos);
  }
  // An absent variable or a null context leaves the target untouched, so callers can set a default
  // beforehand.
  ci_string kept = "kept";
  GetECBServerVariable(&context, "HTTP_ABSENT", kept);
  GetECBServerVariable(nullptr, "HTTP_X", kept);
  EXPECT_EQ(kept, "kept");
}

// An empty value means Anonymous, but one that holds only white space or only the header name
// gives an empty scheme. The header name before the scheme is optional and matches in any case.
TEST(AuthorizationScheme, SchemeWordOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "Anonymous"},
      {"Basic dXNlcjpwYXNzd29yZA==", "Basic"},
      {"Negotiate", "Negotiate"},
      {"Authorization: NTLM TlRMTVNTUAAB", "NTLM"},
      {"authorization:\r\n\t Digest username=\"x\"", "Digest"},
      {" \t\r\n", ""},
      {"Authorization:", ""},
  };
  for (const auto& [value, scheme] : cases) EXPECT_EQ(GetAuthorizationScheme(value), scheme) << value;
}

// The default page is added unless the setting already names it in any case, as with OWALOGON.ASP.
// An empty entry ends the list, so "a.asp||b.asp" yields a.asp and the default, but not b.asp.
TEST(LogonPageInterpreter, PagesAndMatches) {
  struct Case {
    const char* setting;
    std::vector<std::string> pages;
  };
  const Case cases[] = {
      {"", {"owalogon.asp"}},
      {"logon.aspx", {"logon.aspx", "owalogon.asp"}},
      {"logon.aspx|OWALOGON.ASP", {"logon.aspx", "OWALOGON.ASP"}},
      {"a.asp||b.asp", {"a.asp", "owalogon.asp"}},
  };
  for (const Case& c : cases) {
    CLogonPageInterpreter interpreter(c.setting);
    std::vector<std::string> pages;
    // Converted to std::string because comparing ci_string values would ignore case and hide a
    // changed spelling.
    for (const auto& page : interpreter.Pages()) pages.push_back(ToStd(page));
    EXPECT_EQ(pages, c.pages) << c.setting;
  }
  CLogonPageInterpreter interpreter("logon.aspx|OWALOGON.ASP");
  const std::pair<const char*, bool> urls[] = {
      {"https://mail.example/exchweb/bin/auth/owalogon.asp?url=x", true},
      {"https://mail.example/OwaLogon.Asp", true},
      {"/Logon.ASPX", true},
      {"https://mail.example/exchange/jdoe/Calendar/", false},
      {"", false},
  };
  // A page name is found inside a longer URL and in any case, and an empty URL matches nothing.
  for (const auto& [url, logon] : urls) EXPECT_EQ(interpreter.IsLogonPage(url), logon) << url;
}

TEST_F(ECBInfoTest, LogonPageInterpreterFromSettingOnce) {
  settings.SetText(SETTING_LOGON_PAGES, u"signin.htm");
  auto info = Fill();
  auto first = info->GetLogonPageInterpreter();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->IsLogonPage("/SIGNIN.htm"));
  EXPECT_TRUE(first->IsLogonPage("/owalogon.asp"));
  // The same pointer means that the interpreter is built once per CECBInfo and then reused.
  EXPECT_EQ(info->GetLogonPageInterpreter().get(), first.get());

  settings.Remove(SETTING_LOGON_PAGES);
  // A new CECBInfo is needed to see the removed setting, as the first one keeps its interpreter.
  auto other = Fill();
  auto fallback = other->GetLogonPageInterpreter();
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->Pages().size(), 1u);
}

TEST(SendError, FixedPageReplacesTheAnswer) {
  CHttpResponse response;
  // Body, header and content type are filled beforehand to show that SendError discards all three
  // and does not append to a half-written page.
  response << "partial page";
  response.AppendHeader("X-Stale", "1");
  response.SetContentType("text/xml");
  EXPECT_EQ(SendError(response, "Failed to load cache service.", 500), HTTP_ERROR(500, SUBERR_NO_PROCESS));
  EXPECT_EQ(response.GetStatusCode(), 500);
  EXPECT_EQ(response.GetContentType(), "text/html");
  EXPECT_EQ(response.GetHeader("X-Stale"), "");
  EXPECT_EQ(response.Body(),
            "<html><head><title>Pellamund</title></head><body><P align=\"center\">Pellamund<br>for Microsoft Outlook "
            "Web Access</P><P align=\"center\"><FONT FACE='\"Verdana\"' SIZE='\"2\"'><b>Failed to load cache "
            "service.</b></P></FONT></body></html>");
  // The error page must also carry the no-cache headers, so that it is not shown again once the
  // error has passed.
  EXPECT_EQ(response.GetHeader("Pragma"), "no-cache");
}

// Cache-control is sent as five separate headers instead of one joined value, so the list is
// compared with its repeats and in order.
TEST(SendError, NoCacheHeadersInOrder) {
  CHttpResponse response;
  AddNoCacheHeaders(response);
  std::vector<std::string> names, cacheControl;
  for (const auto& [name, value] : response.Headers()) {
    names.push_back(name);
    if (name == "Cache-control") cacheControl.push_back(value);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Last-Modified", "Pragma", "Cache-control", "Cache-control",
                                             "Cache-control", "Cache-control", "Cache-control"}));
  EXPECT_EQ(cacheControl,
            (std::vector<std::string>{"no-cache", "must-revalidate", "max-age=0", "no-store", "private"}));
  const std::string date = response.GetHeader("Last-Modified");
  // An HTTP date has a fixed width of 29 characters, with " GMT" starting at index 25. Checking
  // the shape keeps the test independent of the clock.
  EXPECT_EQ(date.size(), 29u);
  EXPECT_EQ(date.substr(25), " GMT");
}

}  // namespace
