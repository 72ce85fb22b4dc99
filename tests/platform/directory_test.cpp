// The directory layer against a real slapd: binds as the request's identity, rootDSE, typed search
// columns, the rewritten filter forms, reading and replacing values, and an object's descriptor.
#include <gtest/gtest.h>

#include "platform/directory/directory_identity.h"
#include "platform/directory/directory_lookup.h"
#include "platform/directory/directory_object.h"
#include "platform/directory/ldap_filter.h"
#include "platform/security/security_descriptor.h"
#include "platform/security/well_known_sids.h"
#include "tests/support/fake_server_context.h"
#include "tests/support/slapd_fixture.h"

namespace {

const char* kBase = "dc=example,dc=com";
const char* kBobDn = "cn=Bob Baker,ou=people,dc=example,dc=com";
const char* kAliceDn = "cn=Alice Able,ou=people,dc=example,dc=com";
const char* kDaveDn = "cn=Dave Dunn,ou=people,dc=example,dc=com";

TEST(DirectoryIdentityTest, DecodesBasicAuthorization) {
  struct Case {
    const char* header;
    bool ok;
    const char* user;
    const char* password;
  } cases[] = {
      {"Basic YWxpY2U6YWxpY2Vwdw==", true, "alice", "alicepw"},
      {"basic   YWxpY2U6cDpx", true, "alice", "p:q"},  // the password may hold colons
      {"Basic Ym9iOg==", true, "bob", ""},
      {"Negotiate YWxpY2U6YWxpY2Vwdw==", false, "", ""},
      {"Basic", false, "", ""},
      {"Basic YWxpY2U", false, "", ""},          // not a whole number of groups
      {"Basic YWxpY2U=YQ==", false, "", ""},     // padding inside
      {"Basic bm9jb2xvbg==", false, "", ""},     // no colon
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    std::string user, password;
    ASSERT_EQ(DecodeBasicAuthorization(c.header, user, password), c.ok);
    if (c.ok) {
      EXPECT_EQ(user, c.user);
      EXPECT_EQ(password, c.password);
    }
  }
}

TEST(SmtpProxyAddressTest, TakesTheSmtpKindOnly) {
  const struct {
    const char* value;
    const char* address;  // null: not of the SMTP kind
  } cases[] = {
      {"SMTP:a@x", "a@x"}, {"smtp:B@x", "B@x"}, {"SmTp:c@x", "c@x"}, {"smtp:", ""},
      {"X500:/o=x/cn=a", nullptr}, {"sip:a@x", nullptr}, {"smtpa@x", nullptr}, {"", nullptr},
  };
  for (const auto& c : cases) {
    std::string address = "unchanged";
    EXPECT_EQ(SmtpProxyAddress(c.value, address), c.address != nullptr) << c.value;
    EXPECT_EQ(address, c.address ? c.address : "unchanged") << c.value;
  }
}

TEST(LdapFilterTest, EscapesAndExpands) {
  EXPECT_EQ(EscapeLdapFilterValue(std::string("a*(b)\\c\0d", 9)), "a\\2a\\28b\\29\\5cc\\00d");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"(anr=Jo)", "(|(displayName=Jo*)(givenName=Jo*)(sn=Jo*)(cn=Jo*)(sAMAccountName=Jo*)(mail=Jo*))"},
      {"(&(ANR=a\\2a)(mail=x))",
       "(&(|(displayName=a\\2a*)(givenName=a\\2a*)(sn=a\\2a*)(cn=a\\2a*)(sAMAccountName=a\\2a*)(mail=a\\2a*))(mail=x))"},
      {"(|(objectCategory=organizationalPerson)(objectCategory=group))",
       "(|(|(objectCategory=Person)(objectCategory=CN=Person,*))(|(objectCategory=Group)(objectCategory=CN=Group,*)))"},
      // Only whole items are rewritten: a value that merely holds the words stays as it is.
      {"(cn=anr=x)", "(cn=anr=x)"},
      {"(objectCategory=CN=Person,CN=Schema)", "(objectCategory=CN=Person,CN=Schema)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandDirectoryFilter(c.in), c.out) << c.in;
}

TEST(DirectoryIdentityTest, FromRequestNeedsHostVariablesAndBasicCredentials) {
  CFakeServerContext context;
  context.variables["DIRECTORY_URL"] = "ldap://127.0.0.1:1/";
  context.variables["DIRECTORY_USER_DN"] = kBobDn;
  context.variables["HTTP_AUTHORIZATION"] = "Basic Ym9iOmJvYnB3";  // bob:bobpw
  CDirectoryIdentity identity;
  ASSERT_TRUE(DirectoryIdentityFromRequest(&context, identity));
  EXPECT_EQ(identity.url, "ldap://127.0.0.1:1/");
  EXPECT_EQ(identity.bindDn, kBobDn);
  EXPECT_EQ(identity.password, "bobpw");
  EXPECT_EQ(identity.gcUrl, "");

  for (const char* authorization : {"Negotiate abc", "Basic !!!!", "Basic Ym9iOg==" /* bob: */}) {
    context.variables["HTTP_AUTHORIZATION"] = authorization;
    EXPECT_FALSE(DirectoryIdentityFromRequest(&context, identity)) << authorization;
    EXPECT_TRUE(identity.password.empty());
  }
  context.variables["HTTP_AUTHORIZATION"] = "Basic Ym9iOmJvYnB3";
  context.variables.erase("DIRECTORY_USER_DN");
  EXPECT_FALSE(DirectoryIdentityFromRequest(&context, identity));
}

TEST(DirectoryIdentityTest, BindsWaitTheHostsDirectoryTimeOut) {
  CFakeServerContext context;
  context.variables["DIRECTORY_URL"] = "ldap://127.0.0.1:1/";
  context.variables["DIRECTORY_USER_DN"] = kBobDn;
  context.variables["HTTP_AUTHORIZATION"] = "Basic Ym9iOmJvYnB3";
  CDirectoryIdentity identity;
  ASSERT_TRUE(DirectoryIdentityFromRequest(&context, identity));
  EXPECT_EQ(identity.timeoutSeconds, 10u);  // a host that names none
  const std::pair<const char*, unsigned> cases[] = {
      {"5", 5}, {"1", 1}, {"600", 600}, {"0", 10}, {"601", 10}, {"", 10}, {"-5", 10}, {"5s", 10}, {"99999999999", 10}};
  for (const auto& [text, seconds] : cases) {
    context.variables["DIRECTORY_TIMEOUT_SECONDS"] = text;
    ASSERT_TRUE(DirectoryIdentityFromRequest(&context, identity)) << text;
    EXPECT_EQ(identity.timeoutSeconds, seconds) << text;
  }
}

class DirectoryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_slapd = new CSlapdFixture();
    ASSERT_TRUE(s_slapd->Start({CSlapdFixture::DataDir() + "/permissions.ldif"})) << s_slapd->Error();
  }
  static void TearDownTestSuite() {
    delete s_slapd;
    s_slapd = nullptr;
  }
  static CDirectoryIdentity As(const std::string& dn, const std::string& password) {
    CDirectoryIdentity identity;
    identity.url = s_slapd->Uri();
    identity.bindDn = dn;
    identity.password = password;
    return identity;
  }
  static std::string Text(const std::vector<ADSVALUE>& values) { return values.empty() ? "" : values.front().text; }

  static CSlapdFixture* s_slapd;
};
CSlapdFixture* DirectoryTest::s_slapd = nullptr;

