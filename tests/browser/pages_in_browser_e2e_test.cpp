// Every page of the host in a real browser: the host runs with the example configuration as it
// ships (only its addresses and folders changed), the test directory and a fake back end behind it,
// and headless Chromium opens each page with names that hold quotes, "</script>", markup, a line
// feed and non-ASCII text. Each page must answer 200, raise no script error, run no name as script
// and label every button; the main control of each page, clicked, must send the back end the
// request its action makes; the two script pages must run as the scripts of a page.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "foundation/string_utils.h"
#include "foundation/xml_utils.h"
#include "tests/browser/headless_browser.h"
#include "tests/host/host_process.h"
#include "tests/host/http_client.h"
#include "tests/permissions/self_write_grant.h"
#include "tests/support/fake_backend.h"
#include "tests/support/slapd_fixture.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// What a name may hold. An injected script or handler would set window.__qvtrInjected.
const std::string kName =
    "Q\"u'o`te </script><script>window.__qvtrInjected=1</script><img src=x onerror=\"window.__qvtrInjected=2\">\n"
    "J\xC3\xB6rg \xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9 \xE2\x9C\x93 \\ end";
const char kShown[] = "J\xC3\xB6rg \xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9";  // the part every page must show
const std::string kAliceSid = "S-1-5-21-1000-2000-3000-1101";

std::string Xml(const std::string& text) { return ToStd(XmlEscape(ToCi(text))); }
std::string Url(const std::string& text) { return EscapeUrl(text); }

// A loopback port nobody listens on now: the host gets it, and the example's front-end root names it.
uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  uint16_t port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

json ExampleConfiguration() {
  std::ifstream in(std::string(PELLAMUND_SOURCE_DIR) + "/host/pellamund-host.example.json");
  return json::parse(in, nullptr, false);
}

// The example with the addresses of this test and the folders of its temporary directory.
json TestConfiguration(const fs::path& dir, uint16_t port, const std::string& backend, const std::string& directory) {
  json config = ExampleConfiguration();
  config["listen"]["port"] = port;
  config["mailbox"]["frontEndRoot"] = "http://127.0.0.1:" + std::to_string(port);
  config["backend"]["url"] = backend;
  config["directory"]["url"] = directory;
  config["templates"] = std::string(PELLAMUND_SOURCE_DIR) + "/host/templates";
  for (json& language : config["languages"])
    language["resources"] = (fs::path(PELLAMUND_SOURCE_DIR) / "host" / language["resources"].get<std::string>()).string();
  config["logFileDirectory"] = (dir / "logs").string();
  config["systemDirectory"] = (dir / "system").string();
  return config;
}

TEST(ExampleConfiguration, HoldsEverySettingAPageReads) {
  const json config = ExampleConfiguration();
  ASSERT_FALSE(config.is_discarded());
  const json& settings = config["settings"]["0"];
  for (const char* id : {"8", "12", "13", "14", "103", "104", "105", "106", "107", "108", "109", "111"})
    EXPECT_TRUE(settings.contains(id)) << id;
  // The summary mail's settings as the pages take them when none is made.
  EXPECT_EQ(settings["108"], 0);
  EXPECT_EQ(settings["109"], "");
  EXPECT_EQ(settings["111"], "");
}

