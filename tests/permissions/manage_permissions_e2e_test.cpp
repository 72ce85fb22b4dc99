// The permission page's main road through the real host: bob signs in against the test directory,
// sees his calendar's permissions with his delegates marked, and saves a new delegate, which reaches
// the back end's folder and his directory entry, bound as bob himself.
#include <chrono>

#include <gtest/gtest.h>

#include "foundation/string_utils.h"
#include "permissions/delegate_access_perms.h"
#include "platform/directory/directory_identity.h"
#include "tests/host/http_client.h"
#include "tests/permissions/self_write_grant.h"
#include "tests/support/host_harness.h"

namespace {

// kAliceSid is written into Descriptor(), so pages built from that answer repeat it. kCarolSid
// enters this file's requests just through posted lists, so finding it in a back-end request shows
// that the posted list was used.
const std::string kAliceSid = "S-1-5-21-1000-2000-3000-1101";
const std::string kCarolSid = "S-1-5-21-1000-2000-3000-1103";

CHostHarnessConfig Config() {
  CHostHarnessConfig config;
  config.pages = {"ManagePermissions.srf", "AddPermission.srf"};
  config.libraries = {{"Pellamund", PELLAMUND_LIB_PELLAMUND}};
  config.extra = {{"mailbox", {{"calendar", "Calendar"}, {"drafts", "Drafts"}}},
                  {"commands", {{"qvtradduserprocess", "AddPermission.srf"}}},
                  {"settings", {{"0", {{"108", 0}, {"109", ""}, {"111", ""}}}}}};
  return config;
}

// The element name makes the entry a grant or a denial. The mask is hexadecimal without a prefix,
// and the account's backslash is written as %5C.
std::string Ace(const char* element, const std::string& sid, const char* account, const char* mask) {
  return std::string("<S:") + element + "><S:access_mask>" + mask + "</S:access_mask><S:sid><S:string_sid>" + sid +
         "</S:string_sid><S:type>user</S:type><S:nt4_compatible_name>example.com%5C" + account +
         "</S:nt4_compatible_name></S:sid></S:" + element + ">";
}

std::string Descriptor() {
  // A grant and a denial for the same SID become one row of the page, with the masks in decimal:
  // 1208a9 is shown as 1181865 and dc916 as 903446.
  const std::string aces = Ace("access_allowed_ace", kAliceSid, "alice", "1208a9") +
                           Ace("access_denied_ace", kAliceSid, "alice", "dc916");
  // The same two entries stand under the effective and the subcontainer lists, and the subitem
  // list is empty. That is why alice's row reads 1181865;903446 twice and then 0;0.
  return "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" "
         "xmlns:d=\"http://schemas.microsoft.com/exchange/security/\" xmlns:S=\"http://schemas.microsoft.com/security/\">"
         "<a:response><a:propstat><a:prop><d:descriptor><S:security_descriptor><S:dacl S:protected=\"0\">"
         "<S:effective_aces>" + aces + "</S:effective_aces><S:subcontainer_inheritable_aces>" + aces +
         "</S:subcontainer_inheritable_aces><S:subitem_inheritable_aces/></S:dacl></S:security_descriptor>"
         "</d:descriptor></a:prop></a:propstat></a:response></a:multistatus>";
}

// Reads the list straight from the directory, not through the host, so a test can compare what was
// really stored. The identity scope has to live until GetADArrayProperty returns, since the lookup
// is given no credentials of its own.
std::vector<std::string> DelegatesOf(const CSlapdFixture& slapd, const std::string& dn, const std::string& password) {
  CDirectoryIdentity identity;
  identity.url = slapd.Uri();
  identity.bindDn = dn;
  identity.password = password;
  CDirectoryIdentityScope scope(identity);
  std::vector<std::string> delegates;
  CDelegateAccessPerms::GetADArrayProperty("LDAP://" + dn, "publicDelegates", delegates);
  return delegates;
}

// The test directory with bob allowed to change his delegates, and the host in front of the fake
// back end once the test has scripted it.
class ManagePermissionsThroughTheHost : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test goes on without a directory.
  // The write grant comes after the start because it is applied to the running slapd.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.StartDirectory(
        error, {CSlapdFixture::DataDir() + "/permissions.ldif", CSlapdFixture::DataDir() + "/other_accounts.ldif"}))
        << error;
    GrantSelfWrite(host.Slapd());
  }
  // The extra settings are applied as a JSON merge patch: nested objects are merged key by key and
  // an existing value is replaced. A test can therefore add one directory setting and keep the
  // pages' mailbox, command and settings entries.
  void StartHost(nlohmann::json extra = nlohmann::json::object()) {
    CHostHarnessConfig config = Config();
    config.extra.merge_patch(extra);
    std::string error;
    ASSERT_TRUE(host.StartHost(config, error)) << error;
  }

  // The host has to be declared before the two references below. Members are initialised in the
  // order of declaration, and both references are taken from it.
  CHostHarness host{"pellamund-permissions"};
  const CSlapdFixture& slapd = host.Slapd();
  CFakeBackend& backend = host.Backend();
};

