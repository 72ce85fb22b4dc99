// The owner's address that a message sent on the owner's behalf carries: taken from the
// delegate-calendar cookie only when the test directory holds it as an address of the mailbox's
// owner; otherwise the message goes out under the delegate's name with the warning entry.
#include <gtest/gtest.h>

#include "delegation/delegation_handler.h"
#include "delegation/mailbox_owner.h"
#include "tests/delegation/handler_fixture.h"
#include "tests/support/slapd_fixture.h"

namespace {

constexpr char kBertDn[] = "cn=Bert Bauer,ou=people,dc=example,dc=com";
constexpr char kBertBasic[] = "Basic YmVydDpiZXJ0cHc=";  // bert:bertpw
constexpr uint32_t kOwnerWarningEvent = 0xA0000072;        // status 491 as an extended warning

class OwnerAddressTest : public HandlerTest {
 protected:
  static void SetUpTestSuite() {
    s_slapd = new CSlapdFixture;
    ASSERT_TRUE(s_slapd->Start({CSlapdFixture::DataDir() + "/delegation.ldif",
                                CSlapdFixture::DataDir() + "/mailbox-names.ldif"}))
        << s_slapd->Error();
  }
  static void TearDownTestSuite() {
    delete s_slapd;
    s_slapd = nullptr;
  }

  HandlerReply Send() { return Run<CDelegationHandler>(); }

  // Signed in as the delegate bert, bound to the test directory as bert.
  void SignIn(const std::string& directoryUrl) {
    context = CFakeServerContext();
    userData = RequestUserData();
    SetUp();
    settings.SetInt(SETTING_EXTENDED_EVENTLOG, 1);
    settings.eventLog().Clear();
    Header("HTTP_AUTHORIZATION", kBertBasic);
    Header("DIRECTORY_URL", directoryUrl);
    Header("DIRECTORY_USER_DN", kBertDn);
  }

  // A meeting in the mailbox on its own back end, which answers every step of a send.
  void Meeting(CFakeBackend& server, const std::string& mailbox, const std::string& cookie) {
    Header("HTTP_x-qvtrmbx", mailbox);
    Header("HTTP_x-qvtrintroot", server.Url(""));
    Header("HTTP_COOKIE", std::string(kTestCookie) + "; QVTRSHCAL=" + cookie);
    server.On("PROPFIND", "/*", MeetingReply({.to = "&lt;carl@x.test&gt;", .organizer = "&lt;olga@x.test&gt;"}));
    server.On("GET", "/*", Status(200, "From: bert@x.test\r\nTo: carl@x.test\r\n\r\nBody"));
    for (const char* method : {"PUT", "PROPPATCH", "MOVE", "DELETE"}) server.On(method, "/*", Status(201));
  }

  bool Warned() const {
    for (const auto& e : settings.eventLog().Entries())
      if (e.eventId == kOwnerWarningEvent) return true;
    return false;
  }

  static std::string Body(const CFakeBackend& server, const std::string& method) {
    for (const FakeRequest& r : server.Requests())
      if (r.method == method) return r.body;
    return std::string();
  }