TEST_F(DirectoryTest, BindsOnlyAsTheRequestsIdentity) {
  std::unique_ptr<CDirectoryObject> object;
  EXPECT_EQ(CDirectoryObject::Open("LDAP://rootDSE", ADS_SECURE_AUTHENTICATION, object), E_DIRECTORY_LOGON_FAILURE);
  {
    CDirectoryIdentityScope scope(As(kBobDn, "wrong"));
    EXPECT_EQ(CDirectoryObject::Open("LDAP://rootDSE", ADS_SECURE_AUTHENTICATION, object), E_DIRECTORY_LOGON_FAILURE);
  }
  {
    // An empty password would be an anonymous bind.
    CDirectoryIdentityScope scope(As(kBobDn, ""));
    EXPECT_EQ(CDirectoryObject::Open("LDAP://rootDSE", ADS_SECURE_AUTHENTICATION, object), E_DIRECTORY_LOGON_FAILURE);
  }
  CDirectoryIdentity identity = As(kBobDn, "bobpw");
  identity.gcUrl = "ldap://127.0.0.1:1/";  // a catalog that is not there
  CDirectoryIdentityScope scope(identity);
  EXPECT_EQ(CDirectoryObject::Open("LDAP://rootDSE", ADS_SECURE_AUTHENTICATION, object), S_OK);
  EXPECT_EQ(CDirectoryObject::Open(std::string("GC://") + kBase, ADS_SECURE_AUTHENTICATION, object),
            E_DIRECTORY_SERVER_DOWN);
  EXPECT_EQ(CDirectoryObject::Open("WinNT://x", ADS_SECURE_AUTHENTICATION, object), E_ADS_BAD_PATHNAME);
  EXPECT_EQ(CDirectoryObject::Open("LDAP://not a dn", ADS_SECURE_AUTHENTICATION, object), E_ADS_BAD_PATHNAME);
}

