/*
 * Runs CGalFindHandler against a fake back end and checks the page it builds by putting
 * address-list rows into the host's dialog page. A test registers an answer for the folder, sends
 * a query through the fixture's Request, then reads the copied response and the requests the back
 * end recorded. A search takes two GETs to one folder, first for the dialog and then for the rows,
 * so their order in the record matters. AnswerForLog is also checked by itself, and one test
 * catches the log through a sink of its own. The settings object is shared between tests, so
 * changes to it outlast the test that makes them.
 */
#include "sharing/gal_find_handler.h"

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/backend_request.h"
#include "tests/sharing/handler_run.h"
#include "tests/sharing/mailbox_context.h"
#include "tests/support/test_settings.h"

namespace {

// Ends in a slash because the page name or the query is appended to it directly.
constexpr char kFolder[] = "/exchange/anna/Calendar/";
constexpr char kTemplate[] = "{{handler Pellamund/GalFind}}";

// The host's dialog page: a result table whose header row gets one more cell and whose placeholder
// row is replaced by the search rows.
const std::string kDialog =
    "<html><head><META charset=utf-8><title>Find</title></head><body><table>"
    "<TR bgcolor=c0c0c0><TH>Name</TH></TR>"
    "<tr><td COLSPAN=5>placeholder</td></tr>"
    "</TABLE><script>done()</script></body></html>";

// The back end answers the dialog page and the search at the same folder URL, so one answer serves
// both: the dialog page followed by the search's XML.
std::string Answer(const std::string& items) {
  // Because the XML follows the closing html tag, it also counts as part of the dialog page and
  // reaches the browser; Page() therefore expects it at the end.
  return kDialog + "<a:response xmlns:a=\"DAV:\"><a:addresslist>" + items + "</a:addresslist></a:response>";
}

class GalFindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shared settings keep their values from one test to the next, so the mode is set again
    // before each test of this fixture.
    settings.SetInt(SETTING_LOG_MODE, 0);
    UseEnglishTexts(settings.settings());
  }

  // Holds copies, since the server context that owns the response ends with Request().
  struct Result {
    CHandlerRun run;
    CHttpResponse response;
  };

  // The query reaches the handler twice: raw in the server context and split into parameters in
  // the user data. Both forms are still percent-encoded, so decoding is left to the handler.
  Result Request(const std::string& query) {
    CFakeServerContext context;
    context.variables = MailboxVariables(backend);
    context.queryString = query;
    RequestUserData userData = UserDataFor(std::string(kFolder) + "GalFind.srf?" + query);
    Result r;
    r.run = RunHandler<CGalFindHandler>(context, &userData, settings.get(), nullptr, kTemplate);
    r.response = context.response;
    return r;
  }

  // The dialog page with these rows in place of the placeholder.
  static std::string Page(const std::string& rows, const std::string& items) {
    // The expected page begins at the META tag: the html and head tags that precede it in kDialog
    // are cut off. The header row gains a narrow empty cell above the checkbox column.
    return "<META charset=utf-8><title>Find</title></head><body><table><TR bgcolor=c0c0c0>"
           "\n<TH align=\"left\" width=\"20\">&nbsp;</TH>\n<TH>Name</TH></TR>" +
           rows + "</TABLE><script>done()</script></body></html><a:response xmlns:a=\"DAV:\"><a:addresslist>" + items +
           "</a:addresslist></a:response>";
  }

  CTestSettings& settings = CTestSettings::Shared();
  CFakeBackend backend;
};

