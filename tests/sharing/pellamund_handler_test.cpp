/*
 * Drives the calendar list pages through whole requests against a fake back end and judges the
 * response, the render status and the requests the back end received. SetUp gives the back end
 * default answers, a test replaces the ones it needs, and Request then builds a server context,
 * runs the handler on an inline template and hands back the outcome. Since the back end keeps its
 * requests for the length of a test, loops compare counts taken before and after a run. The
 * settings object is shared between tests, so log settings changed in a test are put back there.
 */
#include "sharing/pellamund_handler.h"

#include <gtest/gtest.h>

#include <memory>

#include "foundation/log.h"
#include "foundation/settings.h"
#include "tests/sharing/handler_run.h"
#include "tests/sharing/mailbox_context.h"
#include "tests/support/test_settings.h"

namespace {

// Reading the stored list is a PROPFIND on this path and saving it is a PROPPATCH on it, so the
// method tells the two apart when answers are set or requests counted.
constexpr char kSettingsPath[] = "/exchange/anna/Inbox/QuorvaneSettings.EML";
constexpr char kMailboxRoot[] = "/exchange/anna/";
constexpr char kNetscape4[] = "Mozilla/4.79 [en] (X11; U; Linux i686)";
// The bars keep the output of neighbouring tags apart. With no calendars the part after the global
// variables is "|0|||" and the title: the changed flag 0, an empty state field and no rows.
constexpr char kListTemplate[] =
    "{{handler Pellamund/Default}}{{DisplayGlobalVariables}}|{{OtherCalendarChanged}}|{{GetShCalStateField}}|"
    "{{ListOtherCalendarsHeader}}{{ListOtherCalendars}}|{{DisplayLabel(PAGE_TITLE)}}";
// The first label key is written in lower case and the second is unknown, so the output shows both
// lookups: a text before the first bar and nothing between the two bars.
constexpr char kOwnTemplate[] =
    "{{handler Pellamund/Default}}{{DisplayLabel(window_title)}}|{{DisplayLabel(NO_SUCH_KEY)}}|{{ListMyCalendars}}";

// Escapes the list text so that it travels as the character content of one property instead of as
// child elements. An entity already in the text is escaped again: "&lt;" is stored as "&amp;lt;"
// and is "&lt;" once more after the answer has been parsed as XML.
std::string StoredList(const std::string& listText) {
  std::string escaped;
  for (char c : listText) {
    if (c == '<') escaped += "&lt;";
    else if (c == '>') escaped += "&gt;";
    else if (c == '&') escaped += "&amp;";
    else escaped += c;
  }
  return "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" "
         "xmlns:d=\"urn:schemas-quorvane-com:exchange2000outlookwebaccess\"><d:SharedCalendars>" +
         escaped + "</d:SharedCalendars></a:multistatus>";
}

// Builds a urlencoded form body in the order given. Bytes of a value that are not alphanumeric
// become a percent sign and two hex digits, so "<" is sent as "%3C" and a value can hold "&" or
// "=" without splitting the form. Names are copied as they stand and must need no encoding.
std::string FormBody(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += "&";
    body += name + "=";
    // The unsigned type matters twice: std::isalnum is undefined for negative values, and a
    // sign-extended byte would print more than two hex digits.
    for (unsigned char c : value) {
      if (std::isalnum(c)) {
        body += static_cast<char>(c);
      } else {
        // Three characters and the terminating zero, as in "%3C".
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        body += hex;
      }
    }
  }
  return body;
}

// The values are picked for the escaping tests: double quotes, a backslash and an escaped
// "</script>" in the first name, and an apostrophe in the second href. The access types differ so
// that a mix-up of rows would show.
const char kTwoCalendars[] =
    "<sharedcalendars><item><href>bob/Calendar/</href><name>Bob \"B\" \\ &lt;/script&gt;</name><email>bob@x.com</email>"
    "<accesstype>full</accesstype></item><item><href>eve/Cal'x/</href><name>Eve</name><email>eve@x.com</email>"
    "<accesstype>delegate</accesstype></item></sharedcalendars>";

