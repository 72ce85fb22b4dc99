// The permission pages' directory operations against a real slapd, bound as a signed-in user.
#include <gtest/gtest.h>

#include "foundation/log.h"
#include "permissions/delegate_access_perms.h"
#include "platform/directory/directory_identity.h"
#include "platform/directory/directory_object.h"
#include "platform/os/guid.h"
#include "platform/security/acl.h"
#include "platform/security/well_known_sids.h"
#include "tests/support/slapd_fixture.h"

namespace {

const char* kBobDn = "cn=Bob Baker,ou=people,dc=example,dc=com";
const char* kAliceDn = "cn=Alice Able,ou=people,dc=example,dc=com";
const char* kCarolDn = "cn=Carol Cole,ou=people,dc=example,dc=com";

class DirectoryAccessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_slapd = new CSlapdFixture();
    ASSERT_TRUE(s_slapd->Start({CSlapdFixture::DataDir() + "/permissions.ldif"})) << s_slapd->Error();
  }
  static void TearDownTestSuite() {
    delete s_slapd;
    s_slapd = nullptr;
  }
  void SetUp() override {
    m_identity.url = s_slapd->Uri();
    m_identity.bindDn = kBobDn;
    m_identity.password = "bobpw";
    m_scope = std::make_unique<CDirectoryIdentityScope>(m_identity);
  }
  static std::vector<std::string> Accounts(const PermissionEntries& entries) {
    std::vector<std::string> names;
    for (const PermissionEntry& e : entries) names.push_back(ToStd(e.m_szNT4Name));
    return names;
  }

  static CSlapdFixture* s_slapd;
  CDirectoryIdentity m_identity;
  std::unique_ptr<CDirectoryIdentityScope> m_scope;
};
CSlapdFixture* DirectoryAccessTest::s_slapd = nullptr;

TEST_F(DirectoryAccessTest, FoundObjectsBecomeEntriesAtTheNoneLevel) {
  PermissionEntries found;
  ASSERT_EQ(CDelegateAccessPerms::RetrieveFindResult(CDelegateAccessPerms::BuildNameFilter("", "carol@example.com"), found),
            S_OK);
  ASSERT_EQ(found.size(), 1u);
  const PermissionEntry& carol = found[0];
  EXPECT_EQ(carol.m_szSIDType, "user");
  EXPECT_EQ(carol.m_szSID, "S-1-5-21-1000-2000-3000-1103");
  EXPECT_EQ(carol.m_szNT4Name, "example.com\\carol");
  EXPECT_EQ(carol.m_szDisplayName, "Carol Cole");
  EXPECT_EQ(carol.m_szEmail, "carol@example.com");
  EXPECT_EQ(carol.m_szAdsPath, ToCi(std::string("LDAP://") + kCarolDn));
  EXPECT_FALSE(carol.m_bInherited);
  EXPECT_EQ(carol.m_nCategory, kCategoryOrdinary);
  EXPECT_EQ(carol.GetPermissionLevel(false), 0);

  // A built-in local group takes the Builtin domain; a person whose category is a DN is a user.
  ASSERT_EQ(CDelegateAccessPerms::RetrieveFindResult(CDelegateAccessPerms::BuildNameFilter("Administrators", ""), found),
            S_OK);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].m_szSIDType, "group");
  EXPECT_EQ(found[0].m_szNT4Name, "Builtin\\Administrators");
  EXPECT_EQ(found[0].m_szSID, "S-1-5-32-544");
  ASSERT_EQ(CDelegateAccessPerms::RetrieveFindResult(CDelegateAccessPerms::BuildNameFilter("", "dave@example.com"), found),
            S_OK);
  EXPECT_EQ(found.at(0).m_szSIDType, "user");
  EXPECT_EQ(found.at(0).m_szDisplayName, "Dave <b>Dunn</b>");  // as the directory holds it; pages escape it
}

TEST_F(DirectoryAccessTest, SearchTextsAreMatchedLiterally) {
  struct Case {
    std::string name, email;
    HRESULT code;
    std::vector<std::string> accounts;
  } cases[] = {
      {"Pat (Star*", "", S_OK, {"example.com\\pat"}},
      {"*", "", S_ADS_NOMORE_ROWS, {}},
      {"", "*@example.com", S_ADS_NOMORE_ROWS, {}},
      {"Bob", "carol@example.com", S_ADS_NOMORE_ROWS, {}},  // both must match
      {"Bob", "bob@example.com", S_OK, {"example.com\\bob"}},
      // Found, but without an account name: returned with an empty NT4 name.
      {"", "ned@example.com", S_OK, {""}},
  };
  for (const Case& c : cases) {
    PermissionEntries found;
    EXPECT_EQ(CDelegateAccessPerms::RetrieveFindResult(CDelegateAccessPerms::BuildNameFilter(c.name, c.email), found), c.code)
        << c.name << "|" << c.email;
    EXPECT_EQ(Accounts(found), c.accounts) << c.name << "|" << c.email;
  }
}

std::vector<std::string>* g_pLines = nullptr;
void RecordLine(const char* line) {
  if (g_pLines) g_pLines->push_back(line);
}

