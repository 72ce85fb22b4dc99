// Reading a folder's DACL into entries and writing entries back, against a fake back end.
#include <gtest/gtest.h>

#include "delegate_access/security_descriptor_xml.h"
#include "foundation/ecb_info.h"
#include "permissions/delegate_access_perms.h"
#include "platform/xml/xml_document.h"
#include "tests/support/fake_backend.h"

namespace {

const char kFolder[] = "/exchange/alice/Calendar/";

// One ACE of the answer: element name, attributes text, inner S:sid children, mask text.
struct Ace {
  std::string element;
  std::string sidChildren;
  std::string mask = "1208a9";
  std::string attributes;
};

std::string Sid(const std::string& sid, const std::string& type = "user", const std::string& nt4 = "EXAMPLE%5Cjdoe",
                const std::string& display = "John%20Doe") {
  std::string xml = "<S:string_sid>" + sid + "</S:string_sid>";
  if (!type.empty()) xml += "<S:type>" + type + "</S:type>";
  if (!nt4.empty()) xml += "<S:nt4_compatible_name>" + nt4 + "</S:nt4_compatible_name>";
  if (!display.empty()) xml += "<S:display_name>" + display + "</S:display_name>";
  return xml;
}

std::string List(const char* name, const std::vector<Ace>& aces) {
  std::string xml = std::string("<S:") + name + ">";
  for (const Ace& a : aces)
    xml += "<S:" + a.element + a.attributes + "><S:access_mask>" + a.mask + "</S:access_mask><S:sid>" + a.sidChildren +
           "</S:sid></S:" + a.element + ">";
  return xml + "</S:" + name + ">";
}

std::string Answer(const std::vector<Ace>& effective, const std::vector<Ace>& subcontainer = {},
                   const std::vector<Ace>& subitem = {}, const std::string& daclAttributes = "") {
  return "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" "
         "xmlns:d=\"http://schemas.microsoft.com/exchange/security/\" xmlns:S=\"http://schemas.microsoft.com/security/\">"
         "<a:response><a:propstat><a:prop><d:descriptor><S:security_descriptor><S:dacl" +
         daclAttributes + ">" + List("effective_aces", effective) + List("subcontainer_inheritable_aces", subcontainer) +
         List("subitem_inheritable_aces", subitem) +
         "</S:dacl></S:security_descriptor></d:descriptor></a:prop></a:propstat></a:response></a:multistatus>";
}

class FolderPermissionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_info.m_szInternalHost = "mail.internal";
    m_info.m_szAuthorization = "Basic YWxpY2U6YWxpY2Vwdw==";
    m_info.m_szCookies = "session=1";
    m_info.m_nTimeout = 10;
  }
  FakeReply Reply(unsigned status, std::string body) { return {status, {{"Content-Type", "text/xml"}}, std::move(body)}; }
  uint32_t Read(PermissionEntries& entries, bool& isProtected) {
    return CDelegateAccessPerms::RetrieveAccessInfo(m_info, m_backend.Url(kFolder), entries, isProtected);
  }

  CECBInfo m_info;
  CFakeBackend m_backend;
};

TEST_F(FolderPermissionsTest, AcesMergeIntoOneEntryPerTrusteeAndInheritance) {
  const std::string a = "S-1-5-21-1-2-3-1001", b = "S-1-5-21-1-2-3-1002";
  // The descriptor's own prefixes need not be the ones the paths use.
  std::string answer = Answer(
      {{"access_allowed_ace", Sid(a), "1208A9"},
       {"access_denied_ace", Sid(a), "dc916"},
       {"access_allowed_ace", Sid(b, "", "EXAMPLE%5Cbob", ""), "1"},          // no type, no display name
       {"access_allowed_ace", Sid(a), "0x2", " S:inherited=\"1\""},            // inherited: its own entry
       {"access_allowed_ace", "<S:type>user</S:type>", "4"},                  // deleted account
       {"system_audit_ace", Sid(b), "8"}},                                    // not allow or deny
      {{"access_allowed_ace", Sid(a), "10"}, {"access_allowed_ace", Sid(a), "20"}},  // the later one stays
      {{"access_allowed_ace", Sid(b, "", "EXAMPLE%5Cbob", ""), "1f0fbf"}}, " S:protected=\"1\"");
  m_backend.On("PROPFIND", kFolder, Reply(207, answer));
  PermissionEntries entries;
  bool isProtected = false;
  ASSERT_EQ(Read(entries, isProtected), 0u);
  EXPECT_TRUE(isProtected);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].m_szSID, a.c_str());
  EXPECT_EQ(entries[0].m_szSIDType, "user");
  EXPECT_EQ(entries[0].m_szNT4Name, "EXAMPLE\\jdoe");
  EXPECT_EQ(entries[0].m_szDisplayName, "John Doe");
  EXPECT_FALSE(entries[0].m_bInherited);
  const uint32_t masksA[6] = {0x1208a9, 0xdc916, 0x20, 0, 0, 0};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(entries[0].m_dwMask[k], masksA[k]) << k;
  EXPECT_EQ(entries[1].m_szSID, b.c_str());
  EXPECT_EQ(entries[1].m_nCategory, kCategoryNoType);
  EXPECT_EQ(entries[1].m_szSIDType, "");
  EXPECT_EQ(entries[1].m_szDisplayName, "bob");
  EXPECT_EQ(entries[1].m_dwMask[0], 1u);
  EXPECT_EQ(entries[1].m_dwMask[4], 0x1f0fbfu);
  EXPECT_TRUE(entries[2].m_bInherited);
  EXPECT_EQ(entries[2].m_dwMask[0], 2u);

  const FakeRequest request = m_backend.LastRequest();
  EXPECT_EQ(request.method, "PROPFIND");
  EXPECT_EQ(request.Header("Depth"), "0");
  EXPECT_EQ(request.Header("Host"), "mail.internal");
  EXPECT_EQ(request.body, kSecurityDescriptorPropfindBody);
}

