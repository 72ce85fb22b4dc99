/*
 * Runs CVerifyDgAccess against a fake back end, cache service and server context, and checks the
 * answer, the cached text and the PROPFIND requests that arrived. Each test registers descriptors
 * with the back end, sends one or more calls through Request() and compares the results. Request()
 * makes a new context and handler every time, while back end, cache and token belong to the
 * fixture, so a repeated call shows what the cache saves. Masks are hexadecimal text throughout.
 */
#include "delegate_access/verify_dg_access.h"

#include <gtest/gtest.h>

#include "delegate_access/security_descriptor_xml.h"
#include "foundation/log.h"
#include "platform/security/access_token.h"
#include "foundation/settings.h"
#include "tests/delegate_access/descriptor_document.h"
#include "tests/support/fake_cache_provider.h"
#include "tests/support/fake_backend.h"
#include "tests/support/fake_server_context.h"
#include "tests/support/test_settings.h"

namespace {

// The SID the caller's token is built from. kOwner, the owner in the descriptors, differs from it,
// so the owner value in the expected answers is 0.
const std::string kUser = "S-1-5-21-1-2-3-1104";
const std::string kOwner = "S-1-5-21-1-2-3-1500";
const char kFolderPath[] = "/exchange/anna/Calendar/";
const char kItemPath[] = "/exchange/anna/Calendar/item1.EML";
const char kBrowser[] = "Mozilla/5.0 (X11; Linux x86_64) Gecko/20100101 Firefox/115.0";
const char kRichClient[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)";

// The status must be 207: the same kind of document sent with 200 is one of the failure cases
// below.
FakeReply Descriptor(std::vector<TestAce> effective, std::vector<TestAce> subitem = {}) {
  return {207, {{"Content-Type", "text/xml"}}, DescriptorDocument(kOwner, effective, subitem)};
}

class VerifyDgAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.SetInt(SETTING_LOG_MODE, 1).SetInt(SETTING_LOG_TO_FILE, 0);
  }

  // Holds copies, because the context they come from is local to Request(); response is kept for
  // tests that look at other headers.
  struct Result {
    HTTP_CODE status;
    std::string contentType, body;
    CHttpResponse response;
  };

  // One request through the handler's framework steps.
  Result Request(const std::string& message, const char* userAgent = kBrowser, bool withToken = true) {
    CFakeServerContext context;
    // HTTP_x-qvtrintroot leads to the fake back end, whereas HTTP_x-qvtrroot names the public
    // host. Base, mailbox and folder combine to kFolderPath, "/exchange/anna/Calendar/", and the
    // message name added to that gives kItemPath; changing one of them means changing those
    // constants too.
    context.variables = {{"AUTH_USER", "DOM\\anna"},
                         {"HTTP_USER_AGENT", userAgent},
                         {"HTTP_HOST", "mail.example"},
                         {"HTTP_Authorization", "Basic YW5uYTpzZWNyZXQ="},
                         {"HTTP_COOKIE", "sessionid=c00kie-value"},
                         {"HTTP_x-qvtrroot", "http://mail.example/exchange"},
                         {"HTTP_x-qvtrintroot", backend.Url("")},
                         {"HTTP_x-qvtrbase", "/exchange"},
                         {"HTTP_x-qvtrmbx", "anna"},
                         {"HTTP_x-qvtrfolder", "Calendar"}};
    // Without this variable the request is for the folder itself.
    if (!message.empty()) context.variables["HTTP_x-qvtrmsg"] = message;
    context.token = withToken ? &token : nullptr;
    RequestUserData userData;
    CRequestInfo info;
    info.pUserData = &userData;
    info.pUserData2 = settings.get();
    info.pServerContext = &context;
    info.pServiceProvider = &provider;
    auto* handler = new CVerifyDgAccess;
    HTTP_CODE status = handler->InitializeHandler(&info, &provider);
    // The answer is read from the context after the handler is released, so it must not depend on
    // anything the handler owns.
    handler->Release();
    return {status, context.response.GetContentType(), context.response.Body(), context.response};
  }

  // Compares the whole target, so a request for an item is not counted for its folder, although
  // the folder's path is a prefix of it.
  size_t RequestsTo(const std::string& path) {
    size_t n = 0;
    for (const auto& r : backend.Requests()) n += r.target == path;
    return n;
  }

  CTestSettings& settings = CTestSettings::Shared();
  CFakeBackend backend;
  CCacheProvider provider;
  // Bound to a member of provider, so provider has to be declared first.
  CFakeCacheService& cache = provider.m_cache;
  CAccessToken token{*CSid::FromString(kUser), {}};
};

// Kept outside the fixture because Capture is a plain function with no object to write to; a test
// has to clear it before use.
std::vector<std::string> g_logLines;
void Capture(const char* line) { g_logLines.emplace_back(line); }

