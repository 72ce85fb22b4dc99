// The host's own pieces: the request target and mailbox headers, the configuration, the server
// variables, Basic credentials, the handler line, the cache service and the extension's registry.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "foundation/cache_service.h"
#include "host/cache_service.h"
#include "host/directory_auth.h"
#include "host/extension.h"
#include "host/host_config.h"
#include "host/host_server_context.h"
#include "host/host_settings.h"
#include "host/request_target.h"
#include "host/template_store.h"
#include "host/worker_pool.h"

namespace {

// Shared by the RequestTarget tests. The two roots carry no trailing slash here, so the slash the
// tests expect on x-qvtrroot and x-qvtrintroot has to come from DeriveMailboxHeaders.
const CMailboxLayout kLayout{"http://front:8080", "http://mail.internal", "exchange", "Inbox", "Drafts", "Calendar"};

std::string Header(const CMailboxHeaders& h, const char* name) {
  const std::string* v = h.Find(name);
  return v ? *v : "<none>";
}

// Each row runs a raw target through SplitTarget and DeriveMailboxHeaders and compares the three
// headers that depend on the path; the remaining headers come from kLayout and must be the same
// for every row. Values are expected exactly as they stand in the URL: "Sent%20Items" stays
// encoded, while the "/Exchange" prefix matches whatever its case.
TEST(RequestTarget, MailboxHeadersFollowTheWebmailLayout) {
  // With kPage and kTracking the last path segment is the page's own name and belongs to no
  // header; with kCommand there is no page name, so the last segment may be the item. For
  // "/exchange/alice/Calendar/__qvtrcmd__/x.EML/DelRecipient.srf" under kPage, the page name and
  // the marker drop out, leaving folder "Calendar" and item "x.EML". The second flag, set in
  // kTracking, makes the folder "Calendar/x.EML" instead.
  constexpr CHeaderOptions kPage{true, false}, kCommand{false, false}, kTracking{true, true};
  struct Case {
    const char* target;
    CHeaderOptions options;
    const char* mbx;
    const char* folder;
    const char* msg;
  } cases[] = {
      {"/exchange/alice/Calendar/SharedCalendars.srf?cmd=x", kPage, "alice", "Calendar", ""},
      {"/exchange/alice/Calendar/Team/Meeting.EML?cmd=qvtrdgopen", kCommand, "alice", "Calendar/Team", "Meeting.EML"},
      {"/exchange/alice/Calendar/?cmd=qvtrveracc", kCommand, "alice", "Calendar", ""},
      {"/Exchange/bob%20b/Sent%20Items/qvtrerror.htm", kPage, "bob%20b", "Sent%20Items", ""},
      {"/exchange/alice/qvtrerror.htm", kPage, "alice", "", ""},
      {"/qvtrerror.htm?err=1", kPage, "", "", ""},
      {"/other/alice/Inbox/qvtrerror.htm", kPage, "", "", ""},
      // The recipient page's redirect marks the item; the marker is in neither header.
      {"/exchange/alice/Calendar/Team/__qvtrcmd__/{A}.EML?cmd=qvtrdgdelrecipient", kCommand, "alice", "Calendar/Team",
       "{A}.EML"},
      {"/exchange/alice/Calendar/__qvtrcmd__/Plain%20item?cmd=qvtrdgdelrecipient", kCommand, "alice", "Calendar",
       "Plain%20item"},
      {"/exchange/alice/Calendar/__qvtrcmd__/x.EML/DelRecipient.srf", kPage, "alice", "Calendar", "x.EML"},
      {"/exchange/alice/Calendar/__qvtrcmd__/", kCommand, "alice", "Calendar", ""},
      // Pages that split the folder header themselves get the item in it as well.
      {"/exchange/alice/Calendar/Team/{A}.EML/Tracking.srf", kTracking, "alice", "Calendar/Team/{A}.EML", "{A}.EML"},
      {"/exchange/alice/Calendar/__qvtrcmd__/{A}.EML/Tracking.srf", kTracking, "alice", "Calendar/{A}.EML", "{A}.EML"},
      {"/exchange/alice/Calendar/Tracking.srf", kTracking, "alice", "Calendar", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    CRequestTarget target;
    ASSERT_TRUE(SplitTarget(c.target, target));
    // A fresh set for each row, so a header left from an earlier target cannot satisfy a later
    // check.
    CMailboxHeaders h;
    ASSERT_TRUE(DeriveMailboxHeaders(kLayout, target, c.options, h));
    EXPECT_EQ(Header(h, "x-qvtrmbx"), c.mbx);
    EXPECT_EQ(Header(h, "x-qvtrfolder"), c.folder);
    EXPECT_EQ(Header(h, "x-qvtrmsg"), c.msg);
    // The libraries join root + base + "/" + mailbox: roots end with "/", the base has none.
    EXPECT_EQ(Header(h, "x-qvtrroot"), "http://front:8080/");
    EXPECT_EQ(Header(h, "x-qvtrintroot"), "http://mail.internal/");
    EXPECT_EQ(Header(h, "x-qvtrbase"), "exchange");
    EXPECT_EQ(Header(h, "x-qvtrinbox"), "Inbox");
    EXPECT_EQ(Header(h, "x-qvtrdrafts"), "Drafts");
    EXPECT_EQ(Header(h, "x-qvtrcalendarfolder"), "Calendar");
    EXPECT_EQ(Header(h, "x-qvtrcalendar"), "Calendar");
  }
}

// The checks have to look at decoded segments: "%2e%2E" is "..", "%2f" and "%5c" are separators,
// "%00" is a NUL and "%0d%0a" a line break that could start a new header. Escapes that do not
// decode, such as "%zz" or a cut-off "%2", are refused as well, and so are empty segments.
TEST(RequestTarget, SegmentsThatAreNotPlainAreRefused) {
  for (const char* target : {"/exchange/../Inbox/p.srf", "/exchange/alice/./p.srf", "/exchange/alice//Inbox/p.srf",
                             "/exchange/%2e%2E/Inbox/p.srf", "/exchange/a%2fb/Inbox/p.srf", "/exchange/a%5cb/p.srf",
                             "/exchange/a\\b/p.srf", "/exchange/a%00b/p.srf", "/exchange/a%0d%0aX:1/p.srf",
                             "/exchange/a%3fb/p.srf", "/exchange/a%23b/p.srf", "/exchange/a%zzb/p.srf",
                             "/exchange/a%2/p.srf"}) {
    SCOPED_TRACE(target);
    CRequestTarget t;
    // Splitting accepts these targets; the refusal must come from DeriveMailboxHeaders, so a
    // failure here would mean the row tests the wrong function.
    ASSERT_TRUE(SplitTarget(target, t));
    CMailboxHeaders h;
    EXPECT_FALSE(DeriveMailboxHeaders(kLayout, t, CHeaderOptions{true, false}, h));
  }
  // Targets that do not begin with "/" already fail in SplitTarget: the asterisk form, an absolute
  // URL and nothing at all.
  for (const char* target : {"*", "http://evil/exchange/a/p.srf", ""}) {
    CRequestTarget t;
    EXPECT_FALSE(SplitTarget(target, t)) << target;
  }
}

TEST(RequestTarget, UserDataKeepsTheUrlAndRawValuesWithNamesIgnoringCase) {
  CRequestTarget target;
  // The query mixes the awkward forms: a name repeated in another case, an encoded value, a name
  // without "=" and a value without a name.
  ASSERT_TRUE(SplitTarget("/exchange/a/Calendar/x.srf?CMD=qvtraddshcal&email=a%40b.com&cmd=second&flag&=v", target));
  RequestUserData data;
  FillRequestUserData(target, data);
  EXPECT_EQ(ToStd(data.url), "/exchange/a/Calendar/x.srf?CMD=qvtraddshcal&email=a%40b.com&cmd=second&flag&=v");
  EXPECT_EQ(ToStd(data.Param("cmd")), "qvtraddshcal");  // the first of repeated names
  EXPECT_EQ(ToStd(data.Param("EMAIL")), "a%40b.com");   // still percent-encoded
  // A name without "=" still counts as a parameter, so callers can test for its presence.
  EXPECT_TRUE(data.params.count("flag"));
  // DecodedQueryParam also ignores the case of the name, but unlike Param it decodes the value,
  // turning "%40" into "@".
  EXPECT_EQ(DecodedQueryParam(target, "Email"), "a@b.com");
}

// Request headers and host variables are read through the same GetServerVariable names, so a
// client header that maps to a name reserved for the host must be dropped. Otherwise a request
// could choose its own mailbox or user.
TEST(ServerContext, ClientsCannotSetHostVariables) {
  CHostServerContext ctx("GET", "/exchange/a/p.srf", "q=1", "");
  ctx.AddRequestHeader("x-qvtrmbx", "victim");
  // Spelled with underscores and in capitals, because a comparison against the hyphenated
  // lower-case name alone would let this through. Nothing sets the variable later, so it must read
  // as absent.
  ctx.AddRequestHeader("X_QVTRROOT", "http://evil/");
  ctx.AddRequestHeader("Auth-User", "admin");
  ctx.AddRequestHeader("Cookie", "a=1");
  ctx.AddRequestHeader("cookie", "b=2");
  ctx.AddRequestHeader("Accept-Language", "de");
  ctx.SetHostVariable("HTTP_x-qvtrmbx", "alice");
  ctx.SetHostVariable("AUTH_USER", "alice");

  // Passes the buffer's capacity in through size. A failed read becomes "<absent>", which keeps it
  // apart from a variable whose value is empty.
  auto read = [&](const char* name) {
    char buf[256];
    uint32_t size = sizeof buf;
    return ctx.GetServerVariable(name, buf, &size) ? std::string(buf) : std::string("<absent>");
  };
  EXPECT_EQ(read("HTTP_x-qvtrmbx"), "alice");
  EXPECT_EQ(read("HTTP_x-qvtrroot"), "<absent>");
  EXPECT_EQ(read("AUTH_USER"), "alice");
  // Repeated Cookie headers are joined with "; ", the separator used inside a cookie header, so a
  // reader sees one list. The different case of the second name does not matter.
  EXPECT_EQ(read("HTTP_COOKIE"), "a=1; b=2");
  EXPECT_EQ(read("HTTP_ACCEPT_LANGUAGE"), "de");
  EXPECT_EQ(read("URL"), "/exchange/a/p.srf");
  EXPECT_EQ(read("QUERY_STRING"), "q=1");

  // A value longer than the buffer: the size needed comes back.
  ctx.SetHostVariable("HTTP_LONG", std::string(300, 'x'));
  char small[16];
  uint32_t size = sizeof small;
  EXPECT_FALSE(ctx.GetServerVariable("HTTP_LONG", small, &size));
  // 300 characters plus the terminating NUL, so a caller can allocate exactly this size and ask
  // again.
  EXPECT_EQ(size, 301u);
}

// The handler line must be the first thing in a template. Only a byte order mark and white space
// may precede it, which is why the row starting with "<html>" fails although its directive is well
// formed. Both names are required, a space must follow the word "handler", and a name cannot
// contain a space.
TEST(TemplateStore, HandlerLine) {
  struct Case {
    const char* text;
    bool ok;
    const char* library;
    const char* handler;
  } cases[] = {
      {"{{handler Pellamund/ErrorDialog}}\n<html>", true, "Pellamund", "ErrorDialog"},
      {"\xEF\xBB\xBF\r\n  {{ handler PellamundDelegation/TrackingHandler }}", true, "PellamundDelegation", "TrackingHandler"},
      {"<html>{{handler Pellamund/ErrorDialog}}", false, "", ""},
      {"{{handler Pellamund}}", false, "", ""},
      {"{{handler /X}}", false, "", ""},
      {"{{handlerPellamund/X}}", false, "", ""},
      {"{{handler Pellamund/Error Dialog}}", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string library, handler;
    ASSERT_EQ(CTemplateStore::ParseHandlerLine(c.text, library, handler), c.ok);
    // The two names are compared only on success; the test makes no promise about them after a
    // refusal.
    if (c.ok) {
      EXPECT_EQ(library, c.library);
      EXPECT_EQ(handler, c.handler);
    }
  }
}

// Checks that each bad configuration is refused and that the error names the key at fault, since
// the message is what the administrator has to go by. The second half loads a good configuration
// and checks defaults and path handling.
TEST(HostConfig, RejectsWhatAnAdministratorMightMistype) {
  struct Case {
    const char* json;
    const char* fragment;  // of the error
  } cases[] = {
      {R"J({"listen": {"port": 70000}})J", "port"},
      {R"J({"listen": {"workerWaitSeconds": 0}})J", "workerWaitSeconds"},
      {R"J({"backend": {"connections": 0}})J", "connections"},
      {R"J({"lsiten": {}})J", "unknown key"},
      {R"J({"settings": {"0": {"8": 1.5}}})J", "setting 8"},
      {R"J({"settings": {"x": {}}})J", "criteria"},
      {R"J({"directory": {"accountAttribute": "uid)(x"}})J", "accountAttribute"},
      {R"J({"directory": {"groupFilter": "(member=*)"}})J", "groupFilter"},
      {R"J({"backend": {"url": "ftp://x"}})J", "backend.url"},
      {R"J({"prefixes": [["en"]]})J", "prefixes"},
      {R"J({"languages": [{"name": "en", "langId": 4105}], "prefixes": [["en", "en"], ["de", "de"]]})J",
       "\"prefixes\": language \"de\""},
      {R"J({"directory": {"url": "127.0.0.1:3389"}})J", "directory.url"},
      {R"J({"directory": {"url": "ldapi:///run/slapd"}})J", "directory.url"},
      {R"J({"listen": {"drainSeconds": -1}})J", "drainSeconds"},
      {R"J({"folderWithItemPages": "Tracking.srf"})J", "folderWithItemPages"},
      {R"J({"publicPages": [1]})J", "publicPages"},
      {R"J({)J", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // A new config for every row, so nothing parsed from one row carries over into the next.
    CHostConfig config;
    std::string error;
    EXPECT_FALSE(ParseHostConfig(c.json, "/etc/p", "/opt/p/bin", config, error));
    EXPECT_NE(error.find(c.fragment), std::string::npos) << error;
  }

  CHostConfig config;
  std::string error;
  ASSERT_TRUE(ParseHostConfig(
      R"J({"templates": "t", "backend": {"url": "http://mail:81/"}, "mailbox": {"base": "/exchange/"},
          "directory": {"url": "ldaps://dir.example:636"}, "listen": {"drainSeconds": 0},
          "folderWithItemPages": ["Tracking.srf"],
          "settings": {"0": {"8": 30, "106": "Calendar"}, "2": {"8": 5}},
          "languages": [{"name": "en", "langId": 4105, "resources": "../r/en.txt"}]})J",
      "/etc/p", "/opt/p/bin", config, error))
      << error;
  // Relative paths are taken from the configuration's folder: "t" under "/etc/p" gives "/etc/p/t",
  // and "../r/en.txt" below resolves to "/etc/r/en.txt".
  EXPECT_EQ(config.templateDir, "/etc/p/t");
  EXPECT_EQ(config.drainSeconds, 0u);
  // Not set in the JSON: the default is worked out from the program's folder, going from
  // "/opt/p/bin" to its sibling "libraries".
  EXPECT_EQ(config.libraries["Pellamund"], "/opt/p/libraries/libPellamund.so");
  EXPECT_EQ(config.backendUrl, "http://mail:81");
  // No internal root is given, so it takes the backend URL, already without its trailing slash.
  EXPECT_EQ(config.internalRoot, "http://mail:81");
  EXPECT_EQ(config.base, "exchange");
  // The outer key is the criteria and the inner key the setting. A JSON string ends up in text and
  // a number in number, so setting 8 can be 30 under criteria 0 and 5 under criteria 2.
  EXPECT_EQ(config.settings[0][106].text, "Calendar");
  EXPECT_EQ(config.settings[2][8].number, 5);
  EXPECT_EQ(config.languages.at(0).resources, "/etc/r/en.txt");
  EXPECT_EQ(config.folderWithItemPages, std::vector<std::string>{"Tracking.srf"});
}

// With room for two entries, the test follows which one is pushed out. The section is part of the
// identity: "alice" in "DelegateAccess" and "alice" in "Elsewhere" are two entries and fill the
// cache.
TEST(CacheService, StoresBySectionAndKeyAndDropsTheLeastRecentlyUsed) {
  CQVCacheService* cache = CQVCacheService::Create(2);
  std::string value;
  EXPECT_EQ(cache->Fetch("alice", &value, "DelegateAccess"), E_FAIL);
  ASSERT_EQ(cache->Store("alice", "a1", "DelegateAccess"), S_OK);
  ASSERT_EQ(cache->Store("alice", "other", "Elsewhere"), S_OK);
  // This fetch matters for the order: it makes the older entry the most recently used, so the next
  // store evicts "Elsewhere" and not this one.
  ASSERT_EQ(cache->Fetch("alice", &value, "DelegateAccess"), S_OK);
  EXPECT_EQ(value, "a1");
  ASSERT_EQ(cache->Store("bob", "b1", "DelegateAccess"), S_OK);  // full: the "Elsewhere" entry goes
  EXPECT_EQ(cache->Fetch("alice", &value, "Elsewhere"), E_FAIL);
  ASSERT_EQ(cache->Store("alice", "a2", "DelegateAccess"), S_OK);  // replacing takes no room
  ASSERT_EQ(cache->Fetch("alice", &value, "DelegateAccess"), S_OK);
  EXPECT_EQ(value, "a2");
  ASSERT_EQ(cache->Fetch("bob", &value, "DelegateAccess"), S_OK);
  EXPECT_EQ(value, "b1");
  // The object is reference counted; the reference that Create returned is given back with Release
  // and not with delete.
  cache->Release();
}

// Eight threads share 100 possible keys in a cache of 64 entries, so stores, replacements and
// evictions keep overlapping.
TEST(CacheService, ManyThreadsStoreAndFetch) {
  CQVCacheService* cache = CQVCacheService::Create(64);
  std::vector<std::thread> threads;
  std::atomic<bool> wrong{false};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // The offset of 7 makes the threads walk overlapping key ranges: thread 3 at step 90 uses
        // (21 + 90) % 100, which is "user11".
        const std::string key = "user" + std::to_string((t * 7 + i) % 100);
        cache->Store(key, key + "-value", "DelegateAccess");
        std::string value;
        // A miss right after the store is allowed, because other threads may have evicted the key
        // in between. Only a hit with another key's value is an error.
        if (cache->Fetch(key, &value, "DelegateAccess") == S_OK && value != key + "-value") wrong = true;
      }
    });
  // All threads must be done before Size is read and the cache is released, since they use the raw
  // pointer without a reference of their own.
  for (auto& th : threads) th.join();
  EXPECT_FALSE(wrong);
  EXPECT_LE(cache->Size(), 64u);
  cache->Release();
}

TEST(Extension, RegistersTheCacheServiceTheWayTheCacheLayerAsks) {
  CHostExtension extension(100);
  IServiceProvider* provider = extension.Provider();
  void* out = nullptr;
  // Nothing registered yet.
  EXPECT_TRUE(FAILED(provider->QueryService(IID_IQVCacheService, IID_IQVCacheService, &out)));
  EXPECT_EQ(out, nullptr);
  // The extension itself, then the component by its class, then the registration.
  ASSERT_EQ(provider->QueryService(IID_IIsapiExtension, IID_IIsapiExtension, &out), S_OK);
  // QueryService hands back a void pointer, so the cast has to name the very interface that was
  // asked for; static_cast from void does no adjustment.
  auto* ext = static_cast<IIsapiExtension*>(out);
  void* created = nullptr;
  ASSERT_EQ(ext->CreateInstance(CLSID_QVCacheService, CLSCTX_ALL, IID_IQVCacheService, &created), S_OK);
  auto* cache = static_cast<IQVCacheService*>(created);
  ASSERT_EQ(ext->AddService(IID_IQVCacheService, IID_IQVCacheService, cache, nullptr), S_OK);
  ASSERT_EQ(cache->Store("alice", "x", "DelegateAccess"), S_OK);
  // Gives up the test's own reference. The lookup further down still finds the entry, so the
  // registration must hold one itself.
  cache->Release();
  ext->Release();

  // A second registration fails; later requests find the first.
  void* second = nullptr;
  ASSERT_EQ(ext->CreateInstance(CLSID_QVCacheService, CLSCTX_ALL, IID_IQVCacheService, &second), S_OK);
  EXPECT_TRUE(FAILED(ext->AddService(IID_IQVCacheService, IID_IQVCacheService, static_cast<IQVCacheService*>(second), nullptr)));
  // A refused registration leaves the object with its creator, who still has to release it.
  static_cast<IQVCacheService*>(second)->Release();
  ASSERT_EQ(provider->QueryService(IID_IQVCacheService, IID_IQVCacheService, &out), S_OK);
  std::string value;
  // The value stored before the second attempt proves that this is the first object; the second
  // was never given one.
  EXPECT_EQ(static_cast<IQVCacheService*>(out)->Fetch("alice", &value, "DelegateAccess"), S_OK);
  EXPECT_EQ(value, "x");
  static_cast<IQVCacheService*>(out)->Release();

  // An interface id is not a registered class, so creation fails with the standard COM code.
  EXPECT_EQ(ext->CreateInstance(IID_IIsapiExtension, CLSCTX_ALL, IID_IQVCacheService, &out), REGDB_E_CLASSNOTREG);
}

}  // namespace

