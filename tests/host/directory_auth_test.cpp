// Sign-in against a real directory: the bind decides, the token holds the user's and the groups'
// SIDs, and a directory that is down is told apart from a refused sign-in. Remembered sign-ins: a
// remembered one needs no directory, a wrong or changed password is never taken from memory, and the
// memory is bounded and keyed by a keyed hash.
#include <gtest/gtest.h>
#include <ldap.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "foundation/winhttp_req_rsp.h"
#include "host/directory_auth.h"
#include "host/sign_in_cache.h"
#include "tests/host/refused_port.h"
#include "tests/support/slapd_fixture.h"

namespace {

using namespace std::chrono_literals;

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
  static CDirectoryConfig Config(unsigned cacheSeconds = 60, size_t cacheEntries = 10000) {
    return CDirectoryConfig{s_slapd->Uri(), s_slapd->Base(), "sAMAccountName", "(member=%s)", 5, cacheSeconds,
                            cacheEntries};
  }
  static CDirectoryAuthenticator Authenticator() { return CDirectoryAuthenticator(Config()); }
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

std::string Basic(const std::string& account, const std::string& password) {
  const std::string pair = account + ":" + password;
  char* encoded = Base64Encode(reinterpret_cast<const unsigned char*>(pair.data()), pair.size());
  std::string out = "Basic " + std::string(encoded ? encoded : "");
  std::free(encoded);
  return out;
}

TEST_F(DirectoryAuthTest, AuthorizationValuesThatAreNotBasicAreRefused) {
  CDirectoryAuthenticator auth(Config());
  for (const char* value : {"", "Negotiate abc", "Basic !!!", "Basic YWxpY2U="}) {  // the last lacks ":"
    SCOPED_TRACE(value);
    CAuthenticatedUser user;
    std::string reason;
    EXPECT_EQ(auth.Authenticate(std::string_view(value), user, reason), AuthResult::Denied);
  }
}

TEST_F(DirectoryAuthTest, ConcurrentSignInsEachGetTheirOwnAnswer) {
  // A cache smaller than the set of values, so that threads evict each other's entries, and more
  // threads than kept connections.
  CDirectoryAuthenticator auth(Config(60, 2));
  struct Case {
    std::string authorization;
    AuthResult result;
    const char* account;
  };
  const std::vector<Case> cases = {{Basic("alice", "alicepw"), AuthResult::Ok, "alice"},
                                   {Basic("bob", "bobpw"), AuthResult::Ok, "bob"},
                                   {Basic("carol", "carolpw"), AuthResult::Ok, "carol"},
                                   {Basic("alice", "bobpw"), AuthResult::Denied, ""},
                                   {Basic("nobody", "x"), AuthResult::Denied, ""}};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        const Case& c = cases[(t + i) % cases.size()];
        CAuthenticatedUser user;
        std::string reason;
        AuthResult result = auth.Authenticate(std::string_view(c.authorization), user, reason);
        if (result != c.result || (result == AuthResult::Ok && user.account != c.account)) ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Tests that stop their directory or change a password in it have one of their own.
class SignInCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_slapd.Start()) << m_slapd.Error(); }

  // An authenticator on this test's directory and clock.
  std::unique_ptr<CDirectoryAuthenticator> Make(unsigned cacheSeconds, size_t entries = 10000) {
    return std::make_unique<CDirectoryAuthenticator>(
        CDirectoryConfig{m_slapd.Uri(), m_slapd.Base(), "sAMAccountName", "(member=%s)", 2, cacheSeconds, entries},
        [this] { return m_now; });
  }

  static AuthResult SignIn(const CDirectoryAuthenticator& auth, const std::string& authorization,
                           CAuthenticatedUser* out = nullptr) {
    CAuthenticatedUser user;
    std::string reason;
    AuthResult result = auth.Authenticate(std::string_view(authorization), user, reason);
    if (out) *out = user;
    return result;
  }

  // Sets an account's password in the directory, as its administrator.
  void ChangePassword(const std::string& dn, std::string password) {
    LDAP* ld = nullptr;
    ASSERT_EQ(ldap_initialize(&ld, m_slapd.Uri().c_str()), LDAP_SUCCESS);
    int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    std::string admin = m_slapd.AdminPassword();
    berval credentials{static_cast<ber_len_t>(admin.size()), admin.data()};
    int rc = ldap_sasl_bind_s(ld, m_slapd.AdminDn().c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr, nullptr);
    if (rc == LDAP_SUCCESS) {
      char* values[] = {password.data(), nullptr};
      char attribute[] = "userPassword";
      LDAPMod mod{};
      mod.mod_op = LDAP_MOD_REPLACE;
      mod.mod_type = attribute;
      mod.mod_values = values;
      LDAPMod* mods[] = {&mod, nullptr};
      rc = ldap_modify_ext_s(ld, dn.c_str(), mods, nullptr, nullptr);
    }
    ldap_unbind_ext_s(ld, nullptr, nullptr);
    ASSERT_EQ(rc, LDAP_SUCCESS) << ldap_err2string(rc);
  }

  CSlapdFixture m_slapd;
  std::chrono::steady_clock::time_point m_now = std::chrono::steady_clock::now();
};