class PellamundHandlerTest : public ::testing::Test {
 protected:
  // The defaults describe a user without a stored list whose saves succeed and whose mailbox has a
  // time zone.
  void SetUp() override {
    settings.SetInt(SETTING_LOG_MODE, 0);
    UseEnglishTexts(settings.settings());
    // A 404 here means that nothing has been stored yet, which gives an empty list and no error
    // page.
    backend.On("PROPFIND", kSettingsPath, {404, {}, ""});
    backend.On("PROPPATCH", kSettingsPath, {207, {}, ""});
    backend.On("PROPFIND", kMailboxRoot,
               {207, {}, "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" xmlns:e=\"http://schemas.microsoft.com/exchange/\">"
                         "<a:response><a:propstat><a:prop><e:timezone>W. Europe</e:timezone></a:prop></a:propstat>"
                         "</a:response></a:multistatus>"});
  }

  // Holds the response by value because the server context it comes from is local to Request.
  struct Result {
    CHandlerRun run;
    CHttpResponse response;
  };

  // Runs one request through the handler. The page may carry a query:
  // "SharedCalendars.srf?qvtrexver=2" gives a URL ending in "SharedCalendars.srf" and the query
  // string "qvtrexver=2", while the user data gets the two together.
  Result Request(const std::string& method, const std::string& page, const std::string& body, const char* tmpl,
                 const char* userAgent = kBrowser, const char* cookie = nullptr) {
    CFakeServerContext context;
    context.variables = MailboxVariables(backend);
    context.variables["HTTP_USER_AGENT"] = userAgent;
    // A null cookie leaves the variable as MailboxVariables made it, which is not the same as
    // sending an empty cookie.
    if (cookie) context.variables["HTTP_COOKIE"] = cookie;
    context.method = method;
    context.body = body;
    if (method == "POST") context.variables["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
    const size_t query = page.find('?');
    if (query != std::string::npos) context.queryString = page.substr(query + 1);
    // Without a question mark the position is npos, and substr then takes the whole page name.
    context.url = "/exchange/anna/Calendar/" + page.substr(0, query);
    RequestUserData userData = UserDataFor("/exchange/anna/Calendar/" + page);
    Result r;
    r.run = RunHandler<CPellamundHandler>(context, &userData, settings.get(), nullptr, tmpl);
    r.response = context.response;
    return r;
  }

  // Counts exact matches of method and target since the start of the test, so a loop has to
  // subtract the count it took before its own request.
  size_t Requests(const std::string& method, const std::string& path) {
    size_t n = 0;
    for (const FakeRequest& r : backend.Requests()) n += r.method == method && r.target == path;
    return n;
  }

  // A reference to the shared object, not a copy: what a test sets here outlasts the fixture.
  CTestSettings& settings = CTestSettings::Shared();
  CFakeBackend backend;
};

// The page name picks the kind of page without regard to letter case. An unknown name ends with a
// plain 500.
TEST_F(PellamundHandlerTest, PageKindComesFromThePageName) {
  struct Case {
    const char* page;
    bool served;
  } cases[] = {{"sharedcalendars.SRF", true}, {"Pellamund.srf", true}, {"ADDSHCAL.srf", true}, {"Other.srf", false}};
  // Own calendars are listed by a SEARCH on the mailbox root, so such a request gets an empty
  // answer here.
  backend.On("SEARCH", kMailboxRoot, {207, {}, ""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    Result r = Request("GET", c.page, "", "{{handler Pellamund/Default}}x");
    EXPECT_EQ(r.run.status, c.served ? HTTP_SUCCESS : 500u);
  }
}

TEST_F(PellamundHandlerTest, ListPageWithoutSettingsMessageShowsAnEmptyList) {
  Result r = Request("GET", "SharedCalendars.srf", "", kListTemplate);
  ASSERT_EQ(r.run.status, HTTP_SUCCESS);
  EXPECT_EQ(r.run.renderStatus, HTTP_SUCCESS);
  const std::string& body = r.response.Body();
  // rfind with position 0 can match at the very start alone, which makes this a prefix test. The
  // rest of the script is left out of the comparison.
  EXPECT_EQ(body.rfind("\nvar giRows = 0;\nvar giChecks = 0;\nvar g_qvtr_BaseUrl = \"http://mail.example/exchange/\";"
                       "\nvar g_szCalendarListHeader = \"Calendar\";\nvar L_qvtr_ErrScriptGeneral = \"An error occurred\";"
                       "\nvar L_qvtr_WarnAccess = \"You do not have sufficient rights for this operation.\";"
                       "\nvar L_qvtr_WarnInvalidCalendarName = \"",
                       0),
            0u)
      << body;
  // With no rows the array is not declared at all, so script on the page must go by giRows before
  // it touches the array.
  EXPECT_EQ(body.find("g_oCalendars"), std::string::npos);
  EXPECT_EQ(body.substr(body.find("\";|")), "\";|0|||Calendars of other people");
  // The time-zone option became the cookie.
  EXPECT_EQ(r.response.GetHeader("Set-Cookie"), "QVTRTZNM=W. Europe; version=1; Discard; path=/");
  // One page view asks for the time zone once, however many tags the template holds.
  EXPECT_EQ(Requests("PROPFIND", kMailboxRoot), 1u);
  for (const FakeRequest& request : backend.Requests()) {
    // The settings message is read in the same page view and has other headers, so its request is
    // skipped here.
    if (request.target != kMailboxRoot) continue;
    // The time-zone request names the back end itself as its host, while the SEARCH for own
    // calendars sends the browser's host name.
    EXPECT_EQ(request.Header("Host"), "127.0.0.1:" + std::to_string(backend.Port()));
    EXPECT_EQ(request.HeaderCount("translate"), 0u);
    EXPECT_EQ(request.HeaderCount("Depth"), 0u);
    EXPECT_EQ(request.body,
              "<?xml version='1.0'?><a:propfind xmlns:a='DAV:'><a:prop xmlns:e='http://schemas.microsoft.com/exchange/'>"
              "<e:timezone/></a:prop></a:propfind>");
  }
}

// Follows one name through its layers: the list text holds "&lt;/script&gt;", loading turns it
// into "</script>", and the page writes "\x3C/script>". Without that last step the name would end
// the script block it is written into.
TEST_F(PellamundHandlerTest, StoredListIsWrittenIntoTheScriptEscaped) {
  backend.On("PROPFIND", kSettingsPath, {207, {}, StoredList(kTwoCalendars)});
  Result r = Request("GET", "SharedCalendars.srf", "", "{{handler Pellamund/Default}}{{DisplayGlobalVariables}}|{{GetShCalStateField}}");
  ASSERT_EQ(r.run.status, HTTP_SUCCESS);
  const std::string& body = r.response.Body();
  EXPECT_NE(body.find("\nvar giRows = 2;\nvar giChecks = 2;"), std::string::npos);
  // After a GET the access types are empty strings.
  EXPECT_NE(body.find("\nvar g_oCalendars = [[\"bob/Calendar/\",\"Bob \\\"B\\\" \\\\ \\x3C/script>\",\"\",\"bob@x.com\"],"
                      "[\"eve/Cal\\'x/\",\"Eve\",\"\",\"eve@x.com\"]];|"),
            std::string::npos)
      << body;
  // The state field has three values per row and leaves out the access type, whereas g_oCalendars
  // keeps a place for it.
  EXPECT_NE(body.find("|[[\"bob/Calendar/\",\"Bob \\\"B\\\" \\\\ \\x3C/script>\",\"bob@x.com\"],[\"eve/Cal\\'x/\",\"Eve\","
                      "\"eve@x.com\"]]"),
            std::string::npos)
      << body;
}

// The back end is asked for the time zone when the cookie is missing or empty. A present value is
// not compared with anything, so "anything" is enough to skip the request.
TEST_F(PellamundHandlerTest, CookieAlreadyPresentIsNotAskedForAgain) {
  struct Case {
    const char* cookie;
    size_t propfinds;
  } cases[] = {{"QVTRTZNM=anything; other=1", 0}, {"QVTRTZNM=; other=1", 1}, {"other=1", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cookie);
    const size_t before = Requests("PROPFIND", kMailboxRoot);
    Result r = Request("GET", "SharedCalendars.srf", "", kListTemplate, kBrowser, c.cookie);
    EXPECT_EQ(r.run.status, HTTP_SUCCESS);
    EXPECT_EQ(Requests("PROPFIND", kMailboxRoot) - before, c.propfinds);
    // The response sets the cookie exactly when the back end was asked, so a browser that already
    // has a value keeps it.
    EXPECT_EQ(r.response.GetHeader("Set-Cookie").empty(), c.propfinds == 0);
  }
  // An option that cannot be read sets no cookie; the page is served all the same.
  backend.On("PROPFIND", kMailboxRoot, {404, {}, ""});
  Result r = Request("GET", "SharedCalendars.srf", "", kListTemplate);
  EXPECT_EQ(r.run.status, HTTP_SUCCESS);
  EXPECT_EQ(r.response.GetHeader("Set-Cookie"), "");
}

// Global because the sink is a plain function that receives nothing but the line, and so has no
// way to reach a test's own variables. Tests must clear it before they install the sink.
std::vector<std::string> g_logLines;
// Makes a string of its own, so nothing depends on how long the logger keeps the buffer.
void CaptureLog(const char* line) { g_logLines.emplace_back(line); }

TEST_F(PellamundHandlerTest, CookieValueStaysOutOfTheLog) {
  settings.SetInt(SETTING_LOG_MODE, 1).SetInt(SETTING_LOG_TO_FILE, 0);
  g_logLines.clear();
  // The sink and the settings are put back before the first check. A failing ASSERT leaves the
  // test at once and would otherwise leave the capture in place for later tests.
  const LogSink previous = GetLogSink();
  SetLogSink(&CaptureLog);
  Result r = Request("GET", "SharedCalendars.srf", "", kListTemplate);
  SetLogSink(previous);
  settings.SetInt(SETTING_LOG_MODE, 0).SetInt(SETTING_LOG_TO_FILE, 1);
  // Shows that the value really passed through the handler; if it had never been read, its absence
  // from the log would mean nothing.
  EXPECT_EQ(r.response.GetHeader("Set-Cookie"), "QVTRTZNM=W. Europe; version=1; Discard; path=/");
  // With no lines captured the loop below would pass without having looked at anything.
  ASSERT_FALSE(g_logLines.empty());
  for (const std::string& line : g_logLines) EXPECT_EQ(line.find("W. Europe"), std::string::npos) << line;
}

TEST_F(PellamundHandlerTest, PostedListStaysOutOfTheLog) {
  settings.SetInt(SETTING_LOG_MODE, 1).SetInt(SETTING_LOG_TO_FILE, 0);
  g_logLines.clear();
  const LogSink previous = GetLogSink();
  SetLogSink(&CaptureLog);
  // The name is a phrase that no log text would hold by chance, so finding it means that posted
  // data was written out.
  const std::string list = "<sharedcalendars><item><name>Private note 42</name></item></sharedcalendars>";
  Request("POST", "SharedCalendars.srf", FormBody({{"QVTRCMD", "postback"}, {"QVTRSHCALXML", list}}), kListTemplate);
  SetLogSink(previous);
  settings.SetInt(SETTING_LOG_MODE, 0).SetInt(SETTING_LOG_TO_FILE, 1);
  ASSERT_FALSE(g_logLines.empty());
  for (const std::string& line : g_logLines) EXPECT_EQ(line.find("Private note 42"), std::string::npos) << line;
}

// A posted list is judged before the changed flag: the unreadable list comes without the flag and
// still ends on the error page. LoadXML accepts a text without the start tag as an empty list, so
// a further check has to refuse it, or such a save would replace the stored calendars with
// nothing. The tag must match in letter case, while the command may be written "SAVE" or "Add".
TEST_F(PellamundHandlerTest, PostedCommands) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> form;
    // A completed save takes two requests: one that sets the hidden flag and one that carries the
    // list.
    size_t proppatches;
    HTTP_CODE status;
    const char* location;  // prefix of the redirect, when one is expected
  } cases[] = {
      {"save with changes", {{"QVTRCMD", "SAVE"}, {"QVTRSHCALCHANGED", "1"}, {"QVTRSHCALXML", kTwoCalendars}}, 2,
       HTTP_SUCCESS, nullptr},
      {"save of an empty list", {{"QVTRCMD", "save"}, {"QVTRSHCALCHANGED", "1"}, {"QVTRSHCALXML", "<sharedcalendars></sharedcalendars>"}},
       2, HTTP_SUCCESS, nullptr},
      {"save without changes", {{"QVTRCMD", "save"}, {"QVTRSHCALCHANGED", "0"}, {"QVTRSHCALXML", kTwoCalendars}}, 0,
       HTTP_SUCCESS, nullptr},
      {"save without the flag", {{"QVTRCMD", "save"}, {"QVTRSHCALXML", kTwoCalendars}}, 0, HTTP_SUCCESS, nullptr},
      {"postback", {{"QVTRCMD", "postback"}, {"QVTRSHCALCHANGED", "1"}, {"QVTRSHCALXML", kTwoCalendars}}, 0,
       HTTP_SUCCESS, nullptr},
      {"save without a list", {{"QVTRCMD", "save"}, {"QVTRSHCALCHANGED", "1"}}, 0, HTTP_SUCCESS_NO_PROCESS,
       "qvtrerror.htm?err=500&"},
      {"unreadable list", {{"QVTRCMD", "save"}, {"QVTRSHCALXML", "<sharedcalendars><item></sharedcalendars>"}}, 0,
       HTTP_SUCCESS_NO_PROCESS, "qvtrerror.htm?err=500&"},
      {"save of a text without the list's start tag",
       {{"QVTRCMD", "save"}, {"QVTRSHCALCHANGED", "1"}, {"QVTRSHCALXML", "hello world"}}, 0, HTTP_SUCCESS_NO_PROCESS,
       "qvtrerror.htm?err=500&"},
      {"save of a start tag in other letter case",
       {{"QVTRCMD", "save"}, {"QVTRSHCALCHANGED", "1"}, {"QVTRSHCALXML", "<SharedCalendars></SharedCalendars>"}}, 0,
       HTTP_SUCCESS_NO_PROCESS, "qvtrerror.htm?err=500&"},
      {"save of an end tag alone",
       {{"QVTRCMD", "save"}, {"QVTRSHCALCHANGED", "1"}, {"QVTRSHCALXML", "</sharedcalendars>"}}, 0,
       HTTP_SUCCESS_NO_PROCESS, "qvtrerror.htm?err=500&"},
      {"postback of a text without the list's start tag", {{"QVTRCMD", "postback"}, {"QVTRSHCALXML", "hello"}}, 0,
       HTTP_SUCCESS_NO_PROCESS, "qvtrerror.htm?err=500&"},
      {"unknown command", {{"QVTRCMD", "delete"}}, 0, HTTP_SUCCESS_NO_PROCESS, "qvtrerror.htm?err=500&"},
      {"add", {{"QVTRCMD", "Add"}}, 0, HTTP_SUCCESS_NO_PROCESS,
       "http://mail.example/exchange/anna/Calendar/?cmd=qvgaldlg&qvtrexver=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = Requests("PROPPATCH", kSettingsPath);
    // The query is part of the test: the add command carries "qvtrexver=2" over into its redirect.
    Result r = Request("POST", "SharedCalendars.srf?qvtrexver=2", FormBody(c.form), kListTemplate);
    EXPECT_EQ(r.run.status, c.status);
    EXPECT_EQ(Requests("PROPPATCH", kSettingsPath) - before, c.proppatches);
    if (c.location) {
      EXPECT_EQ(r.response.GetHeader("Location").rfind(c.location, 0), 0u) << r.response.GetHeader("Location");
    }
    // A redirect and a rendered page exclude each other. Rendering after the redirect was chosen
    // would send a page body along with it.
    EXPECT_EQ(r.run.rendered, c.location == nullptr);
  }
  // The list that was saved.
  const std::string saved = backend.Requests().back().body;
  // Looks at the last request of the whole loop, which has to be the list sent by the second case.
  // The cases after it must therefore send nothing to the back end, not even a time-zone request.
  EXPECT_NE(saved.find("&lt;sharedcalendars&gt;&lt;/sharedcalendars&gt;"), std::string::npos);
}

// Unlike a GET, a postback shows the access types, because they come from the posted list and not
// from the stored one.
TEST_F(PellamundHandlerTest, PostbackShowsAccessTypesAndTheChangedFlag) {
  Result r = Request("POST", "SharedCalendars.srf",
                     FormBody({{"QVTRCMD", "postback"}, {"QVTRSHCALCHANGED", "1\"><b>"}, {"QVTRSHCALXML", kTwoCalendars}}),
                     "{{handler Pellamund/Default}}{{DisplayGlobalVariables}}|{{OtherCalendarChanged}}");
  ASSERT_EQ(r.run.status, HTTP_SUCCESS);
  EXPECT_NE(r.response.Body().find("\"full\",\"bob@x.com\"],[\"eve/Cal\\'x/\",\"Eve\",\"delegate\""), std::string::npos);
  // The flag is echoed as the browser sent it, escaped for HTML, so a quote and a bracket in it
  // cannot end an attribute or open a tag.
  EXPECT_NE(r.response.Body().find("|1&quot;&gt;&lt;b&gt;"), std::string::npos);
}

TEST_F(PellamundHandlerTest, FailedSaveAndPostWithoutForm) {
  // Replaces the default 207. The first of the two save requests is refused, and the status
  // reaches the error page as err=401 instead of a general 500.
  backend.On("PROPPATCH", kSettingsPath, {401, {}, ""});
  Result denied = Request("POST", "SharedCalendars.srf",
                          FormBody({{"QVTRCMD", "save"}, {"QVTRSHCALCHANGED", "1"}, {"QVTRSHCALXML", kTwoCalendars}}),
                          kListTemplate);
  EXPECT_EQ(denied.run.status, HTTP_SUCCESS_NO_PROCESS);
  EXPECT_EQ(denied.response.GetHeader("Location"), "qvtrerror.htm?err=401&serr=0&msg=Failed%20to%20save%20changes.");

  // An empty body has no command, which is treated like an unknown one.
  Result empty = Request("POST", "SharedCalendars.srf", "", kListTemplate);
  EXPECT_EQ(empty.response.GetHeader("Location").rfind("qvtrerror.htm?err=500&", 0), 0u);

  // A form over the framework's limit arrives without fields.
  const std::string big = FormBody({{"QVTRCMD", "save"}, {"QVTRSHCALCHANGED", "1"},
                                    {"QVTRSHCALXML", "<sharedcalendars>" + std::string(50000, 'x') + "</sharedcalendars>"}});
  const size_t before = Requests("PROPPATCH", kSettingsPath);
  Result tooBig = Request("POST", "SharedCalendars.srf", big, kListTemplate);
  EXPECT_EQ(tooBig.response.GetHeader("Location").rfind("qvtrerror.htm?err=500&", 0), 0u);
  // The form asked for a save with the flag set, yet nothing may be written once its fields are
  // lost.
  EXPECT_EQ(Requests("PROPPATCH", kSettingsPath), before);

  // A refused read is an error, unlike the 404 from SetUp. Showing an empty list here would invite
  // the user to save it over the stored one.
  backend.On("PROPFIND", kSettingsPath, {401, {}, ""});
  Result unreadable = Request("GET", "SharedCalendars.srf", "", kListTemplate);
  EXPECT_EQ(unreadable.response.GetHeader("Location").rfind("qvtrerror.htm?err=401&", 0), 0u);
}

// For this browser the rows are written as HTML on the server. Items count from 1, since row 0 is
// the header, so "b'/" becomes 2row.
TEST_F(PellamundHandlerTest, Netscape4GetsNumberedRows) {
  backend.On("PROPFIND", kSettingsPath,
             {207, {}, StoredList("<sharedcalendars><item><href>a/</href><name>A</name></item><item><href>b'/</href>"
                                  "<name>%ROW% &lt;B&gt;</name></item><item><href>c/</href><name>C</name></item>"
                                  "</sharedcalendars>")});
  Result r = Request("GET", "SharedCalendars.srf", "", "{{handler Pellamund/Default}}{{ListOtherCalendarsHeader}}{{ListOtherCalendars}}",
                     kNetscape4);
  ASSERT_EQ(r.run.status, HTTP_SUCCESS);
  const std::string& body = r.response.Body();
  EXPECT_EQ(body.rfind("\n<td  NOWRAP id=\"0row\" name=\"0row\" bgcolor=#808080>&nbsp;</td><td NOWRAP bgcolor=#808080><b>"
                       "Calendar</b></td></tr>",
                       0),
            0u);
  // The apostrophe in "b'/" is escaped for two readers: a backslash for the script string and
  // &#39; for the attribute around it. The browser undoes the entity first, and the script then
  // sees "b\'/". The name "%ROW%" must come out as it is, with no row number put in its place.
  EXPECT_NE(body.find("\n<tr NOWRAP id=\"2row\" name=\"2row\">\n\n<td NOWRAP bgcolor=#ffffff><input type=\"radio\" "
                      "name=\"radio1\" id=\"radio1\" value=\"2\" ></td>\n<td NOWRAP id=\"2col1\" name=\"2col1\"><a "
                      "href=\"#\" onclick=\"OnOpenCalendar('b\\&#39;/'); return(false);\">%ROW% &lt;B&gt;</a></td></tr>"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("value=\"1\" checked>"), std::string::npos);
  // The second search starts one character past the first hit, so this fails if a second radio
  // button is preselected.
  EXPECT_EQ(body.find("checked", body.find("checked") + 1), std::string::npos);
  EXPECT_NE(body.find("id=\"3row\""), std::string::npos);

  // The default browser gets no output from the same two tags; its calendars reach the page
  // through the script array.
  Result other = Request("GET", "SharedCalendars.srf", "", "{{handler Pellamund/Default}}{{ListOtherCalendarsHeader}}{{ListOtherCalendars}}");
  EXPECT_EQ(other.response.Body(), "");
}

// Of the three folders in the answer one gets a row. The default calendar is left out although its
// href ends in "calendar" in lower case, and so is the folder that has no display name.
TEST_F(PellamundHandlerTest, OwnCalendarsSkipTheDefaultOne) {
  const std::string multistatus =
      "HTTP/1.1 207\r\n\r\n<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\">"
      "<a:response><a:propstat><a:prop><a:href>http://b/exchange/anna/calendar/</a:href><a:displayname>Calendar"
      "</a:displayname></a:prop></a:propstat></a:response>"
      "<a:response><a:propstat><a:prop><a:href>http://b/exchange/anna/Calendar/Team/</a:href><a:displayname>Team &amp; "
      "&lt;co&gt;</a:displayname></a:prop></a:propstat></a:response>"
      "<a:response><a:propstat><a:prop><a:href>http://b/exchange/anna/x/</a:href></a:prop></a:propstat></a:response>"
      "</a:multistatus>";
  // Drops the status line at the front of the literal, because the fake back end takes the status
  // and the body separately.
  backend.On("SEARCH", kMailboxRoot, {207, {}, multistatus.substr(multistatus.find("<?xml"))});
  Result r = Request("GET", "Pellamund.srf", "", kOwnTemplate);
  ASSERT_EQ(r.run.status, HTTP_SUCCESS);
  EXPECT_EQ(r.run.renderStatus, HTTP_SUCCESS);
  EXPECT_EQ(r.response.Body(),
            TextOf(settings.settings(), 1048) + "||<tr NOWRAP><td>&nbsp;&nbsp;<a href=\"http://b/exchange/anna/Calendar/Team/?cmd=contents\" "
            "target=\"_blank\">Team &amp; &lt;co&gt;</a></td></tr>");
  const FakeRequest search = backend.LastRequest();
  EXPECT_EQ(search.Header("Host"), kBrowserHost);
  // The scope names the folder by the back end's own URL, although the Host header just checked is
  // the browser's.
  EXPECT_EQ(search.body.find("Scope('deep TRAVERSAL OF \"" + backend.Url(kMailboxRoot) + "\"')") != std::string::npos, true);

  // An error answer gives no rows and no error.
  backend.On("SEARCH", kMailboxRoot, {401, {{"Content-Type", "text/html"}}, "<html>denied</html>"});
  Result denied = Request("GET", "Pellamund.srf", "", kOwnTemplate);
  EXPECT_EQ(denied.run.renderStatus, HTTP_SUCCESS);
  // The title and the empty second label are still there, so a refused search costs the page its
  // rows and nothing else.
  EXPECT_EQ(denied.response.Body(), TextOf(settings.settings(), 1048) + "||");
}

}  // namespace