// The browser writes its profile, caches and temporary files in its own folder, gone when it stops:
// under a home and a temporary folder of this test's own, nothing is left in either.
TEST(HeadlessBrowser, LeavesNothingBehindInTheHomeOrTemporaryFolder) {
  std::string dir = (fs::temp_directory_path() / "pellamund-home-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const fs::path home = fs::path(dir) / "home", temp = fs::path(dir) / "tmp";
  fs::create_directory(home);
  fs::create_directory(temp);
  std::vector<std::pair<std::string, std::string>> saved;
  for (const char* name : {"HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
    if (const char* value = getenv(name)) saved.emplace_back(name, value);
    unsetenv(name);
  }
  setenv("HOME", home.c_str(), 1);
  setenv("TMPDIR", temp.c_str(), 1);
  {
    CHeadlessBrowser browser;
    std::string error;
    EXPECT_TRUE(browser.Start(error)) << error;
    EXPECT_TRUE(browser.Navigate("data:text/html,<p>page</p>", error)) << error;
    browser.Stop();
  }
  unsetenv("HOME");
  unsetenv("TMPDIR");
  for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
  for (const fs::path& folder : {home, temp})
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
      ADD_FAILURE() << "left behind: " << entry.path();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The back end's answers, every one carrying the name.
void ScriptBackend(CFakeBackend& backend, uint16_t port) {
  const FakeHeaders xml = {{"Content-Type", "text/xml"}};
  const std::string root = "http://127.0.0.1:" + std::to_string(port);
  // The mailbox's time zone and its own calendars.
  backend.On("PROPFIND", "/exchange/bob/",
             {207, xml,
              "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" xmlns:e=\"http://schemas.microsoft.com/exchange/\">"
              "<a:response><a:propstat><a:prop><e:timezone>W. Europe</e:timezone></a:prop></a:propstat></a:response>"
              "</a:multistatus>"});
  backend.On("SEARCH", "/exchange/bob/",
             {207, xml,
              "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\"><a:response><a:propstat><a:prop><a:href>" + root +
                  "/exchange/bob/Calendar/Team/</a:href><a:displayname>" + Xml(kName) +
                  "</a:displayname></a:prop></a:propstat></a:response></a:multistatus>"});
  // The calendars added from others.
  const std::string list = "<sharedcalendars><item><href>carol/Calendar/</href><name>" + Xml(kName) +
                           "</name><email>carol@example.com</email><accesstype>full</accesstype></item>"
                           "<item><href>dave/Calendar/</href><name>Dave</name><email>dave@example.com</email>"
                           "<accesstype>full</accesstype></item></sharedcalendars>";
  backend.On("PROPFIND", "/exchange/bob/Inbox/QuorvaneSettings.EML",
             {207, xml,
              "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" "
              "xmlns:d=\"urn:schemas-quorvane-com:exchange2000outlookwebaccess\"><d:SharedCalendars>" +
                  Xml(list) + "</d:SharedCalendars></a:multistatus>"});
  backend.On("PROPPATCH", "/exchange/bob/Inbox/QuorvaneSettings.EML", {207, xml, ""});
  for (const char* calendar : {"/exchange/carol/Calendar/", "/exchange/erin/Calendar/"})
    backend.On("GET", calendar,
               {200, {{"Content-Type", "text/html"}}, "<html><!--CURRENT FILE==calendarview.htm--><body>view</body></html>"});
  // The address book's dialog and search answer at one URL.
  backend.On("GET", "/exchange/bob/Calendar/",
             {200, {{"Content-Type", "text/html"}},
              "<html><head><META charset=utf-8><title>Find</title></head><body><table><TR bgcolor=c0c0c0><TH>Name</TH>"
              "</TR><tr><td COLSPAN=5>placeholder</td></tr></TABLE><script>var g_dialog = 1;</script></body></html>"
              "<a:response xmlns:a=\"DAV:\"><a:addresslist><a:item><a:DN>" +
                  Xml(kName) + "</a:DN><a:EM>evil@example.com</a:EM><a:AN>evil</a:AN></a:item></a:addresslist>"
                               "</a:response>"});
  // The calendar's permissions.
  const std::string names = "<S:type>user</S:type><S:nt4_compatible_name>example.com%5Calice</S:nt4_compatible_name>"
                            "<S:display_name>" + Xml(Url(kName)) + "</S:display_name>";
  const std::string aces = "<S:access_allowed_ace><S:access_mask>1208a9</S:access_mask><S:sid><S:string_sid>" + kAliceSid +
                           "</S:string_sid>" + names + "</S:sid></S:access_allowed_ace><S:access_denied_ace>"
                           "<S:access_mask>dc916</S:access_mask><S:sid><S:string_sid>" + kAliceSid + "</S:string_sid>" +
                           names + "</S:sid></S:access_denied_ace>";
  backend.On("PROPFIND", "/exchange/bob/Calendar/",
             {207, xml,
              "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" "
              "xmlns:d=\"http://schemas.microsoft.com/exchange/security/\" xmlns:S=\"http://schemas.microsoft.com/security/\">"
              "<a:response><a:propstat><a:prop><d:descriptor><S:security_descriptor><S:owner><S:sid><S:string_sid>"
              "S-1-5-21-1000-2000-3000-1102</S:string_sid></S:sid></S:owner><S:dacl S:protected=\"0\"><S:effective_aces>" +
                  aces + "</S:effective_aces><S:subcontainer_inheritable_aces>" + aces +
                  "</S:subcontainer_inheritable_aces><S:subitem_inheritable_aces/></S:dacl></S:security_descriptor>"
                  "</d:descriptor></a:prop><a:status>HTTP/1.1 200 OK</a:status></a:propstat></a:response>"
                  "</a:multistatus>"});
  // A meeting: its recipients and its attendees. The address parser takes no quoted pairs, so the
  // name is given once with them and once without quotes and backslashes.
  std::string quoted, plain;
  for (char c : kName) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
    if (c != '"' && c != '\\') plain += c;
  }
  backend.On("PROPPATCH", "/exchange/bob/Calendar/*", {207, xml, ""});
  backend.On("MOVE", "/exchange/bob/Calendar/*", {201, {}, ""});
  backend.On("PROPFIND", "/exchange/bob/Calendar/meeting1.EML",
             {207, xml,
              "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" xmlns:d=\"urn:schemas:mailheader:\" "
              "xmlns:c=\"urn:schemas:calendar:\"><a:response><a:propstat><a:prop><d:to>" +
                  Xml("\"" + quoted + "\" <ann@x>, \"" + plain + "\" <ben@x>") + "</d:to><d:cc>" + Xml("\"" + quoted + "\" <cy@x>") +
                  "</d:cc><d:bcc/><c:organizer>" + Xml("\"" + quoted + "\" <bob@x>") +
                  "</c:organizer></a:prop></a:propstat></a:response></a:multistatus>"});
  std::string cn = kName;
  for (char& c : cn)
    if (c == '"' || c == '\n') c = ' ';  // a parameter value of one line
  backend.On("GET", "/exchange/bob/Calendar/meeting1.EML",
             {200, {{"Content-Type", "message/rfc822"}},
              "Subject: " + cn + "\r\n\r\nBEGIN:VEVENT\r\nORGANIZER;CN=\"" + cn + "\":MAILTO:bob@x\r\n"
              "ATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED;CN=\"" + cn + "\":MAILTO:ann@x\r\nEND:VEVENT\r\n"});
}

// A script that posts these fields from the page now open, as the page's own form would.
std::string PostScript(const std::string& action, const json& fields) {
  return "(function(){var f=document.createElement('form');f.method='post';f.action=" + json(action).dump() +
         ";var v=" + fields.dump() +
         ";for(var k in v){var i=document.createElement('input');i.type='hidden';i.name=k;i.value=v[k];f.appendChild(i);}"
         "document.body.appendChild(f);f.submit();})()";
}

// A script that clicks the page's one button (or submit or button input) showing this label; its
// value is the number of such controls, and only one is clicked.
std::string ClickScript(const std::string& label, bool click) {
  return "(function(){var c=Array.prototype.filter.call(document.querySelectorAll("
         "'button,input[type=submit],input[type=button]'),function(b){return (b.tagName=='BUTTON'?b.textContent:"
         "b.value).trim()==" +
         json(label).dump() + ";});" + (click ? "if(c.length==1)c[0].click();" : "") + "return c.length;})()";
}

// The buttons of the page without a label of their own (a submit input without value shows the
// browser's word, not the page's).
const char kUnlabelledButtons[] =
    "Array.prototype.filter.call(document.querySelectorAll('button,input[type=submit],input[type=button],"
    "input[type=reset]'),function(b){return !(b.tagName=='BUTTON'?b.textContent:(b.getAttribute('value')||''))"
    ".trim();}).map(function(b){return b.outerHTML;})";

std::string Listed(const std::vector<FakeRequest>& requests) {
  std::string text;
  for (const FakeRequest& request : requests) text += "\n  " + request.method + " " + request.target;
  return text.empty() ? " none" : text;
}

// The requests of that method whose target begins with the text and whose body holds the other.
std::vector<FakeRequest> RequestsTo(const std::vector<FakeRequest>& requests, const std::string& method,
                                    const std::string& target, const std::string& inBody = "") {
  std::vector<FakeRequest> found;
  for (const FakeRequest& request : requests)
    if (request.method == method && request.target.starts_with(target) && request.body.find(inBody) != std::string::npos)
      found.push_back(request);
  return found;
}

class PagesInTheBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "pellamund-pages-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    m_dir = dir;
    std::string error;
    ASSERT_TRUE(m_slapd.Start({CSlapdFixture::DataDir() + "/permissions.ldif", CSlapdFixture::DataDir() + "/browser.ldif"}))
        << m_slapd.Error();
    GrantSelfWrite(m_slapd);
    // The port is free when chosen; should another process take it first, the host is started again.
    for (int attempt = 0; attempt < 3 && !m_bRunning; ++attempt) {
      m_port = FreePort();
      ScriptBackend(m_backend, m_port);
      const fs::path config = m_dir / "host.json";
      std::ofstream(config) << TestConfiguration(m_dir, m_port, m_backend.Url(""), m_slapd.Uri()).dump(2);
      m_bRunning = m_host.Start(PELLAMUND_HOST_BINARY, config.string(), (m_dir / "host.err").string(), error);
    }
    ASSERT_TRUE(m_bRunning) << error;
    ASSERT_TRUE(m_browser.Start(error)) << error;
  }
  void TearDown() override {
    m_browser.Stop();
    if (m_bRunning) {
      EXPECT_EQ(m_host.Stop(), 0);
    }
    m_slapd.Stop();
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }

  std::string Page(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
  void SignIn(const std::string& account, const std::string& password) {
    std::string error;
    ASSERT_TRUE(m_browser.SetExtraHeaders({{"Authorization", BasicAuth(account, password)}}, error)) << error;
  }
  // The page as the browser shows it now: answered 200, no script error, nothing injected ran,
  // every button labelled, and the check (a script expression) holds.
  void ExpectClean(const std::string& what, const std::string& check) {
    std::string error;
    EXPECT_EQ(m_browser.PageStatus(), 200) << what;
    for (const std::string& e : m_browser.ScriptErrors()) ADD_FAILURE() << what << ": " << e;
    EXPECT_EQ(m_browser.Evaluate(kUnlabelledButtons, error), json::array()) << what << " " << error;
    EXPECT_EQ(m_browser.Evaluate("typeof window.__qvtrInjected", error), "undefined") << what << " " << error;
    EXPECT_EQ(m_browser.Evaluate("location.host", error), "127.0.0.1:" + std::to_string(m_port)) << what;
    if (!check.empty()) {
      EXPECT_EQ(m_browser.Evaluate("!!(" + check + ")", error), true) << what << ": " << check << " " << error;
    }
  }
  void Open(const std::string& path, const std::string& check) {
    std::string error;
    ASSERT_TRUE(m_browser.Navigate(Page(path), error)) << path << ": " << error;
    ExpectClean(path, check);
  }
  void Post(const std::string& action, const json& fields, const std::string& check) {
    std::string error;
    ASSERT_TRUE(m_browser.RunAndWaitForLoad(PostScript(action, fields), error)) << action << ": " << error;
    ExpectClean("POST " + action, check);
  }

  // Clicks the page's control with that label and waits for the page it leads to.
  void Click(const std::string& label, const std::string& check) {
    std::string error;
    ASSERT_EQ(m_browser.Evaluate(ClickScript(label, false), error), 1) << "controls labelled " << label << " " << error;
    ASSERT_TRUE(m_browser.RunAndWaitForLoad(ClickScript(label, true), error)) << label << ": " << error;
    ExpectClean("after " + label, check);
  }
  // What the back end received since the mark (a count of requests).
  std::vector<FakeRequest> ReceivedSince(size_t mark) const {
    std::vector<FakeRequest> all = m_backend.Requests();
    return std::vector<FakeRequest>(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end());
  }
  size_t Mark() const { return m_backend.Requests().size(); }

  fs::path m_dir;
  CSlapdFixture m_slapd;
  CFakeBackend m_backend;
  CHostProcess m_host;
  bool m_bRunning = false;
  uint16_t m_port = 0;
  CHeadlessBrowser m_browser;
};

TEST_F(PagesInTheBrowser, EveryPageWithNamesThatAreNoMarkup) {
  const std::string shown = std::string("document.body.innerText.indexOf(") + json(kShown).dump() + ") >= 0";
  const std::string named = json(kName).dump();
  SignIn("bob", "bobpw");

  // Calendar sharing.
  Open("/exchange/bob/Calendar/Pellamund.srf", shown);
  Open("/exchange/bob/Calendar/SharedCalendars.srf", shown + " && g_oCalendars[0][1] == " + named);
  Open("/exchange/bob/Calendar/AddShCal.srf", "document.forms.length == 1");
  // A name to add is one line: the list holds no line break it could not save back.
  std::string oneLine = kName;
  for (char& c : oneLine)
    if (c == '\n') c = ' ';
  Open("/exchange/bob/Calendar/?cmd=qvtraddshcal&em=carol%40example.com&dn=" + Url(oneLine), shown);
  Open("/exchange/bob/Calendar/?cmd=qvtropenshcal&href=carol/Calendar/&em=carol%40example.com&dn=" + Url(kName),
       "location.pathname + location.search == '/exchange/carol/Calendar/?cmd=contents' && "
       "document.body.innerText == 'view'");
  for (const char* command : {"qvtrexgaldlg", "qvtrexgaladdr", "qvtrexgalpermsdlg"})
    Open(std::string("/exchange/bob/Calendar/?cmd=") + command + "&dn=evil", shown);

  // Calendar permissions: the page, a person not found (the error text carries the name), a person
  // found whose display name is the name.
  Open("/exchange/bob/Calendar/ManagePermissions.srf",
       "typeof navdacllist == 'string' && decodeURIComponent(navdacllist).indexOf(" + named + ") >= 0");
  Post("/exchange/bob/Calendar/ManagePermissions.srf",
       {{"QVTRCMD", "addnewuser"}, {"QVTRPARAM1", kName + ";zed@example.com"}, {"QVTRISDELEGATE", "1"},
        {"QVTRSHCALXML", ""}},
       "g_szErrorMessage.indexOf(" + json(kShown).dump() + ") >= 0");
  Post("/exchange/bob/Calendar/?cmd=qvtradduserprocess", {{"em", "evil@example.com"}, {"dn", kName}, {"delg", "1"}},
       "decodeURIComponent(newDacl[3]) == " + named + " && !g_bError");
  Post("/exchange/bob/Calendar/?cmd=qvtradduserprocess", {{"em", "zed@example.com"}, {"dn", kName}, {"delg", "1"}},
       "g_bError && " + shown);
  Open("/exchange/bob/Calendar/VerDgAcc.srf", "document.body.innerText.indexOf('g_qvtr_DgAccessEffective') >= 0");

  // The pages every other page uses.
  Open("/exchange/bob/Calendar/CommonStrings.srf", "document.body.innerText.indexOf('var L_qvtr_ErrAccessDenied=\"') >= 0");
  Open("/exchange/bob/Calendar/qvtrerror.htm?err=500&serr=0&msg=" + Url(kName), shown);

  // Delegate calendar editing, as alice on bob's calendar.
  SignIn("alice", "alicepw");
  Open("/exchange/bob/Calendar/meeting1.EML?cmd=qvtrdgaccept", "location.search == '?cmd=qvtrdgcontents'");
  Open("/exchange/bob/Calendar/__qvtrcmd__/meeting1.EML?cmd=qvtrdgdelrecipient", shown);
  Open("/exchange/bob/Calendar/meeting1.EML/Tracking.srf", shown);
}

// Each page's main control, clicked as a user would, and what it made the back end receive.
TEST_F(PagesInTheBrowser, EachPageControlSendsTheRequestOfItsAction) {
  std::string error;
  SignIn("bob", "bobpw");

  // The list of calendars added from others: the first one removed and the list saved.
  Open("/exchange/bob/Calendar/SharedCalendars.srf", "g_oCalendars.length == 2");
  ASSERT_TRUE(m_browser.Evaluate(ClickScript("Remove", true), error) == 1) << error;
  EXPECT_EQ(m_browser.Evaluate("g_oCalendars.length", error), 1);
  size_t mark = Mark();
  Click("Save", "g_oCalendars.length == 1 && g_oCalendars[0][0] == 'dave/Calendar/'");
  {
    const std::vector<FakeRequest> saved =
        RequestsTo(ReceivedSince(mark), "PROPPATCH", "/exchange/bob/Inbox/QuorvaneSettings.EML", "SharedCalendars");
    ASSERT_EQ(saved.size(), 1u) << Listed(ReceivedSince(mark));
    EXPECT_NE(saved[0].body.find("dave/Calendar/"), std::string::npos) << saved[0].body;
    EXPECT_EQ(saved[0].body.find("carol/Calendar/"), std::string::npos) << saved[0].body;
  }
  // Adding one opens the address book of the back end.
  Open("/exchange/bob/Calendar/SharedCalendars.srf", "");
  mark = Mark();
  Click("Add...", "");
  EXPECT_EQ(RequestsTo(ReceivedSince(mark), "GET", "/exchange/bob/Calendar/?cmd=qvgaldlg").size(), 1u)
      << Listed(ReceivedSince(mark));

  // A calendar added by its address and name.
  Open("/exchange/bob/Calendar/AddShCal.srf", "");
  ASSERT_EQ(m_browser.Evaluate("document.forms[0].em.value='erin@example.com';document.forms[0].dn.value='Erin';1", error), 1);
  mark = Mark();
  Click("Add people to the list", "document.getElementById('calendar').textContent == 'Erin'");
  {
    const std::vector<FakeRequest> added =
        RequestsTo(ReceivedSince(mark), "PROPPATCH", "/exchange/bob/Inbox/QuorvaneSettings.EML", "SharedCalendars");
    ASSERT_EQ(added.size(), 1u) << Listed(ReceivedSince(mark));
    for (const char* field : {"erin/Calendar/", "erin@example.com", "Erin", "carol/Calendar/"})
      EXPECT_NE(added[0].body.find(field), std::string::npos) << field << " in " << added[0].body;
  }

  // The calendar's permissions saved as the page shows them: alice's grant written back.
  Open("/exchange/bob/Calendar/ManagePermissions.srf", "");
  mark = Mark();
  Click("Save", "g_szErrorMessage == '0' && decodeURIComponent(navdacllist).indexOf(" + json(kAliceSid).dump() + ") >= 0");
  {
    const std::vector<FakeRequest> saved = RequestsTo(ReceivedSince(mark), "PROPPATCH", "/exchange/bob/Calendar/",
                                                      "<S:string_sid>" + kAliceSid + "</S:string_sid>");
    EXPECT_EQ(saved.size(), 1u) << Listed(ReceivedSince(mark));
  }

  // Delegate calendar editing, as alice on bob's calendar: a recipient removed (ann of the To line).
  SignIn("alice", "alicepw");
  Open("/exchange/bob/Calendar/__qvtrcmd__/meeting1.EML?cmd=qvtrdgdelrecipient", "");
  ASSERT_EQ(m_browser.Evaluate("var l=document.getElementById('recipients');l.selectedIndex=0;l.value", error), "0");
  mark = Mark();
  Click("Remove", "document.getElementById('recipients').options.length == 2");
  {
    const std::vector<FakeRequest> saved =
        RequestsTo(ReceivedSince(mark), "PROPPATCH", "/exchange/bob/Calendar/meeting1.EML", "header:to");
    ASSERT_EQ(saved.size(), 1u) << Listed(ReceivedSince(mark));
    EXPECT_NE(saved[0].body.find("ben@x"), std::string::npos) << saved[0].body;
    EXPECT_EQ(saved[0].body.find("ann@x"), std::string::npos) << saved[0].body;
  }

  // The meeting accepted: its response status set, then the calendar shown.
  mark = Mark();
  Open("/exchange/bob/Calendar/meeting1.EML?cmd=qvtrdgaccept", "location.search == '?cmd=qvtrdgcontents'");
  EXPECT_EQ(RequestsTo(ReceivedSince(mark), "PROPPATCH", "/exchange/bob/Calendar/meeting1.EML",
                       "<mapi:responsestatus dt:dt=\"int\">3</mapi:responsestatus>")
                .size(),
            1u)
      << Listed(ReceivedSince(mark));
  EXPECT_EQ(RequestsTo(ReceivedSince(mark), "GET", "/exchange/bob/Calendar/?cmd=qvtrdgcontents").size(), 1u)
      << Listed(ReceivedSince(mark));

  // Accepted with a reply sent: the reply written and moved to the submission folder.
  mark = Mark();
  Open("/exchange/bob/Calendar/meeting1.EML?cmd=qvtrdgaccepts", "location.search == '?cmd=qvtrdgcontents'");
  EXPECT_EQ(RequestsTo(ReceivedSince(mark), "PROPPATCH", "/exchange/bob/Calendar/meeting1_mtgrsp.EML",
                       "<cal:method>REPLY</cal:method>")
                .size(),
            1u)
      << Listed(ReceivedSince(mark));
  const std::vector<FakeRequest> sent = RequestsTo(ReceivedSince(mark), "MOVE", "/exchange/bob/Calendar/meeting1_mtgrsp.EML");
  ASSERT_EQ(sent.size(), 1u) << Listed(ReceivedSince(mark));
  EXPECT_TRUE(sent[0].Header("Destination").ends_with("/exchange/bob/##DavMailSubmissionURI##/"))
      << sent[0].Header("Destination");
  EXPECT_EQ(RequestsTo(ReceivedSince(mark), "GET", "/exchange/bob/Calendar/?cmd=qvtrdgcontents").size(), 1u)
      << Listed(ReceivedSince(mark));
}

// The two pages that are scripts, run as the pages that use them run them.
TEST_F(PagesInTheBrowser, TheScriptPagesRunAsScripts) {
  SignIn("bob", "bobpw");
  const struct {
    const char* path;
    const char* check;
  } kScripts[] = {
      {"/exchange/bob/Calendar/CommonStrings.srf", "typeof L_qvtr_ErrAccessDenied == 'string' && L_qvtr_ErrAccessDenied.length > 0"},
      {"/exchange/bob/Calendar/VerDgAcc.srf", "typeof g_qvtr_DgAccessEffective == 'number' && g_qvtr_DgOwner === 1"},
  };
  for (const auto& script : kScripts) {
    std::string error;
    ASSERT_TRUE(m_browser.Navigate(Page("/exchange/bob/Calendar/qvtrerror.htm?err=500&serr=0&msg=x"), error)) << error;
    const std::string load = "new Promise(function(done){var s=document.createElement('script');s.src=" +
                             json(Page(script.path)).dump() +
                             ";s.onload=function(){done('loaded')};s.onerror=function(){done('failed')};"
                             "document.head.appendChild(s);})";
    EXPECT_EQ(m_browser.Evaluate(load, error), json("loaded")) << script.path << " " << error;
    ExpectClean(script.path, script.check);
  }
}

}  // namespace
