// What a save of the permission page must never do: change another person's mailbox, cut a mask to
// other rights, write half a save, or lose a grant or a delegate that the page does not show.
#include "permissions/cal_add_permission_handler.h"
#include "tests/permissions/manage_permissions_fixture.h"

namespace {

// Runs the permission page's save through the real handler and judges it from outside: by the
// rendered text or redirect, by the requests a fake mailbox back end recorded, and by the delegate
// list read back from the directory. A test first scripts the back end's answers, then posts a
// semicolon-separated list of people and looks at both stores. The back end belongs to one test,
// while the directory outlives it, so the delegates are put back at teardown. Small helpers find
// the written descriptor and reduce its access lists to lines that can be compared.
const uint32_t kNone[6] = {0x1208a9, 0xdc916, 0x1208a9, 0xdc916, 0, 0x1f0fbf};
const uint32_t kReviewer[6] = {0x1208a9, 0xdc916, 0x1208a9, 0xdc916, 0x1208a9, 0x1f0716};
const uint32_t kEditor[6] = {0x1208ab, 0xdc914, 0x1208ab, 0xdc914, 0x1f0fbf, 0};
const char kDaveDn[] = "cn=Dave Dunn,ou=people,dc=example,dc=com";
const char kCarolDn[] = "cn=Carol Cole,ou=people,dc=example,dc=com";
const char kJoergDn[] = "cn=Joerg Jung,ou=people,dc=example,dc=com";
const std::string kQuinnSid = "S-1-5-21-1000-2000-3000-1107";

// One signed-in person as the handler meets them: name becomes AUTH_USER, dn becomes
// DIRECTORY_USER_DN and basic follows "Basic " in the Authorization header. Nothing here checks
// that the three agree, so a new entry must take all of them from the same account.
struct Account {
  const char* name;
  const char* dn;
  const char* basic;  // base64 of name:password
};
const Account kBob = {"bob", kBobDn, "Ym9iOmJvYnB3"};
const Account kAlice = {"alice", kAliceDn, "YWxpY2U6YWxpY2Vwdw=="};
// The name is UTF-8, with two bytes for its second letter. The escape \xB6 ends before the r
// because r is no hex digit; a letter from a to f in that place would be read as part of it.
const Account kJoerg = {"j\xC3\xB6rg", kJoergDn, "asO2cmc6am9lcmdwdw=="};
const Account kDave = {"dave", "cn=Dave Dunn,ou=people,dc=example,dc=com", "ZGF2ZTpkYXZlcHc="};
const Account kMallory = {"bob@mallory.test", "cn=Mallory Moss,ou=people,dc=example,dc=com",
                          "Ym9iQG1hbGxvcnkudGVzdDptYWxsb3J5cHc="};

class ManagePermissionsSaveTest : public ManagePermissionsTest {
 protected:
  // Runs one request by who on a mailbox that need not be theirs. The mailbox goes into the path
  // and, through m_mailbox, into the header that Run builds, so the two always name the same one.
  // m_mailbox keeps the value afterwards, so a later Run for another mailbox has to set it first.
  // For a GET the fields are ignored and the body stays empty.
  HandlerResult As(const Account& who, const std::string& mailbox, const std::string& method,
                   const std::vector<std::pair<std::string, std::string>>& fields, const std::string& templateText) {
    m_mailbox = mailbox;
    return Run<CManagePermissionsHandler>(method, "/exchange/" + mailbox + "/Calendar/ManagePermissions.srf",
                                          method == "GET" ? std::string() : FormBody(fields), templateText, who.name,
                                          who.dn, who.basic);
  }
  // Posts list with the save command and renders only the message: "0" after a save, or a sentence
  // when the list is refused, both with HTTP_SUCCESS. An error page shows up in location instead.
  // original is the list the page showed before the change; when it is empty there is nothing to
  // compare with, and the people listed are told of their rights if summary is "1".
  HandlerResult Save(const std::string& list, const std::string& original = "", const char* summary = "0") {
    return Post({{"QVTRCMD", "save"}, {"QVTRSHCALXML", list}, {"QVTRPARAM1", "1"}, {"QVSENDSUMMARY", summary},
                 {"QVORIGINALSAVE", original}},
                Tags("{{ErrorMessage}}"));
  }
  // The descriptor a save wrote, or an empty text.
  std::string WrittenDescriptor() const {
    // The summary mails use PROPPATCH as well, so the method alone is not enough and the
    // descriptor element decides. The first match is returned: after two saves in one test this is
    // still the body of the first.
    for (const FakeRequest& r : m_backend.Requests())
      if (r.method == "PROPPATCH" && r.body.find("<exsec:descriptor>") != std::string::npos) return r.body;
    return std::string();
  }
  void TearDown() override {
    m_mailbox = "bob";
    // The slapd serves all tests of the suite, so a changed delegate list would leak into the next
    // test. The default leaves alice as the only delegate, which is the state that the "nothing
    // changed" checks compare with.
    RestoreDelegates(s_slapd);
  }
};

TEST_F(ManagePermissionsSaveTest, OnlyTheSignedInUsersOwnMailbox) {
  struct Case {
    Account who;
    std::string mailbox;
    bool own;
  } cases[] = {
      {kBob, "bob", true},
      {kBob, "BOB", true},           // ignoring case
      {kAlice, "bob", false},        // another person's mailbox
      {kJoerg, "joerg", true},       // the mailNickname, not the account name
      {kJoerg, "j%C3%B6rg", false},
      {kDave, "dave", true},         // no mailNickname: the account name
      {kDave, "bob", false},
      {kMallory, "bob", false},      // the whole account name, never the part before "@"
      {kMallory, "bob%40mallory.test", true},
  };
  for (const Case& c : cases) {
    // A new back end for each case makes the request count start at zero. m_pBackend has to point
    // to it before the request runs, since Run takes the back end's address from that pointer.
    CFakeBackend backend;
    m_pBackend = &backend;
    // The wildcard answers for every mailbox name. A request that should have been refused would
    // therefore be served and counted, and could not pass for a refusal just because no answer was
    // set.
    backend.On("PROPFIND", "/exchange/*", {207, {}, FolderDescriptor()});
    const HandlerResult result = As(c.who, c.mailbox, "GET", {}, Tags("{{DisplayGlobalVariables}}"));
    if (c.own) {
      // Served: the folder is read (only bob's entry lets its owner assign delegates, so the others'
      // pages end in the error page of that step).
      EXPECT_EQ(backend.Requests().size(), 1u) << c.who.name << " " << c.mailbox;
      EXPECT_EQ(result.location.find("err=403"), std::string::npos) << result.location;
    } else {
      EXPECT_EQ(result.status, HTTP_SUCCESS_NO_PROCESS) << c.who.name << " " << c.mailbox;
      // rfind with position 0 looks only at the start of the text, so a result of 0 means that the
      // location begins with this prefix, and whatever follows it is left open.
      EXPECT_EQ(result.location.rfind("qvtrerror.htm?err=403&serr=0", 0), 0u) << result.location;
      EXPECT_TRUE(backend.Requests().empty()) << c.who.name << " " << c.mailbox;
    }
  }
  // The back end of the last case ended with its loop pass, so the pointer would dangle. The
  // commands below also need m_backend as their target, or its empty request list would prove
  // nothing.
  m_pBackend = &m_backend;

  // Every command on bob's page by alice: refused before any request or directory write.
  const std::string list = EntryText(kCarolSid, "example.com%5Ccarol", "Carol", kNone, 1);
  // One set of fields serves all five commands: QVTRPARAM1 names a person to add, and the list
  // holds carol with category 1, a delegate. If a command got through, carol would appear beside
  // alice in the delegate list checked after the loop, or a request would be recorded.
  for (const char* command : {"save", "addnewuser", "add", "postback", "setpermissionlevel"}) {
    const HandlerResult result =
        As(kAlice, "bob", "POST",
           {{"QVTRCMD", command}, {"QVTRSHCALXML", list}, {"QVTRPARAM1", "Carol;carol@example.com"},
            {"QVSENDSUMMARY", "1"}, {"QVTRISDELEGATE", "1"}},
           Tags("{{DisplayGlobalVariables}}"));
    EXPECT_EQ(result.location.rfind("qvtrerror.htm?err=403&serr=0", 0), 0u) << command << " " << result.location;
  }
  EXPECT_TRUE(m_backend.Requests().empty());
  EXPECT_EQ(Delegates(s_slapd), std::vector<std::string>{kAliceDn});

  // The person lookup of the editor likewise.
  m_mailbox = "bob";
  // This is a handler class of its own, reached with cmd in the query, so the refusals above say
  // nothing about it. It is asked for carol, who is in the directory, so the 403 cannot stem from
  // an unknown person.
  const HandlerResult add = Run<CCalAddPermissionHandler>(
      "POST", "/exchange/bob/Calendar/?cmd=qvtradduserprocess", FormBody({{"em", "carol@example.com"}, {"dn", "Carol"}}),
      "{{handler Pellamund/AddPermission}}{{DisplayGlobalVariables}}", kAlice.name, kAlice.dn, kAlice.basic);
  EXPECT_EQ(add.status, HTTP_SUCCESS_NO_PROCESS);
  EXPECT_EQ(add.location.rfind("qvtrerror.htm?err=403&serr=0", 0), 0u) << add.location;
}

TEST_F(ManagePermissionsSaveTest, MasksAreUnsigned32Bit) {
  // Shown unsigned and read back unchanged.
  const std::string high = Ace("access_allowed_ace", kAliceSid, "user", "example.com%5Calice", "Alice", "ffffffff") +
                           Ace("access_denied_ace", kAliceSid, "user", "example.com%5Calice", "Alice", "80000000");
  // The same two ACEs fill the effective and the subcontainer list, and the subitem list is empty.
  // That is why the last pair of masks in the shown entry is 0;0.
  m_backend.On("PROPFIND", kFolder, {207, {}, DescriptorAnswer(high, high, "")});
  const HandlerResult page = Get(Tags("{{DisplayGlobalVariables}}"));
  ASSERT_EQ(page.status, HTTP_SUCCESS);
  // After the inherited flag 0 come three pairs of masks, allowed then denied, for the effective,
  // subcontainer and subitem lists, and then the category. ffffffff and 80000000 read as signed
  // 32-bit numbers would be -1 and -2147483648; unsigned they are 4294967295 and 2147483648.
  const std::string shown =
      "user;" + kAliceSid + ";example.com%5calice;Alice;0;4294967295;2147483648;4294967295;2147483648;0;0;1;";
  EXPECT_NE(page.page.find("var navdacllist = \"" + shown + "\";"), std::string::npos) << page.page;

  m_backend.On("PROPPATCH", kFolder, {207, {}, ""});
  ASSERT_EQ(Save(shown).page, "0");
  const std::string written = WrittenDescriptor();
  EXPECT_NE(written.find("<S:access_mask>ffffffff</S:access_mask>"), std::string::npos) << written;
  EXPECT_NE(written.find("<S:access_mask>80000000</S:access_mask>"), std::string::npos) << written;

  // A number beyond 32 bits is refused, nothing written.
  for (const char* mask : {"4294967296", "99999999999", "18446744073709551617"}) {
    CFakeBackend backend;
    m_pBackend = &backend;
    // Any method on any path is answered, so a save that went ahead would succeed and leave a
    // request behind. An empty request list then means that the list was refused before the folder
    // was even read.
    backend.On("*", "/exchange/*", {207, {}, FolderDescriptor()});
    // Each number would become a plausible mask if it were cut. 4294967296 is 2^32 and leaves 0,
    // 99999999999 leaves 1215752191, and 18446744073709551617 is 2^64 + 1, which leaves 1 even
    // after 64-bit arithmetic. The range must be checked while the digits are read, not on the
    // result.
    const std::string list = "user;" + kAliceSid + ";example.com%5calice;Alice;0;" + mask + ";0;0;0;0;0;1;";
    const HandlerResult result = Save(list);
    ASSERT_EQ(result.status, HTTP_SUCCESS) << mask;
    EXPECT_EQ(result.page, "The list of permissions could not be read.") << mask;
    EXPECT_TRUE(backend.Requests().empty()) << mask;
    m_pBackend = &m_backend;
  }
  EXPECT_EQ(Delegates(s_slapd), std::vector<std::string>{kAliceDn});
}

// The account name has a letter beyond ASCII while the mailbox is plain joerg. A save must match
// the two through the directory and then write to joerg's own entry; a name garbled on the way
// would end in a refusal or in a delegate list without carol.
TEST_F(ManagePermissionsSaveTest, AnAccountNameBeyondAscii) {
  m_mailbox = "joerg";
  m_backend.On("PROPFIND", "/exchange/joerg/Calendar/", {207, {}, FolderDescriptor()});
  m_backend.On("PROPPATCH", "/exchange/joerg/Calendar/", {207, {}, ""});
  const HandlerResult result = Run<CManagePermissionsHandler>(
      "POST", "/exchange/joerg/Calendar/ManagePermissions.srf",
      FormBody({{"QVTRCMD", "save"}, {"QVTRSHCALXML", EntryText(kCarolSid, "example.com%5Ccarol", "Carol", kNone, 1)},
                {"QVTRPARAM1", "0"}}),
      Tags("{{ErrorMessage}}"), kJoerg.name, kJoerg.dn, kJoerg.basic);
  ASSERT_EQ(result.status, HTTP_SUCCESS) << UrlDecode(result.location);
  EXPECT_EQ(result.page, "0");
  // The list is read from joerg's entry, bound as joerg, because the change was not made to bob's.
  // The identity applies only while scope lives, so scope has to exist before the property is
  // read.
  CDirectoryIdentity joerg;
  joerg.url = s_slapd->Uri();
  joerg.bindDn = kJoergDn;
  joerg.password = "joergpw";
  CDirectoryIdentityScope scope(joerg);
  std::vector<std::string> delegates;
  ASSERT_EQ(CDelegateAccessPerms::GetADArrayProperty(std::string("LDAP://") + kJoergDn, "publicDelegates", delegates),
            S_OK);
  EXPECT_EQ(delegates, std::vector<std::string>{kCarolDn});
}

// The layout of a written list: each ACE as its element name and SID ("-" without one).
std::vector<std::string> WrittenAces(const std::string& body, const char* list) {
  CXmlDocument document(XmlNamespaceTable{{"S", "http://schemas.microsoft.com/security/"}});
  const size_t start = body.find("<S:dacl");
  const size_t end = body.find("</S:dacl>");
  std::vector<std::string> out;
  // A body without a dacl gives an empty result, just as an empty list does. A test that expects
  // no ACEs should also check a list of the same body that has some.
  if (start == std::string::npos || end == std::string::npos) return out;
  // The cut-out piece has lost the declaration of its S prefix and would not parse, so the opening
  // tag is written anew with it. 7 is the length of "<S:dacl" and 9 that of "</S:dacl>": the copy
  // starts right after the old tag name, keeping its attributes and ">", and ends with the closing
  // tag.
  const std::string dacl = "<S:dacl xmlns:S=\"http://schemas.microsoft.com/security/\"" +
                           body.substr(start + 7, end + 9 - start - 7);
  // The marker differs from every expected layout, so broken XML fails the comparison even where
  // an empty list is expected.
  if (FAILED(document.LoadXml(dacl))) return {"not XML"};
  std::vector<CXmlNode> aces;
  document.SelectNodes(std::string("S:dacl/S:") + list + "/S:*", aces);
  for (const CXmlNode& ace : aces) {
    CXmlNode sid;
    ace.SelectSingleNode("S:sid/S:string_sid", sid);
    out.push_back(ace.LocalName() + " " + (sid ? sid.Text() : "-"));
  }
  return out;
}

TEST_F(ManagePermissionsSaveTest, GrantsThePageCannotShowAreKeptInPlace) {
  const std::string objectAce =
      "<S:access_allowed_object_ace><S:access_mask>20</S:access_mask>"
      "<S:object_type>77b5b886-944a-11d1-aebd-0000f80367c1</S:object_type><S:sid><S:string_sid>S-1-5-10</S:string_sid>"
      "</S:sid></S:access_allowed_object_ace>";
  const std::string deletedAccount =
      "<S:access_denied_ace><S:access_mask>dc916</S:access_mask><S:sid><S:nt4_compatible_name>example.com%5Cgone"
      "</S:nt4_compatible_name></S:sid></S:access_denied_ace>";
  // A SID that resolves to no account: the page lists it (without names) and writes it back.
  const std::string unknownSid = "<S:access_allowed_ace><S:access_mask>1208a9</S:access_mask><S:sid><S:string_sid>"
                                 "S-1-5-21-9-9-9-500</S:string_sid></S:sid></S:access_allowed_ace>";
  // Shown and unshown ACEs alternate: places 0, 2 and 4 are on the page, places 1 and 3 are not. A
  // save that gathered the unshown ones at the front or the end would give another order and fail.
  const std::string effective = Ace("access_allowed_ace", kAliceSid, "user", "example.com%5Calice", "Alice", "1208a9") +
                                objectAce +
                                Ace("access_denied_ace", kAliceSid, "user", "example.com%5Calice", "Alice", "dc916") +
                                deletedAccount + unknownSid;
  const std::string subitem = objectAce + Ace("access_allowed_ace", kAliceSid, "user", "example.com%5Calice", "Alice", "1208a9");
  m_backend.On("PROPFIND", kFolder, {207, {}, DescriptorAnswer(effective, "", subitem)});
  m_backend.On("PROPPATCH", kFolder, {207, {}, ""});

  // An unchanged save of what the page showed.
  const HandlerResult page = Get(Tags("{{SetOriginalSave}}"));
  ASSERT_EQ(page.status, HTTP_SUCCESS);
  // The page's own text is sent both as the new list and as the original, the way a browser would
  // post it without an edit.
  ASSERT_EQ(Save(page.page, page.page).page, "0");
  const std::string written = WrittenDescriptor();
  EXPECT_EQ(WrittenAces(written, "effective_aces"),
            (std::vector<std::string>{"access_allowed_ace " + kAliceSid, "access_allowed_object_ace S-1-5-10",
                                      "access_denied_ace " + kAliceSid, "access_denied_ace -",
                                      "access_allowed_ace S-1-5-21-9-9-9-500"}))
      << written;
  // Empty here means a list without ACEs and not a missing dacl, as the effective list above came
  // from the same body.
  EXPECT_EQ(WrittenAces(written, "subcontainer_inheritable_aces"), std::vector<std::string>{});
  EXPECT_EQ(WrittenAces(written, "subitem_inheritable_aces"),
            (std::vector<std::string>{"access_allowed_object_ace S-1-5-10", "access_allowed_ace " + kAliceSid}));
  EXPECT_NE(written.find("<S:object_type>77b5b886-944a-11d1-aebd-0000f80367c1</S:object_type>"), std::string::npos);

  // alice removed: the unlisted ACEs stay, at their places or at the end of the shorter list.
  m_backend.On("PROPPATCH", kFolder, {207, {}, ""});
  // Both name fields are empty, as for an account that cannot be resolved. Only the effective
  // allowed mask is set; the other five are 0, and a mask of 0 yields no ACE in its list.
  const std::string unknownOnly = "user;S-1-5-21-9-9-9-500;;;0;" + std::to_string(0x1208a9) + ";0;0;0;0;0;2;";
  ASSERT_EQ(Save(unknownOnly, page.page).page, "0");
  // The body of the second save is needed, and WrittenDescriptor would return the first, so the
  // loop lets each later match replace the earlier one.
  std::string last;
  for (const FakeRequest& r : m_backend.Requests())
    if (r.method == "PROPPATCH" && r.body.find("<exsec:descriptor>") != std::string::npos) last = r.body;
  // Without alice the page supplies a single effective ACE, the unknown SID at place 0. The object
  // ACE was read at place 1 and goes back there. The deleted account's ACE was at place 3, which
  // the shorter list no longer has, so it is appended.
  EXPECT_EQ(WrittenAces(last, "effective_aces"),
            (std::vector<std::string>{"access_allowed_ace S-1-5-21-9-9-9-500", "access_allowed_object_ace S-1-5-10",
                                      "access_denied_ace -"}))
      << last;
  EXPECT_EQ(WrittenAces(last, "subitem_inheritable_aces"), std::vector<std::string>{"access_allowed_object_ace S-1-5-10"});
}

TEST_F(ManagePermissionsSaveTest, MasksThatAreNoThirtyTwoBitHexNumberAreKeptAsRead) {
  // Each trustee has one ACE whose mask the page cannot read: it is not listed, and a save writes it
  // back as it came, never as 0 (dropped), ffffffff (full rights) or a cut value.
  const char* const unreadable[] = {"zz", "-1", "1ffffffff", "0x", "12 34"};
  // Paired by index with the unreadable masks, so both arrays need the same length. Each SID is
  // used once: a readable mask for the same person would put that person on the page and blur what
  // is being tested.
  const std::string sids[] = {kCarolSid, "S-1-5-21-1000-2000-3000-1104", "S-1-5-21-1000-2000-3000-1105",
                              "S-1-5-21-1000-2000-3000-1106", "S-1-5-21-1000-2000-3000-1107"};
  std::string effective = Ace("access_allowed_ace", kAliceSid, "user", "example.com%5Calice", "Alice", " 0x1208A9 ");
  // The five fail in different ways: no hex digits at all, a sign, 33 bits, a prefix with nothing
  // after it, and a blank between digits. Blanks around a number are allowed, as alice's mask
  // shows, so trimming must not turn into skipping blanks anywhere.
  for (size_t i = 0; i < std::size(unreadable); ++i)
    effective += Ace("access_allowed_ace", sids[i], "user", "example.com%5Cx", "X", unreadable[i]);
  m_backend.On("PROPFIND", kFolder, {207, {}, DescriptorAnswer(effective, effective, effective)});
  m_backend.On("PROPPATCH", kFolder, {207, {}, ""});

  const HandlerResult page = Get(Tags("{{SetOriginalSave}}"));
  ASSERT_EQ(page.status, HTTP_SUCCESS);
  // Only alice, whose mask is a hexadecimal number with a prefix and blanks around it.
  const std::string alice = "user;" + kAliceSid + ";example.com%5calice;Alice;0;1181865;0;1181865;0;1181865;0;1;";
  EXPECT_EQ(page.page, alice);

  ASSERT_EQ(Save(page.page, page.page).page, "0");
  const std::string written = WrittenDescriptor();
  // The order as read, alice first and then the five in turn. It holds for all three lists because
  // each was given the same ACEs.
  std::vector<std::string> layout = {"access_allowed_ace " + kAliceSid};
  for (const std::string& sid : sids) layout.push_back("access_allowed_ace " + sid);
  for (const char* list : {"effective_aces", "subcontainer_inheritable_aces", "subitem_inheritable_aces"})
    EXPECT_EQ(WrittenAces(written, list), layout) << list << " " << written;
  for (const char* mask : unreadable)
    EXPECT_NE(written.find(std::string("<S:access_mask>") + mask + "</S:access_mask>"), std::string::npos) << mask;
  // Converting "-1" to an unsigned number, or capping "1ffffffff" at the largest 32-bit value,
  // would both give ffffffff. The angle brackets keep the search from matching the tail of the
  // preserved "1ffffffff".
  EXPECT_EQ(written.find(">ffffffff<"), std::string::npos) << written;
}

TEST_F(ManagePermissionsSaveTest, OnlyTheListedPeoplesDelegationChanges) {
  m_backend.On("PROPPATCH", kFolder, {207, {}, ""});
  // dave became bob's delegate through another tool; the page lists alice and carol only.
  struct Case {
    int alice, carol;  // categories posted
    std::vector<std::string> after;
  } cases[] = {
      {1, 2, {kAliceDn, kDaveDn}},            // unchanged: dave stays
      {2, 1, {kDaveDn, kCarolDn}},            // alice removed, carol added
      {1, 1, {kAliceDn, kDaveDn, kCarolDn}},
      {2, 2, {kDaveDn}},
  };
  for (const Case& c : cases) {
    // Each case starts again from alice and dave, because the save before it changed the
    // directory.
    RestoreDelegates(s_slapd, {u"cn=Alice Able,ou=people,dc=example,dc=com", u"cn=Dave Dunn,ou=people,dc=example,dc=com"});
    const std::string list = EntryText(kAliceSid, "example.com%5Calice", "Alice", kReviewer, c.alice) +
                             EntryText(kCarolSid, "example.com%5Ccarol", "Carol", kNone, c.carol);
    ASSERT_EQ(Save(list).page, "0");
    // The order is part of the check: delegates that stay keep their places and a new one comes
    // last, so adding carol to alice and dave gives alice, dave, carol.
    EXPECT_EQ(Delegates(s_slapd), c.after) << c.alice << c.carol;
  }
  // alice listed twice, once inherited: marked in either entry, she stays.
  RestoreDelegates(s_slapd, {u"cn=Alice Able,ou=people,dc=example,dc=com"});
  std::string inherited = EntryText(kAliceSid, "example.com%5Calice", "Alice", kReviewer, 2);
  // Turns the inherited flag from 0 to 1; ";Alice;0;" is nine characters long. If the entry text
  // changed so that find failed, replace would throw instead of leaving the flag unset unnoticed.
  inherited.replace(inherited.find(";Alice;0;"), 9, ";Alice;1;");
  ASSERT_EQ(Save(EntryText(kAliceSid, "example.com%5Calice", "Alice", kReviewer, 1) + inherited).page, "0");
  EXPECT_EQ(Delegates(s_slapd), std::vector<std::string>{kAliceDn});
  // The same two entries in the other order, so that neither "the first entry decides" nor "the
  // last entry decides" can pass. A person is removed only if no entry marks them.
  ASSERT_EQ(Save(inherited + EntryText(kAliceSid, "example.com%5Calice", "Alice", kReviewer, 1)).page, "0");
  EXPECT_EQ(Delegates(s_slapd), std::vector<std::string>{kAliceDn});
  // No delegate left at all.
  RestoreDelegates(s_slapd, {});
  // An LDAP attribute without values does not exist, so this save has to treat a missing delegate
  // list as empty. The next one must then create the list with its first value.
  ASSERT_EQ(Save(EntryText(kAliceSid, "example.com%5Calice", "Alice", kReviewer, 2)).page, "0");
  EXPECT_EQ(Delegates(s_slapd), std::vector<std::string>{});
  ASSERT_EQ(Save(EntryText(kAliceSid, "example.com%5Calice", "Alice", kReviewer, 1)).page, "0");
  EXPECT_EQ(Delegates(s_slapd), std::vector<std::string>{kAliceDn});
}

TEST_F(ManagePermissionsSaveTest, NoSummaryWithoutAMailAddress) {
  m_backend.On("PROPPATCH", kFolder, {207, {}, ""});
  // A summary mail takes three requests in Drafts: PUT, PROPPATCH and MOVE. Each needs an answer
  // here, and counting the PUTs counts the mails.
  m_backend.On("PUT", "/exchange/bob/Drafts/*", {201, {}, ""});
  m_backend.On("PROPPATCH", "/exchange/bob/Drafts/*", {207, {}, ""});
  m_backend.On("MOVE", "/exchange/bob/Drafts/*", {201, {}, ""});
  // Quinn comes first on purpose: passing over a person without an address must neither fail the
  // save nor keep alice, who follows, from getting her mail.
  const std::string list = EntryText(kQuinnSid, "example.com%5Cquinn", "Quinn", kEditor, 1) +
                           EntryText(kAliceSid, "example.com%5Calice", "Alice", kEditor, 1);
  const HandlerResult result = Save(list, "", "1");
  ASSERT_EQ(result.status, HTTP_SUCCESS) << UrlDecode(result.location);
  EXPECT_EQ(result.page, "0");
  std::vector<std::string> recipients;
  for (const FakeRequest& r : m_backend.Requests())
    if (r.method == "PUT") recipients.push_back(r.body.substr(0, r.body.find("\r\n")));
  EXPECT_EQ(recipients, std::vector<std::string>{"To: alice@example.com"});
}

// An entry is the person with its SID: an ACE of an account that was removed and whose name was
// given anew (or of another domain's account of that name) neither makes the directory's carol a
// delegate nor sends her the summary of its rights.
TEST_F(ManagePermissionsSaveTest, AnEntryIsThePersonOfItsSidNotAnotherOfItsName) {
  m_backend.On("PROPPATCH", kFolder, {207, {}, ""});
  m_backend.On("PUT", "/exchange/bob/Drafts/*", {201, {}, ""});
  m_backend.On("PROPPATCH", "/exchange/bob/Drafts/*", {207, {}, ""});
  m_backend.On("MOVE", "/exchange/bob/Drafts/*", {201, {}, ""});
  const std::string removedCarol = "S-1-5-21-1000-2000-3000-9103";
  const auto mailsTo = [this](size_t from) {
    std::vector<std::string> recipients;
    const std::vector<FakeRequest> requests = m_backend.Requests();
    for (size_t i = from; i < requests.size(); ++i)
      if (requests[i].method == "PUT") recipients.push_back(requests[i].body.substr(0, requests[i].body.find("\r\n")));
    return recipients;
  };
  // All cases post the same account name and differ in SID and category. The last one shows that
  // the name does lead to carol when the SID is hers, so the empty results before it come from the
  // SID.
  struct Case {
    std::string sid;
    int category;
    std::vector<std::string> delegates;
    std::vector<std::string> mails;
  } cases[] = {
      {removedCarol, 1, {}, {}},
      {removedCarol, 2, {}, {}},
      {kCarolSid, 1, {kCarolDn}, {"To: carol@example.com"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sid + " " + std::to_string(c.category));
    RestoreDelegates(s_slapd, {});
    const size_t before = m_backend.Requests().size();
    // With no original list the entry counts as new and a summary is asked for, so a missing mail
    // cannot be explained by unchanged rights.
    Save(EntryText(c.sid, "example.com%5Ccarol", "Carol", kEditor, c.category), "", "1");
    EXPECT_EQ(Delegates(s_slapd), c.delegates);
    EXPECT_EQ(mailsTo(before), c.mails);
  }
}

// A PROPPATCH answered 207 may still have written nothing, as its propstat says. Such a save is an
// error page; the delegate list and the summary mails, which would tell of the new rights, are left.
TEST_F(ManagePermissionsSaveTest, ADescriptorTheBackEndDidNotWriteIsNoSave) {
  m_backend.On("PUT", "/exchange/bob/Drafts/*", {201, {}, ""});
  m_backend.On("PROPPATCH", "/exchange/bob/Drafts/*", {207, {}, ""});
  m_backend.On("MOVE", "/exchange/bob/Drafts/*", {201, {}, ""});
  // Builds a 207 body with one propstat for the descriptor, where only the inner status varies.
  // The other tests answer 207 with an empty body, which still counts as saved, so only a propstat
  // that reports something else than success may fail the save.
  const auto answer = [](const std::string& status) {
    return "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\"><a:response><a:href>http://x/exchange/bob/"
           "Calendar/</a:href><a:propstat><a:status>" +
           status + "</a:status><a:prop><d:descriptor xmlns:d=\"http://schemas.microsoft.com/exchange/security/\"/>"
                    "</a:prop></a:propstat></a:response></a:multistatus>";
  };
  const std::string list = EntryText(kAliceSid, "example.com%5Calice", "Alice", kReviewer, 1) +
                           EntryText(kCarolSid, "example.com%5Ccarol", "Carol", kEditor, 1);
  // 401 keeps its own error code; the other failures become 500. A status line that cannot be read
  // counts as a failure too, since it does not confirm the write.
  struct Case {
    std::string status;
    const char* error;  // null: saved
  } cases[] = {
      {"HTTP/1.1 403 Forbidden", "err=500"},
      {"HTTP/1.1 424 Failed Dependency", "err=500"},
      {"HTTP/1.1 401 Unauthorized", "err=401"},
      {"no status", "err=500"},
      {"HTTP/1.1 200 OK", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    RestoreDelegates(s_slapd);
    // The outer status is 207 in every case, so a handler that looked at it alone would report
    // each of them as saved.
    m_backend.On("PROPPATCH", kFolder, {207, {{"Content-Type", "text/xml"}}, answer(c.status)});
    const size_t before = m_backend.Requests().size();
    const HandlerResult result = Save(list, "", "1");
    const std::vector<FakeRequest> requests = m_backend.Requests();
    size_t mails = 0;
    // The comparison adds 1 for each PUT since this case began; requests of earlier cases lie
    // before the index before.
    for (size_t i = before; i < requests.size(); ++i) mails += requests[i].method == "PUT";
    if (c.error) {
      EXPECT_EQ(result.location.rfind(std::string("qvtrerror.htm?") + c.error, 0), 0u) << result.location;
      EXPECT_EQ(Delegates(s_slapd), std::vector<std::string>{kAliceDn});
      EXPECT_EQ(mails, 0u);
    } else {
      EXPECT_EQ(result.page, "0") << UrlDecode(result.location);
      EXPECT_EQ(Delegates(s_slapd), (std::vector<std::string>{kAliceDn, kCarolDn}));
      EXPECT_EQ(mails, 2u);  // no earlier list: both are told
    }
  }
}

// The message repeats what the user typed and lands between quotes inside a script element. A raw
// line break or quote would end the string there, and "</script>" would end the element whatever
// the quotes say.
TEST_F(ManagePermissionsSaveTest, TheErrorTextIsAScriptString) {
  const HandlerResult result =
      Post({{"QVTRCMD", "addnewuser"}, {"QVTRPARAM1", "Zed\n\"\\</script>;zed@example.com"}, {"QVTRISDELEGATE", "1"}},
           Tags("var g_szErrorMessage = \"{{ErrorMessage}}\";"));
  ASSERT_EQ(result.status, HTTP_SUCCESS);
  // Traced piece by piece: the line break becomes \n, the quote &quot;, the backslash is doubled,
  // and the angle brackets become &lt; and &gt;. Only the part of QVTRPARAM1 before the semicolon
  // appears. The failure is told within the page, so the status is HTTP_SUCCESS.
  EXPECT_EQ(result.page,
            "var g_szErrorMessage = \"Zed\\n&quot;\\\\&lt;/script&gt; could not be found in the directory, so they "
            "cannot become a delegate.\";");
}

}  // namespace