  static CSlapdFixture* s_slapd;
};

CSlapdFixture* OwnerAddressTest::s_slapd = nullptr;

TEST_F(OwnerAddressTest, FromLineOnlyForAnAddressTheDirectoryHoldsForTheOwner) {
  struct Case {
    const char* mailbox;
    const char* cookie;
    const char* from;  // null: the message keeps the delegate's own From line
  };
  const Case cases[] = {
      {"anna", "anna|@example.test", "anna@example.test"},
      {"anna", "anna|ANNA%40Example.TEST|1", "ANNA@Example.TEST"},  // case ignored
      {"anna", "anna|ames@example.test", "ames@example.test"},      // an smtp: proxy address
      {"nick", "nick|@example.test", "nick@example.test"},          // the account name without mailNickname
      {"o.other", "o.other|otto@example.test", "otto@example.test"},
      {"sam space", "sam%20space|sam@example.test", "sam@example.test"},
      // The mailbox as the host passes it, percent-encoded, and the cookie's key in the same form.
      {"sam%20space", "sam%20space|sam@example.test", "sam@example.test"},
      {"j%C3%B6rgi", "j%C3%B6rgi|jorg@example.test", "jorg@example.test"},
      {"ANNA", "ANNA|anna@example.test", "anna@example.test"},  // ASCII case ignored
      {"ilker", "ilker|ilker@example.test", "ilker@example.test"},
      // The directory's matching finds the owner of another mailbox: the same name but for case
      // outside ASCII, character width or outer blanks. The back end takes these as other mailboxes.
      {"%EF%BD%81nna", "%EF%BD%81nna|anna@example.test", nullptr},  // fullwidth a
      {"anna%20", "anna%20|anna@example.test", nullptr},
      {"%20anna", "%20anna|anna@example.test", nullptr},
      {"%C4%B0lker", "%C4%B0lker|ilker@example.test", nullptr},  // capital I with dot
      {"J%C3%96RGI", "J%C3%96RGI|jorg@example.test", nullptr},
      // Somebody else's address, in another's mailbox or one's own.
      {"anna", "anna|evil@x.test|1", nullptr},
      {"anna", "anna|@evil.test|1", nullptr},
      {"bert", "bert|anna@example.test", nullptr},
      // More than one address, or one of another kind than SMTP.
      {"anna", "anna|anna@example.test%3E%2C%20c@d", nullptr},
      {"anna", "anna|anna@example.test%2Canna@example.test", nullptr},
      {"anna", "anna|anna.sip@example.test", nullptr},
      // No single owner: the mailbox name is a mailNickname elsewhere, is claimed twice, is a group's,
      // or is in no entry.
      {"otto", "otto|otto@example.test", nullptr},
      {"twin", "twin|twin1@example.test", nullptr},
      {"team", "team|team@example.test", nullptr},
      {"nobody", "nobody|@example.test", nullptr},
      {"a*", "a*|anna@example.test", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mailbox) + " " + c.cookie);
    CFakeBackend server;
    SignIn(s_slapd->Uri());
    Meeting(server, c.mailbox, c.cookie);
    Post("cmd=sendappt&DATACHANGED=0");
    HandlerReply reply = Send();
    EXPECT_EQ(reply.response.GetStatusCode(), 303);
    const std::string put = Body(server, "PUT");
    EXPECT_EQ(put, c.from ? std::string("From:") + c.from + "\r\nTo: carl@x.test\r\n\r\nBody"
                          : std::string("From: bert@x.test\r\nTo: carl@x.test\r\n\r\nBody"));
    EXPECT_EQ(Warned(), c.from == nullptr);
    EXPECT_EQ(server.Requests().back().method, "MOVE");
  }
}

// A directory that cannot be reached vouches for nothing: the send goes on under the delegate's
// name, and the log says why.
TEST_F(OwnerAddressTest, UnreachableDirectoryIsARefusalAndIsLogged) {
  CLogCapture log;
  CFakeBackend server;
  SignIn("ldap://127.0.0.1:1/");
  settings.SetInt(SETTING_LOG_MODE, 1).SetInt(SETTING_LOG_TO_FILE, 0);
  Meeting(server, "anna", "anna|@example.test");
  Post("cmd=sendappt&DATACHANGED=0");
  Send();
  EXPECT_EQ(Body(server, "PUT"), "From: bert@x.test\r\nTo: carl@x.test\r\n\r\nBody");
  EXPECT_TRUE(Warned());
  EXPECT_TRUE(log.Has(
      "[CDelegateCmd::GetDelegateCalendarEmail] Directory not reachable, the owner's address cannot be checked"));
  EXPECT_EQ(log.Text().find("anna@example.test"), std::string::npos);
}

// A search the directory cut short at its size limit is a failed one: of the two entries that claim
// "twin", the one it handed over is no single owner.
TEST_F(OwnerAddressTest, ASearchCutShortBySizeLimitVouchesForNobody) {
  const auto signInAsLena = [this] {
    SignIn(s_slapd->Uri());
    Header("HTTP_AUTHORIZATION", "Basic bGVuYTpsZW5hcHc=");  // lena:lenapw, one entry per search
    Header("DIRECTORY_USER_DN", "cn=Lena Limit,ou=people,dc=example,dc=com");
  };
  CLogCapture log;
  CFakeBackend server;
  signInAsLena();
  settings.SetInt(SETTING_LOG_MODE, 1).SetInt(SETTING_LOG_TO_FILE, 0);
  Meeting(server, "twin", "twin|twin1@example.test");
  Post("cmd=sendappt&DATACHANGED=0");
  Send();
  EXPECT_EQ(Body(server, "PUT"), "From: bert@x.test\r\nTo: carl@x.test\r\n\r\nBody");
  EXPECT_TRUE(Warned());
  EXPECT_TRUE(log.Has(
      "[CDelegateCmd::GetDelegateCalendarEmail] Directory not reachable, the owner's address cannot be checked"));

  // Within the limit, the one owner is still found.
  CFakeBackend own;
  signInAsLena();
  Meeting(own, "anna", "anna|@example.test");
  Post("cmd=sendappt&DATACHANGED=0");
  Send();
  EXPECT_EQ(Body(own, "PUT"), "From:anna@example.test\r\nTo: carl@x.test\r\n\r\nBody");
}