std::string Script(const char* effective, const char* subitem, const char* owner) {
  return std::string("\nvar g_qvtr_DgAccessEffective = 0x") + effective + ";\nvar g_qvtr_DgAccessSubitem = 0x" +
         subitem + ";\nvar g_qvtr_DgOwner = " + owner + ";\n";
}

TEST_F(VerifyDgAccessTest, FolderIsComputedOnceThenAnsweredFromTheCache) {
  // Of the denied bits in 0xdc916 only 0x800 is also allowed by 0x1208a9, which leaves 0x1200a9.
  // The subitem list has no deny entry, so 0x1f0fbf stays whole.
  backend.On("PROPFIND", kFolderPath,
             Descriptor({AllowAce(kUser, "1208a9"), DenyAce(kUser, "dc916")}, {AllowAce(kUser, "1f0fbf")}));
  Result first = Request("");
  EXPECT_EQ(first.status, HTTP_SUCCESS);
  EXPECT_EQ(first.contentType, "application/x-javascript");
  EXPECT_EQ(first.body, Script("1200a9", "1f0fbf", "0"));
  EXPECT_EQ(first.response.GetHeader("Pragma"), "no-cache");
  // One cache entry per user name, holding records of path, effective mask, subitem mask and owner
  // flag, each record closed by a bar.
  EXPECT_EQ(cache.m_values.at({"DelegateAccess", "DOM\\anna"}), "anna/Calendar/;1200a9;1f0fbf;0|");

  // The descriptor request itself.
  ASSERT_EQ(RequestsTo(kFolderPath), 1u);
  FakeRequest propfind = backend.LastRequest();
  EXPECT_EQ(propfind.Header("Depth"), "0");
  EXPECT_EQ(propfind.Header("Content-type"), "text/xml");
  EXPECT_EQ(propfind.Header("Authorization"), "Basic YW5uYTpzZWNyZXQ=");
  EXPECT_EQ(propfind.Header("User-Agent"), kBrowser);
  // The Host header is the back end's own address, not the mail.example of the incoming request.
  EXPECT_EQ(propfind.Header("Host"), "127.0.0.1:" + std::to_string(backend.Port()));
  EXPECT_EQ(propfind.body, kSecurityDescriptorPropfindBody);

  Result second = Request("");
  EXPECT_EQ(second.status, HTTP_SUCCESS);
  EXPECT_EQ(second.body, first.body);
  EXPECT_EQ(RequestsTo(kFolderPath), 1u);
}

TEST_F(VerifyDgAccessTest, ItemInAFolderWhoseSubitemRightsSufficeGetsTheFolderValues) {
  // 0x1f0fbf contains DELETE (0x10000), so the folder's subitem mask settles the matter and the
  // item's descriptor is never requested.
  backend.On("PROPFIND", kFolderPath, Descriptor({AllowAce(kUser, "1208a9")}, {AllowAce(kUser, "1f0fbf")}));
  Result r = Request("item1.EML");
  EXPECT_EQ(r.status, HTTP_SUCCESS);
  EXPECT_EQ(r.body, Script("1208a9", "1f0fbf", "0"));
  EXPECT_EQ(RequestsTo(kItemPath), 0u);
  EXPECT_EQ(cache.m_values.at({"DelegateAccess", "DOM\\anna"}), "anna/Calendar/;1208a9;1f0fbf;0|");
}

TEST_F(VerifyDgAccessTest, ItemWithOwnRightsOnlyIsComputedAndCached) {
  // The folder lets the caller delete own items only (0x400 without DELETE).
  backend.On("PROPFIND", kFolderPath, Descriptor({AllowAce(kUser, "1208a9")}, {AllowAce(kUser, "120ea9")}));
  backend.On("PROPFIND", kItemPath, Descriptor({AllowAce(kUser, "120ea9")}));
  Result r = Request("item1.EML", kRichClient);
  EXPECT_EQ(r.status, HTTP_SUCCESS);
  EXPECT_EQ(r.contentType, "text/xml");
  EXPECT_EQ(r.body, "<delegateaccess><effective>0x1208a9</effective><subitem>0x120ea9</subitem><owner>0</owner>"
                    "</delegateaccess>");
  EXPECT_EQ(RequestsTo(kFolderPath), 1u);
  EXPECT_EQ(RequestsTo(kItemPath), 1u);
  // The item's record is appended after the folder's. Its first mask is the folder's 1208a9, not
  // the 120ea9 from the item's own effective list, which goes into the subitem place.
  EXPECT_EQ(cache.m_values.at({"DelegateAccess", "DOM\\anna"}),
            "anna/Calendar/;1208a9;120ea9;0|anna/Calendar/item1.EML;1208a9;120ea9;0|");

  // Again: from the cache, in the browser's form.
  Result again = Request("item1.EML");
  // The record was stored while answering the rich client, yet it serves the script form: the
  // cache holds masks, not finished answers.
  EXPECT_EQ(again.body, Script("1208a9", "120ea9", "0"));
  EXPECT_EQ(RequestsTo(kItemPath), 1u);
  EXPECT_EQ(RequestsTo(kFolderPath), 1u);
}