TEST_F(DirectoryTest, RootDseGivesTheNamingContext) {
  CDirectoryIdentityScope scope(As(kBobDn, "bobpw"));
  std::unique_ptr<CDirectoryObject> root;
  ASSERT_EQ(CDirectoryObject::Open("LDAP://rootDSE", ADS_SECURE_AUTHENTICATION | ADS_USE_SIGNING, root), S_OK);
  std::vector<ADSVALUE> values;
  ASSERT_EQ(root->Get("defaultNamingContext", values), S_OK);
  EXPECT_EQ(Text(values), kBase);

  std::string dn;
  EXPECT_EQ(GetDefaultNamingContext(dn), S_OK);
  EXPECT_EQ(dn, kBase);
}

TEST_F(DirectoryTest, NamingContextNeedsABind) {
  std::string dn = "unchanged";
  EXPECT_EQ(GetDefaultNamingContext(dn), E_DIRECTORY_LOGON_FAILURE);
  CDirectoryIdentity identity = As(kBobDn, "bobpw");
  identity.url = "ldap://127.0.0.1:1/";
  CDirectoryIdentityScope scope(identity);
  EXPECT_EQ(GetDefaultNamingContext(dn), E_DIRECTORY_SERVER_DOWN);
  EXPECT_EQ(dn, "unchanged");
}