TEST_F(FolderPermissionsTest, FailedReadsLeaveNoEntries) {
  struct Case {
    unsigned status;
    std::string body;
    uint32_t code;
  } cases[] = {
      {401, "denied", 401u},
      {404, "", 404u},
      {207, "no declaration here", 13u},
      {207, "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\">", 13u},  // broken XML
  };
  for (const Case& c : cases) {
    m_backend.On("PROPFIND", kFolder, Reply(c.status, c.body));
    PermissionEntries entries(1);
    bool isProtected = true;
    EXPECT_EQ(Read(entries, isProtected), c.code) << c.status << " " << c.body;
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(isProtected);
  }
  PermissionEntries entries;
  bool isProtected = false;
  const size_t before = m_backend.Requests().size();
  EXPECT_EQ(CDelegateAccessPerms::RetrieveAccessInfo(m_info, "", entries, isProtected), 500u);
  EXPECT_EQ(m_backend.Requests().size(), before);
}

PermissionEntry Trustee(const char* type, const char* sid, uint32_t allow, uint32_t deny) {
  PermissionEntry e;
  e.m_szSIDType = type;
  e.m_szSID = sid;
  e.m_dwMask[0] = allow;
  e.m_dwMask[1] = deny;
  return e;
}

// "<allow|deny>:<sid>" of each effective ACE the PROPPATCH carried.
std::vector<std::string> EffectiveOrder(const std::string& body) {
  CXmlDocument document(SecurityDescriptorNamespaces());
  if (FAILED(document.LoadXml(body))) return {"unparsable"};
  std::vector<CXmlNode> aces;
  document.SelectNodes("d:propertyupdate/d:set/d:prop/exsec:descriptor/S:security_descriptor/S:dacl/S:effective_aces/S:*",
                       aces);
  std::vector<std::string> order;
  for (const CXmlNode& ace : aces) {
    CXmlNode sid;
    ace.SelectSingleNode("S:sid/S:string_sid", sid);
    order.push_back((ace.LocalName() == "access_allowed_ace" ? "allow:" : "deny:") + (sid ? sid.Text() : ""));
  }
  return order;
}

TEST_F(FolderPermissionsTest, SaveWritesUsersThenGroupsThenTheRest) {
  m_backend.On("PROPPATCH", kFolder, Reply(207, "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\"/>"));
  struct Case {
    PermissionEntries entries;
    std::vector<std::string> order;
  } cases[] = {
      {{Trustee("user", "A", 1, 2), Trustee("group", "G1", 1, 2), Trustee("well_known_group", "S-1-1-0", 1, 2),
        Trustee("user", "B", 1, 2), Trustee("group", "G2", 1, 2)},
       {"allow:A", "deny:A", "allow:G1", "deny:G1", "allow:S-1-1-0", "deny:S-1-1-0", "allow:B", "deny:B", "allow:G2",
        "deny:G2"}},
      {{Trustee("group", "G1", 1, 2), Trustee("alias", "G2", 1, 2), Trustee("user", "A", 1, 2)},
       {"allow:G1", "allow:G2", "deny:G1", "deny:G2", "allow:A", "deny:A"}},
      {{Trustee("user", "A", 1, 0), Trustee("user", "B", 0, 0)}, {"allow:A"}},  // no masks, no ACE
  };
  for (const Case& c : cases) {
    ASSERT_EQ(CDelegateAccessPerms::SaveSecurityDescriptor(m_info, m_backend.Url(kFolder), c.entries, false), S_OK);
    EXPECT_EQ(EffectiveOrder(m_backend.LastRequest().body), c.order);
  }
}