TEST_F(VerifyDgAccessTest, RichClientGetsOnlyXmlAndBrowserOnlyScript) {
  backend.On("PROPFIND", kFolderPath, Descriptor({AllowAce(kUser, "1208a9")}));
  Result rich = Request("", kRichClient);
  EXPECT_EQ(rich.contentType, "text/xml");
  EXPECT_EQ(rich.body.find("var "), std::string::npos);
  EXPECT_EQ(rich.body.rfind("<delegateaccess>", 0), 0u);
  Result browser = Request("", kBrowser);
  EXPECT_EQ(browser.contentType, "application/x-javascript");
  EXPECT_EQ(browser.body.find('<'), std::string::npos);
}

TEST_F(VerifyDgAccessTest, FailuresAnswerNothingAndCacheNothing) {
  // The first and fourth cases use a well-formed descriptor, so only the status or the absent
  // token can make them fail.
  struct Case {
    const char* name;
    FakeReply reply;
    bool withToken;
  } cases[] = {
      {"not a multistatus", {200, {}, DescriptorDocument(kOwner, {AllowAce(kUser, "1")})}, true},
      {"no XML declaration", {207, {}, "<a:multistatus xmlns:a=\"DAV:\"/>"}, true},
      {"not XML", {207, {}, "<?xml version=\"1.0\"?><a:multistatus"}, true},
      {"no token", Descriptor({AllowAce(kUser, "1")}), false},
      {"connection closed without an answer", [] {
         FakeReply reply;
         reply.bCloseWithoutAnswer = true;
         return reply;
       }(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend.On("PROPFIND", kFolderPath, c.reply);
    Result r = Request("", kBrowser, c.withToken);
    EXPECT_EQ(r.status, 500u);
    EXPECT_EQ(r.body, "");
    EXPECT_TRUE(cache.m_values.empty());
  }
}

TEST_F(VerifyDgAccessTest, CallerWithoutRightsGetsZeroMasks) {
  // Both lists name kOwner only. Finding no ACE for the caller is a successful answer with zero
  // masks, not an error.
  backend.On("PROPFIND", kFolderPath, Descriptor({AllowAce(kOwner, "1f0fbf")}, {AllowAce(kOwner, "1f0fbf")}));
  Result r = Request("");
  EXPECT_EQ(r.status, HTTP_SUCCESS);
  EXPECT_EQ(r.body, Script("0", "0", "0"));
}

TEST_F(VerifyDgAccessTest, FailingCacheServiceStillAnswersEachRequest) {
  backend.On("PROPFIND", kFolderPath, Descriptor({AllowAce(kUser, "1208a9")}));
  // Makes Fetch and Store fail alike, so each round has to ask the back end again and the request
  // count equals the round number.
  cache.m_bFail = true;
  for (int round = 1; round <= 2; ++round) {
    Result r = Request("");
    EXPECT_EQ(r.status, HTTP_SUCCESS);
    EXPECT_EQ(r.body, Script("1208a9", "0", "0"));
    EXPECT_EQ(RequestsTo(kFolderPath), static_cast<size_t>(round));
  }
  EXPECT_TRUE(cache.m_values.empty());
}

TEST_F(VerifyDgAccessTest, LogNeverHoldsTheCallersCredentials) {
  // 0x120ea9 lacks DELETE, so this one call reads both descriptors and the log covers both
  // back-end requests.
  backend.On("PROPFIND", kFolderPath, Descriptor({AllowAce(kUser, "1208a9")}, {AllowAce(kUser, "120ea9")}));
  backend.On("PROPFIND", kItemPath, Descriptor({AllowAce(kUser, "120ea9")}));
  g_logLines.clear();
  const LogSink previous = GetLogSink();
  SetLogSink(&Capture);
  Result r = Request("item1.EML");
  // Restored before the expectations, so that later tests do not write into g_logLines.
  SetLogSink(previous);
  EXPECT_EQ(r.status, HTTP_SUCCESS);
  EXPECT_EQ(RequestsTo(kItemPath), 1u);
  // Without this check an empty log would pass the searches below.
  bool sawStart = false;
  for (const std::string& line : g_logLines) {
    sawStart |= line.find("[CVerifyDgAccess::ValidateAndExchange] start") != std::string::npos;
    // These two texts are parts of the Authorization and cookie values set in Request() and must
    // be changed together with them, or the search proves nothing.
    EXPECT_EQ(line.find("YW5uYTpzZWNyZXQ="), std::string::npos) << line;
    EXPECT_EQ(line.find("c00kie-value"), std::string::npos) << line;
  }
  EXPECT_TRUE(sawStart);
}

}  // namespace
