// The second-domain address search against a real directory, and the add that uses its addresses.
#include <gtest/gtest.h>

#include "foundation/settings.h"
#include "platform/directory/ads_types.h"
#include "sharing/open_sh_cal_handler.h"
#include "tests/support/fake_cache_provider.h"
#include "tests/sharing/handler_run.h"
#include "tests/sharing/mailbox_context.h"
#include "tests/support/slapd_fixture.h"
#include "tests/support/test_settings.h"

namespace {

// Exposes the directory operations of one handler object set up for a request.
class CProbe : public COpenShCalHandler {
 public:
  using COpenShCalHandler::m_spServerContext;
};

class SecondDomainTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Kept in a static pointer because the suite functions run without a fixture object. The
    // failure text of the server is printed if it does not start.
    s_slapd = new CSlapdFixture();
    ASSERT_TRUE(s_slapd->Start({CSlapdFixture::DataDir() + "/sharing.ldif"})) << s_slapd->Error();
  }
  static void TearDownTestSuite() {
    delete s_slapd;
    s_slapd = nullptr;
  }

  // A signed-in request of bob (bob:bobpw) with the host's directory variables.
  void Prepare(CFakeServerContext& context) {
    context.variables = MailboxVariables(backend);
    context.variables["HTTP_Authorization"] = "Basic Ym9iOmJvYnB3";
    context.variables["HTTP_AUTHORIZATION"] = "Basic Ym9iOmJvYnB3";
    context.variables["DIRECTORY_URL"] = s_slapd->Uri();
    context.variables["DIRECTORY_USER_DN"] = "cn=Bob Baker,ou=people,dc=example,dc=com";
  }

  SmtpAddressSet Find(const std::string& email, const std::string& domain, HRESULT* searchResult = nullptr) {
    CFakeServerContext context;
    Prepare(context);
    context.variables["DIRECTORY_TIMEOUT_SECONDS"] = "1";
    CProbe handler;
    handler.m_spServerContext = &context;
    SmtpAddressSet found;
    handler.FindSecondSmtpAddress(email, domain, found, searchResult);
    return found;
  }

  // An add of the calendar of that address (URL-encoded) with the second domain on: the handler's
  // result and its page or the error page it sends the browser to.
  std::pair<CHandlerRun, std::string> Add(const std::string& email) {
    CFakeServerContext context;
    Prepare(context);
    context.variables["DIRECTORY_TIMEOUT_SECONDS"] = "1";
    context.queryString = "cmd=qvtraddshcal&em=" + email + "&dn=Dora";
    RequestUserData userData = UserDataFor("/exchange/anna/Calendar/OpenShCal.srf?" + context.queryString);
    CHandlerRun r = RunHandler<COpenShCalHandler>(context, &userData, settings.get(), &provider,
                                                  "{{handler Pellamund/OpenShCal}}{{Email}}|{{Href}}");
    const std::string location = context.response.GetHeader("Location");
    return std::make_pair(r, location.empty() ? context.response.Body() : location);
  }

  void UseSecondDomain() {
    settings.SetInt(SETTING_LOG_MODE, 0).SetInt(SETTING_USE_SECOND_DOMAIN, 1).SetText(SETTING_SECOND_DOMAIN, u"branch.example.org");
    UseEnglishTexts(settings.settings());
  }
  void TearDown() override { settings.Remove(SETTING_USE_SECOND_DOMAIN).Remove(SETTING_SECOND_DOMAIN); }

  size_t RequestsFor(const std::string& prefix) const {
    size_t n = 0;
    for (const FakeRequest& r : backend.Requests()) n += r.target.rfind(prefix, 0) == 0;
    return n;
  }

  static CSlapdFixture* s_slapd;
  CFakeBackend backend;
  CTestSettings& settings = CTestSettings::Shared();
  CCacheProvider provider;
};
CSlapdFixture* SecondDomainTest::s_slapd = nullptr;

