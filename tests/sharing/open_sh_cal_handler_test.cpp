/*
 * Runs COpenShCalHandler's add and open commands against a fake back end and checks the rendered
 * page, the XML for a rich client, the requests sent and the saved list. Tests register the back
 * end's answers first, because the handler asks for the folder while it initialises. Request()
 * then builds the server context, lets RunHandler initialise and, on HTTP_SUCCESS, render the
 * template, and returns copies of the outcome. HTTP_SUCCESS_NO_PROCESS means the response was
 * finished without the template, as an error redirect or as XML. Settings are shared by the tests,
 * while the back end is renewed for each test and for each case of the folder table.
 */
#include "sharing/open_sh_cal_handler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "foundation/settings.h"
#include "platform/security/access_token.h"
#include "tests/delegate_access/descriptor_document.h"
#include "tests/support/fake_cache_provider.h"
#include "tests/sharing/handler_run.h"
#include "tests/host/refused_port.h"
#include "tests/sharing/mailbox_context.h"
#include "tests/support/test_settings.h"

namespace {

// The user whose token the request runs under, and whom the access entries name. kOwner is a
// different account, so the user does not count as the folder's owner.
const std::string kUser = "S-1-5-21-1-2-3-1104";
const std::string kOwner = "S-1-5-21-1-2-3-1500";
// The item that holds the list of added calendars: PROPFIND reads it and PROPPATCH writes it.
constexpr char kSettingsPath[] = "/exchange/anna/Inbox/QuorvaneSettings.EML";
// Prints the handler's values between bars, so a test can look for a whole field such as "|full|".
constexpr char kTemplate[] =
    "{{handler Pellamund/OpenShCal}}{{if IsOpenShCal}}open{{else}}add{{endif}}|{{SharedCalendarUrl}}|{{Href}}|"
    "{{SharedAccessType}}|{{Email}}|{{DisplayName}}|{{ControlPath}}";

FakeReply View(const char* templateName) {
  return {200, {{"Content-Type", "text/html"}},
          std::string("<html><!--CURRENT FILE==") + templateName + "--><body>view</body></html>"};
}
// The two refusals lead different ways: after a 404 for the header's folder the handler asks the
// mailbox for its calendar's name, while after a 401 it goes on to the next candidate name.
const FakeReply kNotFound{404, {}, "not found"};
const FakeReply kUnauthorized{401, {}, "denied"};

class OpenShCalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A redirect to a page named in this setting counts as unauthorised, not as an ordinary
    // redirect.
    settings.SetInt(SETTING_LOG_MODE, 0).SetText(SETTING_LOGON_PAGES, u"owalogon.asp");
    UseEnglishTexts(settings.settings());
    NewBackend();
  }
  // A fresh back end without a list of added calendars.
  void NewBackend() {
    // Replacing the whole object drops the recorded requests and the registered answers together.
    // A reference taken from backend() earlier is no longer valid after this.
    m_pBackend = std::make_unique<CFakeBackend>();
    // A 404 here stands for a user who has not saved a list yet; the PROPPATCH answer below lets
    // the list be written.
    backend().On("PROPFIND", kSettingsPath, kNotFound);
    backend().On("PROPPATCH", kSettingsPath, {207, {}, ""});
  }

  struct Result {
    CHandlerRun run;
    CHttpResponse response;
  };

  // The defaults describe an English browser whose own calendar folder is named Calendar. A null
  // calendarHeader leaves the variable out altogether, which is not the same as an empty one.
  Result Request(const std::string& query, const char* userAgent = kBrowser, const char* acceptLanguage = "en-us",
                 const char* calendarHeader = "Calendar") {
    CFakeServerContext context;
    context.variables = MailboxVariables(backend());
    context.variables["HTTP_USER_AGENT"] = userAgent;
    context.variables["HTTP_ACCEPT_LANGUAGE"] = acceptLanguage;
    if (calendarHeader) {
      context.variables["HTTP_x-qvtrcalendar"] = calendarHeader;
    } else {
      context.variables.erase("HTTP_x-qvtrcalendar");
    }
    context.queryString = query;
    // The context keeps a pointer, so the token is a fixture member that outlives the run.
    context.token = &token;
    RequestUserData userData = UserDataFor("/exchange/anna/Calendar/OpenShCal.srf?" + query);
    Result r;
    r.run = RunHandler<COpenShCalHandler>(context, &userData, settings.get(), &provider, kTemplate);
    r.response = context.response;
    return r;
  }

  // The folder paths asked with "?cmd=qvtrveracc", in order.
  std::vector<std::string> FolderRequests() {
    // The suffix picks out the folder checks from the PROPFIND and PROPPATCH traffic and is then
    // cut off: "/exchange/bob/Calendar/?cmd=qvtrveracc" gives "/exchange/bob/Calendar/".
    std::vector<std::string> paths;
    const std::string suffix = "?cmd=qvtrveracc";
    for (const FakeRequest& r : backend().Requests())
      if (r.target.size() > suffix.size() && r.target.compare(r.target.size() - suffix.size(), suffix.size(), suffix) == 0)
        paths.push_back(r.target.substr(0, r.target.size() - suffix.size()));
    return paths;
  }
  // Compares the full target, including any query; each match adds 1 to the count.
  size_t Requests(const std::string& method, const std::string& path) {
    size_t n = 0;
    for (const FakeRequest& r : backend().Requests()) n += r.method == method && r.target == path;
    return n;
  }

  CTestSettings& settings = CTestSettings::Shared();
  std::unique_ptr<CFakeBackend> m_pBackend = std::make_unique<CFakeBackend>();
  CFakeBackend& backend() { return *m_pBackend; }
  CCacheProvider provider;
  CAccessToken token{*CSid::FromString(kUser), {}};
};

