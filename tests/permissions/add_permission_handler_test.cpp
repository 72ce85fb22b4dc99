// The add-permission handler through its framework steps, against slapd.
#include "permissions/cal_add_permission_handler.h"
#include "permissions/manage_permissions_handler.h"

#include "tests/permissions/permission_handler_fixture.h"

namespace {

const char kTemplate[] = "{{handler Pellamund/AddPermission}}{{DisplayGlobalVariables}}|{{DisplayLabel(error_message)}}|"
                         "{{DisplayLabel(CLOSE)}}|{{DisplayLabel(other)}}";

class AddPermissionTest : public PermissionHandlerTest {
 protected:
  HandlerResult Post(const std::string& email, const std::string& name, const std::string& delegate,
                     const std::string& url = "/exchange/bob/Calendar/?cmd=qvtradduserprocess") {
    return Run<CCalAddPermissionHandler>("POST", url, FormBody({{"em", email}, {"dn", name}, {"delg", delegate}}),
                                         kTemplate);
  }
};

TEST_F(AddPermissionTest, HandsTheEditorThePersonFound) {
  const std::string none = ",1181865,903446,1181865,903446,0,2035647];\n";
  const std::string empty = "var newDacl = [\"\",\"\",\"\",\"\",0,0,0,0,0,0,0];\n";
  struct Case {
    std::string email, name, delegate, page;
  } cases[] = {
      {"carol@example.com", "Carol", "1",
       "var newDacl = [\"user\",\"S-1-5-21-1000-2000-3000-1103\",\"example.com%5ccarol\",\"Carol%20Cole\",0" + none +
           "var g_bError=false;||Close|"},
      {"pat@example.com", "Pat", "0",
       "var newDacl = [\"user\",\"S-1-5-21-1000-2000-3000-1105\",\"example.com%5cpat\",\"Pat%20(Star*)\",0" + none +
           "var g_bError=false;||Close|"},
      // The caller himself: no entry for the editor, and no error.
      {"bob@example.com", "Bob", "1", "var g_bError=false;||Close|"},
      {"zed@example.com", "<Zed & co>", "1",
       empty + "var g_bError=true;|&lt;Zed &amp; co&gt; could not be found in the directory, so they cannot become a "
               "delegate.|Close|"},
      {"zed@example.com", "Zed", "0", empty + "var g_bError=true;|The person could not be found in the directory.|Close|"},
      // Found, but without an account: refused like a person not found.
      {"ned@example.com", "Ned", "0", empty + "var g_bError=true;|The person could not be found in the directory.|Close|"},
      {"", "Nobody", "0", empty + "var g_bError=true;|The person could not be found in the directory.|Close|"},
  };
  for (const Case& c : cases) {
    const HandlerResult result = Post(c.email, c.name, c.delegate);
    ASSERT_EQ(result.status, HTTP_SUCCESS) << c.email;
    EXPECT_EQ(result.page, c.page) << c.email;
  }
}

// A search that fails is no answer that the person is not there: the error page, not "not found".
TEST_F(AddPermissionTest, ASearchThatFailsIsAnErrorPage) {
  m_mailbox = "nora";
  const std::string basic = "bm9yYTpub3JhcHc=";  // nora:norapw
  const std::string dn = "cn=Nora Noroot,ou=people,dc=example,dc=com";
  const HandlerResult added =
      Run<CCalAddPermissionHandler>("POST", "/exchange/nora/Calendar/?cmd=qvtradduserprocess",
                                    FormBody({{"em", "carol@example.com"}, {"dn", "Carol"}, {"delg", "1"}}), kTemplate,
                                    "nora", dn, basic);
  EXPECT_EQ(added.status, HTTP_SUCCESS_NO_PROCESS);
  EXPECT_EQ(added.location.rfind("qvtrerror.htm?err=500&serr=0", 0), 0u) << added.location << added.page;

  const HandlerResult listed = Run<CManagePermissionsHandler>(
      "POST", "/exchange/nora/Calendar/ManagePermissions.srf",
      FormBody({{"QVTRCMD", "addnewuser"}, {"QVTRSHCALXML", ""}, {"QVTRPARAM1", "Carol;carol@example.com"},
                {"QVTRISDELEGATE", "1"}}),
      "{{handler Pellamund/ManagePermissionsHandler}}{{ErrorMessage}}", "nora", dn, basic);
  EXPECT_EQ(listed.status, HTTP_SUCCESS_NO_PROCESS);
  EXPECT_EQ(listed.location.rfind("qvtrerror.htm?err=500&serr=0", 0), 0u) << listed.location << listed.page;
  EXPECT_TRUE(m_backend.Requests().empty());
  m_mailbox = "bob";
}

TEST_F(AddPermissionTest, OnlyItsCommandIsServed) {
  const std::string empty = "var newDacl = [\"\",\"\",\"\",\"\",0,0,0,0,0,0,0];\n";
  // A GET searches nothing.
  HandlerResult result = Run<CCalAddPermissionHandler>("GET", "/exchange/bob/Calendar/?CMD=QVTRADDUSERPROCESS", "", kTemplate);
  ASSERT_EQ(result.status, HTTP_SUCCESS);
  EXPECT_EQ(result.page, empty + "var g_bError=false;||Close|");
  // The host's page for the command renders with these tags.
  result = Run<CCalAddPermissionHandler>("POST", "/exchange/bob/Calendar/?cmd=qvtradduserprocess",
                                         FormBody({{"em", "carol@example.com"}}), ReadTemplate("AddPermission.srf"));
  ASSERT_EQ(result.status, HTTP_SUCCESS);
  EXPECT_NE(result.page.find("var g_bError=false;"), std::string::npos) << result.page;
  result = Post("carol@example.com", "Carol", "1", "/exchange/bob/Calendar/?cmd=qvtrother");
  EXPECT_EQ(result.status, HTTP_FAIL);
}

}  // namespace