TEST_F(ManagePermissionsThroughTheHost, ShowAndSaveDelegates) {
  // The read gives alice's grants and the write is accepted with an empty 207 body. These two
  // routes are enough here, because no summary mail is asked for.
  backend.On("PROPFIND", "/exchange/bob/Calendar/", {207, {{"Content-Type", "text/xml"}}, Descriptor()});
  backend.On("PROPPATCH", "/exchange/bob/Calendar/", {207, {{"Content-Type", "text/xml"}}, ""});
  StartHost();
  const std::vector<std::pair<std::string, std::string>> bob = {{"Authorization", BasicAuth("bob", "bobpw")}};

  CClientAnswer page = SendRequest(host.Port(), "GET", "/exchange/bob/Calendar/ManagePermissions.srf", bob);
  ASSERT_EQ(page.status, 200) << page.body;
  // alice is bob's delegate in the directory.
  EXPECT_NE(page.body.find("var navdacllist = \"user;" + kAliceSid +
                           ";example.com%5calice;alice;0;1181865;903446;1181865;903446;0;0;1;\";"),
            std::string::npos)
      << page.body;
  // The page offers delegate changes because SetUp() granted bob the right to write his own
  // delegate list.
  EXPECT_NE(page.body.find("var g_bCanAssignDelegates = true"), std::string::npos);

  // carol becomes a delegate with the None level, alice stays.
  const std::string list = "user;" + kAliceSid + ";example.com%5calice;alice;0;1181865;903446;1181865;903446;0;0;1;" +
                           "user;" + kCarolSid + ";example.com%5ccarol;Carol;0;1181865;903446;1181865;903446;0;2035647;1;";
  auto headers = bob;
  headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  // The list is escaped as a whole because it contains semicolons and its own %5c escapes. After
  // the form is decoded the handler must find these again as they were, or it would split or read
  // the entries wrongly.
  const std::string form = "QVTRCMD=save&QVTRPARAM1=0&QVSENDSUMMARY=0&QVTRSHCALXML=" + EscapeUrl(list);
  CClientAnswer saved = SendRequest(host.Port(), "POST", "/exchange/bob/Calendar/ManagePermissions.srf", headers, form);
  ASSERT_EQ(saved.status, 200) << saved.body;
  // The message "0" stands for a completed save. The status 200 alone would not show that the page
  // was rendered after a successful write.
  EXPECT_NE(saved.body.find("var g_szErrorMessage = \"0\";"), std::string::npos) << saved.body;
  // With QVSENDSUMMARY=0 no mail follows the save, so the last request the back end saw is the
  // write of the folder's descriptor.
  const FakeRequest written = backend.LastRequest();
  EXPECT_EQ(written.method, "PROPPATCH");
  EXPECT_NE(written.body.find("<S:string_sid>" + kCarolSid + "</S:string_sid>"), std::string::npos);
  // The back end gets bob's own credentials, so the folder is changed with his rights and not with
  // an account of the host.
  EXPECT_EQ(written.Header("Authorization"), BasicAuth("bob", "bobpw"));

  // The vectors are compared with their order: alice's old value stays first and carol's is added
  // behind it. Both entries were posted with category 1, which marks a delegate.
  EXPECT_EQ(DelegatesOf(slapd, kBobDn, "bobpw"), (std::vector<std::string>{"cn=Alice Able,ou=people,dc=example,dc=com",
                                                                            "cn=Carol Cole,ou=people,dc=example,dc=com"}));

  EXPECT_EQ(host.StopHost(), 0);
}