TEST_F(OpenShCalTest, AddWithFullAccessSavesTheCalendarAndRendersThePage) {
  backend().On("GET", "/exchange/bob/Calendar/", View("calendarview.htm"));
  // The name decodes to Bob "B" <b>, with + read as a space, so the page and the saved list both
  // have something to escape.
  Result r = Request("cmd=qvtraddshcal&em=bob%40example.com&dn=Bob+%22B%22+%3Cb%3E");
  EXPECT_EQ(r.run.status, HTTP_SUCCESS);
  EXPECT_EQ(r.run.renderStatus, HTTP_SUCCESS);
  // The address uses the public root from the request's variables, not the back end's own. Full
  // access opens the folder with cmd=contents.
  EXPECT_EQ(r.response.Body(),
            "add|http://mail.example/exchange/bob/Calendar/?cmd=contents|bob/Calendar/|full|bob@example.com|"
            "Bob &quot;B&quot; &lt;b&gt;|http://mail.example/exchweb/controls/");

  // The folder request: browser's Host, no marker header, the user's own credentials.
  ASSERT_EQ(FolderRequests(), std::vector<std::string>{"/exchange/bob/Calendar/"});
  // The first request must be the folder check: the list is touched after access has been
  // established.
  const FakeRequest get = backend().Requests().front();
  EXPECT_EQ(get.Header("Host"), kBrowserHost);
  EXPECT_EQ(get.HeaderCount("QVHTTP"), 0u);
  EXPECT_EQ(get.Header("Authorization"), kAuthorization);
  EXPECT_EQ(get.Header("Cookie"), kCookie);

  // The list: read (404), then the hidden mark and the list with the new item, no access type.
  ASSERT_EQ(Requests("PROPPATCH", kSettingsPath), 2u);
  // The list is XML kept as text inside another XML document, so its tags are escaped once and the
  // characters of the name twice: < becomes &lt; in the list and &amp;lt; in the request body.
  EXPECT_NE(backend().LastRequest().body.find("&lt;item&gt;&lt;href&gt;bob/Calendar/&lt;/href&gt;&lt;name&gt;Bob "
                                            "&amp;quot;B&amp;quot; &amp;lt;b&amp;gt;&lt;/name&gt;&lt;email&gt;"
                                            "bob@example.com&lt;/email&gt;&lt;accesstype&gt;&lt;/accesstype&gt;"),
            std::string::npos);
}