// The domain must match as a whole, in any letter case: "example.org" does not find addresses in
// "branch.example.org". An asterisk in the address is an ordinary character, so "st*r" finds one
// person and "*" alone finds nobody.
TEST_F(SecondDomainTest, OnlyAddressesOfTheDomainAreFound) {
  struct Case {
    const char* email;
    const char* domain;
    SmtpAddressSet expected;
  } cases[] = {
      {"dora@example.com", "branch.example.org", {"ddale@branch.example.org"}},
      {"dora@example.com", "BRANCH.example.ORG", {"ddale@branch.example.org"}},
      {"dora@example.com", "example.com", {"dora.dale@example.com", "dora@example.com"}},
      {"dora@example.com", "example.org", {}},
      {"st*r@example.com", "branch.example.org", {"star@branch.example.org"}},
      {"*@example.com", "branch.example.org", {}},
      {"nobody@example.com", "example.com", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.email) + " " + c.domain);
    EXPECT_EQ(Find(c.email, c.domain), c.expected);
  }
  // Two values that differ only in letter case are one entry.
  EXPECT_EQ(Find("dora@example.com", "branch.example.org").size(), 1u);
}

TEST_F(SecondDomainTest, AddTriesTheSecondDomainMailboxes) {
  UseSecondDomain();
  backend.On("GET", "/exchange/ddale/Calendar/", {200, {}, "<!--CURRENT FILE==calendarview.htm-->"});
  backend.On("PROPFIND", "/exchange/anna/Inbox/QuorvaneSettings.EML", {404, {}, ""});
  backend.On("PROPPATCH", "/exchange/anna/Inbox/QuorvaneSettings.EML", {207, {}, ""});
  auto [found, page] = Add("dora%40example.com");
  EXPECT_EQ(found.status, HTTP_SUCCESS);
  EXPECT_EQ(page, "ddale@branch.example.org|ddale/Calendar/");

  // Nobody in the directory: 500 without any folder request.
  const size_t before = backend.Requests().size();
  auto [missing, errorPage] = Add("nobody%40example.com");
  EXPECT_EQ(errorPage.rfind("qvtrerror.htm?err=500&", 0), 0u);
  EXPECT_EQ(backend.Requests().size(), before);
}

// The directory's matching takes "SMTP:ｄora@example.com" (a fullwidth letter) for dora's address,
// and lists that entry first: dora's addresses are those of the entry whose own value hers is.
TEST_F(SecondDomainTest, OnlyTheEntryWhoseOwnAddressItIsGivesTheAddresses) {
  EXPECT_EQ(Find("dora@example.com", "branch.example.org"), SmtpAddressSet{"ddale@branch.example.org"});
  EXPECT_EQ(Find("DORA@Example.COM", "branch.example.org"), SmtpAddressSet{"ddale@branch.example.org"});
  EXPECT_EQ(Find("\xEF\xBD\x84ora@example.com", "branch.example.org"), SmtpAddressSet{"dd@branch.example.org"});

  UseSecondDomain();
  backend.On("GET", "/exchange/*", {200, {}, "<!--CURRENT FILE==calendarview.htm-->"});
  backend.On("PROPFIND", "/exchange/anna/Inbox/QuorvaneSettings.EML", {404, {}, ""});
  backend.On("PROPPATCH", "/exchange/anna/Inbox/QuorvaneSettings.EML", {207, {}, ""});
  auto [added, page] = Add("dora%40example.com");
  EXPECT_EQ(added.status, HTTP_SUCCESS);
  EXPECT_EQ(page, "ddale@branch.example.org|ddale/Calendar/");
  EXPECT_EQ(RequestsFor("/exchange/dd/"), 0u);
}

// A directory that does not answer says nothing about the owner's addresses: the add ends with the
// error a directory out of reach gives, and asks the mailbox for nothing.
TEST_F(SecondDomainTest, ADirectoryThatFailsIsNoAnswerThatTheOwnerHasNoAddress) {
  UseSecondDomain();
  backend.On("*", "/exchange/*", {200, {}, "<!--CURRENT FILE==calendarview.htm-->"});
  ASSERT_TRUE(s_slapd->Pause());
  HRESULT searched = S_OK;
  const SmtpAddressSet found = Find("dora@example.com", "branch.example.org", &searched);
  auto [added, page] = Add("dora%40example.com");
  ASSERT_TRUE(s_slapd->Resume());
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(searched, E_DIRECTORY_TIMEOUT);
  EXPECT_EQ(page.rfind("qvtrerror.htm?err=503&", 0), 0u) << page;
  EXPECT_TRUE(backend.Requests().empty());

  // Answering again, the same add finds dora's mailbox.
  auto [again, pageAgain] = Add("dora%40example.com");
  EXPECT_EQ(pageAgain, "ddale@branch.example.org|ddale/Calendar/");
}

}  // namespace