TEST_F(DirectoryTest, SearchGivesTypedColumns) {
  CDirectoryIdentityScope scope(As(kBobDn, "bobpw"));
  std::unique_ptr<CDirectoryObject> root;
  ASSERT_EQ(CDirectoryObject::Open(std::string("GC://") + kBase, ADS_SECURE_AUTHENTICATION, root), S_OK);
  ASSERT_EQ(root->SetSearchScope(ADS_SCOPE_SUBTREE), S_OK);
  std::unique_ptr<CDirectorySearchResult> rows;
  ASSERT_EQ(root->ExecuteSearch("(&(|(objectCategory=organizationalPerson)(objectCategory=group))(cn=Administrators))",
                                {"ADsPath", "objectSid", "groupType", "objectCategory", "sAMAccountName", "proxyAddresses"},
                                rows),
            S_OK);
  ASSERT_EQ(rows->GetFirstRow(), S_OK);
  ADS_SEARCH_COLUMN column;
  ASSERT_EQ(rows->GetColumn("adspath", column), S_OK);
  EXPECT_EQ(column.pszAttrName, "ADsPath");
  EXPECT_EQ(column.values.at(0).text, "GC://cn=Administrators,ou=groups,dc=example,dc=com");
  ASSERT_EQ(rows->GetColumn("objectSid", column), S_OK);
  EXPECT_EQ(column.dwADsType, ADSTYPE_OCTET_STRING);
  EXPECT_EQ(CSid::FromBinary(column.values.at(0).octets), WellKnownSid::BuiltinAdministrators);
  ASSERT_EQ(rows->GetColumn("groupType", column), S_OK);
  EXPECT_EQ(column.dwADsType, ADSTYPE_INTEGER);
  EXPECT_EQ(static_cast<uint32_t>(column.values.at(0).integer), 0x80000005u);
  ASSERT_EQ(rows->GetColumn("objectCategory", column), S_OK);
  EXPECT_EQ(column.dwADsType, ADSTYPE_DN_STRING);
  EXPECT_EQ(column.values.at(0).text, "CN=group,CN=Schema,CN=Configuration,dc=example,dc=com");
  ASSERT_EQ(rows->GetColumn("sAMAccountName", column), S_OK);
  EXPECT_EQ(column.dwADsType, ADSTYPE_CASE_IGNORE_STRING);
  EXPECT_EQ(rows->GetColumn("proxyAddresses", column), E_ADS_COLUMN_NOT_SET);
  EXPECT_EQ(rows->GetNextRow(), S_ADS_NOMORE_ROWS);

  // Multi-valued string columns keep every value.
  ASSERT_EQ(root->ExecuteSearch("(mail=alice@example.com)", {"proxyAddresses"}, rows), S_OK);
  ASSERT_EQ(rows->GetFirstRow(), S_OK);
  ASSERT_EQ(rows->GetColumn("proxyAddresses", column), S_OK);
  ASSERT_EQ(column.values.size(), 2u);
  EXPECT_EQ(column.values[1].text, "smtp:a.able@example.com");

  EXPECT_EQ(root->ExecuteSearch("(cn=unbalanced", {"cn"}, rows), E_ADS_INVALID_FILTER);
}

TEST_F(DirectoryTest, AmbiguousNameMatchesByPrefixAndEscapedValuesLiterally) {
  CDirectoryIdentityScope scope(As(kBobDn, "bobpw"));
  std::unique_ptr<CDirectoryObject> root;
  ASSERT_EQ(CDirectoryObject::Open(std::string("LDAP://") + kBase, ADS_SECURE_AUTHENTICATION, root), S_OK);
  struct Case {
    std::string name;
    std::vector<std::string> found;  // sAMAccountNames, in directory order
  } cases[] = {
      {"Car", {"carol"}},                     // givenName / cn prefix
      {"cole", {"carol"}},                    // sn
      {"bob@", {"bob"}},                      // mail prefix
      {"*", {}},                              // a star is a character, not a wildcard
      {"Pat (Star*", {"pat"}},
      {"x)(cn=*", {}},                        // cannot close the item
  };
  for (const Case& c : cases) {
    std::unique_ptr<CDirectorySearchResult> rows;
    ASSERT_EQ(root->ExecuteSearch("(&(objectCategory=person)(anr=" + EscapeLdapFilterValue(c.name) + "))",
                                  {"sAMAccountName"}, rows),
              S_OK)
        << c.name;
    std::vector<std::string> found;
    ADS_SEARCH_COLUMN column;
    for (HRESULT hr = rows->GetFirstRow(); hr == S_OK; hr = rows->GetNextRow())
      if (rows->GetColumn("sAMAccountName", column) == S_OK) found.push_back(column.values.at(0).text);
    EXPECT_EQ(found, c.found) << c.name;
  }
}