TEST_F(OpenShCalTest, AddOfAListedCalendarLeavesTheListAlone) {
  backend().On("GET", "/exchange/bob/Calendar/", View("calendarview.htm"));
  // Takes the place of the 404 from NewBackend(). The listed href differs from bob/Calendar/ in
  // case alone and must still count as the same calendar.
  backend().On("PROPFIND", kSettingsPath,
             {207, {},
              "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" "
              "xmlns:d=\"urn:schemas-quorvane-com:exchange2000outlookwebaccess\"><d:SharedCalendars>"
              "&lt;sharedcalendars&gt;&lt;item&gt;&lt;href&gt;BOB/calendar/&lt;/href&gt;&lt;/item&gt;"
              "&lt;/sharedcalendars&gt;</d:SharedCalendars></a:multistatus>"});
  Result r = Request("cmd=qvtraddshcal&em=bob%40example.com&dn=Bob");
  EXPECT_EQ(r.run.status, HTTP_SUCCESS);
  // No PROPPATCH at all: the hidden mark is not written again either.
  EXPECT_EQ(Requests("PROPPATCH", kSettingsPath), 0u);
}

// The header's folder comes first. If it gives 404, the mailbox is asked for its calendar's name
// and the answer for that folder is final. If it gives 401, the names for the preferred languages
// follow, then the one for the browser's language unless it is listed; without a preferred list,
// Calendar follows for the English browser. A name already tried is skipped. A known view ends the
// search, as do an unknown page, a redirect that is not to a logon page, and other error statuses.
TEST_F(OpenShCalTest, CandidateFolderNamesAreTriedInOrder) {
  struct Case {
    const char* name;
    const char* preferred;  // setting 106; null: not set
    const char* header;
    const char* acceptLanguage;
    std::vector<std::pair<std::string, FakeReply>> replies;
    std::vector<std::string> expected;  // folder requests
    // HTTP_SUCCESS together with a null accessType means the search ended without access; the loop
    // then expects error 401.
    HTTP_CODE status;
    const char* accessType;             // rendered access type when the page is shown
  } cases[] = {
      {"header folder found", nullptr, "Calendar", "en-us", {{"bob/Calendar/", View("calendarview.htm")}},
       {"bob/Calendar/"}, HTTP_SUCCESS, "full"},
      {"header 404, name query gives another name: its answer is final", nullptr, "Calendar", "en-us",
       {{"bob/Calendar/", kNotFound}, {"bob/Kalender/", kNotFound}},
       {"bob/Calendar/", "bob/Kalender/"}, 404, nullptr},
      {"no preferred list, header 401, Calendar 404, English browser", nullptr, "Team", "en-us",
       {{"bob/Team/", kUnauthorized}, {"bob/Calendar/", kNotFound}},
       {"bob/Team/", "bob/Calendar/"}, 404, nullptr},
      {"no preferred list, header Calendar unauthorised: no second Calendar request", nullptr, "Calendar", "en-us",
       {{"bob/Calendar/", kUnauthorized}}, {"bob/Calendar/"}, HTTP_SUCCESS, nullptr},
      {"preferred languages, then the browser's unless listed", "de; fr", "Calendar", "it-IT,en;q=0.5",
       {{"bob/Calendar/", kUnauthorized}, {"bob/Kalender/", kNotFound}, {"bob/Calendrier/", kUnauthorized},
        {"bob/Calendario/", View("delegate_calendarview.htm")}},
       {"bob/Calendar/", "bob/Kalender/", "bob/Calendrier/", "bob/Calendario/"}, HTTP_SUCCESS, "delegate"},
      {"browser language already in the preferred list", "de;fr", "Calendar", "de-AT;q=1,en",
       {{"bob/Calendar/", kUnauthorized}, {"bob/Kalender/", kNotFound}, {"bob/Calendrier/", kNotFound}},
       {"bob/Calendar/", "bob/Kalender/", "bob/Calendrier/"}, 404, nullptr},
      {"preferred entry equal to the header is skipped", "en;de", "Calendar", "en",
       {{"bob/Calendar/", kUnauthorized}, {"bob/Kalender/", View("calendarview.htm")}},
       {"bob/Calendar/", "bob/Kalender/"}, HTTP_SUCCESS, "full"},
      {"no header: preferred list directly", "nl", nullptr, "en",
       {{"bob/Agenda/", View("calendarview.htm")}}, {"bob/Agenda/"}, HTTP_SUCCESS, "full"},
      {"redirect to the calendar's own view ends the search", nullptr, "Calendar", "en",
       {{"bob/Calendar/", {302, {{"Location", "http://x/exchange/bob/Calendar/?Cmd=contents"}}, ""}}},
       {"bob/Calendar/"}, 450, nullptr},
      {"redirect to a logon page counts as unauthorised", nullptr, "Team", "en",
       {{"bob/Team/", {302, {{"Location", "http://x/exchweb/bin/auth/owalogon.asp?url=y"}}, ""}},
        {"bob/Calendar/", View("calendarview.htm")}},
       {"bob/Team/", "bob/Calendar/"}, HTTP_SUCCESS, "full"},
      {"an answer without the template comment ends the search", nullptr, "Team", "en",
       {{"bob/Team/", {200, {}, "<html>no marker</html>"}}}, {"bob/Team/"}, 500, nullptr},
      {"an unknown template ends the search", nullptr, "Team", "en",
       {{"bob/Team/", View("inbox.htm")}}, {"bob/Team/"}, 500, nullptr},
      {"other error statuses end the search", nullptr, "Team", "en",
       {{"bob/Team/", {503, {}, ""}}}, {"bob/Team/"}, 503, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new back end for each case, so that FolderRequests() shows this case alone and no earlier
    // answer remains.
    NewBackend();
    if (c.preferred) {
      // Widens the text character by character, which is enough for the ASCII lists in the table.
      settings.SetText(SETTING_PREFERRED_LANGUAGES, std::u16string(c.preferred, c.preferred + strlen(c.preferred)));
    } else {
      // Removed, not set to an empty text, since these cases are about a missing setting; this
      // also clears the list of the case before.
      settings.Remove(SETTING_PREFERRED_LANGUAGES);
    }
    for (const auto& [path, reply] : c.replies) backend().On("GET", "/exchange/" + path, reply);
    // The other mailbox's own calendar name, asked after the header's folder was not found.
    backend().On("PROPFIND", "/exchange/bob/",
               {207, {},
                "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" xmlns:d=\"urn:schemas:httpmail:\">"
                "<a:response><a:propstat><a:prop><d:calendar>http://back/exchange/bob/Kalender/</d:calendar>"
                "</a:prop></a:propstat></a:response></a:multistatus>"});
    Result r = Request("cmd=qvtraddshcal&em=bob%40example.com&dn=Bob", kBrowser, c.acceptLanguage, c.header);
    std::vector<std::string> expected;
    for (const std::string& e : c.expected) expected.push_back("/exchange/" + e);
    // Compares the whole sequence, so a repeated, extra or misplaced request fails the case too.
    EXPECT_EQ(FolderRequests(), expected);
    if (c.status == HTTP_SUCCESS && c.accessType) {
      EXPECT_EQ(r.run.status, HTTP_SUCCESS);
      // The bars keep the type from matching inside another field.
      EXPECT_NE(r.response.Body().find(std::string("|") + c.accessType + "|"), std::string::npos) << r.response.Body();
    } else {
      // Errors and no access end on the error page.
      EXPECT_EQ(r.run.status, HTTP_SUCCESS_NO_PROCESS);
      // No access is not an HTTP error in the table, but the browser is shown 401 for it. The &
      // after the number in the next check makes the match exact.
      const unsigned expectedStatus = c.status == HTTP_SUCCESS ? 401 : c.status;
      EXPECT_EQ(r.response.GetHeader("Location").rfind("qvtrerror.htm?err=" + std::to_string(expectedStatus) + "&", 0),
                0u)
          << r.response.GetHeader("Location");
    }
  }
  // The settings are shared, so the last case's list must not reach later tests.
  settings.Remove(SETTING_PREFERRED_LANGUAGES);
}

TEST_F(OpenShCalTest, CalendarNameQueryAsksTheOtherMailbox) {
  // The 404 for the header's folder is what makes the handler ask for the name.
  backend().On("GET", "/exchange/bob/Calendar/", kNotFound);
  backend().On("PROPFIND", "/exchange/bob/",
               {207, {},
                "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" xmlns:d=\"urn:schemas:httpmail:\"><a:response>"
                "<a:propstat><a:prop><d:calendar>http://back/EXCHANGE/bob/Agenda%20Bob/</d:calendar></a:prop>"
                "</a:propstat></a:response></a:multistatus>"});
  // Of the returned address the last segment counts: neither the other host nor the capitals in
  // EXCHANGE matter, and Agenda%20Bob is used still encoded.
  backend().On("GET", "/exchange/bob/Agenda%20Bob/", View("calendarview.htm"));
  Result r = Request("cmd=qvtraddshcal&em=bob%40example.com&dn=Bob");
  EXPECT_EQ(r.run.status, HTTP_SUCCESS);
  EXPECT_NE(r.response.Body().find("|bob/Agenda%20Bob/|full|"), std::string::npos) << r.response.Body();
  // Kept in a local because propfind points into it.
  const auto requests = backend().Requests();
  const FakeRequest* propfind = nullptr;
  for (const FakeRequest& request : requests)
    if (request.method == "PROPFIND" && request.target == "/exchange/bob/") propfind = &request;
  ASSERT_NE(propfind, nullptr);
  // Depth 0 limits the PROPFIND to the mailbox itself, without its children.
  EXPECT_EQ(propfind->Header("Depth"), "0");
  // This query carries the marker header, unlike the folder check, which is sent as a browser's
  // request.
  EXPECT_EQ(propfind->Header("QVHTTP"), "1.0");
  EXPECT_EQ(propfind->Header("Host"), kBrowserHost);
  EXPECT_EQ(propfind->body,
            "<?xml version='1.0'?><D:propfind xmlns:D='DAV:' xmlns:B='urn:schemas:httpmail:'><D:prop><B:calendar/>"
            "</D:prop></D:propfind>");
}

// Builds its own context because Request() takes the address from the fake back end, while here
// the connection itself has to fail.
TEST_F(OpenShCalTest, EngineFailureWritesAnEventNamingTheHref) {
  settings.SetInt(SETTING_EXTENDED_EVENTLOG, 1);
  // The event log belongs to the shared settings, so entries of earlier tests could otherwise
  // satisfy the search below.
  settings.eventLog().Clear();
  // Must live until the handler has run, so that the port keeps refusing the connection.
  CRefusedPort refused;
  CFakeServerContext context;
  context.variables = MailboxVariables(backend());
  context.variables["HTTP_x-qvtrintroot"] = "http://127.0.0.1:" + std::to_string(refused.Port()) + "/";
  context.queryString = "cmd=qvtropenshcal&href=bob/Calendar/";
  RequestUserData userData = UserDataFor("/exchange/anna/Calendar/OpenShCal.srf?" + context.queryString);
  CHandlerRun run = RunHandler<COpenShCalHandler>(context, &userData, settings.get(), &provider, kTemplate);
  EXPECT_EQ(run.status, HTTP_SUCCESS_NO_PROCESS);
  // With no HTTP status from the back end to report, the error page gets 550.
  EXPECT_EQ(context.response.GetHeader("Location").rfind("qvtrerror.htm?err=550&", 0), 0u);
  bool named = false;
  for (const EventLogEntry& entry : settings.eventLog().Entries())
    for (const std::string& text : entry.strings) named |= text.find("href: bob/Calendar/") != std::string::npos;
  EXPECT_TRUE(named);
  settings.Remove(SETTING_EXTENDED_EVENTLOG);
}

TEST_F(OpenShCalTest, InvalidParametersAreRefusedBeforeAnyRequest) {
  // 246 characters and the 12 of "@example.com" make 258, above the limit of 256.
  const std::string longEmail = std::string(246, 'a') + "@example.com";  // 258 characters
  // Covers malformed or missing addresses and names, mailbox names that are empty or "..", an open
  // without an href, hrefs that climb, start at the root or bring a query, control characters,
  // bytes that are not UTF-8 and an unknown command. Most are percent-encoded, so they are caught
  // only if the decoded value is checked.
  const char* queries[] = {
      "cmd=qvtraddshcal&em=bob.example.com&dn=Bob",
      "cmd=qvtraddshcal&em=bob%40example.com%3B&dn=Bob",
      "cmd=qvtraddshcal&em=%3Cbob%3E%40example.com&dn=Bob",
      "cmd=qvtraddshcal&em=bob%40example.com",
      "cmd=qvtraddshcal&dn=Bob",
      "cmd=qvtraddshcal&em=..%40example.com&dn=Bob",
      "cmd=qvtraddshcal&em=%40example.com&dn=Bob",
      "cmd=qvtropenshcal&dn=Bob&em=bob%40example.com",
      "cmd=qvtropenshcal&href=bob/Calendar/&em=bob(x)%40example.com",
      "cmd=qvtropenshcal&href=../carol/Calendar/",
      "cmd=qvtropenshcal&href=bob/Calendar/%3Fcmd%3Dx",
      "cmd=qvtropenshcal&href=/exchange/carol/",
      "cmd=qvtraddshcal&em=a%00b%40y&dn=A",
      "cmd=qvtraddshcal&em=a%40b%00y&dn=A",
      "cmd=qvtraddshcal&em=bob%40example.com%0D%0A&dn=Bob",
      "cmd=qvtraddshcal&em=bob%09%40example.com&dn=Bob",
      "cmd=qvtraddshcal&em=bob%7F%40example.com&dn=Bob",
      "cmd=qvtraddshcal&em=bob%40example.com&dn=B%00ob",
      "cmd=qvtraddshcal&em=bob%40example.com&dn=Bob%0B",
      "cmd=qvtraddshcal&em=bob%40example.com&dn=Bob%1B%5B2J",
      // Names the list page could not save back: tabs, line breaks and U+FFFE.
      "cmd=qvtraddshcal&em=bob%40example.com&dn=Bob%09Smith",
      "cmd=qvtraddshcal&em=bob%40example.com&dn=Bob%0D%0ASmith",
      "cmd=qvtraddshcal&em=bob%40example.com&dn=Bob%EF%BF%BE",
      "cmd=qvtraddshcal&em=bob%40example.com&dn=Jos%E9",  // Latin-1, no UTF-8
      "cmd=qvtraddshcal&em=jos%E9%40example.com&dn=Jose",
      "cmd=qvtropenshcal&href=bob/Calendar/&em=bob%40exa%00mple.com",
      "cmd=qvtropenshcal&href=bob/Cal%00endar/",
      "cmd=qvtropenshcal&href=bob/Calendar%0A/",
      "cmd=qvtrsomething&href=bob/Calendar/",
  };
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    Result r = Request(query);
    EXPECT_EQ(r.run.status, HTTP_SUCCESS_NO_PROCESS);
    EXPECT_EQ(r.response.GetHeader("Location").rfind("qvtrerror.htm?err=500&", 0), 0u);
  }
  Result r = Request("cmd=qvtraddshcal&dn=Bob&em=" + longEmail);
  EXPECT_EQ(r.response.GetHeader("Location").rfind("qvtrerror.htm?err=500&", 0), 0u);
  // The back end is the same for the whole loop, so one check at the end covers all the queries
  // above.
  EXPECT_TRUE(backend().Requests().empty());
}

