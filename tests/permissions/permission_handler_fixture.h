// What the permission handler tests share: a slapd with the test people, a fake back end for the
// mailbox, the English texts, and one request driven through the handler's framework steps as the
// host would run it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "foundation/request_user_data.h"
#include "foundation/settings.h"
#include "foundation/string_utils.h"
#include "platform/directory/directory_identity.h"
#include "platform/directory/directory_object.h"
#include "platform/os/guid.h"
#include "platform/security/access_token.h"
#include "platform/security/security_descriptor.h"
#include "platform/security/well_known_sids.h"
#include "tests/support/fake_cache_provider.h"
#include "tests/support/fake_backend.h"
#include "tests/support/fake_server_context.h"
#include "tests/support/slapd_fixture.h"
#include "tests/support/test_settings.h"

// Lets a permission handler run inside the test process without a web server. A suite starts one
// slapd and lets bob write to his own entry; each test then resets the shared settings and has a
// back end, cache and token of its own. Run is the way in: it turns method, URL, body and account
// into server variables and request data, calls InitializeHandler and then HandleRequest, and
// returns what the response holds.
inline const char* kBobDn = "cn=Bob Baker,ou=people,dc=example,dc=com";
inline const char* kAliceDn = "cn=Alice Able,ou=people,dc=example,dc=com";

struct HandlerResult {
  HTTP_CODE status = 0;
  std::string page;  // the rendered stencil when the steps returned 0
  std::string location;
  uint16_t httpStatus = 0;
};

class PermissionHandlerTest : public ::testing::Test {
 protected:
  // Runs once per suite, so directory changes made by one test are seen by the next unless they
  // are undone. A failed ASSERT leaves the function at once, with the remaining steps not done.
  static void SetUpTestSuite() {
    s_slapd = new CSlapdFixture();
    ASSERT_TRUE(s_slapd->Start({CSlapdFixture::DataDir() + "/permissions.ldif", CSlapdFixture::DataDir() + "/other_accounts.ldif"}))
        << s_slapd->Error();
    // bob may change his own personal information, as a directory grants it by default.
    CSecurityDescriptor descriptor;
    // The same SID as in m_token, so the owner of the entry and the caller of the requests are one
    // person.
    descriptor.SetOwner(*CSid::FromString("S-1-5-21-1000-2000-3000-1102"));
    CAce self(ACCESS_ALLOWED_OBJECT_ACE_TYPE, WellKnownSid::Self, 0x30);
    self.SetObjectType(ParseGuid("77b5b886-944a-11d1-aebd-0000f80367c1"));
    descriptor.SetDacl(CAcl({self}));
    const std::vector<uint8_t> bytes = descriptor.ToSelfRelative();
    CDirectoryIdentity admin;
    admin.url = s_slapd->Uri();
    admin.bindDn = s_slapd->AdminDn();
    admin.password = s_slapd->AdminPassword();
    // Changing the security descriptor is done as the administrator, and the identity lasts until
    // scope ends. It therefore has to be set before the entry is opened.
    CDirectoryIdentityScope scope(admin);
    std::unique_ptr<CDirectoryObject> bob;
    ASSERT_EQ(CDirectoryObject::Open(std::string("LDAP://") + kBobDn, 0, bob), S_OK);
    // The descriptor is binary and contains zero bytes, so the string is built from a range; built
    // from a pointer it would stop at the first zero. PutEx only notes the change, and SetInfo
    // sends it.
    ASSERT_EQ(bob->PutEx(ADS_PROPERTY_UPDATE, "nTSecurityDescriptor", {std::string(bytes.begin(), bytes.end())}), S_OK);
    ASSERT_EQ(bob->SetInfo(), S_OK);
  }
  static void TearDownTestSuite() {
    delete s_slapd;
    s_slapd = nullptr;
  }

  void SetUp() override {
    m_pSettings = &CTestSettings::Shared();
    CTestSettings& settings = *m_pSettings;
    // The settings object is shared between tests, so values another test may have set are put
    // back here each time.
    settings.SetInt(SETTING_LOG_MODE, 1).SetInt(SETTING_LOG_TO_FILE, 0).SetInt(SETTING_FORCE_SEND_SUMMARY, 0).SetText(SETTING_SUMMARY_MAIL_PARAMETER, u"");
    settings.SetText(SETTING_SUMMARY_TEMPLATE, u"");
    CZEBGeneralSettings& s = settings.settings();
    static CResourceModule module;
    // The texts are loaded once per process and the result is remembered, so a failed load fails
    // every test here before its body runs. module is static as well because the settings keep a
    // pointer to it.
    static const bool loaded = [] {
      std::string error;
      return module.LoadTextFile(0x1009, std::string(PELLAMUND_SOURCE_DIR) + "/resources/en.txt", &error);
    }();
    ASSERT_TRUE(loaded);
    s.m_Resources.m_hModule = &module;
    s.m_Resources.m_Languages = {{"en", 0x1009}};
    s.m_Prefixes = {{"en", "en"}};
  }