namespace {

// Builds the settings object from a real folder with a text file in it, then reads it back through
// the members the libraries use.
TEST(HostSettings, TheSettingsObjectAsTheLibrariesReadIt) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const std::string dir = ::testing::TempDir() + "host-settings-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  // One text per line, with id and text parted by a tab; the "#" line is a comment. The unnamed
  // stream closes at the end of the statement, so the file is complete before Build reads it.
  std::ofstream(dir + "/en.txt") << "# texts\n1029\tClose\n1090\tPellamund\n";
  CHostConfig config;
  std::string error;
  ASSERT_TRUE(ParseHostConfig(R"J({"settings": {"0": {"8": 30, "106": "Calendar;Kalender"}, "7": {"8": 5}},
        "languages": [{"name": "en", "langId": 4105, "resources": "en.txt"}],
        "prefixes": [["en", "en"], ["fr-ca", "en"]], "logFileDirectory": "logs", "systemDirectory": "sys"})J",
                              dir, dir, config, error))
      << error;
  CHostSettings host;
  ASSERT_TRUE(host.Build(config, error)) << error;
  // A reference into host, which therefore has to outlive every use of it below.
  CZEBGeneralSettings& s = host.Settings();

  int32_t number = -1;
  std::string text;
  EXPECT_TRUE(s.GetSettingFromID(SETTING_HTTP_TIMEOUT, number, 0));
  EXPECT_EQ(number, 30);
  EXPECT_TRUE(s.GetSettingFromID(SETTING_HTTP_TIMEOUT, number, 7));
  EXPECT_EQ(number, 5);
  // An unknown criteria does not fall back to criteria 0, although that one has the setting.
  EXPECT_FALSE(s.GetSettingFromID(SETTING_HTTP_TIMEOUT, number, 8));  // no such criteria
  EXPECT_TRUE(s.GetSettingFromID(SETTING_PREFERRED_LANGUAGES, text, 0));
  EXPECT_EQ(text, "Calendar;Kalender");

  LANGID lang = 0;
  ASSERT_TRUE(s.m_Resources.FindLanguage("en", lang));
  // The same number as langId 4105 in the JSON, written in hexadecimal.
  EXPECT_EQ(lang, 0x1009);
  std::u16string close;
  ASSERT_TRUE(s.m_Resources.LoadString(1029, close, lang));
  EXPECT_EQ(close, u"Close");
  ASSERT_EQ(s.m_Prefixes.size(), 2u);
  EXPECT_EQ(s.m_Prefixes[1].first, "fr-ca");
  EXPECT_NE(s.m_EventSource.hEventLog, nullptr);
  EXPECT_EQ(s.m_Registry.QueryValue(kW3svcParametersKey, "LogFileDirectory").value_or(""), dir + "/logs");
  EXPECT_EQ(s.m_sSystemDirectory, dir + "/sys");
  // The libraries never make their log folder; the host does.
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/logs/QuorvaneLogs"));

  CHostSettings broken;
  // Only the path of the text file changes, so the failure can be put down to it and the error
  // must name that file.
  config.languages[0].resources = dir + "/missing.txt";
  EXPECT_FALSE(broken.Build(config, error));
  EXPECT_NE(error.find("missing.txt"), std::string::npos);
  std::filesystem::remove_all(dir);
}