const std::string kAliceDn = "cn=Alice Able,ou=people,dc=example,dc=com";

TEST_F(SignInCacheTest, ARememberedSignInNeedsNoDirectoryButOnlyForTheVeryValue) {
  auto auth = Make(60);
  CAuthenticatedUser first, again;
  ASSERT_EQ(SignIn(*auth, Basic("alice", "alicepw"), &first), AuthResult::Ok);
  m_slapd.Stop();
  ASSERT_EQ(SignIn(*auth, Basic("alice", "alicepw"), &again), AuthResult::Ok);
  EXPECT_EQ(again.account, first.account);
  EXPECT_EQ(again.dn, first.dn);
  EXPECT_EQ(again.token.GetUser().ToString(), first.token.GetUser().ToString());
  EXPECT_EQ(again.token.GetGroups().size(), first.token.GetGroups().size());
  // Anything else goes to the directory, which is down now.
  EXPECT_EQ(SignIn(*auth, Basic("alice", "wrong")), AuthResult::Unavailable);
  EXPECT_EQ(SignIn(*auth, Basic("bob", "bobpw")), AuthResult::Unavailable);
  EXPECT_EQ(SignIn(*auth, Basic("ALICE", "alicepw")), AuthResult::Unavailable);
}

TEST_F(SignInCacheTest, AWrongPasswordIsNeverTakenForARightOne) {
  auto auth = Make(60);
  EXPECT_EQ(SignIn(*auth, Basic("alice", "wrong")), AuthResult::Denied);
  EXPECT_EQ(SignIn(*auth, Basic("alice", "alicepw")), AuthResult::Ok);
  EXPECT_EQ(SignIn(*auth, Basic("alice", "wrong")), AuthResult::Denied);
  EXPECT_EQ(SignIn(*auth, Basic("alice", "alicepw2")), AuthResult::Denied);
  EXPECT_EQ(SignIn(*auth, Basic("alice", "alicep")), AuthResult::Denied);
  EXPECT_EQ(SignIn(*auth, Basic("alice", "alicepw")), AuthResult::Ok);
}

TEST_F(SignInCacheTest, AChangedPasswordIsRefusedOnceTheEntryExpires) {
  auto auth = Make(60);
  const std::string old = Basic("alice", "alicepw");
  ASSERT_EQ(SignIn(*auth, old), AuthResult::Ok);
  ChangePassword(kAliceDn, "newpw");
  m_now += 30s;
  EXPECT_EQ(SignIn(*auth, old), AuthResult::Ok);  // remembered: the README says so
  m_now += 29s;
  EXPECT_EQ(SignIn(*auth, old), AuthResult::Ok);  // using it did not lengthen it...
  m_now += 1s;
  EXPECT_EQ(SignIn(*auth, old), AuthResult::Denied);  // ...so it ends 60 s after the sign-in
  EXPECT_EQ(SignIn(*auth, Basic("alice", "newpw")), AuthResult::Ok);
  EXPECT_EQ(SignIn(*auth, old), AuthResult::Denied);
}

