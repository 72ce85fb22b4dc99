// The delegation library through the real host: a delegate signed in against the test directory
// answers a meeting and saves an appointment in another person's calendar on a fake back end.
#include <gtest/gtest.h>

#include "tests/host/http_client.h"
#include "tests/support/host_harness.h"

namespace {

CHostHarnessConfig Config() {
  CHostHarnessConfig config;
  config.pages = {"Delegation.srf", "DelRecipient.srf", "Tracking.srf"};
  config.libraries = {{"PellamundDelegation", PELLAMUND_LIB_DELEGATION}};
  config.extra = {{"commands",
                   {{"qvtrdgaccept", "Delegation.srf"},
                    {"qvtrdgdecline", "Delegation.srf"},
                    {"qvtrdgdelrecipient", "DelRecipient.srf"}}},
                  {"folderWithItemPages", nlohmann::json::array({"Tracking.srf"})}};
  return config;
}

constexpr char kFrontEnd[] = "http://127.0.0.1:1";

// A delegate signed in against the test directory, the fake back end and the host between them.
class DelegationThroughTheHost : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(m_host.Start(Config(), error)) << error;
  }
  void TearDown() override { EXPECT_EQ(m_host.StopHost(), 0); }

  CHostHarness m_host{"pellamund-delegation"};
  CFakeBackend& m_backend = m_host.Backend();
};

// The item's recipients as the back end answers the PROPFIND of the item.
std::string MeetingAnswer() {
  return "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" xmlns:d=\"urn:schemas:mailheader:\" "
         "xmlns:c=\"urn:schemas:calendar:\"><a:response><a:propstat><a:prop>"
         "<d:to>\"Ann\" &lt;ann@x&gt;, \"Ben\" &lt;ben@x&gt;</d:to><d:cc>\"Cy\" &lt;cy@x&gt;</d:cc><d:bcc/>"
         "<c:organizer>\"Bob\" &lt;bob@x&gt;</c:organizer></a:prop></a:propstat></a:response></a:multistatus>";
}

TEST_F(DelegationThroughTheHost, DelegateAnswersAndSavesInTheOwnersCalendar) {
  CFakeBackend& backend = m_backend;
  CHostHarness& host = m_host;
  backend.On("PROPPATCH", "/exchange/bob/Calendar/item1.EML", {207, {}, ""});
  backend.On("DELETE", "/exchange/bob/Calendar/item2.EML", {200, {}, ""});
  const std::string auth = BasicAuth("alice", "alicepw");

  // Accepting a meeting from the item page: the response is recorded, the browser goes back to the view.
  CClientAnswer accepted =
      SendRequest(host.Port(), "GET", "/exchange/bob/Calendar/item1.EML?cmd=qvtrdgaccept", {{"Authorization", auth}});
  EXPECT_EQ(accepted.status, 303) << accepted.body;
  EXPECT_EQ(accepted.Header("Location"), "http://127.0.0.1:1/exchange/bob/Calendar/?cmd=qvtrdgcontents");
  FakeRequest recorded = backend.LastRequest();
  EXPECT_EQ(recorded.method, "PROPPATCH");
  EXPECT_EQ(recorded.target, "/exchange/bob/Calendar/item1.EML");
  EXPECT_EQ(recorded.Header("Authorization"), auth);
  EXPECT_NE(recorded.body.find(">3</mapi:responsestatus>"), std::string::npos) << recorded.body;

  // Saving the appointment form names the item by its MsgID.
  CClientAnswer saved = SendRequest(host.Port(), "POST", "/exchange/bob/Calendar/Delegation.srf",
                                    {{"Authorization", auth}, {"Content-Type", "application/x-www-form-urlencoded"}},
                                    "cmd=saveappt&MsgID=Calendar%2Fitem1.EML&urn:schemas:httpmail:subject=Plan%20%3C1%3E"
                                    "&qvtrReturnParams=view%3Dweekly");
  EXPECT_EQ(saved.status, 303) << saved.body;
  EXPECT_EQ(saved.Header("Location"), "http://127.0.0.1:1/exchange/bob/Calendar/?cmd=qvtrdgcontents&view=weekly");
  recorded = backend.LastRequest();
  EXPECT_EQ(recorded.method, "PROPPATCH");
  EXPECT_NE(recorded.body.find("Plan &lt;1&gt;"), std::string::npos) << recorded.body;

  // A declined item the back end refuses: the error page with the back end's status.
  backend.On("PROPPATCH", "/exchange/bob/Calendar/item2.EML", {403, {}, ""});
  CClientAnswer declined =
      SendRequest(host.Port(), "GET", "/exchange/bob/Calendar/item2.EML?cmd=qvtrdgdecline", {{"Authorization", auth}});
  EXPECT_EQ(declined.status, 303);
  EXPECT_EQ(declined.Header("Location"), "qvtrerror.htm?err=403&serr=0&msg=");
}