TEST_F(DirectoryTest, ReplacesMultiValuedAttributeAsItsOwner) {
  const std::string path = std::string("LDAP://") + kBobDn;
  {
    // Another user may read bob's entry but not change it.
    CDirectoryIdentityScope scope(As(kAliceDn, "alicepw"));
    std::unique_ptr<CDirectoryObject> bob;
    ASSERT_EQ(CDirectoryObject::Open(path, ADS_SECURE_AUTHENTICATION, bob), S_OK);
    ASSERT_EQ(bob->PutEx(ADS_PROPERTY_UPDATE, "publicDelegates", {kAliceDn}), S_OK);
    EXPECT_EQ(bob->SetInfo(), E_ACCESSDENIED);
  }
  CDirectoryIdentityScope scope(As(kBobDn, "bobpw"));
  std::unique_ptr<CDirectoryObject> bob;
  ASSERT_EQ(CDirectoryObject::Open(path, ADS_SECURE_AUTHENTICATION, bob), S_OK);
  std::vector<ADSVALUE> values;
  ASSERT_EQ(bob->Get("publicDelegates", values), S_OK);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].dwType, ADSTYPE_DN_STRING);

  ASSERT_EQ(bob->PutEx(ADS_PROPERTY_UPDATE, "publicDelegates", {kAliceDn, kDaveDn}), S_OK);
  ASSERT_EQ(bob->SetInfo(), S_OK);
  ASSERT_EQ(bob->Get("publicDelegates", values), S_OK);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[1].text, kDaveDn);

  ASSERT_EQ(bob->PutEx(ADS_PROPERTY_UPDATE, "publicDelegates", {}), S_OK);
  ASSERT_EQ(bob->SetInfo(), S_OK);
  EXPECT_EQ(bob->Get("publicDelegates", values), E_ADS_PROPERTY_NOT_FOUND);

  // Put the data back as the other tests know it.
  ASSERT_EQ(bob->PutEx(ADS_PROPERTY_UPDATE, "publicDelegates", {kAliceDn}), S_OK);
  ASSERT_EQ(bob->SetInfo(), S_OK);
}

TEST_F(DirectoryTest, ReadsTheObjectsSecurityDescriptor) {
  CSecurityDescriptor written;
  written.SetOwner(*CSid::FromString("S-1-5-21-1000-2000-3000-1104"));
  CAce self(ACCESS_ALLOWED_OBJECT_ACE_TYPE, WellKnownSid::Self, 0x20);
  self.SetObjectType(ParseGuid("77b5b886-944a-11d1-aebd-0000f80367c1"));
  written.SetDacl(CAcl({self}));
  const std::vector<uint8_t> bytes = written.ToSelfRelative();
  ASSERT_FALSE(bytes.empty());
  {
    CDirectoryIdentityScope scope(As(s_slapd->AdminDn(), s_slapd->AdminPassword()));
    std::unique_ptr<CDirectoryObject> dave;
    ASSERT_EQ(CDirectoryObject::Open(std::string("LDAP://") + kDaveDn, ADS_SECURE_AUTHENTICATION, dave), S_OK);
    ASSERT_EQ(dave->PutEx(ADS_PROPERTY_UPDATE, "nTSecurityDescriptor", {std::string(bytes.begin(), bytes.end())}), S_OK);
    ASSERT_EQ(dave->SetInfo(), S_OK);
  }
  CDirectoryIdentityScope scope(As(kBobDn, "bobpw"));
  CSecurityDescriptor read;
  ASSERT_EQ(GetDirectoryObjectSecurityDescriptor(kDaveDn, read), S_OK);
  ASSERT_NE(read.GetDacl(), nullptr);
  ASSERT_EQ(read.GetDacl()->GetAceCount(), 1u);
  const CAce& ace = read.GetDacl()->Aces()[0];
  EXPECT_EQ(ace.Type(), ACCESS_ALLOWED_OBJECT_ACE_TYPE);
  EXPECT_EQ(ace.Sid(), WellKnownSid::Self);
  EXPECT_EQ(GuidToString(*ace.ObjectType()), "77b5b886-944a-11d1-aebd-0000f80367c1");
  // An object without a descriptor.
  EXPECT_EQ(GetDirectoryObjectSecurityDescriptor(kBobDn, read), E_ADS_PROPERTY_NOT_FOUND);
}

}  // namespace