TEST_F(OpenShCalTest, AddressLengthCountsCharacters) {
  // 256 characters in 500 bytes: each "\xC3\xA9" is one character.
  std::string local;
  // 244 characters and the 12 of "@example.com" make exactly 256, which is still accepted. A limit
  // counted in bytes would refuse it.
  for (int i = 0; i < 244; ++i) local += "%C3%A9";
  // The wildcard saves spelling out the long encoded mailbox name in the path.
  backend().On("GET", "/exchange/*", View("calendarview.htm"));
  Result fits = Request("cmd=qvtraddshcal&dn=Bob&em=" + local + "%40example.com");
  EXPECT_EQ(fits.run.status, HTTP_SUCCESS) << fits.response.GetHeader("Location");
  // One more "a" makes 257 characters, the smallest length that is refused.
  Result tooLong = Request("cmd=qvtraddshcal&dn=Bob&em=a" + local + "%40example.com");
  EXPECT_EQ(tooLong.response.GetHeader("Location").rfind("qvtrerror.htm?err=500&", 0), 0u);
}

TEST_F(OpenShCalTest, MailboxNameStaysOneSegment) {
  backend().On("GET", "/exchange/carol%2fInbox/Calendar/", View("calendarview.htm"));
  Result r = Request("cmd=qvtraddshcal&em=carol%2FInbox%40example.com&dn=Carol");
  EXPECT_EQ(r.run.status, HTTP_SUCCESS);
  EXPECT_EQ(FolderRequests(), std::vector<std::string>{"/exchange/carol%2fInbox/Calendar/"});
}