// The accepted range is 0 to 3600 with both ends included, and 60 applies when the key is absent.
// One step beyond either end, 3601 or -1, is refused.
TEST(HostConfig, SignInCacheSeconds) {
  struct Case {
    const char* json;
    bool ok;
    unsigned seconds;
  } cases[] = {
      {R"J({})J", true, 60},
      {R"J({"directory": {"signInCacheSeconds": 0}})J", true, 0},
      {R"J({"directory": {"signInCacheSeconds": 3600}})J", true, 3600},
      {R"J({"directory": {"signInCacheSeconds": 3601}})J", false, 0},
      {R"J({"directory": {"signInCacheSeconds": -1}})J", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    CHostConfig config;
    std::string error;
    ASSERT_EQ(ParseHostConfig(c.json, "/etc/p", "/opt/p/bin", config, error), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(config.signInCacheSeconds, c.seconds);
    } else {
      EXPECT_NE(error.find("signInCacheSeconds"), std::string::npos) << error;
    }
  }
}

// A page that gave up waiting for a worker lets go of its connection at once, though its job stays
// queued until a worker comes by; a stopping host waits for its connections.
TEST(WorkerPool, AnExpiredJobLetsGoOfWhatItHolds) {
  CWorkerPool pool(1, 4);
  std::promise<void> release;
  // A shared future can be copied, so the job captures its own copy by value.
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> busy;
  ASSERT_TRUE(pool.Post(std::make_shared<CWorkerJob>([&busy, released] {
    busy.set_value();
    released.wait();
  })));
  // Without this wait the worker might still be free and could start the second job before it
  // expires.
  busy.get_future().wait();  // the only worker is taken

  auto connection = std::make_shared<int>(1);
  const std::weak_ptr<int> watched = connection;
  auto job = std::make_shared<CWorkerJob>([connection] {});
  // From here on the job's closure is the only owner of the connection, so the weak pointer shows
  // exactly when the closure is dropped.
  connection.reset();
  ASSERT_TRUE(pool.Post(job));
  ASSERT_TRUE(job->TryExpire());
  // The job itself is still alive in this test's pointer, so expiring must have destroyed the
  // function it carried and not merely marked the job.
  EXPECT_TRUE(watched.expired());
  // Expiring and starting exclude each other: a worker that reaches the job later finds it taken
  // and has nothing to run.
  EXPECT_FALSE(job->TryStart());
  // Lets the first job return, so that the worker is free to come by the expired one.
  release.set_value();
}

}  // namespace
