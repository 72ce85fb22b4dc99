// The second-domain address search against a real directory, and the add that uses its addresses.
#include <gtest/gtest.h>

#include "foundation/settings.h"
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

// One directory server serves the whole suite, because starting it is slow compared with a search.
// The fake back end is made anew for each test.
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

  // Calls the directory search directly, without running a page. The context is declared before
  // the handler and so is destroyed after it, which keeps the handler's pointer valid.
  SmtpAddressSet Find(const std::string& email, const std::string& domain) {
    CFakeServerContext context;
    Prepare(context);
    CProbe handler;
    handler.m_spServerContext = &context;
    SmtpAddressSet found;
    handler.FindSecondSmtpAddress(email, domain, found);
    return found;
  }

  static CSlapdFixture* s_slapd;
  CFakeBackend backend;
  CTestSettings& settings = CTestSettings::Shared();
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
  settings.SetInt(SETTING_LOG_MODE, 0).SetInt(SETTING_USE_SECOND_DOMAIN, 1).SetText(SETTING_SECOND_DOMAIN, u"branch.example.org");
  UseEnglishTexts(settings.settings());
  // The back end has a calendar page for ddale and none for dora, so a success shows that the
  // second address was used.
  backend.On("GET", "/exchange/ddale/Calendar/", {200, {}, "<!--CURRENT FILE==calendarview.htm-->"});
  backend.On("PROPFIND", "/exchange/anna/Inbox/QuorvaneSettings.EML", {404, {}, ""});
  backend.On("PROPPATCH", "/exchange/anna/Inbox/QuorvaneSettings.EML", {207, {}, ""});
  CCacheProvider provider;
  // Returns the redirect target if there is one and the page body otherwise, so one string serves
  // both outcomes. The email goes into the query unchanged and must already be encoded, with %40
  // for the at sign.
  auto run = [&](const std::string& email) {
    CFakeServerContext context;
    Prepare(context);
    context.queryString = "cmd=qvtraddshcal&em=" + email + "&dn=Dora";
    RequestUserData userData = UserDataFor("/exchange/anna/Calendar/OpenShCal.srf?" + context.queryString);
    CHandlerRun r = RunHandler<COpenShCalHandler>(context, &userData, settings.get(), &provider,
                                                  "{{handler Pellamund/OpenShCal}}{{Email}}|{{Href}}");
    const std::string location = context.response.GetHeader("Location");
    return std::make_pair(r, location.empty() ? context.response.Body() : location);
  };
  auto [found, page] = run("dora%40example.com");
  EXPECT_EQ(found.status, HTTP_SUCCESS);
  EXPECT_EQ(page, "ddale@branch.example.org|ddale/Calendar/");

  // Nobody in the directory: 500 without any folder request.
  const size_t before = backend.Requests().size();
  auto [missing, errorPage] = run("nobody%40example.com");
  EXPECT_EQ(errorPage.rfind("qvtrerror.htm?err=500&", 0), 0u);
  EXPECT_EQ(backend.Requests().size(), before);
  // The settings object is shared, so both values are removed here to keep the second-domain
  // search out of later tests.
  settings.Remove(SETTING_USE_SECOND_DOMAIN).Remove(SETTING_SECOND_DOMAIN);
}

}  // namespace