// Without the signed-in user's credentials there is no bind, so no address is vouched for.
TEST_F(OwnerAddressTest, NoBindWithoutTheSignedInUsersCredentials) {
  CFakeBackend server;
  SignIn(s_slapd->Uri());
  Header("HTTP_AUTHORIZATION", "Basic YmVydDp3cm9uZw==");  // bert:wrong
  Meeting(server, "anna", "anna|@example.test");
  Post("cmd=sendappt&DATACHANGED=0");
  Send();
  EXPECT_EQ(Body(server, "PUT"), "From: bert@x.test\r\nTo: carl@x.test\r\n\r\nBody");
  EXPECT_TRUE(Warned());
}

// The reply to a meeting and the cancellation take the same check.
TEST_F(OwnerAddressTest, RepliesAndCancellationsTakeTheSameCheck) {
  for (const char* cookie : {"anna|@example.test", "anna|evil@x.test"}) {
    SCOPED_TRACE(cookie);
    const bool held = std::string(cookie) == "anna|@example.test";
    {
      CFakeBackend server;
      SignIn(s_slapd->Uri());
      Meeting(server, "anna", cookie);
      Get({{"cmd", "qvtrdgaccepts"}});
      Send();
      std::string reply;
      for (const FakeRequest& r : server.Requests())
        if (r.method == "PROPPATCH" && r.target.find("_mtgrsp") != std::string::npos) reply = r.body;
      EXPECT_EQ(reply.find(">anna@example.test</header:from>") != std::string::npos, held) << reply;
      EXPECT_EQ(reply.find("<header:from>") != std::string::npos, held) << reply;
      EXPECT_NE(reply.find("olga@x.test"), std::string::npos) << reply;
      EXPECT_EQ(Warned(), !held);
    }
    {
      CFakeBackend server;
      SignIn(s_slapd->Uri());
      Meeting(server, "anna", cookie);
      Post("cmd=sendcancel");
      Send();
      EXPECT_EQ(Body(server, "PUT").rfind(held ? "From:anna@example.test\r\n" : "From: bert@x.test\r\n", 0), 0u);
      EXPECT_EQ(Warned(), !held);
    }
  }
}

// A From posted with the form never stands in for the owner the directory vouches for.
TEST_F(OwnerAddressTest, PostedFromIsNotTheReplysSender) {
  for (const char* cookie : {"anna|@example.test", "anna|evil@x.test"}) {
    SCOPED_TRACE(cookie);
    CFakeBackend server;
    SignIn(s_slapd->Uri());
    Meeting(server, "anna", cookie);
    Post("cmd=qvtrdgaccepts&urn:schemas:mailheader:from=ceo%40example.test");
    Send();
    std::string reply;
    for (const FakeRequest& r : server.Requests())
      if (r.method == "PROPPATCH" && r.target.find("_mtgrsp") != std::string::npos) reply = r.body;
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply.find("ceo@example.test"), std::string::npos) << reply;
    const bool held = std::string(cookie) == "anna|@example.test";
    EXPECT_EQ(reply.find("<header:from>anna@example.test</header:from>") != std::string::npos, held) << reply;
  }
}

TEST(MailboxOwner, SingleAddress) {
  for (const char* address : {"a@b", "anna.ames+x@example.test", "ANNA@EXAMPLE.TEST"})
    EXPECT_TRUE(CMailboxOwner::IsSingleAddress(address)) << address;
  for (const char* address : {"", "@b", "a@", "ab", "a@b@c", "a@b>, c@d", "a@b,c@d", "a@b;c@d", "\"a\"@b",
                              "a b@c", "a@b\r\n", "a\t@b", "<a@b>", "a@b (x)", "a@[1.2.3.4]", "a\\@b", "x:a@b"})
    EXPECT_FALSE(CMailboxOwner::IsSingleAddress(address)) << address;
}

}  // namespace
