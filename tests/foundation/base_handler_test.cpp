/*
 * Runs handlers through InitializeHandler against fake COM services and a fake server context, and
 * checks the answer, the log and the event log. The fixture wires one request record to the user
 * data, settings and context; a test changes these and then calls Run with an owned handler. For
 * the cache layer, the handler asks the fake provider for the cache service, or gets the extension
 * from it and has the service created and registered there. The library keeps the first settings
 * object it is given, so the tests share one, and the capturing log sink is global and must be
 * removed after each test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/base_handler.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/string_utils.h"
#include "tests/support/fake_server_context.h"
#include "tests/support/test_settings.h"

namespace {

// Global because the sink is a plain function pointer and carries no state of its own.
std::vector<std::string> g_log;
void CaptureSink(const char* message) { g_log.emplace_back(message); }

bool Logged(const std::string& text) {
  for (const auto& line : g_log)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Counts references; the test owns the object.
template <class I>
class CCounted : public I {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return ++m_refs; }
  // Only counts and never deletes, so a test can still read m_refs after the last reference has
  // gone.
  uint32_t Release() override { return --m_refs; }
  // Starts at 0, so whoever hands out a pointer must call AddRef for the receiver.
  uint32_t m_refs = 0;
};

// Only the identity and the reference count of this object matter to the tests; its storage
// methods hold no data.
class CFakeCache : public CCounted<IQVCacheService> {
 public:
  HRESULT Store(const std::string&, const std::string&, const std::string&) override { return S_OK; }
  HRESULT Fetch(const std::string&, std::string*, const std::string&) override { return E_FAIL; }
};

// Plays both parts of the extension: creating the cache component and keeping the registered one.
// The two flags make either step fail, to drive the handler's error paths.
class CFakeExtension : public CCounted<IIsapiExtension> {
 public:
  HRESULT AddService(REFGUID service, REFIID iid, IUnknown* unknown, void* module) override {
    // Accepts a single registration, under the cache service's own ids and with a module given. A
    // second attempt fails, so a handler that registered again would be noticed.
    if (m_bAddFails || m_pRegistered || service != IID_IQVCacheService || iid != IID_IQVCacheService || !module)
      return E_FAIL;
    // The downcast holds because the objects handed out by CreateInstance are CFakeCache. The
    // reference added next is the extension's own and outlives the handler's.
    m_pRegistered = static_cast<CFakeCache*>(unknown);
    m_pRegistered->AddRef();
    return S_OK;
  }
  HRESULT CreateInstance(REFCLSID clsid, uint32_t, REFIID iid, void** out) override {
    if (m_bCreateFails || clsid != CLSID_QVCacheService || iid != IID_IQVCacheService) return REGDB_E_CLASSNOTREG;
    // The list owns the objects whatever their count says, so they stay readable until the
    // extension is destroyed. The AddRef is the caller's reference, as COM expects for a returned
    // pointer.
    m_created.push_back(std::make_unique<CFakeCache>());
    m_created.back()->AddRef();
    *out = static_cast<IQVCacheService*>(m_created.back().get());
    return S_OK;
  }
  bool m_bCreateFails = false;
  bool m_bAddFails = false;
  // Does not own the object; it points into m_created and is null until a registration succeeds.
  CFakeCache* m_pRegistered = nullptr;
  std::vector<std::unique_ptr<CFakeCache>> m_created;
};

// The request's service provider: the registered cache service, else the extension.
class CFakeProvider : public CCounted<IServiceProvider> {
 public:
  // Until something is registered, a query for the cache service fails, and the handler has to ask
  // for the extension instead. Returned pointers carry a reference that the caller must release.
  HRESULT QueryService(REFGUID service, REFIID, void** out) override {
    if (service == IID_IQVCacheService && m_pExtension && m_pExtension->m_pRegistered) {
      m_pExtension->m_pRegistered->AddRef();
      *out = static_cast<IQVCacheService*>(m_pExtension->m_pRegistered);
      return S_OK;
    }
    if (service == IID_IIsapiExtension && m_pExtension) {
      m_pExtension->AddRef();
      *out = static_cast<IIsapiExtension*>(m_pExtension);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  // Null stands for a provider that knows no extension, in which case both queries fail.
  CFakeExtension* m_pExtension = nullptr;
};

// Replaces the exchange step with plain success, so tests of the base class see only what the base
// does.
class CPlainHandler : public CPellamundBaseHandler<CPlainHandler> {
 public:
  HTTP_CODE ValidateAndExchange() { return HTTP_SUCCESS; }
};
// Used by the logging set-up test alone, so that test begins with a class that has not yet served
// a request here.
class COtherHandler : public CPellamundBaseHandler<COtherHandler> {};

class CCacheHandler : public CPellamundQVCacheHandler<CCacheHandler> {
 public:
  // Returns a bare pointer for comparison and adds no reference, so the counts stay as the handler
  // left them.
  IQVCacheService* CacheService() const { return m_spCacheService.get(); }
};

// Records which error operations run, to show the calls go through the virtual slots.
class COverridingHandler : public CPellamundBaseHandler<COverridingHandler> {
 public:
  // Does not call the base, so nothing reaches the event log while this override is in place.
  void LogEvent(HTTP_CODE status, std::string text) override {
    m_calls.push_back("LogEvent " + std::to_string(status) + " <" + text + ">");
  }
  HTTP_CODE RedirectToErrorPage(HTTP_CODE status, const std::string& text) override {
    m_calls.push_back("Redirect " + std::to_string(status) + " <" + text + ">");
    // The qualified name calls the base version directly; an unqualified call would recurse. The
    // redirect is therefore still written and can be checked.
    return CPellamundBaseHandler::RedirectToErrorPage(status, text);
  }
  std::vector<std::string> m_calls;
};

// Gives back the handler's reference at the end of the scope, even when an ASSERT leaves the test
// early. A copy would release the same handler twice, so pass it by reference.
template <class H>
struct Owned {
  H* operator->() const { return handler; }
  ~Owned() { handler->Release(); }
  H* handler = new H;
};

class BaseHandlerTest : public ::testing::Test {
 protected:
  // The sink is installed before any request runs, since the tests also look for lines written
  // during initialization.
  void SetUp() override {
    g_log.clear();
    SetLogSink(&CaptureSink);
    // Mode 1 without the file sink: the set-up keeps the capturing sink and leaves logging on.
    settings.SetInt(SETTING_LOG_MODE, 1).SetInt(SETTING_LOG_TO_FILE, 0);
    // The settings travel in pUserData2 and the request's parameters in pUserData. Tests change
    // these pointers before Run to leave one out.
    info.pUserData = &userData;
    info.pUserData2 = settings.get();
    info.pServerContext = &context;
  }
  // The sink outlives the fixture, so it is taken out here to keep later tests from writing into
  // this log.
  void TearDown() override { SetLogSink(nullptr); }

  template <class H>
  HTTP_CODE Run(Owned<H>& handler, IServiceProvider* provider = nullptr) {
    return handler->InitializeHandler(&info, provider);
  }

  // One object for the whole process, because the library goes on using the first settings object
  // it has taken.
  CTestSettings& settings = CTestSettings::Shared();
  CFakeServerContext context;
  RequestUserData userData;
  CRequestInfo info;
};

// Runs first: the library holds no settings object until a request brings one.
TEST_F(BaseHandlerTest, FirstRequestWithoutSettingsGetsTheFixedPage) {
  // The state being tested exists only once per process. If an earlier test has already supplied
  // settings, there is nothing left to observe.
  if (GetSettingsObject()) GTEST_SKIP() << "the process already holds a settings object";
  info.pUserData2 = nullptr;
  Owned<CPlainHandler> first;
  EXPECT_EQ(Run(first), HTTP_ERROR(500, SUBERR_NO_PROCESS));
  EXPECT_EQ(context.response.GetStatusCode(), 500);
  EXPECT_NE(context.response.Body().find("<b>Failed to obtaing Settings</b>"), std::string::npos);
  EXPECT_TRUE(Logged("[CheckValidRequest] m_pRequestInfo is NULL or m_pRequestInfo->pUserData2 is NULL."));
  // A failed request must not leave anything behind, or the later steps would start from a wrong
  // state.
  EXPECT_EQ(GetSettingsObject(), nullptr);

  Owned<CPlainHandler> noRecord;
  // Without any request record there is no context to write to, yet the same code must come back.
  EXPECT_EQ(noRecord->InitializeHandler(nullptr, nullptr), HTTP_ERROR(500, SUBERR_NO_PROCESS));

  info.pUserData2 = settings.get();
  context.response = CHttpResponse();
  Owned<CPlainHandler> second;
  EXPECT_EQ(Run(second), HTTP_SUCCESS);
  EXPECT_EQ(GetSettingsObject(), settings.get());

  // A different settings object on a later request must not replace the one already held.
  CTestSettings later;
  info.pUserData2 = later.get();
  Owned<CPlainHandler> third;
  EXPECT_EQ(Run(third), HTTP_SUCCESS);
  EXPECT_EQ(GetSettingsObject(), settings.get());

  // Once held, a request without one is served.
  info.pUserData2 = nullptr;
  Owned<CPlainHandler> fourth;
  EXPECT_EQ(Run(fourth), HTTP_SUCCESS);
}

// Without a server context no page can be written, so the handler only returns HTTP_FAIL, and the
// log gives rc=500 in place of rc=0.
TEST_F(BaseHandlerTest, CheckFillsTheContextOrAnswers500WithoutServerContext) {
  context.variables = {{"HTTP_HOST", "mail.example"}, {"AUTH_USER", "jdoe"}};
  Owned<CPlainHandler> handler;
  EXPECT_EQ(Run(handler), HTTP_SUCCESS);
  EXPECT_EQ(handler->ECBInfo().m_szHost, "mail.example");
  EXPECT_EQ(handler->ECBInfo().m_szAuthUser, "jdoe");
  EXPECT_TRUE(Logged("[CheckValidRequest] Ends.  rc=0"));

  info.pServerContext = nullptr;
  Owned<CPlainHandler> orphan;
  EXPECT_EQ(Run(orphan), HTTP_FAIL);
  EXPECT_TRUE(Logged("CheckValidRequest Can not get IHttpServerContext"));
  EXPECT_TRUE(Logged("[CheckValidRequest] Ends.  rc=500"));
}

// Breaks the chain at each link: no provider, no extension, no component, refused registration.
// All four failures must look the same from outside, with the fixed page, one event log entry and
// no cache pointer.
TEST_F(BaseHandlerTest, CacheLayerFindsCreatesOrFailsWithThePage) {
  struct Case {
    const char* name;
    bool provider, extension, createFails, addFails;
    bool ok;
  };
  const Case cases[] = {
      {"created and registered", true, true, false, false, true},
      {"no service provider", false, false, false, false, false},
      {"no extension", true, false, false, false, false},
      {"component cannot be created", true, true, true, false, false},
      {"registration refused", true, true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings and the context are shared by all cases, so the previous entries and page are
    // cleared before the checks.
    settings.eventLog().Clear();
    context.response = CHttpResponse();
    // Extension and provider are declared outside the inner block, so they outlive the handler
    // that holds references to them.
    CFakeExtension extension;
    extension.m_bCreateFails = c.createFails;
    extension.m_bAddFails = c.addFails;
    CFakeProvider provider;
    provider.m_pExtension = c.extension ? &extension : nullptr;
    {
      Owned<CCacheHandler> handler;
      const HTTP_CODE code = Run(handler, c.provider ? &provider : nullptr);
      if (c.ok) {
        EXPECT_EQ(code, HTTP_SUCCESS);
        ASSERT_NE(extension.m_pRegistered, nullptr);
        EXPECT_EQ(handler->CacheService(), extension.m_pRegistered);
        EXPECT_TRUE(settings.eventLog().Entries().empty());
        // Leaves the case here, so the counts after the block are checked for the failing cases.
        // LaterRequestsFindTheRegisteredService checks the count after success.
        continue;
      }
      EXPECT_EQ(code, HTTP_ERROR(500, SUBERR_NO_PROCESS));
      EXPECT_EQ(handler->CacheService(), nullptr);
      EXPECT_EQ(context.response.GetStatusCode(), 500);
      EXPECT_NE(context.response.Body().find("<b>Failed to load cache service.</b>"), std::string::npos);
      // 80004005 is E_FAIL. It is logged whichever step failed, even where CreateInstance returned
      // REGDB_E_CLASSNOTREG.
      EXPECT_TRUE(Logged("[ValidateAndExchange] Failure Loading Cache Service: 80004005"));
      const auto entries = settings.eventLog().Entries();
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].type, EVENTLOG_ERROR_TYPE);
      EXPECT_EQ(entries[0].eventId, 0xE000006Eu);
      EXPECT_EQ(entries[0].strings, std::vector<std::string>{"Failed to load cache service."});
    }
    EXPECT_EQ(extension.m_refs, 0u);  // the handler let go of the extension
    // The comparison yields 1 for the registered cache and 0 for any other. After a refused
    // registration nothing is registered, so the created cache must be back at 0 references.
    for (const auto& cache : extension.m_created) EXPECT_EQ(cache->m_refs, cache.get() == extension.m_pRegistered);
  }
}

TEST_F(BaseHandlerTest, LaterRequestsFindTheRegisteredService) {
  CFakeExtension extension;
  CFakeProvider provider;
  provider.m_pExtension = &extension;
  // The first round creates and registers the service, and the next two must be served by the
  // provider's query. A second creation would show in the size of m_created.
  for (int i = 0; i < 3; ++i) {
    Owned<CCacheHandler> handler;
    EXPECT_EQ(Run(handler, &provider), HTTP_SUCCESS);
    EXPECT_EQ(handler->CacheService(), extension.m_pRegistered);
  }
  EXPECT_EQ(extension.m_created.size(), 1u);
  EXPECT_EQ(extension.m_pRegistered->m_refs, 1u);  // only the extension's own reference is left
}

// The status is split into its code and subcode: HTTP_ERROR(500, SUBERR_NO_PROCESS) becomes
// err=500 and serr=27, and a bare 404 becomes err=404 and serr=0. The browser gets a 303 whatever
// the status was.
TEST_F(BaseHandlerTest, ErrorPageRedirects) {
  struct Case {
    HTTP_CODE status;
    std::string text;
    std::string location;
  };
  const Case cases[] = {
      {404, "", "qvtrerror.htm?err=404&serr=0&msg="},
      {HTTP_ERROR(500, SUBERR_NO_PROCESS), "", "qvtrerror.htm?err=500&serr=27&msg="},
      {401, "No access", "qvtrerror.htm?err=401&serr=0&msg=" + EscapeUrl("No access")},
      {500, "a&b=c\r\nLocation: x", "qvtrerror.htm?err=500&serr=0&msg=" + EscapeUrl("a&b=c\r\nLocation: x")},
  };
  for (const Case& c : cases) {
    Owned<CPlainHandler> handler;
    ASSERT_EQ(Run(handler), HTTP_SUCCESS);
    EXPECT_EQ(handler->RedirectToErrorPage(c.status, c.text), HTTP_SUCCESS_NO_PROCESS);
    EXPECT_EQ(context.response.GetStatusCode(), 303);
    EXPECT_EQ(context.response.GetHeader("Location"), c.location);
    // The expected location is itself built with EscapeUrl, so this checks that function
    // separately. A "&" left after "msg=" would start a new query parameter, and a line break
    // would start a new header.
    EXPECT_EQ(c.location.find_first_of(" \r\n&", c.location.find("msg=")), std::string::npos);
    context.response = CHttpResponse();
  }
}

TEST_F(BaseHandlerTest, HandleErrorGoesThroughTheVirtualSlots) {
  // Extended entries are switched on so that the empty event log at the end is due to the override
  // and not to the setting.
  settings.SetInt(SETTING_EXTENDED_EVENTLOG, 1);
  Owned<COverridingHandler> handler;
  ASSERT_EQ(Run(handler), HTTP_SUCCESS);
  // Success must pass through with no logging and no redirect.
  EXPECT_EQ(handler->HandleError(HTTP_SUCCESS), HTTP_SUCCESS);
  EXPECT_TRUE(handler->m_calls.empty());
  EXPECT_EQ(context.response.GetHeader("Location"), "");

  EXPECT_EQ(handler->HandleError(404), HTTP_SUCCESS_NO_PROCESS);
  // The order is part of the check: the event is logged before the redirect is written.
  // HandleError adds no text of its own.
  EXPECT_EQ(handler->m_calls, (std::vector<std::string>{"LogEvent 404 <>", "Redirect 404 <>"}));
  EXPECT_EQ(context.response.GetHeader("Location"), "qvtrerror.htm?err=404&serr=0&msg=");
  EXPECT_TRUE(settings.eventLog().Entries().empty());  // the override took the event
}

// The strings are the numbered inserts of an event message, so their order matters as much as
// their content. The entry for 404 leaves out the user, and 490 to 492 are warnings that put the
// text first. Codes without an id of their own, such as 402 and 500, share 0xE000006E and add the
// code as the third string.
TEST_F(BaseHandlerTest, ExtendedEventEntries) {
  context.method = "GET";
  context.url = "/exchange/jdoe/Calendar/page.srf";
  context.queryString = "cmd=contents";
  context.variables = {{"AUTH_USER", "jdoe"},         {"HTTP_x-qvtrroot", "https://mail.example/"},
                       {"HTTP_x-qvtrbase", "exchange"}, {"HTTP_x-qvtrmbx", "jdoe"},
                       {"HTTP_x-qvtrfolder", "Calendar"}, {"HTTP_x-qvtrmsg", "item.EML"}};
  // The request is the URL, "?" and the query string. The item is the root followed by base,
  // mailbox, folder and message, joined with slashes.
  const std::string m = "GET", req = "/exchange/jdoe/Calendar/page.srf?cmd=contents", user = "jdoe",
                    item = "https://mail.example/exchange/jdoe/Calendar/item.EML", text = "boom";
  struct Case {
    HTTP_CODE status;
    uint16_t type;
    uint32_t eventId;
    std::vector<std::string> strings;
  };
  const Case cases[] = {
      {401, EVENTLOG_ERROR_TYPE, 0xE000006B, {m, req, user, item, text}},
      {403, EVENTLOG_ERROR_TYPE, 0xE000006C, {m, req, user, item, text}},
      {404, EVENTLOG_ERROR_TYPE, 0xE000006D, {m, req, item, text}},
      {490, EVENTLOG_WARNING_TYPE, 0xA0000070, {text, m, req, user, item}},
      {491, EVENTLOG_WARNING_TYPE, 0xA0000072, {text, m, req, user, item}},
      {492, EVENTLOG_WARNING_TYPE, 0xA0000073, {text, m, req, user, item}},
      {402, EVENTLOG_ERROR_TYPE, 0xE000006E, {m, req, "402", user, item, text}},
      {500, EVENTLOG_ERROR_TYPE, 0xE000006E, {m, req, "500", user, item, text}},
  };
  settings.SetInt(SETTING_EXTENDED_EVENTLOG, 1);
  Owned<CPlainHandler> handler;
  ASSERT_EQ(Run(handler), HTTP_SUCCESS);
  for (const Case& c : cases) {
    settings.eventLog().Clear();
    handler->LogEvent(c.status, text);
    const auto entries = settings.eventLog().Entries();
    ASSERT_EQ(entries.size(), 1u) << c.status;
    EXPECT_EQ(entries[0].type, c.type) << c.status;
    EXPECT_EQ(entries[0].category, 0) << c.status;
    EXPECT_EQ(entries[0].eventId, c.eventId) << c.status;
    EXPECT_EQ(entries[0].strings, c.strings) << c.status;
  }

  // A setting of 0 and a missing setting must both mean that HandleError writes no entry.
  for (bool set : {false, true}) {
    settings.eventLog().Clear();
    if (set) settings.SetInt(SETTING_EXTENDED_EVENTLOG, 0);
    else settings.Remove(SETTING_EXTENDED_EVENTLOG);
    handler->HandleError(401);
    EXPECT_TRUE(settings.eventLog().Entries().empty());
  }
}

TEST_F(BaseHandlerTest, LoggingSetUpIsRetriedUntilItSucceeds) {
  // The set-up fails while the registry key of the log directory cannot be opened.
  const char* const kLine = "[CheckValidRequest] Ends.";
  struct Step {
    bool keyExists;
    int32_t mode;
    bool logged;
  };
  // Failing set-ups are repeated on each request, so a changed mode takes effect; once one has
  // succeeded the class does not set logging up again.
  const Step steps[] = {{false, 1, true}, {false, 0, false}, {false, 1, true},
                        {true, 1, true},  {true, 0, true},   {true, 0, true}};
  // In the second step the set-up fails again but still applies mode 0, so nothing is logged. The
  // fourth step finds the key and succeeds with mode 1, and from then on mode 0 has no effect. The
  // steps depend on each other and cannot be reordered.
  for (const Step& s : steps) {
    if (s.keyExists) settings.settings().m_Registry.AddKey(kW3svcParametersKey);
    settings.SetInt(SETTING_LOG_MODE, s.mode);
    g_log.clear();
    Owned<COtherHandler> handler;
    // A failed logging set-up must not fail the request.
    ASSERT_EQ(Run(handler), HTTP_SUCCESS);
    EXPECT_EQ(Logged(kLine), s.logged) << s.keyExists << " " << s.mode;
  }
}

TEST_F(BaseHandlerTest, CredentialsNeverReachTheLogOrTheEventLog) {
  // Three distinct values, so a failing check shows which one got through.
  const std::string secret = "dXRnoikgK5UmG7Y=", cookie = "c00kieV4lue", other = "0therV4lue";
  settings.SetInt(SETTING_EXTENDED_EVENTLOG, 1);
  context.variables = {{"HTTP_Authorization", "Basic " + secret},
                       {"HTTP_COOKIE", "sessionid=" + cookie + "; pref=" + other},
                       {"AUTH_USER", "jdoe"}};
  context.queryString = "cmd=x";
  {
    Owned<CPlainHandler> handler;
    ASSERT_EQ(Run(handler), HTTP_SUCCESS);
    // Shows that the value was really read. Otherwise its absence from the logs would prove
    // nothing.
    EXPECT_EQ(handler->ECBInfo().m_szAuthorization, ToCi("Basic " + secret));
    // Covers separate event layouts, including the warning, since each builds its own list of
    // strings.
    for (HTTP_CODE status : {401u, 403u, 404u, 490u, 500u}) handler->HandleError(status);
  }
  {
    Owned<CCacheHandler> handler;
    // Without a provider the cache layer fails, which brings its error path's log lines and event
    // entry into the search.
    Run(handler);
  }
  // The scheme word may be logged, but not what follows it.
  EXPECT_TRUE(Logged("[CECBInfo::GetHeaders] Authorization is Basic"));
  std::vector<std::string> texts = g_log;
  for (const auto& entry : settings.eventLog().Entries())
    texts.insert(texts.end(), entry.strings.begin(), entry.strings.end());
  // With no entries the search below would pass without looking at any event text.
  ASSERT_FALSE(settings.eventLog().Entries().empty());
  for (const auto& text : texts)
    for (const std::string& value : {secret, cookie, other}) EXPECT_EQ(text.find(value), std::string::npos) << text;
}

// The calls append to one response body with nothing between them, so the expected text also fixes
// their order. The image path is built from the root header sent with the request.
TEST_F(BaseHandlerTest, SharedTagsUseTheRequestAndTheLanguage) {
  context.variables = {{"HTTP_x-qvtrroot", "https://mail.example/"}};
  userData.params.emplace("qvtrexver", "1");
  Owned<CPlainHandler> handler;
  ASSERT_EQ(Run(handler), HTTP_SUCCESS);
  handler->OnHtmlTag();
  handler->OnBgColorTag();
  handler->OnDisplayPath("img");
  handler->OnDisplayChangeBackground();
  EXPECT_EQ(context.response.Body(), "<html>bgColor=\"silver\"https://mail.example/exchweb/img/");
}

}  // namespace