TEST_F(GalFindTest, SearchRowsAreSplicedIntoTheDialog) {
  // The first name holds an apostrophe, quotes and markup to exercise the escaping. The second
  // item has just a name, so its address and its other cells must come out empty, not missing.
  const std::string items =
      "<a:item><a:DN>O'Neil &lt;b&gt; \"x\"</a:DN><a:EM>oneil@example.com</a:EM><a:PH>1</a:PH><a:OF>Room 2</a:OF>"
      "<a:TL>Lead</a:TL><a:CP>Co &amp; Co</a:CP><a:AN>oneil</a:AN></a:item>"
      "<a:item><a:DN>NoMail</a:DN></a:item>";
  backend.On("GET", kFolder, {200, {{"Content-Type", "text/html"}}, Answer(items)});
  // The command is in capitals to show that case does not matter. The value of ln decodes to
  // o'Neil&x=1 and is encoded anew for the search: the apostrophe stays plain, while & and =
  // become %26 and %3d, so they cannot start another parameter.
  Result r = Request("cmd=QVTREXGALDLG&dn=smith&XX=1&FN=&ln=o%27Neil%26x%3D1");
  ASSERT_EQ(r.run.status, HTTP_SUCCESS);
  EXPECT_EQ(r.response.GetContentType(), "text/html");
  // In the event attributes the name is escaped twice, first for the script string and then for
  // HTML: ' becomes \' and then \&#39;. The browser undoes the HTML layer before it runs the
  // script, so HTML escaping alone would let the apostrophe end the string. The visible cell needs
  // the HTML layer alone.
  const std::string rows =
      "<TR><TD><INPUT type=\"checkbox\" name=\"MsgID\" value=\"oneil@example.com\" onclick=\"qv_CP_CheckUser(this, "
      "'O\\&#39;Neil \\x3Cb&gt; \\&quot;x\\&quot;');\" onkeypress=\"qv_CP_CheckUser(this, 'O\\&#39;Neil \\x3Cb&gt; "
      "\\&quot;x\\&quot;');\"></TD><TD><FONT size=\"2\">O&#39;Neil &lt;b&gt; &quot;x&quot;</FONT></TD><TD><FONT "
      "size=\"2\">1</FONT></TD><TD><FONT size=\"2\">Room 2</FONT></TD><TD><FONT size=\"2\">Lead</FONT></TD><TD><FONT "
      "size=\"2\">Co &amp; Co</FONT></TD><TD><FONT size=\"2\">oneil</FONT></TD></TR>"
      "<TR><TD><INPUT type=\"checkbox\" name=\"MsgID\" value=\"\" onclick=\"qv_CP_CheckUser(this, 'NoMail');\" "
      "onkeypress=\"qv_CP_CheckUser(this, 'NoMail');\"></TD><TD><FONT size=\"2\">NoMail</FONT></TD><TD><FONT "
      "size=\"2\"></FONT></TD><TD><FONT size=\"2\"></FONT></TD><TD><FONT size=\"2\"></FONT></TD><TD><FONT "
      "size=\"2\"></FONT></TD><TD><FONT size=\"2\"></FONT></TD></TR>";
  EXPECT_EQ(r.response.Body(), Page(rows, items));

  const auto requests = backend.Requests();
  // An assertion that stops the test, because the lines below index both requests.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/exchange/anna/Calendar/?cmd=qvgaldlg&qvtrrdr=no");
  // The dialog is asked for without the marker header that the search request carries.
  EXPECT_EQ(requests[0].HeaderCount("QVHTTP"), 0u);
  EXPECT_EQ(requests[0].Header("Host"), kBrowserHost);
  // Names as the request wrote them, other names and empty values dropped, values escaped.
  EXPECT_EQ(requests[1].target, "/exchange/anna/Calendar/?cmd=galfind&dn=smith&ln=o'Neil%26x%3d1");
  EXPECT_EQ(requests[1].Header("QVHTTP"), "1.0");
  EXPECT_EQ(requests[1].Header("Content-type"), "application/x-www-UTF8-encoded");
}