// The memory alone, as the host asks it before it decides that a page needs no worker: it answers
// only for the very value that signed in, until the entry expires, and never asks the directory.
TEST_F(SignInCacheTest, RememberedAnswersFromMemoryOnly) {
  auto auth = Make(60);
  const std::string right = Basic("alice", "alicepw"), wrong = Basic("alice", "wrong");
  CAuthenticatedUser user, signedIn;
  EXPECT_FALSE(auth->Remembered(right, user));  // not signed in yet: the directory must decide
  ASSERT_EQ(SignIn(*auth, right, &signedIn), AuthResult::Ok);
  EXPECT_EQ(SignIn(*auth, wrong), AuthResult::Denied);
  m_slapd.Stop();  // from here on only the memory can answer
  ASSERT_TRUE(auth->Remembered(right, user));
  EXPECT_EQ(user.account, signedIn.account);
  EXPECT_EQ(user.dn, signedIn.dn);
  EXPECT_EQ(user.token.GetUser().ToString(), signedIn.token.GetUser().ToString());
  for (const std::string& other : {wrong, Basic("ALICE", "alicepw"), right + " ", std::string("Negotiate abc"),
                                   std::string()})
    EXPECT_FALSE(auth->Remembered(other, user)) << other;
  m_now += 59s;
  EXPECT_TRUE(auth->Remembered(right, user));
  m_now += 1s;  // expired: the directory must decide again
  EXPECT_FALSE(auth->Remembered(right, user));
  EXPECT_EQ(SignIn(*auth, right), AuthResult::Unavailable);

  auto off = Make(0);
  EXPECT_FALSE(off->Remembered(right, user));
}

TEST_F(SignInCacheTest, ZeroSecondsTurnsTheMemoryOff) {
  auto auth = Make(0);
  const std::string old = Basic("alice", "alicepw");
  ASSERT_EQ(SignIn(*auth, old), AuthResult::Ok);
  ChangePassword(kAliceDn, "newpw");
  EXPECT_EQ(SignIn(*auth, old), AuthResult::Denied);
  ASSERT_EQ(SignIn(*auth, Basic("alice", "newpw")), AuthResult::Ok);
  m_slapd.Stop();
  EXPECT_EQ(SignIn(*auth, Basic("alice", "newpw")), AuthResult::Unavailable);
}

TEST_F(SignInCacheTest, TheLeastRecentlyUsedGoesFirst) {
  auto auth = Make(60, 2);
  const std::string alice = Basic("alice", "alicepw"), bob = Basic("bob", "bobpw"), carol = Basic("carol", "carolpw");
  ASSERT_EQ(SignIn(*auth, alice), AuthResult::Ok);
  ASSERT_EQ(SignIn(*auth, bob), AuthResult::Ok);
  ASSERT_EQ(SignIn(*auth, alice), AuthResult::Ok);  // alice is now the more recent
  ASSERT_EQ(SignIn(*auth, carol), AuthResult::Ok);  // bob goes
  m_slapd.Stop();
  EXPECT_EQ(SignIn(*auth, alice), AuthResult::Ok);
  EXPECT_EQ(SignIn(*auth, carol), AuthResult::Ok);
  EXPECT_EQ(SignIn(*auth, bob), AuthResult::Unavailable);
}

TEST(SignInCacheKey, IsAKeyedHashThatHoldsNoPassword) {
  const auto now = [] { return std::chrono::steady_clock::time_point{}; };
  CSignInCache one(60s, 10, now), other(60s, 10, now);
  const std::string password = "s3cret-pw", authorization = Basic("alice", password);
  const std::string key = one.Key(authorization);
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(one.Key(authorization), key);
  EXPECT_NE(one.Key(Basic("alice", "s3cret-pX")), key);
  // Another cache has another secret: the key is no plain hash that a guess could be checked against.
  EXPECT_NE(other.Key(authorization), key);
  for (const std::string& part : {password, authorization, authorization.substr(6)})
    EXPECT_EQ(key.find(part), std::string::npos) << part;

  CAuthenticatedUser user;
  user.account = "alice";
  one.Store(key, user);
  CAuthenticatedUser found;
  EXPECT_TRUE(one.Find(key, found));
  EXPECT_EQ(found.account, "alice");
  EXPECT_FALSE(one.Find(one.Key(Basic("alice", "s3cret-pX")), found));
}

}  // namespace