TEST_F(OpenShCalTest, OpenRequestsTheListedFolderOnceAndSavesNothing) {
  // The mixed case of the template name must still be recognised as the delegate view.
  backend().On("GET", "/exchange/bob/Team%20Cal/", View("Delegate_CalendarView.htm"));
  // Both commands in the URL: the open command wins.
  Result r = Request("cmd=qvtropenshcal&href=bob/Team%20Cal/&dn=Bob%20%3Cb%3E&em=bob%40example.com&x=cmd=qvtraddshcal");
  EXPECT_EQ(r.run.status, HTTP_SUCCESS);
  // Delegate access opens the folder with cmd=qvtrdgcontents, and the %20 of the href is neither
  // decoded nor encoded a second time.
  EXPECT_EQ(r.response.Body(),
            "open|http://mail.example/exchange/bob/Team%20Cal/?cmd=qvtrdgcontents|bob/Team%20Cal/|delegate|"
            "bob@example.com|Bob &lt;b&gt;|http://mail.example/exchweb/controls/");
  // An open names its folder in the href, so no other candidate names are tried.
  EXPECT_EQ(FolderRequests(), std::vector<std::string>{"/exchange/bob/Team%20Cal/"});
  EXPECT_EQ(Requests("PROPPATCH", kSettingsPath), 0u);
}