TEST_F(FolderPermissionsTest, SaveWritesEachAceAsTheBackEndReadsIt) {
  m_backend.On("PROPPATCH", kFolder, Reply(207, ""));
  PermissionEntry inherited = Trustee("user", " S-1-5-21-1-2-3-1001 ", 0x1F0FBF, 0);
  inherited.m_bInherited = true;
  inherited.m_szNT4Name = "EXAMPLE\\jdoe";
  inherited.m_szDisplayName = "John <Doe> & Co";
  inherited.m_dwMask[4] = 0x1208a9;
  PermissionEntry noSid = Trustee("user", "", 0x20, 0);
  noSid.m_szNT4Name = "EXAMPLE\\old";
  ASSERT_EQ(CDelegateAccessPerms::SaveSecurityDescriptor(m_info, m_backend.Url(kFolder), {inherited, noSid}, true), S_OK);
  const std::vector<FakeRequest> requests = m_backend.Requests();
  ASSERT_EQ(requests.size(), 2u);  // the hidden-item request, then the descriptor
  EXPECT_NE(requests[0].body.find("x67aa000b"), std::string::npos);
  EXPECT_EQ(requests[1].Header("translate"), "f");

  // The written DACL reads back into the same entries.
  const std::string body = requests[1].body;
  const std::string dacl = body.substr(body.find("<S:dacl"), body.find("</S:security_descriptor>") - body.find("<S:dacl"));
  const std::string answer =
      "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" xmlns:d=\"http://schemas.microsoft.com/exchange/security/\" "
      "xmlns:S=\"http://schemas.microsoft.com/security/\"><a:response><a:propstat><a:prop><d:descriptor>"
      "<S:security_descriptor>" + dacl + "</S:security_descriptor></d:descriptor></a:prop></a:propstat></a:response></a:multistatus>";
  m_backend.On("PROPFIND", kFolder, Reply(207, answer));
  PermissionEntries read;
  bool isProtected = false;
  ASSERT_EQ(Read(read, isProtected), 0u);
  EXPECT_TRUE(isProtected);
  ASSERT_EQ(read.size(), 1u);  // the ACE without a SID is not read back
  EXPECT_EQ(read[0].m_szSID, "S-1-5-21-1-2-3-1001");
  EXPECT_TRUE(read[0].m_bInherited);
  EXPECT_EQ(read[0].m_szDisplayName, "John <Doe> & Co");
  EXPECT_EQ(read[0].m_dwMask[0], 0x1f0fbfu);
  EXPECT_EQ(read[0].m_dwMask[4], 0x1208a9u);
  EXPECT_NE(body.find("<S:access_mask>1f0fbf</S:access_mask>"), std::string::npos);
  EXPECT_NE(body.find("John%20%3cDoe%3e%20%26%20Co"), std::string::npos);
  EXPECT_NE(body.find("<S:sid><S:nt4_compatible_name>EXAMPLE%5cold</S:nt4_compatible_name></S:sid>"), std::string::npos);
}

TEST_F(FolderPermissionsTest, SaveOutcomes) {
  PermissionEntry blank = Trustee("user", " ", 0, 0);
  struct Case {
    unsigned status;
    PermissionEntries entries;
    HRESULT code;
    size_t requests;
  } cases[] = {
      {401, {Trustee("user", "A", 1, 0)}, 5, 1},   // the hidden-item request stops the save
      {404, {Trustee("user", "A", 1, 0)}, 13, 1},
      {207, {blank}, S_OK, 2},                     // nothing to write for a blank entry without masks
      {207, {Trustee("user", "A", 1, 0), Trustee("user", "  ", 4, 0)}, -1, 0},  // nothing is sent
  };
  for (const Case& c : cases) {
    CFakeBackend backend;
    backend.On("PROPPATCH", kFolder, Reply(c.status, ""));
    EXPECT_EQ(CDelegateAccessPerms::SaveSecurityDescriptor(m_info, backend.Url(kFolder), c.entries, false), c.code)
        << c.status;
    EXPECT_EQ(backend.Requests().size(), c.requests) << c.status;
  }
}

}  // namespace