TEST_F(ManagePermissionsThroughTheHost, AnotherPersonsMailboxIsRefused) {
  // The back end would answer any method below /exchange/ with a readable descriptor. A refusal
  // can therefore not come from a missing route, and an empty request log means the host decided
  // by itself.
  backend.On("*", "/exchange/*", {207, {{"Content-Type", "text/xml"}}, Descriptor()});
  StartHost();
  const std::string aliceDn = "cn=Alice Able,ou=people,dc=example,dc=com";
  // Both lists are taken before the requests, each bound as its owner. A save by alice could go
  // wrong in two ways, by changing bob's list or by writing bob's delegates into hers.
  const std::vector<std::string> bobsBefore = DelegatesOf(slapd, kBobDn, "bobpw");
  const std::vector<std::string> alicesBefore = DelegatesOf(slapd, aliceDn, "alicepw");

  // alice opens and saves bob's page and looks people up for it.
  const std::string list = "user;" + kCarolSid + ";example.com%5ccarol;Carol;0;1181865;903446;1181865;903446;0;2035647;1;";
  // The headers are not constant because the form content type is added for the posts and taken
  // off again for the last GET.
  auto headers = std::vector<std::pair<std::string, std::string>>{{"Authorization", BasicAuth("alice", "alicepw")}};
  const CClientAnswer page = SendRequest(host.Port(), "GET", "/exchange/bob/Calendar/ManagePermissions.srf", headers);
  headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  // A summary is asked for as well, so a save that got past the owner check would leave traces in
  // the directory, the folder and the mail requests.
  const CClientAnswer saved =
      SendRequest(host.Port(), "POST", "/exchange/bob/Calendar/ManagePermissions.srf", headers,
                  "QVTRCMD=save&QVTRPARAM1=0&QVSENDSUMMARY=1&QVTRISDELEGATE=1&QVTRSHCALXML=" + EscapeUrl(list));
  // This request names the folder and a command instead of a page. The owner check has to hold on
  // this road too, not just for the permission page.
  const CClientAnswer added = SendRequest(host.Port(), "POST", "/exchange/bob/Calendar/?cmd=qvtradduserprocess", headers,
                                          "em=carol%40example.com&dn=Carol&delg=1");
  for (const CClientAnswer* answer : {&page, &saved, &added}) {
    EXPECT_EQ(answer->status, 303) << answer->body;
    // rfind with start 0 matches at the beginning of the text or not at all, so this is a prefix
    // test. More parameters may follow in the address.
    EXPECT_EQ(answer->Header("Location").rfind("qvtrerror.htm?err=403&serr=0", 0), 0u) << answer->Header("Location");
  }
  EXPECT_TRUE(backend.Requests().empty());
  EXPECT_EQ(DelegatesOf(slapd, kBobDn, "bobpw"), bobsBefore);
  EXPECT_EQ(DelegatesOf(slapd, aliceDn, "alicepw"), alicesBefore);

  // Her own page is hers.
  headers.pop_back();
  // The same account and the same kind of request, with just the mailbox changed, gets past the
  // owner check and reaches the back end. This shows that the refusals above came from the mailbox
  // and not from alice's sign-in.
  const CClientAnswer own = SendRequest(host.Port(), "GET", "/exchange/alice/Calendar/ManagePermissions.srf", headers);
  EXPECT_EQ(own.Header("Location").find("err=403"), std::string::npos) << own.Header("Location");
  EXPECT_FALSE(backend.Requests().empty());
  EXPECT_EQ(host.StopHost(), 0);
}

