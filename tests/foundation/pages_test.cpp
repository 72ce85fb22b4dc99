// The error page and the common-strings script, requested through the framework with a test
// settings object and resource module.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/common_strings_handler.h"
#include "foundation/error_dialog.h"
#include "foundation/request_user_data.h"
#include "foundation/resources.h"
#include "foundation/settings.h"
#include "tests/support/fake_server_context.h"
#include "tests/support/test_settings.h"

namespace {

constexpr LANGID kEnglish = 0x1009;
constexpr LANGID kArabic = 0x0401;
constexpr LANGID kGerman = 0x0407;

// A file that cannot be opened gives an empty string rather than an error, so it shows up later as
// a page without its expected text.
std::string ReadSourceFile(const std::string& relative) {
  std::ifstream file(std::string(PELLAMUND_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The English texts; every ID either page loads.
const std::pair<uint32_t, const char16_t*> kTexts[] = {
    {800, u"Denied"},    {801, u"General"},  {802, u"Oops"},    {803, u"No rights"},
    {806, u"Missing"},   {807, u"Say \"hi\" <now>"},           {808, u"Open failed"},
    {1029, u"Close"},    {1034, u"Err"},     {1070, u"Cancel info"}, {1071, u"Cancelled: "},
    {1075, u"Continue?"}, {1076, u"Tell organizer?"},           {1090, u"Prod"}, {1091, u"Sub"},
};

// Built on first use and never freed, because the shared settings keep a bare pointer to it from
// one test to the next. Arabic gets the same texts as English.
CResourceModule& Module() {
  static CResourceModule* module = [] {
    auto* m = new CResourceModule;
    for (const auto& [id, text] : kTexts) {
      m->SetString(kEnglish, id, text);
      m->SetString(kArabic, id, text);
    }
    m->SetString(kGerman, 800, u"Verweigert");  // the rest missing
    return m;
  }();
  return *module;
}

// What one Run leaves behind. render keeps its initial 0 when initialization did not succeed, so
// check init before reading it.
struct Answer {
  HTTP_CODE init = 0;
  HTTP_CODE render = 0;
  std::string errorText;
  CFakeServerContext context;
};

class PagesTest : public ::testing::Test {
 protected:
  // The settings object is shared between tests, so its maps are assigned anew rather than added
  // to. "fr" gets a prefix but no LANGID: a language that is recognized and yet has no texts.
  void SetUp() override {
    CTestSettings& test = CTestSettings::Shared();
    CZEBGeneralSettings& settings = test.settings();
    settings.m_Prefixes = {{"en", "en"}, {"ar", "ar"}, {"de", "de"}, {"fr", "fr"}};
    settings.m_Resources.m_Languages = {{"en", kEnglish}, {"ar", kArabic}, {"de", kGerman}};  // no "fr"
    settings.m_Resources.m_hModule = &Module();
    m_settings = test.get();
  }

  // Plays the host for one request. HandleRequest runs only after a successful initialization, and
  // the error text is copied before Release, after which the handler must not be touched. An empty
  // acceptLanguage or root leaves that server variable unset, so the handler falls back to its
  // default.
  template <class Handler>
  void Run(Answer& answer, const std::string& query, const std::string& acceptLanguage, const std::string& templateFile,
           const std::string& root = "") {
    answer.context.queryString = query;
    if (!acceptLanguage.empty()) answer.context.variables["HTTP_ACCEPT_LANGUAGE"] = acceptLanguage;
    if (!root.empty()) answer.context.variables["HTTP_x-qvtrroot"] = root;
    CRequestInfo info;
    info.pServerContext = &answer.context;
    info.pUserData2 = m_settings;
    // The host's user data: parameters with their values as they stand in the URL.
    RequestUserData userData;
    userData.url = ToCi("/qvtrerror.htm?" + query);
    // Splits at '&' and leaves the decoding to the handler: "err=401&msg=Own%20text" gives err=401
    // and msg=Own%20text. An empty query makes one pass with an empty pair, which is skipped.
    for (size_t pos = 0; pos <= query.size();) {
      size_t end = query.find('&', pos);
      if (end == std::string::npos) end = query.size();
      const std::string pair = query.substr(pos, end - pos);
      const size_t eq = pair.find('=');
      // Only the first '=' separates name and value, so a message holding "src=x" stays whole. A
      // name without '=' gets an empty value.
      if (!pair.empty()) userData.params.emplace(ToCi(pair.substr(0, eq)), eq == std::string::npos ? ci_string() : ToCi(pair.substr(eq + 1)));
      pos = end + 1;
    }
    info.pUserData = &userData;
    info.templatePath = templateFile;
    info.templateText = ReadSourceFile(templateFile);
    auto* handler = new Handler;
    answer.init = handler->InitializeHandler(&info, nullptr);
    if (answer.init == HTTP_SUCCESS) answer.render = handler->HandleRequest(&info, nullptr);
    if constexpr (std::is_same_v<Handler, CErrorDialog>) answer.errorText = handler->ErrorText();
    handler->Release();
  }

  CZEBGeneralSettings* m_settings = nullptr;
};

constexpr char kErrorPage[] = "host/templates/qvtrerror.htm";
constexpr char kCommonStrings[] = "host/templates/CommonStrings.srf";

// The result is an optional message with a line break, then a text chosen by the number and put in
// brackets with it. 404 and 450 take text 806, 401 takes 800, and the other numbers here take 802.
// Without a msg, 401 uses text 803 as its message and the others have none. Leading digits count,
// so "403x" gives 403 and "abc" gives 0.
TEST_F(PagesTest, ErrorTexts) {
  struct Case {
    const char* query;
    const char* text;
  };
  // An empty msg counts as none. Angle brackets and double quotes in a message are escaped but '&'
  // is not, so an entity sent in the URL is not escaped a second time.
  const Case cases[] = {
      {"err=404", "(Missing: 404)"},
      {"err=450&serr=0&msg=", "(Missing: 450)"},
      {"err=401", "No rights<BR>(Denied: 401)"},
      {"err=401&msg=Own%20text", "Own text<BR>(Denied: 401)"},
      {"err=500", "(Oops: 500)"},
      {"err=500&serr=27", "(Oops: 500)"},
      {"err=abc", "(Oops: 0)"},
      {"err=403x&serr=1", "(Oops: 403)"},
      {"err=500&serr=0&msg=%3Cscript%3Ealert(%22x%22)%3C%2Fscript%3E",
       "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;<BR>(Oops: 500)"},
      {"err=500&msg=Tom%20%26amp%3B%20Jerry", "Tom &amp; Jerry<BR>(Oops: 500)"},  // system texts stay as they are
      {"err=500&msg=50%25%20off", "50% off<BR>(Oops: 500)"},                    // decoded exactly once
  };
  for (const auto& c : cases) {
    Answer answer;
    Run<CErrorDialog>(answer, c.query, "en-us", kErrorPage);
    ASSERT_EQ(answer.init, HTTP_SUCCESS) << c.query;
    EXPECT_EQ(answer.render, HTTP_SUCCESS) << c.query;
    EXPECT_EQ(answer.errorText, c.text) << c.query;
    // Finding the same string in the table cell shows that the template puts it out unchanged;
    // escaping it again there would break the match.
    EXPECT_NE(answer.context.response.Body().find(std::string("<tr><td>") + c.text + "</td></tr>"), std::string::npos)
        << answer.context.response.Body();
    EXPECT_EQ(answer.context.response.GetContentType(), "text/html");
  }
}

TEST_F(PagesTest, ErrorPageWithScriptInMessage) {
  Answer answer;
  Run<CErrorDialog>(answer, "err=500&msg=%3Cscript%3Ealert(1)%3C/script%3E%3Cimg%20src=x%20onerror=%22y()%22%3E", "",
                    kErrorPage);
  ASSERT_EQ(answer.init, HTTP_SUCCESS);
  const std::string& body = answer.context.response.Body();
  EXPECT_EQ(body.find("<script"), std::string::npos) << body;
  EXPECT_EQ(body.find("<img src=x"), std::string::npos) << body;
  EXPECT_NE(body.find("&lt;script&gt;alert(1)&lt;/script&gt;&lt;img src=x onerror=&quot;y()&quot;&gt;<BR>(Oops: 500)"),
            std::string::npos)
      << body;
}

// How a broken escape decodes is left open here. What must hold is that the system text ends the
// result and that the message brings in no raw bracket or double quote.
TEST_F(PagesTest, BrokenEscapesInMessage) {
  const char* queries[] = {"err=500&msg=%", "err=500&msg=a%2", "err=500&msg=%ZZ%3C%3", "err=500&msg=%253Cb%253E"};
  for (const char* query : queries) {
    Answer answer;
    Run<CErrorDialog>(answer, query, "en", kErrorPage);
    ASSERT_EQ(answer.init, HTTP_SUCCESS) << query;
    const std::string& text = answer.errorText;
    // "(Oops: 500)" has 11 characters. On a shorter text the subtraction below would wrap around
    // and substr would throw.
    ASSERT_GE(text.size(), 11u);
    EXPECT_EQ(text.substr(text.size() - 11), "(Oops: 500)") << query;
    std::string withoutBreak = text;
    // The last break is the separator the page itself adds, so it is taken out before looking for
    // raw characters that came from the message.
    if (size_t br = withoutBreak.rfind("<BR>"); br != std::string::npos) withoutBreak.erase(br, 4);
    EXPECT_EQ(withoutBreak.find_first_of("<>\""), std::string::npos) << query << ": " << text;
  }
}

// An empty err is treated like a missing one: initialization fails and nothing is written.
// "err=abc" differs, since it counts as number 0 and still gets a page.
TEST_F(PagesTest, MissingOrEmptyErrIs500) {
  for (const char* query : {"", "err=", "serr=0&msg=x"}) {
    Answer answer;
    Run<CErrorDialog>(answer, query, "en", kErrorPage);
    EXPECT_EQ(answer.init, HTTP_FAIL) << query;
    EXPECT_EQ(answer.context.response.Body(), "") << query;
  }
}

// The title joins texts 1034, 1090 and 1091. The root is put directly in front of "exchweb/img",
// so it has to bring its own trailing slash; without it the path starts with "../".
TEST_F(PagesTest, WholeErrorPage) {
  Answer answer;
  Run<CErrorDialog>(answer, "err=404", "en-us;", kErrorPage, "https://front.example/exchange/");
  ASSERT_EQ(answer.init, HTTP_SUCCESS);
  ASSERT_EQ(answer.render, HTTP_SUCCESS);
  const std::string& body = answer.context.response.Body();
  for (const char* part : {"<html>", "<title>Err - Prod Sub</title>", "src=\"https://front.example/exchange/exchweb/img/logo.gif\"",
                           "<b>Prod</b> Sub", "<tr><td>(Missing: 404)</td></tr>", ">Close</button>"})
    EXPECT_NE(body.find(part), std::string::npos) << part << " in " << body;
  EXPECT_EQ(body.find("{{"), std::string::npos);
}

// A missing language and a missing text end differently. "fr-FR" has no LANGID, so the page is
// still rendered, with empty texts. "de" has a LANGID but lacks texts the page needs, so
// initialization fails.
TEST_F(PagesTest, ErrorPageLanguages) {
  struct Case {
    const char* acceptLanguage;
    HTTP_CODE init;
    const char* text;
    const char* htmlTag;
    const char* imgPath;
  };
  const Case cases[] = {
      {"ar-SA", HTTP_SUCCESS, "(Missing: 404)", "<html dir=\"rtl\">", "\"../exchweb/img/logo.gif\""},
      {"fr-FR", HTTP_SUCCESS, "(: 404)", "<html>", "\"../exchweb/img/logo.gif\""},  // no LANGID: empty texts
      {"de", HTTP_FAIL, "", "", ""},                                                // texts missing
  };
  for (const auto& c : cases) {
    Answer answer;
    Run<CErrorDialog>(answer, "err=404", c.acceptLanguage, kErrorPage);
    EXPECT_EQ(answer.init, c.init) << c.acceptLanguage;
    if (c.init != HTTP_SUCCESS) continue;
    EXPECT_EQ(answer.errorText, c.text) << c.acceptLanguage;
    EXPECT_NE(answer.context.response.Body().find(c.htmlTag), std::string::npos) << c.acceptLanguage;
    EXPECT_NE(answer.context.response.Body().find(c.imgPath), std::string::npos) << c.acceptLanguage;
  }
}

// The variables come in a fixed order that is not the order of their IDs. Values are HTML-escaped
// even inside the script, so the quotes in text 807 become entities and do not end the string
// literal.
TEST_F(PagesTest, CommonStringsScript) {
  Answer answer;
  Run<CCommonStringsHandler>(answer, "", "", kCommonStrings);  // no Accept-Language: "en-us;"
  ASSERT_EQ(answer.init, HTTP_SUCCESS);
  ASSERT_EQ(answer.render, HTTP_SUCCESS);
  const std::string expected =
      "\nvar L_qvtr_ErrAccessGeneral=\"General\";"
      "\nvar L_qvtr_ErrAccessDenied=\"Denied\";"
      "\nvar L_qvtr_ErrScriptGeneral=\"Oops\";"
      "\nvar L_qvtr_ErrRetrieveResource=\"Missing\";"
      "\nvar L_qvtr_WarnInsufficientRights=\"No rights\";"
      "\nvar L_qvtr_WarnCalendarOpened=\"Say &quot;hi&quot; &lt;now&gt;\";"
      "\nvar L_qvtr_WarnCalOpenFail=\"Open failed\";"
      "\nvar L_qvtr_CancelSubjPrefix=\"Cancelled: \";"
      "\nvar L_qvtr_CancelInfo=\"Cancel info\";"
      "\nvar L_qvtr_AskNotifyOrganizer=\"Tell organizer?\";"
      "\nvar L_qvtr_AskNoSendContinue=\"Continue?\";";
  const std::string& body = answer.context.response.Body();
  EXPECT_EQ(body.substr(0, expected.size()), expected);
  EXPECT_EQ(body.find_first_not_of(" \r\n", expected.size()), std::string::npos) << body;  // the template adds blanks only
  const CHttpResponse& response = answer.context.response;
  EXPECT_EQ(response.GetContentType(), "application/x-javascript");
  EXPECT_EQ(response.GetHeader("Cache-Control"), "private");

  std::tm tm{};
  const std::string expires = response.GetHeader("Expires");
  ASSERT_TRUE(strptime(expires.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm)) << expires;
  // timegm reads the fields as UTC, matching the header's GMT; mktime would shift them by the
  // local time zone. The lifetime is 48 hours, or 172800 seconds. The clock moves on after the
  // response is made, so the difference can only shrink, and the lower bound allows 300 seconds
  // for that.
  const long ahead = static_cast<long>(timegm(&tm) - std::time(nullptr));
  EXPECT_GE(ahead, 48L * 3600 - 300) << expires;
  EXPECT_LE(ahead, 48L * 3600) << expires;
}

// "fr" gives a script that declares nothing and "de" fails. Neither gets an Expires header, so a
// result without texts does not receive the 48 hours of a complete one.
TEST_F(PagesTest, CommonStringsWithoutTexts) {
  struct Case {
    const char* acceptLanguage;
    HTTP_CODE init;
  };
  const Case cases[] = {{"fr", HTTP_SUCCESS}, {"de", HTTP_FAIL}};
  for (const auto& c : cases) {
    Answer answer;
    Run<CCommonStringsHandler>(answer, "", c.acceptLanguage, kCommonStrings);
    EXPECT_EQ(answer.init, c.init) << c.acceptLanguage;
    EXPECT_EQ(answer.context.response.GetHeader("Expires"), "") << c.acceptLanguage;
    EXPECT_EQ(answer.context.response.Body().find("var "), std::string::npos) << c.acceptLanguage;
  }
}

// Without a settings object the page answers the fixed error page with its own text. The holder
// keeps the first object for the process, so this runs in a fresh child process.
TEST(ErrorPageDeathTest, NoSettingsObject) {
  // The default "fast" style forks, and the child would inherit a settings object installed
  // earlier in this process. "threadsafe" runs the test program again for this test alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code carries the result, because an expectation that failed inside the child would
  // not be counted in the parent. The empty pattern accepts whatever the child prints.
  EXPECT_EXIT(
      {
        CFakeServerContext context;
        CRequestInfo info;
        info.pServerContext = &context;
        auto* handler = new CErrorDialog;
        const HTTP_CODE code = handler->InitializeHandler(&info, nullptr);
        const std::string& body = context.response.Body();
        const bool ok = code == HTTP_ERROR(500, SUBERR_NO_PROCESS) && context.response.GetStatusCode() == 500 &&
                        body.find("<b>A call to IMemoryCache::GetData with a valid handle failed.</b>") != std::string::npos;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The shipped English file holds a text for every ID the two pages load, and loads cleanly.
TEST(ResourceFile, EnglishHasEveryPageText) {
  // The IDs come from kTexts, so an ID newly loaded by a page has to be added there to be covered.
  // An empty entry counts as missing too.
  CResourceModule module;
  std::string error;
  ASSERT_TRUE(module.LoadTextFile(kEnglish, std::string(PELLAMUND_SOURCE_DIR) + "/resources/en.txt", &error)) << error;
  CResourceClass resources;
  resources.m_hModule = &module;
  for (const auto& [id, unused] : kTexts) {
    std::u16string text;
    EXPECT_TRUE(resources.LoadString(id, text, kEnglish)) << id;
  }
}

}  // namespace