TEST_F(OpenShCalTest, RichClientGetsTheCalendarAndDelegateRights) {
  backend().On("GET", "/exchange/bob/Calendar/", View("delegate_calendarview.htm"));
  // Answers the query for the folder's access descriptor. The first list gives the rights on the
  // folder and the second those on its items, which return as "effective" and "subitem"; "owner"
  // is 0 because kOwner is not the user.
  backend().On("PROPFIND", "/exchange/bob/Calendar/",
             {207, {{"Content-Type", "text/xml"}},
              DescriptorDocument(kOwner, {AllowAce(kUser, "1208a9")}, {AllowAce(kUser, "1f0fbf")})});
  // A name above 256 characters is cut to 256, whereas an address above the limit is refused.
  const std::string name(300, 'n');
  Result r = Request("cmd=qvtraddshcal&em=bob%40example.com&dn=" + name, kRichClient);
  // The XML is complete after initialisation, so the template is not rendered for this client.
  EXPECT_EQ(r.run.status, HTTP_SUCCESS_NO_PROCESS);
  EXPECT_EQ(r.response.GetContentType(), "text/xml");
  const std::string expected = "<delegatecalendar><sharedcalendars><item><href>bob/Calendar/</href><name>" +
                               std::string(256, 'n') +
                               "</name><email>bob@example.com</email><accesstype>delegate</accesstype></item>"
                               "</sharedcalendars><delegateaccess><effective>0x1208a9</effective><subitem>0x1f0fbf"
                               "</subitem><owner>0</owner></delegateaccess></delegatecalendar>";
  EXPECT_EQ(r.response.Body(), expected);
  EXPECT_EQ(r.response.GetHeader("Content-Length"), std::to_string(expected.size()));
  EXPECT_EQ(r.response.GetHeader("Pragma"), "no-cache");
}