TEST_F(ManagePermissionsThroughTheHost, AnAccountNamedLikeAnAddressIsNotThatMailboxsOwner) {
  // bob@mallory.test (no mailNickname) has her own entry; bob's page and delegates are not hers.
  const std::string malloryDn = "cn=Mallory Moss,ou=people,dc=example,dc=com";
  // She gets the write right as well. Without it her later save could not change her list, and the
  // refusal on bob's page might come from missing directory rights instead of the owner check.
  GrantSelfWrite(slapd, malloryDn);
  backend.On("PROPFIND", "/exchange/*", {207, {{"Content-Type", "text/xml"}}, Descriptor()});
  backend.On("PROPPATCH", "/exchange/*", {207, {{"Content-Type", "text/xml"}}, ""});
  StartHost();
  const std::vector<std::string> bobsBefore = DelegatesOf(slapd, kBobDn, "bobpw");
  auto headers = std::vector<std::pair<std::string, std::string>>{{"Authorization", BasicAuth("bob@mallory.test", "mallorypw")}};
  const std::string list = "user;" + kCarolSid + ";example.com%5ccarol;Carol;0;1181865;903446;1181865;903446;0;2035647;1;";
  // The same form is posted to bob's mailbox and then to her own, so the different outcomes depend
  // on the mailbox in the address alone.
  const std::string save = "QVTRCMD=save&QVTRPARAM1=0&QVSENDSUMMARY=0&QVTRSHCALXML=" + EscapeUrl(list);

  // The part before the @ of her account equals the mailbox name bob. Comparing just that part
  // would make her the owner; the entries behind the two names have to be compared.
  const CClientAnswer page = SendRequest(host.Port(), "GET", "/exchange/bob/Calendar/ManagePermissions.srf", headers);
  headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  const CClientAnswer saved = SendRequest(host.Port(), "POST", "/exchange/bob/Calendar/ManagePermissions.srf", headers, save);
  for (const CClientAnswer* answer : {&page, &saved}) {
    EXPECT_EQ(answer->status, 303) << answer->body;
    EXPECT_EQ(answer->Header("Location").rfind("qvtrerror.htm?err=403&serr=0", 0), 0u) << answer->Header("Location");
  }
  EXPECT_TRUE(backend.Requests().empty());

  // Her own mailbox: the owner is her entry, so alice (bob's delegate) is no delegate of hers, and a
  // save writes her delegate list, not bob's.
  headers.pop_back();
  // %40 is the @ of her account name. The folder gives the same descriptor as bob's would, so the
  // category at the end of alice's row depends on whose delegates were looked up: 1 on bob's page,
  // 2 here.
  const CClientAnswer own = SendRequest(host.Port(), "GET", "/exchange/bob%40mallory.test/Calendar/ManagePermissions.srf", headers);
  ASSERT_EQ(own.status, 200) << own.Header("Location");
  EXPECT_NE(own.body.find("var navdacllist = \"user;" + kAliceSid +
                          ";example.com%5calice;alice;0;1181865;903446;1181865;903446;0;0;2;\";"),
            std::string::npos)
      << own.body;
  headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  const CClientAnswer ownSave =
      SendRequest(host.Port(), "POST", "/exchange/bob%40mallory.test/Calendar/ManagePermissions.srf", headers, save);
  ASSERT_EQ(ownSave.status, 200) << ownSave.Header("Location");
  // The posted list holds carol alone with category 1, so she is the whole delegate list
  // afterwards.
  EXPECT_EQ(DelegatesOf(slapd, malloryDn, "mallorypw"), std::vector<std::string>{"cn=Carol Cole,ou=people,dc=example,dc=com"});
  EXPECT_EQ(DelegatesOf(slapd, kBobDn, "bobpw"), bobsBefore);
  EXPECT_EQ(host.StopHost(), 0);
}

// The host's directory time-out, short, so that a directory that does not answer ends the wait soon.
const nlohmann::json kShortDirectoryTimeout = {{"directory", {{"timeoutSeconds", 1}}}};