// Sending a meeting update in bob's calendar as alice: the From line is bob's own address, which the
// test directory holds for him, and never an address the cookie makes up.
TEST_F(DelegationThroughTheHost, UpdateGoesOutUnderTheOwnersAddressOnlyWhenTheDirectoryHoldsIt) {
  const std::string item = "/exchange/bob/Calendar/item1.EML";
  const std::string sibling = "/exchange/bob/Calendar/item1_mtgreq.EML";
  m_backend.On("PROPFIND", item, {207, {{"Content-Type", "text/xml"}}, MeetingAnswer()});
  m_backend.On("GET", item, {200, {}, "From: alice@example.com\r\nTo: ann@x\r\n\r\nBody"});
  for (const char* method : {"PUT", "PROPPATCH", "MOVE"}) m_backend.On(method, sibling, {201, {}, ""});
  const struct {
    const char* cookie;
    const char* from;
  } cases[] = {
      {"bob|bob@example.com|1", "From:bob@example.com\r\n"},
      {"bob|evil@x.test|1", "From: alice@example.com\r\n"},
      {"bob|@evil.test|1", "From: alice@example.com\r\n"},
      {"bob|a@b%3E%2C%20c@d|1", "From: alice@example.com\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cookie);
    CClientAnswer sent = SendRequest(m_host.Port(), "POST", "/exchange/bob/Calendar/Delegation.srf",
                                     {{"Authorization", BasicAuth("alice", "alicepw")},
                                      {"Content-Type", "application/x-www-form-urlencoded"},
                                      {"Cookie", std::string("QVTRSHCAL=") + c.cookie}},
                                     "cmd=sendappt&DATACHANGED=0&MsgID=Calendar%2Fitem1.EML");
    EXPECT_EQ(sent.status, 303) << sent.body;
    std::string put;
    for (const FakeRequest& r : m_backend.Requests())
      if (r.method == "PUT" && r.target == sibling) put = r.body;
    EXPECT_EQ(put.rfind(c.from, 0), 0u) << put;
    EXPECT_EQ(m_backend.LastRequest().method, "MOVE");
  }
}

// A recipient typed with a line break in it would add a header line of its own to the message: the
// save is refused, and nothing reaches the back end.
TEST_F(DelegationThroughTheHost, RecipientWithALineBreakIsRefusedBeforeAnyRequest) {
  m_backend.On("*", "/*", {207, {{"Content-Type", "text/xml"}}, MeetingAnswer()});
  for (const char* form : {"Required=a@x.test%0D%0ABcc:%20spy@x.test", "urn:schemas:mailheader:to=a@x.test%0ABcc:%20s@x"}) {
    SCOPED_TRACE(form);
    CClientAnswer sent = SendRequest(m_host.Port(), "POST", "/exchange/bob/Calendar/Delegation.srf",
                                     {{"Authorization", BasicAuth("alice", "alicepw")},
                                      {"Content-Type", "application/x-www-form-urlencoded"}},
                                     std::string("cmd=sendappt&DATACHANGED=1&MsgID=Calendar%2Fitem1.EML&") + form);
    EXPECT_EQ(sent.status, 303) << sent.body;
    EXPECT_EQ(sent.Header("Location"), "qvtrerror.htm?err=500&serr=0&msg=");
    EXPECT_TRUE(m_backend.Requests().empty());
  }
}

// A name that is an RFC 2047 encoded word, read from the item or typed, is written back as the atom it
// is, never inside a quoted string, where mail readers show it undecoded.
TEST_F(DelegationThroughTheHost, EncodedWordNamesAreWrittenBackAsTheyCame) {
  const std::string item = "/exchange/bob/Calendar/item1.EML";
  m_backend.On("PROPFIND", item,
               {207, {{"Content-Type", "text/xml"}},
                "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" xmlns:d=\"urn:schemas:mailheader:\">"
                "<a:response><a:propstat><a:prop><d:to>=?utf-8?q?J=C3=B6rg?= &lt;j@x.test&gt;</d:to>"
                "</a:prop></a:propstat></a:response></a:multistatus>"});
  m_backend.On("PROPPATCH", item, {207, {}, ""});
  CClientAnswer saved = SendRequest(m_host.Port(), "POST", "/exchange/bob/Calendar/Delegation.srf",
                                    {{"Authorization", BasicAuth("alice", "alicepw")},
                                     {"Content-Type", "application/x-www-form-urlencoded"}},
                                    "cmd=saveappt&DATACHANGED=1&MsgID=Calendar%2Fitem1.EML"
                                    "&Required=%3D%3FUTF-8%3FB%3FUmVuw6k%3D%3F%3D%20%5BSMTP%3Ar%40x.test%5D");
  EXPECT_EQ(saved.status, 303) << saved.body;
  const FakeRequest written = m_backend.LastRequest();
  ASSERT_EQ(written.method, "PROPPATCH");
  EXPECT_NE(written.body.find("<header:to>=?utf-8?q?J=C3=B6rg?= &lt;j@x.test&gt;, =?UTF-8?B?UmVuw6k=?= "
                              "&lt;r@x.test&gt;</header:to>"),
            std::string::npos)
      << written.body;
}

TEST_F(DelegationThroughTheHost, RecipientPageIsReachedThroughTheCommandsRedirect) {
  const std::string item = "/exchange/bob/Calendar/{A}.EML";
  m_backend.On("PROPPATCH", item, {207, {}, ""});
  m_backend.On("PROPFIND", item, {207, {{"Content-Type", "text/xml"}}, MeetingAnswer()});
  const std::string auth = BasicAuth("alice", "alicepw");
  const FakeHeaders form = {{"Authorization", auth}, {"Content-Type", "application/x-www-form-urlencoded"}};

  CClientAnswer redirect = SendRequest(m_host.Port(), "POST", "/exchange/bob/Calendar/Delegation.srf", form,
                                       "cmd=delrecipient&MsgID=Calendar%2F%7BA%7D.EML");
  ASSERT_EQ(redirect.status, 303) << redirect.body;
  const std::string location = redirect.Header("Location");
  ASSERT_EQ(location, std::string(kFrontEnd) + "/exchange/bob/Calendar/__qvtrcmd__/{A}.EML?cmd=qvtrdgdelrecipient");
  const std::string page = location.substr(std::string(kFrontEnd).size());

  // The page lists the item's recipients, so it read the item the redirect names.
  CClientAnswer shown = SendRequest(m_host.Port(), "GET", page, {{"Authorization", auth}});
  ASSERT_EQ(shown.status, 200) << shown.body;
  EXPECT_EQ(m_backend.LastRequest().method, "PROPFIND");
  EXPECT_EQ(m_backend.LastRequest().target, item);
  EXPECT_NE(shown.body.find("<OPTION value=2>Cy, cy@x</OPTION>"), std::string::npos) << shown.body;
  EXPECT_NE(shown.body.find(std::string(kFrontEnd) + item + "?cmd=qvtrdgopen&Type=Instance"), std::string::npos);

  // The page's form posts back to its own URL: moving Cy to Bcc writes both lists to the same item.
  CClientAnswer moved = SendRequest(m_host.Port(), "POST", page, form, "cmd=saverecipient&Index=2&RecipientType=3");
  ASSERT_EQ(moved.status, 200) << moved.body;
  const FakeRequest saved = m_backend.LastRequest();
  EXPECT_EQ(saved.method, "PROPPATCH");
  EXPECT_EQ(saved.target, item);
  EXPECT_NE(saved.body.find("&lt;cy@x&gt;</"), std::string::npos) << saved.body;
  EXPECT_NE(moved.body.find("<optgroup label=\"Bcc\"><OPTION value=2>Cy, cy@x</OPTION>"), std::string::npos)
      << moved.body;
}

TEST_F(DelegationThroughTheHost, TrackingPageReadsTheItemNamedInItsPath) {
  const std::string item = "/exchange/bob/Calendar/Team/{A}.EML";
  m_backend.On("GET", item,
               {200, {{"Content-Type", "message/rfc822"}},
                "Subject: Plan\r\n\r\nBEGIN:VEVENT\r\nORGANIZER;CN=\"Bob\":MAILTO:bob@x\r\n"
                "ATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED;CN=\"Ann\":MAILTO:ann@x\r\nEND:VEVENT\r\n"});
  CClientAnswer page = SendRequest(m_host.Port(), "GET", item + "/Tracking.srf",
                                   {{"Authorization", BasicAuth("alice", "alicepw")}, {"Accept-Language", "en"}});
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(m_backend.LastRequest().target, item);
  const size_t organizer = page.body.find("&nbsp;&nbsp;Bob</td>\n<td NOWRAP>&nbsp;&nbsp;Organizer</td>");
  const size_t attendee =
      page.body.find("&nbsp;&nbsp;Ann</td>\n<td NOWRAP>&nbsp;&nbsp;Required attendee</td>\n<td NOWRAP>&nbsp;&nbsp;Accepted");
  EXPECT_NE(organizer, std::string::npos) << page.body;
  EXPECT_NE(attendee, std::string::npos) << page.body;
  EXPECT_LT(organizer, attendee);
}

// The delegate alice in other people's calendars, with the directory's delegate-editing entries.
class OwnerThroughTheHost : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(m_host.StartDirectory(error, {CSlapdFixture::DataDir() + "/delegation.ldif",
                                              CSlapdFixture::DataDir() + "/mailbox-names.ldif"}))
        << error;
    ASSERT_TRUE(m_host.StartHost(Config(), error)) << error;
  }
  void TearDown() override { EXPECT_EQ(m_host.StopHost(), 0); }

  // Sends the meeting item1 of the mailbox (as the URL writes it) with the cookie; the message the
  // back end received for sending, empty when none was written.
  std::string SendUpdate(const std::string& mailbox, const std::string& cookie, const std::string& message) {
    const std::string folder = "/exchange/" + mailbox + "/Calendar/";
    m_backend.On("PROPFIND", folder + "item1.EML", {207, {{"Content-Type", "text/xml"}}, MeetingAnswer()});
    m_backend.On("GET", folder + "item1.EML", {200, {}, message});
    for (const char* method : {"PUT", "PROPPATCH", "MOVE"}) m_backend.On(method, folder + "item1_mtgreq.EML", {201, {}, ""});
    const size_t before = m_backend.Requests().size();
    CClientAnswer sent = SendRequest(m_host.Port(), "POST", folder + "Delegation.srf",
                                     {{"Authorization", BasicAuth("alice", "alicepw")},
                                      {"Content-Type", "application/x-www-form-urlencoded"},
                                      {"Cookie", "QVTRSHCAL=" + cookie}},
                                     "cmd=sendappt&DATACHANGED=0&MsgID=Calendar%2Fitem1.EML");
    EXPECT_EQ(sent.status, 303) << sent.body;
    const std::vector<FakeRequest> all = m_backend.Requests();
    const std::vector<FakeRequest> requests(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    EXPECT_FALSE(requests.empty());
    for (const FakeRequest& r : requests) EXPECT_EQ(r.target.rfind(folder, 0), 0u) << r.target;
    for (const FakeRequest& r : requests)
      if (r.method == "PUT") return r.body;
    return std::string();
  }

  CHostHarness m_host{"pellamund-owner"};
  CFakeBackend& m_backend = m_host.Backend();
};