TEST_F(OpenShCalTest, RichClientWithoutAccessGetsNoAccessAnswer) {
  backend().On("GET", "/exchange/bob/Calendar/", View("calendarview.htm"));
  // An open accepts an empty address and returns an empty element for it; an add needs an address.
  Result full = Request("cmd=qvtropenshcal&href=bob/Calendar/&dn=Bob&em=", kRichClient);
  // Full access needs no list of rights, so the delegateaccess part is left out.
  EXPECT_EQ(full.response.Body(),
            "<delegatecalendar><sharedcalendars><item><href>bob/Calendar/</href><name>Bob</name><email></email>"
            "<accesstype>full</accesstype></item></sharedcalendars></delegatecalendar>");

  // Registers a new answer for the same folder in place of the view above.
  backend().On("GET", "/exchange/bob/Calendar/", kUnauthorized);
  Result none = Request("cmd=qvtropenshcal&href=bob/Calendar/&dn=Bob&em=", kRichClient);
  EXPECT_EQ(none.run.status, HTTP_SUCCESS_NO_PROCESS);
  // Where a browser is sent to the error page, this client gets a normal answer with the type
  // noaccess.
  EXPECT_NE(none.response.Body().find("<accesstype>noaccess</accesstype>"), std::string::npos);

  backend().On("GET", "/exchange/bob/Calendar/", {500, {}, ""});
  Result failed = Request("cmd=qvtropenshcal&href=bob/Calendar/&dn=Bob&em=", kRichClient);
  // Other failures reach this client as the bare status with an empty body, not as a redirect to
  // the error page.
  EXPECT_EQ(failed.run.status, 500u);
  EXPECT_EQ(failed.response.Body(), "");
}

}  // namespace