TEST_F(GalFindTest, SearchAnswersAndDialogFailures) {
  struct Case {
    const char* name;
    FakeReply reply;
    bool page;         // the dialog is sent
    std::string rows;  // in place of the placeholder
  } cases[] = {
      {"no items", {200, {}, Answer("")}, true, ""},
      {"not XML", {200, {}, kDialog}, true, ""},
      {"an item without a name ends the rows",
       {200, {}, Answer("<a:item><a:DN>A</a:DN></a:item><a:item><a:EM>b@x</a:EM></a:item><a:item><a:DN>C</a:DN></a:item>")},
       true, "A"},
      {"broken XML gives the error row", {200, {}, kDialog + "<a:response><a:addresslist>"}, true,
       "<TR><TD COLSPAN=\"5\">An error occurred</TD></TR>"},
      {"dialog redirected", {302, {{"Location", "/x"}}, kDialog}, false, ""},
      {"dialog without its markers", {200, {}, "<html><META><table></TABLE></html>"}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend.On("GET", kFolder, c.reply);
    Result r = Request("cmd=qvtrexgaldlg&DN=a");
    if (!c.page) {
      // rfind with position 0 matches at the start only, so this tests a prefix. A redirect from
      // the back end is not passed on: the 302 case ends on the error page with 500 as well.
      EXPECT_EQ(r.response.GetHeader("Location").rfind("qvtrerror.htm?err=500&", 0), 0u);
      continue;
    }
    EXPECT_EQ(r.run.status, HTTP_SUCCESS);
    const std::string& body = r.response.Body();
    const std::string header = "<TH>Name</TH></TR>";
    // Cuts out what stands between the header row and the end of the table. With no items both
    // positions are equal and the text is empty, which shows that the placeholder row is gone.
    const size_t from = body.find(header) + header.size();
    const std::string rows = body.substr(from, body.find("</TABLE>") - from);
    // "A" is a mark, not the literal rows: the row of A must be there, while the nameless item and
    // the C after it must not.
    if (c.rows == "A") {
      EXPECT_NE(rows.find("'A'"), std::string::npos);
      EXPECT_EQ(rows.find("'C'"), std::string::npos);
      EXPECT_EQ(rows.find("b@x"), std::string::npos);
    } else {
      EXPECT_EQ(rows, c.rows);
    }
  }
}

// A cookie header keeps its name and colon but loses its value, whatever its case, with a space
// before the colon or with the 2 suffix. A continuation line that starts with a tab goes too.
// After the blank line the text is body and stays as it is.
TEST(AnswerForLogTest, SetCookieValuesLeaveTheHeaderSection) {
  struct Case {
    const char* answer;
    const char* logged;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nset-cookie: sid=s3cret; path=/\r\nX: 1\r\n\r\nSet-Cookie: body text",
       "HTTP/1.1 200 OK\r\nset-cookie:\r\nX: 1\r\n\r\nSet-Cookie: body text"},
      {"HTTP/1.1 200 OK\r\nSet-Cookie : a=1;\r\n\tsecret=2\r\nSET-COOKIE2: c=3\r\nX: 1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nSet-Cookie :\r\nSET-COOKIE2:\r\nX: 1\r\n\r\n"},
      {"HTTP/1.1 200 OK\nSet-Cookie: a=b", "HTTP/1.1 200 OK\nSet-Cookie:"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(AnswerForLog(c.answer), c.logged);
}

std::vector<std::string> g_logLines;
// The sink is a plain function without state, so the lines go to a global; each is copied into a
// string.
void CaptureLog(const char* line) { g_logLines.emplace_back(line); }

TEST_F(GalFindTest, LoggedDialogPageHoldsNoCookieTheBackEndSets) {
  // This page lacks the header row, so no dialog can be built from it, yet the answer must still
  // be logged.
  backend.On("GET", kFolder, {200, {{"Set-Cookie", "sid=s3cret"}}, "<html><META><table></TABLE></html>"});
  settings.SetInt(SETTING_LOG_MODE, 1).SetInt(SETTING_LOG_TO_FILE, 0);
  g_logLines.clear();
  const LogSink previous = GetLogSink();
  SetLogSink(&CaptureLog);
  Request("cmd=qvtrexgaldlg");
  // Sink and settings are put back before the checks, as both outlive this test.
  SetLogSink(previous);
  settings.SetInt(SETTING_LOG_MODE, 0).SetInt(SETTING_LOG_TO_FILE, 1);
  bool logged = false;
  for (const std::string& line : g_logLines) {
    logged |= line.find("[CGalFindHandler::GetOWAForm] Response: <") != std::string::npos;
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  }
  // Without this check an empty log would pass the search for the cookie value.
  EXPECT_TRUE(logged);
}

TEST_F(GalFindTest, CommandsChooseTheDialogPage) {
  struct Case {
    const char* query;
    const char* dialog;
  } cases[] = {{"cmd=qvtrexgaladdr", "?cmd=qvtrgaladdr&qvtrrdr=no"},
               {"cmd=qvtrexgalpermsdlg", "?cmd=qvaddpermgaldlg&qvtrrdr=no"}};
  backend.On("GET", kFolder, {200, {}, kDialog});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // The record grows over the cases, so the old size is the index of the first request of this
    // query, the one for the dialog.
    const size_t before = backend.Requests().size();
    Request(c.query);
    EXPECT_EQ(backend.Requests()[before].target.substr(std::string(kFolder).size()), c.dialog);
  }
  Result none = Request("cmd=other");
  EXPECT_EQ(none.response.GetHeader("Location").rfind("qvtrerror.htm?err=500&", 0), 0u);
}

}  // namespace
