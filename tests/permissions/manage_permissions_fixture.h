// What the tests of the permission page share: the page and folder of bob's calendar, descriptor and
// entry list texts, bob's delegate list in the directory, and the handler run as bob.
#pragma once

#include "permissions/manage_permissions_handler.h"
#include "tests/permissions/permission_handler_fixture.h"

// The page's address is the folder's address plus the page name. The handler is run on the first,
// while the back end is scripted for the second.
inline const char kPage[] = "/exchange/bob/Calendar/ManagePermissions.srf";
inline const char kFolder[] = "/exchange/bob/Calendar/";
inline const std::string kAliceSid = "S-1-5-21-1000-2000-3000-1101";
inline const std::string kCarolSid = "S-1-5-21-1000-2000-3000-1103";

// The values go into the XML as they stand, so callers pass names already percent-escaped:
// "Carol%20%3CCole%3E" keeps its angle brackets out of the markup.
inline std::string Ace(const char* element, const std::string& sid, const char* type, const char* nt4, const char* display,
                const char* mask) {
  return std::string("<S:") + element + "><S:access_mask>" + mask + "</S:access_mask><S:sid><S:string_sid>" + sid +
         "</S:string_sid><S:type>" + type + "</S:type><S:nt4_compatible_name>" + nt4 +
         "</S:nt4_compatible_name><S:display_name>" + display + "</S:display_name></S:sid></S:" + element + ">";
}

// The back end's answer with the three ACE lists.
inline std::string DescriptorAnswer(const std::string& effective, const std::string& subcontainer,
                                    const std::string& subitem, const char* isProtected = "1") {
  // The propstat carries no status element, and the handler is expected to read the descriptor all
  // the same. The protected attribute is what the page later shows as g_bProteced.
  return "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" "
         "xmlns:d=\"http://schemas.microsoft.com/exchange/security/\" xmlns:S=\"http://schemas.microsoft.com/security/\">"
         "<a:response><a:propstat><a:prop><d:descriptor><S:security_descriptor><S:dacl S:protected=\"" +
         std::string(isProtected) + "\"><S:effective_aces>" + effective + "</S:effective_aces><S:subcontainer_inheritable_aces>" +
         subcontainer + "</S:subcontainer_inheritable_aces><S:subitem_inheritable_aces>" + subitem +
         "</S:subitem_inheritable_aces></S:dacl></S:security_descriptor></d:descriptor></a:prop></a:propstat>"
         "</a:response></a:multistatus>";
}

// The calendar as bob shares it: alice as Reviewer, carol as None, Everyone without rights.
inline std::string FolderDescriptor() {
  std::string effective, subitem;
  effective += Ace("access_allowed_ace", kAliceSid, "user", "example.com%5Calice", "Alice%20Able", "1208a9");
  effective += Ace("access_denied_ace", kAliceSid, "user", "example.com%5Calice", "Alice%20Able", "dc916");
  effective += Ace("access_allowed_ace", kCarolSid, "user", "example.com%5Ccarol", "Carol%20%3CCole%3E", "1208a9");
  effective += Ace("access_denied_ace", kCarolSid, "user", "example.com%5Ccarol", "Carol%20%3CCole%3E", "dc916");
  // In the subitem list alice's denied mask differs from the one above: 1f0716 is 2033430 in the
  // entry list, against 903446 for dc916.
  subitem += Ace("access_allowed_ace", kAliceSid, "user", "example.com%5Calice", "Alice%20Able", "1208a9");
  subitem += Ace("access_denied_ace", kAliceSid, "user", "example.com%5Calice", "Alice%20Able", "1f0716");
  // Carol has no allowed entry for subitems, so that mask reads 0 and her last pair becomes
  // 0;2035647.
  subitem += Ace("access_denied_ace", kCarolSid, "user", "example.com%5Ccarol", "Carol%20%3CCole%3E", "1f0fbf");
  // The effective text also serves as the subcontainer list, which makes the first two mask pairs
  // of an entry equal.
  return DescriptorAnswer(effective, effective, subitem);
}

// One entry of the entry list text.
inline std::string EntryText(const std::string& sid, const char* nt4, const char* display, const uint32_t (&masks)[6],
                             int category) {
  // An entry has twelve fields, each closed by a semicolon. The fixed 0 in the fifth is the
  // inherited flag.
  std::string text = "user;" + sid + ";" + nt4 + ";" + display + ";0;";
  // The masks are written in decimal, as allowed and denied pairs for the effective, subcontainer
  // and subitem lists: 0x1208a9 becomes "1181865;". The parameter is a reference to an array of
  // six, so another count does not compile.
  for (uint32_t m : masks) text += std::to_string(m) + ";";
  // Category 1 marks a delegate; entries of people who are not delegates carry 2.
  return text + std::to_string(category) + ";";
}

class ManagePermissionsTest : public PermissionHandlerTest {
 protected:
  void SetUp() override {
    // The base has to be set up before the back end is scripted. A test may script the same path
    // again to replace this answer.
    PermissionHandlerTest::SetUp();
    // Commands other than "save" read the folder's protection.
    m_backend.On("PROPFIND", kFolder, {207, {{"Content-Type", "text/xml"}}, FolderDescriptor()});
  }
  HandlerResult Get(const std::string& templateText) {
    return Run<CManagePermissionsHandler>("GET", kPage, "", templateText);
  }
  HandlerResult Post(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& templateText,
                     const std::string& url = kPage) {
    // The address can be replaced so that a test can add a query string to it.
    return Run<CManagePermissionsHandler>("POST", url, FormBody(fields), templateText);
  }
  static std::string Tags(const std::string& body) {
    // The first tag names the handler that resolves the others. It leaves no output, so a test can
    // compare the rendered page with the body's text alone.
    return "{{handler Pellamund/ManagePermissionsHandler}}" + body;
  }
};

// Shared by reading and restoring, so that both act on bob's list with bob's own rights.
inline CDirectoryIdentity Bob(CSlapdFixture* slapd) {
  CDirectoryIdentity identity;
  identity.url = slapd->Uri();
  identity.bindDn = kBobDn;
  identity.password = "bobpw";
  return identity;
}

inline std::vector<std::string> Delegates(CSlapdFixture* slapd) {
  // The scope lasts to the end of the function, so the read below is bound as bob.
  CDirectoryIdentityScope scope(Bob(slapd));
  std::vector<std::string> values;
  CDelegateAccessPerms::GetADArrayProperty(std::string("LDAP://") + kBobDn, "publicDelegates", values);
  return values;
}

// Sets bob's delegate list; by default as the other tests know it: alice is his only delegate.
inline void RestoreDelegates(CSlapdFixture* slapd,
                             const VariantStringArray& values = {u"cn=Alice Able,ou=people,dc=example,dc=com"}) {
  // Writes the whole list, so values left out are removed. Tests that save another list call this
  // at their end, because the directory is shared between them. The fatal assertion needs a
  // function that returns void.
  CDirectoryIdentityScope scope(Bob(slapd));
  ASSERT_EQ(CDelegateAccessPerms::SetADArrayProperty(std::string("LDAP://") + kBobDn, "publicDelegates", values), S_OK);
}