  static std::string ReadTemplate(const std::string& name) {
    // A file that cannot be opened gives an empty text and no error, so a misspelt name shows only
    // in the rendered page.
    std::ifstream in(std::string(PELLAMUND_SOURCE_DIR) + "/host/templates/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Form text from name/value pairs, URL-encoded.
  static std::string FormBody(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
      if (!body.empty()) body += "&";
      // Only the value is escaped, so a name must not contain characters that have a meaning in a
      // form.
      body += name + "=" + EscapeUrl(value);
    }
    return body;
  }

  // One request as bob (or another signed-in account) through the handler's steps and its stencil.
  template <class Handler>
  HandlerResult Run(const std::string& method, const std::string& url, const std::string& body,
                    const std::string& templateText, const std::string& account = "bob",
                    const std::string& bindDn = kBobDn, const std::string& basic = "Ym9iOmJvYnB3",
                    const std::string& userAgent = "Mozilla/5.0 (X11; Linux x86_64) Firefox/115.0") {
    CFakeServerContext context;
    context.method = method;
    const size_t query = url.find('?');
    context.url = url.substr(0, query);
    if (query != std::string::npos) context.queryString = url.substr(query + 1);
    context.body = body;
    // account, bindDn and basic are passed on as three separate values, and the token stays bob's
    // whoever signs in. The back end's address is read from m_pBackend at this moment, so a test
    // can switch it between two calls.
    context.variables = {{"AUTH_USER", account},
                         {"HTTP_USER_AGENT", userAgent},
                         {"HTTP_HOST", "mail.example"},
                         {"HTTP_AUTHORIZATION", "Basic " + basic},
                         {"HTTP_ACCEPT_LANGUAGE", "en-us"},
                         {"HTTP_x-qvtrroot", "http://mail.example/"},
                         {"HTTP_x-qvtrintroot", m_pBackend->Url("/")},
                         {"HTTP_x-qvtrbase", "exchange"},
                         {"HTTP_x-qvtrmbx", m_mailbox},
                         {"HTTP_x-qvtrfolder", "Calendar"},
                         {"HTTP_x-qvtrcalendarfolder", "Calendar"},
                         {"HTTP_x-qvtrdrafts", "Drafts"},
                         {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                         {"DIRECTORY_URL", s_slapd->Uri()},
                         {"DIRECTORY_USER_DN", bindDn}};
    context.token = &m_token;
    RequestUserData userData;
    userData.url = ToCi(url);
    if (query != std::string::npos) {
      std::vector<std::string> pairs;
      const std::string q = url.substr(query + 1);
      size_t start = 0;
      // Splits the query at "&" and each part at its first "=": "cmd=qvtradduserprocess" gives cmd
      // with that value. Parts without "=" are dropped, a repeated name keeps its last value, and
      // nothing is URL-decoded.
      while (start <= q.size()) {
        const size_t amp = q.find('&', start);
        const std::string pair = q.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        const size_t eq = pair.find('=');
        if (eq != std::string::npos) userData.params[ToCi(pair.substr(0, eq))] = ToCi(pair.substr(eq + 1));
        if (amp == std::string::npos) break;
        start = amp + 1;
      }
    }
    CRequestInfo info;
    info.pUserData = &userData;
    info.pUserData2 = m_pSettings->get();
    info.pServerContext = &context;
    info.pServiceProvider = &m_provider;
    // The path is made from the text's hash, so different templates in one test get different
    // paths and are not taken for each other where a path serves as the key.
    info.templatePath = "test:" + std::to_string(std::hash<std::string>()(templateText));
    info.templateText = templateText;
    auto* handler = new Handler;
    HandlerResult result;
    result.status = handler->InitializeHandler(&info, &m_provider);
    // Handling starts only if initialising succeeded; otherwise that first status is the result,
    // as with a refusal that redirects. The handler is given up through Release, and the response
    // is read from context, which outlives it.
    if (result.status == HTTP_SUCCESS) result.status = handler->HandleRequest(&info, &m_provider);
    handler->Release();
    result.page = context.response.Body();
    result.location = context.response.GetHeader("Location");
    result.httpStatus = context.response.GetStatusCode();
    return result;
  }

  static CSlapdFixture* s_slapd;
  CTestSettings* m_pSettings = nullptr;
  CFakeBackend m_backend;
  // A test that points this at a local back end must set it back before that object ends.
  CFakeBackend* m_pBackend = &m_backend;  // the mailbox the requests go to
  std::string m_mailbox = "bob";          // the mailbox segment of the request's path
  CCacheProvider m_provider;
  CAccessToken m_token{*CSid::FromString("S-1-5-21-1000-2000-3000-1102"), {}};
};
// Being inline, this definition can stand in a header that several test sources include.
inline CSlapdFixture* PermissionHandlerTest::s_slapd = nullptr;