TEST_F(ManagePermissionsThroughTheHost, ADirectoryThatDoesNotAnswerIsUnavailableNotAnotherMailbox) {
  backend.On("PROPFIND", "/exchange/bob/Calendar/", {207, {{"Content-Type", "text/xml"}}, Descriptor()});
  // The patch sets the directory wait to one second and leaves the rest of Config() as it is.
  StartHost(kShortDirectoryTimeout);
  auto headers = std::vector<std::pair<std::string, std::string>>{{"Authorization", BasicAuth("bob", "bobpw")}};
  // This first request has to succeed before the pause: it signs bob in, so that the later
  // requests get as far as the pages' own lookups.
  ASSERT_EQ(SendRequest(host.Port(), "GET", "/exchange/bob/Calendar/ManagePermissions.srf", headers).status, 200);
  // Counted before the pause, since the first page has already read the folder. The log is
  // compared with this number and not with zero.
  const size_t served = backend.Requests().size();

  // The sign-in is remembered by the host; the pages' own directory lookups meet a directory that
  // accepts connections and does not answer, as during a restart.
  ASSERT_TRUE(slapd.Pause());
  // The steady clock is used because a change of the system time must not alter the measured wait.
  const auto paused = std::chrono::steady_clock::now();
  const CClientAnswer page = SendRequest(host.Port(), "GET", "/exchange/bob/Calendar/ManagePermissions.srf", headers);
  headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  const std::string list = "user;" + kCarolSid + ";example.com%5ccarol;Carol;0;1181865;903446;1181865;903446;0;2035647;1;";
  const CClientAnswer saved = SendRequest(host.Port(), "POST", "/exchange/bob/Calendar/ManagePermissions.srf", headers,
                                          "QVTRCMD=save&QVTRPARAM1=0&QVSENDSUMMARY=0&QVTRSHCALXML=" + EscapeUrl(list));
  const CClientAnswer added = SendRequest(host.Port(), "POST", "/exchange/bob/Calendar/?cmd=qvtradduserprocess", headers,
                                          "em=carol%40example.com&dn=Carol&delg=1");
  // Each waited the host's directory time-out (1 s), not the libraries' own default (10 s).
  EXPECT_LT(std::chrono::steady_clock::now() - paused, std::chrono::seconds(10));
  // The directory has to answer again before DelegatesOf() below can read it, and before the last
  // page is requested.
  ASSERT_TRUE(slapd.Resume());
  for (const CClientAnswer* answer : {&page, &saved, &added}) {
    EXPECT_EQ(answer->status, 303) << answer->body;
    // The answer is 503 and not 403. A directory that gives no answer has not said that bob is a
    // stranger to this mailbox, and the two cases must stay apart.
    EXPECT_EQ(answer->Header("Location").rfind("qvtrerror.htm?err=503&serr=0", 0), 0u) << answer->Header("Location");
  }
  // None of the three requests got as far as the back end, so the folder is neither read nor
  // written while the owner is unknown.
  EXPECT_EQ(backend.Requests().size(), served);
  EXPECT_EQ(DelegatesOf(slapd, kBobDn, "bobpw"), std::vector<std::string>{"cn=Alice Able,ou=people,dc=example,dc=com"});

  headers.pop_back();
  // The same request works again after the pause, so the failed lookups have left nothing behind
  // that would keep refusing bob.
  EXPECT_EQ(SendRequest(host.Port(), "GET", "/exchange/bob/Calendar/ManagePermissions.srf", headers).status, 200);
  EXPECT_EQ(host.StopHost(), 0);
}

TEST_F(ManagePermissionsThroughTheHost, ADirectoryThatFailsDuringThePageIsAnErrorPageNotAPageWithoutDelegates) {
  // The folder is read, then the directory stops answering before the owner's delegates are looked up.
  FakeReply descriptor{207, {{"Content-Type", "text/xml"}}, Descriptor()};
  // The hook belongs to the back end's reply, so the owner check before it still finds a working
  // directory. Pausing from the test itself, before the request, would stop the page earlier and
  // miss the delegate lookup.
  descriptor.before = [this] { slapd.Pause(); };
  backend.On("PROPFIND", "/exchange/bob/Calendar/", descriptor);
  StartHost(kShortDirectoryTimeout);
  const std::vector<std::pair<std::string, std::string>> bob = {{"Authorization", BasicAuth("bob", "bobpw")}};
  const CClientAnswer page = SendRequest(host.Port(), "GET", "/exchange/bob/Calendar/ManagePermissions.srf", bob);
  // The directory is resumed before the answer is checked, so that a failed check does not leave
  // it paused when the host is stopped.
  ASSERT_TRUE(slapd.Resume());
  EXPECT_EQ(page.status, 303) << page.body;
  EXPECT_EQ(page.Header("Location").rfind("qvtrerror.htm?err=503&serr=0", 0), 0u) << page.Header("Location");
  // A list without delegate marks would look like a valid page, and its next save could remove
  // alice from bob's delegates. No list at all may be sent.
  EXPECT_EQ(page.body.find("navdacllist"), std::string::npos);
  EXPECT_EQ(host.StopHost(), 0);
}