// The owner whose address goes into the From line is the mailbox every request went to: not the one
// the directory's matching rules make of the name, and found for a name with a blank or a letter
// outside ASCII.
TEST_F(OwnerThroughTheHost, FromLineIsTheOwnerOfTheMailboxTheRequestsWentTo) {
  const std::string message = "From: alice@example.com\r\nTo: ann@x\r\n\r\nBody";
  const struct {
    const char* mailbox;
    const char* cookie;
    const char* from;
  } cases[] = {
      {"sam%20space", "sam%20space|sam@example.test", "From:sam@example.test\r\n"},
      {"j%C3%B6rgi", "j%C3%B6rgi|jorg@example.test", "From:jorg@example.test\r\n"},
      {"Anna", "Anna|anna@example.test", "From:anna@example.test\r\n"},
      {"%EF%BD%81nna", "%EF%BD%81nna|anna@example.test", "From: alice@example.com\r\n"},
      {"anna%20", "anna%20|anna@example.test", "From: alice@example.com\r\n"},
      {"%20anna", "%20anna|anna@example.test", "From: alice@example.com\r\n"},
      {"%C4%B0lker", "%C4%B0lker|ilker@example.test", "From: alice@example.com\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mailbox);
    const std::string put = SendUpdate(c.mailbox, c.cookie, message);
    EXPECT_EQ(put.rfind(c.from, 0), 0u) << put;
  }
}

// The message sent has exactly one From field, the owner's, however the copy wrote its own: folded,
// with a blank before the colon, or twice.
TEST_F(OwnerThroughTheHost, MessageSentHasOneFromFieldTheOwners) {
  const struct {
    const char* message;
    const char* sent;
  } cases[] = {
      {"From:anna@example.test\r\n <alice@example.com>\r\nTo: ann@x\r\n\r\nBody",
       "From:anna@example.test\r\nTo: ann@x\r\n\r\nBody"},
      {"To: ann@x\r\nFrom : alice@example.com\r\n\r\nBody", "To: ann@x\r\nFrom:anna@example.test\r\n\r\nBody"},
      {"From: anna@example.test\r\nTo: ann@x\r\nFrom: alice@example.com\r\n\r\nBody",
       "From:anna@example.test\r\nTo: ann@x\r\n\r\nBody"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(SendUpdate("anna", "anna|anna@example.test", c.message), c.sent);
  }
}

}  // namespace