TEST_F(DirectoryAccessTest, NothingFoundIsNoFailedRow) {
  std::vector<std::string> lines;
  g_pLines = &lines;
  const LogSink previous = GetLogSink();
  SetLogSink(&RecordLine);
  PermissionEntries found;
  const HRESULT hr =
      CDelegateAccessPerms::RetrieveFindResult(CDelegateAccessPerms::BuildNameFilter("", "nobody@example.com"), found);
  SetLogSink(previous);
  g_pLines = nullptr;
  EXPECT_EQ(hr, S_ADS_NOMORE_ROWS);
  bool sawFirstRow = false;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("GetFirstRow failed"), std::string::npos) << line;
    sawFirstRow = sawFirstRow || line.find("[CDelegateAccessPerms::FindUsers] GetFirstRow return 0x5012") != std::string::npos;
  }
  EXPECT_TRUE(sawFirstRow);
}

TEST_F(DirectoryAccessTest, LookupByAccountName) {
  struct Case {
    const char* account;
    HRESULT code;
    const char* adsPath;
  } cases[] = {
      {"alice", S_OK, "LDAP://cn=Alice Able,ou=people,dc=example,dc=com"},
      {"EXAMPLE\\alice", S_OK, "LDAP://cn=Alice Able,ou=people,dc=example,dc=com"},
      {"alice@example.com", S_OK, "LDAP://cn=Alice Able,ou=people,dc=example,dc=com"},
      {"nobody", S_ADS_NOMORE_ROWS, ""},
      {"", 1, ""},  // an empty name would match the first person of the directory
  };
  for (const Case& c : cases) {
    PermissionEntry entry;
    EXPECT_EQ(CDelegateAccessPerms::LookupUserByAccountName(c.account, entry), c.code) << c.account;
    EXPECT_EQ(entry.m_szAdsPath, c.adsPath) << c.account;
  }
  // Without the request's identity nothing is bound.
  m_scope.reset();
  PermissionEntry entry;
  EXPECT_LT(CDelegateAccessPerms::LookupUserByAccountName("alice", entry), 0);
}

TEST_F(DirectoryAccessTest, DelegateListIsReadAndReplacedOnTheOwnersObject) {
  const std::string bob = std::string("LDAP://") + kBobDn;
  std::vector<std::string> delegates;
  ASSERT_EQ(CDelegateAccessPerms::GetADArrayProperty(bob, "publicDelegates", delegates), S_OK);
  EXPECT_EQ(delegates, std::vector<std::string>{kAliceDn});
  EXPECT_TRUE(CDelegateAccessPerms::IsInAdsPathList(ToCi(std::string("LDAP://") + kAliceDn), delegates));

  ASSERT_EQ(CDelegateAccessPerms::SetADArrayProperty(bob, "publicDelegates", {u"cn=Carol Cole,ou=people,dc=example,dc=com"}),
            S_OK);
  delegates.clear();
  ASSERT_EQ(CDelegateAccessPerms::GetADArrayProperty(bob, "publicDelegates", delegates), S_OK);
  EXPECT_EQ(delegates, std::vector<std::string>{kCarolDn});
  // No delegates: the attribute goes, and reading it fails.
  ASSERT_EQ(CDelegateAccessPerms::SetADArrayProperty(bob, "publicDelegates", {}), S_OK);
  EXPECT_EQ(CDelegateAccessPerms::GetADArrayProperty(bob, "publicDelegates", delegates), E_ADS_PROPERTY_NOT_FOUND);
  // Another user's list cannot be changed.
  EXPECT_EQ(CDelegateAccessPerms::SetADArrayProperty(std::string("LDAP://") + kAliceDn, "publicDelegates", {u"cn=Carol Cole,ou=people,dc=example,dc=com"}),
            E_ACCESSDENIED);
}

TEST(CheckSecurityPropertyTest, OnlySelfsObjectAllowOfThatTypeWithAMatchingBit) {
  const std::string personal = "77b5b886-944a-11d1-aebd-0000f80367c1";
  auto objectAce = [&](uint8_t type, const CSid& sid, uint32_t mask, const char* guid) {
    CAce ace(type, sid, mask);
    ace.SetObjectType(ParseGuid(guid));
    return ace;
  };
  struct Case {
    const char* what;
    std::vector<CAce> aces;
    bool granted;
  } cases[] = {
      {"empty", {}, false},
      {"self allow", {objectAce(ACCESS_ALLOWED_OBJECT_ACE_TYPE, WellKnownSid::Self, 0x30, personal.c_str())}, true},
      {"upper-case type text",
       {objectAce(ACCESS_ALLOWED_OBJECT_ACE_TYPE, WellKnownSid::Self, 0x20, "77B5B886-944A-11D1-AEBD-0000F80367C1")}, true},
      {"other bits", {objectAce(ACCESS_ALLOWED_OBJECT_ACE_TYPE, WellKnownSid::Self, 0x10, personal.c_str())}, false},
      {"other type",
       {objectAce(ACCESS_ALLOWED_OBJECT_ACE_TYPE, WellKnownSid::Self, 0x20, "bf967a86-0de6-11d0-a285-00aa003049e2")},
       false},
      {"other trustee", {objectAce(ACCESS_ALLOWED_OBJECT_ACE_TYPE, WellKnownSid::Everyone, 0x20, personal.c_str())}, false},
      {"deny", {objectAce(ACCESS_DENIED_OBJECT_ACE_TYPE, WellKnownSid::Self, 0x20, personal.c_str())}, false},
      {"plain allow", {CAce(ACCESS_ALLOWED_ACE_TYPE, WellKnownSid::Self, 0x20)}, false},
  };
  for (const Case& c : cases) {
    CAcl acl(c.aces);
    EXPECT_EQ(CDelegateAccessPerms::CheckSecurityProperty(&acl, 0x20, personal), c.granted) << c.what;
  }
  EXPECT_FALSE(CDelegateAccessPerms::CheckSecurityProperty(nullptr, 0x20, personal));
}

}  // namespace