// A delegate is the person of the entry's own account name: not another account that the
// directory's matching rules take for that name (here one in fullwidth letters, listed first).
TEST_F(ManagePermissionsThroughTheHost, ADelegateIsThePersonOfThatAccountNameNotALookAlike) {
  const std::string vicSid = "S-1-5-21-1000-2000-3000-1122";
  const std::string vicDn = "cn=Vic Vance,ou=people,dc=example,dc=com";
  backend.On("PROPFIND", "/exchange/bob/Calendar/", {207, {{"Content-Type", "text/xml"}}, Descriptor()});
  // The wildcard covers the calendar folder and the message in Drafts, since both are changed with
  // PROPPATCH. The PUT and MOVE routes below serve the rest of the summary mail.
  backend.On("PROPPATCH", "/exchange/bob/*", {207, {{"Content-Type", "text/xml"}}, ""});
  for (const char* method : {"PUT", "MOVE"}) backend.On(method, "/exchange/bob/Drafts/*", {201, {}, ""});
  StartHost();
  auto headers = std::vector<std::pair<std::string, std::string>>{{"Authorization", BasicAuth("bob", "bobpw")},
                                                                  {"Content-Type", "application/x-www-form-urlencoded"}};
  const std::string list = "user;" + kAliceSid + ";example.com%5calice;alice;0;1181865;903446;1181865;903446;0;0;1;" +
                           "user;" + vicSid + ";example.com%5cvic;Vic;0;1181865;903446;1181865;903446;0;2035647;1;";
  // QVORIGINALSAVE is not posted, and the summary is asked for, so vic's new entry leads to a
  // mail.
  const CClientAnswer saved = SendRequest(host.Port(), "POST", "/exchange/bob/Calendar/ManagePermissions.srf", headers,
                                          "QVTRCMD=save&QVTRPARAM1=0&QVSENDSUMMARY=1&QVTRSHCALXML=" + EscapeUrl(list));
  ASSERT_EQ(saved.status, 200) << saved.Header("Location");
  // The stored name must be vic's own entry. The directory may return more than one match for the
  // account name, and taking the first would store the look-alike.
  EXPECT_EQ(DelegatesOf(slapd, kBobDn, "bobpw"),
            (std::vector<std::string>{"cn=Alice Able,ou=people,dc=example,dc=com", vicDn}));
  // The summary of his new rights goes to vic.
  std::string summaries;
  // The recipient stands in the header lines of the PUT body, so joining these bodies is enough to
  // see who was addressed.
  for (const FakeRequest& r : backend.Requests())
    if (r.method == "PUT") summaries += r.body;
  EXPECT_NE(summaries.find("vic@example.com"), std::string::npos) << summaries;
  EXPECT_EQ(summaries.find("wide@mallory.test"), std::string::npos) << summaries;
  EXPECT_EQ(host.StopHost(), 0);
}

// A person added by address is the one whose own mail value it is: not another entry that the
// directory's matching takes for it (here one with a trailing blank, listed first).
TEST_F(ManagePermissionsThroughTheHost, APersonAddedByAddressIsTheOneOfThatAddressNotALookAlike) {
  const std::string vicSid = "S-1-5-21-1000-2000-3000-1122";
  const std::string lookAlikeSid = "S-1-5-21-1000-2000-3000-1123";
  backend.On("PROPFIND", "/exchange/bob/Calendar/", {207, {{"Content-Type", "text/xml"}}, Descriptor()});
  StartHost();
  auto headers = std::vector<std::pair<std::string, std::string>>{{"Authorization", BasicAuth("bob", "bobpw")},
                                                                  {"Content-Type", "application/x-www-form-urlencoded"}};
  // The first of two roads to the same lookup: the command returns the person found as a newDacl
  // array, with type, SID and account name in that order.
  const CClientAnswer looked = SendRequest(host.Port(), "POST", "/exchange/bob/Calendar/?cmd=qvtradduserprocess", headers,
                                           "em=vic%40example.com&dn=Vic&delg=1");
  ASSERT_EQ(looked.status, 200) << looked.Header("Location");
  EXPECT_NE(looked.body.find("var newDacl = [\"user\",\"" + vicSid + "\",\"example.com%5cvic\""), std::string::npos)
      << looked.body;

  const std::string list = "user;" + kAliceSid + ";example.com%5calice;alice;0;1181865;903446;1181865;903446;0;0;1;";
  // The second road adds the person on the server and returns the whole list. The parameter is the
  // name and the address with a semicolon between them, here escaped as %3B.
  const CClientAnswer added =
      SendRequest(host.Port(), "POST", "/exchange/bob/Calendar/ManagePermissions.srf", headers,
                  "QVTRCMD=addnewuser&QVTRPARAM1=Vic%3Bvic%40example.com&QVTRISDELEGATE=1&QVTRSHCALXML=" + EscapeUrl(list));
  ASSERT_EQ(added.status, 200) << added.Header("Location");
  EXPECT_NE(added.body.find("user;" + vicSid + ";example.com%5cvic;"), std::string::npos) << added.body;
  // Both answers are searched for the other entry's SID and name, because a page that listed vic
  // and the look-alike together would pass the checks above.
  for (const CClientAnswer* answer : {&looked, &added}) {
    EXPECT_EQ(answer->body.find(lookAlikeSid), std::string::npos) << answer->body;
    EXPECT_EQ(answer->body.find("vicky"), std::string::npos) << answer->body;
  }
  EXPECT_EQ(host.StopHost(), 0);
}

}  // namespace
