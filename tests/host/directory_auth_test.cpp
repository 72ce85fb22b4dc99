// Sign-in against a real directory: the bind decides, the token holds the user's and the groups'
// SIDs, and a directory that is down is told apart from a refused sign-in.
#include <gtest/gtest.h>

#include "host/directory_auth.h"
#include "tests/host/refused_port.h"
#include "tests/support/slapd_fixture.h"

namespace {

class DirectoryAuthTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_slapd = new CSlapdFixture;
    ASSERT_TRUE(s_slapd->Start()) << s_slapd->Error();
  }
  static void TearDownTestSuite() {
    delete s_slapd;
    s_slapd = nullptr;
  }
  static CDirectoryAuthenticator Authenticator() {
    return CDirectoryAuthenticator(CDirectoryConfig{s_slapd->Uri(), s_slapd->Base(), "sAMAccountName", "(member=%s)", 5});
  }
  static CSlapdFixture* s_slapd;
};

CSlapdFixture* DirectoryAuthTest::s_slapd = nullptr;

std::vector<std::string> SidTexts(const CAccessToken& token) {
  std::vector<std::string> out;
  for (const CSid& sid : token.GetGroups()) out.push_back(sid.ToString());
  return out;
}

TEST_F(DirectoryAuthTest, AValidPasswordGivesTheAccountAndItsToken) {
  CAuthenticatedUser user;
  std::string reason;
  ASSERT_EQ(Authenticator().Authenticate("ALICE", "alicepw", user, reason), AuthResult::Ok) << reason;
  EXPECT_EQ(user.account, "alice");  // as the directory spells it
  EXPECT_EQ(user.dn, "cn=Alice Able,ou=people,dc=example,dc=com");
  EXPECT_EQ(user.token.GetUser().ToString(), "S-1-5-21-1000-2000-3000-1101");
  auto groups = SidTexts(user.token);
  for (const char* g : {"S-1-5-21-1000-2000-3000-1201", "S-1-5-21-1000-2000-3000-1202"})
    EXPECT_NE(std::find(groups.begin(), groups.end(), g), groups.end()) << g;

  ASSERT_EQ(Authenticator().Authenticate("carol", "carolpw", user, reason), AuthResult::Ok) << reason;
  groups = SidTexts(user.token);
  EXPECT_EQ(std::find(groups.begin(), groups.end(), "S-1-5-21-1000-2000-3000-1201"), groups.end());
}

TEST_F(DirectoryAuthTest, RefusedSignIns) {
  struct Case {
    const char* account;
    const char* password;
  } cases[] = {
      {"alice", "wrong"},
      {"alice", ""},          // would be an anonymous bind
      {"nobody", "x"},
      {"*", "alicepw"},       // a wildcard is a literal here
      {"alice)(sAMAccountName=*", "alicepw"},
      {"", "alicepw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    CAuthenticatedUser user;
    std::string reason;
    EXPECT_EQ(Authenticator().Authenticate(c.account, c.password, user, reason), AuthResult::Denied);
    if (*c.password) {
      EXPECT_EQ(reason.find(c.password), std::string::npos);
    }
  }
}

TEST_F(DirectoryAuthTest, ADirectoryThatIsDownIsUnavailable) {
  CRefusedPort down;
  ASSERT_NE(down.Port(), 0);
  const std::string uri = "ldap://" + down.Authority() + "/";
  CDirectoryAuthenticator auth(CDirectoryConfig{uri, "dc=example,dc=com", "sAMAccountName", "(member=%s)", 2});
  CAuthenticatedUser user;
  std::string reason;
  EXPECT_EQ(auth.Authenticate("alice", "alicepw", user, reason), AuthResult::Unavailable);
  EXPECT_FALSE(auth.Reachable(reason));
  EXPECT_TRUE(Authenticator().Reachable(reason)) << reason;
}

}  // namespace
