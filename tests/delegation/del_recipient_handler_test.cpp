#include "delegation/del_recipient_handler.h"

#include <gtest/gtest.h>

#include "tests/delegation/handler_fixture.h"

namespace {

const char kPage[] =
    "{{handler PellamundDelegation/DelRecipientHandler}}{{DisplayGlobalVariables}}\n"
    "[{{ListRecipients(TO)}}][{{ListRecipients(Cc)}}][{{ListRecipients(bcc)}}]\n{{CancelBtnHandle}}\n{{DisplayTitle}}";

class DelRecipientTest : public HandlerTest {
 protected:
  void Meeting(const MeetingValues& values) {
    backend.On("PROPFIND", kItemPath, MeetingReply(values));
    backend.On("PROPPATCH", kItemPath, Status(207));
  }
  void Reset() {
    context = CFakeServerContext();
    SetUp();
  }
};

const MeetingValues kThree = {.to = "&quot;Ann&quot; &lt;ann@x.test&gt;, &lt;bob@x.test&gt;",
                              .cc = "&quot;Cy&quot; &lt;cy@x.test&gt;"};

TEST_F(DelRecipientTest, PageListsTheRecipientsEscapedAndChangesNothingOnGet) {
  // A name with markup and quotes; an address with a "<" (the first ">" ends it).
  Meeting({.to = "&quot;A &gt; &amp; 'B'&quot; &lt;ab@x.test&gt;", .bcc = "&quot;Z&quot; &lt;z&lt;/b&gt;"});
  HandlerReply reply = Run<CDelRecipientHandler>(kPage);
  EXPECT_EQ(reply.status, HTTP_SUCCESS);
  EXPECT_EQ(reply.response.Body(),
            "\nvar g_qvtr_arrRecipients = new Array();"
            "\ng_qvtr_arrRecipients[\"0\"] = [\"A > & \\'B\\'\",\"ab@x.test\"];"
            "\ng_qvtr_arrRecipients[\"1\"] = [\"Z\",\"z\\x3C/b\"];\n"
            "[<OPTION value=0>A &gt; &amp; &#39;B&#39;, ab@x.test</OPTION>\n][][<OPTION value=1>Z, "
            "z&lt;/b</OPTION>\n]\n"
            "this.location = \"https://mail.example/exchange/anna/Calendar/item1.EML?cmd=qvtrdgopen&Type=Instance\";\n"
            "Recipients");
  EXPECT_EQ(RequestsTo("PROPFIND").size(), 1u);
  EXPECT_TRUE(RequestsTo("PROPPATCH").empty());
}

TEST_F(DelRecipientTest, PostedChangeIsSavedAndShown) {
  struct Case {
    const char* form;
    const char* lists;  // the three OPTION lists after the change
    std::vector<const char*> saved;
  };
  const Case cases[] = {
      {"cmd=saverecipient&Index=2&RecipientType=3",
       "[<OPTION value=0>Ann, ann@x.test</OPTION>\n<OPTION value=1>, bob@x.test</OPTION>\n][][<OPTION "
       "value=2>Cy, cy@x.test</OPTION>\n]",
       {"<header:bcc>&quot;Cy&quot; &lt;cy@x.test&gt;</header:bcc>", "<header:cc></header:cc>"}},
      {"cmd=SaveRecipient&Index=0&RecipientType=1",
       "[<OPTION value=0>, bob@x.test</OPTION>\n<OPTION value=1>Ann, ann@x.test</OPTION>\n][<OPTION "
       "value=2>Cy, cy@x.test</OPTION>\n][]",
       {"<header:to>&lt;bob@x.test&gt;, &quot;Ann&quot; &lt;ann@x.test&gt;</header:to>"}},
      {"cmd=saverecipient&Index=1&RecipientType=0",
       "[<OPTION value=0>Ann, ann@x.test</OPTION>\n][<OPTION value=1>Cy, cy@x.test</OPTION>\n][]",
       {"<header:to>&quot;Ann&quot; &lt;ann@x.test&gt;</header:to>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    CFakeBackend server;
    Reset();
    context.variables["HTTP_x-qvtrintroot"] = server.Url("");
    server.On("PROPFIND", kItemPath, MeetingReply(kThree));
    server.On("PROPPATCH", kItemPath, Status(207));
    Post(c.form);
    HandlerReply reply =
        Run<CDelRecipientHandler>("[{{ListRecipients(TO)}}][{{ListRecipients(CC)}}][{{ListRecipients(BCC)}}]");
    EXPECT_EQ(reply.status, HTTP_SUCCESS);
    EXPECT_EQ(reply.response.Body(), c.lists);
    const std::vector<FakeRequest> sent = server.Requests();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[1].method, "PROPPATCH");
    for (const char* value : c.saved) EXPECT_NE(sent[1].body.find(value), std::string::npos) << sent[1].body;
  }
}

// Names holding commas, quotes, backslashes and markup are read whole, shown escaped, and written
// back quoted, so a save keeps every other recipient's name and address.
TEST_F(DelRecipientTest, QuotedNamesSurviveTheRecipientPageAndItsSave) {
  Meeting({.to = "&quot;Bob \\&quot;B\\&quot; &lt;/script&gt;&quot; &lt;bob@x.test&gt;",
           .cc = "&quot;Last, First&quot; &lt;lf@x.test&gt;, &quot;Cy&quot; &lt;cy@x.test&gt;"});
  HandlerReply shown = Run<CDelRecipientHandler>("{{DisplayGlobalVariables}}\n[{{ListRecipients(TO)}}]");
  EXPECT_EQ(shown.response.Body(),
            "\nvar g_qvtr_arrRecipients = new Array();"
            "\ng_qvtr_arrRecipients[\"0\"] = [\"Bob \\\"B\\\" \\x3C/script>\",\"bob@x.test\"];"
            "\ng_qvtr_arrRecipients[\"1\"] = [\"Last, First\",\"lf@x.test\"];"
            "\ng_qvtr_arrRecipients[\"2\"] = [\"Cy\",\"cy@x.test\"];\n"
            "[<OPTION value=0>Bob &quot;B&quot; &lt;/script&gt;, bob@x.test</OPTION>\n]");

  // Moving Cy to Bcc writes Cc and Bcc; moving Bob to the end of To writes To: each name quoted.
  Reset();
  Meeting({.to = "&quot;Bob \\&quot;B\\&quot; &lt;/script&gt;&quot; &lt;bob@x.test&gt;",
           .cc = "&quot;Last, First&quot; &lt;lf@x.test&gt;, &quot;Cy&quot; &lt;cy@x.test&gt;"});
  Post("cmd=saverecipient&Index=2&RecipientType=3");
  EXPECT_EQ(Run<CDelRecipientHandler>().status, HTTP_SUCCESS);
  std::string body = RequestsTo("PROPPATCH").back().body;
  EXPECT_NE(body.find("<header:cc>&quot;Last, First&quot; &lt;lf@x.test&gt;</header:cc>"), std::string::npos) << body;
  EXPECT_NE(body.find("<header:bcc>&quot;Cy&quot; &lt;cy@x.test&gt;</header:bcc>"), std::string::npos) << body;

  Reset();
  Meeting({.to = "&quot;Bob \\&quot;B\\&quot; &lt;/script&gt;&quot; &lt;bob@x.test&gt;"});
  Post("cmd=saverecipient&Index=0&RecipientType=1");
  EXPECT_EQ(Run<CDelRecipientHandler>().status, HTTP_SUCCESS);
  body = RequestsTo("PROPPATCH").back().body;
  EXPECT_NE(body.find("<header:to>&quot;Bob \\&quot;B\\&quot; &lt;/script&gt;&quot; &lt;bob@x.test&gt;</header:to>"),
            std::string::npos)
      << body;
}

TEST_F(DelRecipientTest, RemovingTheOnlyRecipientLeavesNoArray) {
  Meeting({.to = "&lt;ann@x.test&gt;"});
  Post("cmd=saverecipient&Index=0&RecipientType=0");
  HandlerReply reply = Run<CDelRecipientHandler>("{{DisplayGlobalVariables}}.");
  EXPECT_EQ(reply.status, HTTP_SUCCESS);
  EXPECT_EQ(reply.response.Body(), ".");
  EXPECT_EQ(RequestsTo("PROPPATCH").size(), 1u);
}

TEST_F(DelRecipientTest, UnsafeOrLongCommandChangesNothing) {
  for (const std::string& command : {std::string("saverecipient\""), std::string(101, 'a'), std::string("save")}) {
    SCOPED_TRACE(command);
    Reset();
    Meeting(kThree);
    Post("cmd=" + command + "&Index=0&RecipientType=0");
    EXPECT_EQ(Run<CDelRecipientHandler>("{{DisplayTitle}}").status, HTTP_SUCCESS);
  }
  EXPECT_TRUE(RequestsTo("PROPPATCH").empty());
}

TEST_F(DelRecipientTest, FailuresEndOnTheErrorPage) {
  const struct {
    const char* method;
    const char* form;
    unsigned propfind;
    const char* location;
  } cases[] = {
      {"POST", "cmd=saverecipient&Index=5&RecipientType=1", 207, "qvtrerror.htm?err=500&serr=0&msg="},
      {"POST", "cmd=saverecipient&Index=0&RecipientType=4", 207, "qvtrerror.htm?err=500&serr=0&msg="},
      {"POST", "cmd=saverecipient&Index=x&RecipientType=1", 207, "qvtrerror.htm?err=500&serr=0&msg="},
      {"POST", "cmd=saverecipient&RecipientType=1", 207, "qvtrerror.htm?err=500&serr=0&msg="},
      {"PUT", "", 207, "qvtrerror.htm?err=500&serr=0&msg="},
      {"GET", "", 401, "qvtrerror.htm?err=401&serr=0&msg="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.form);
    CFakeBackend server;
    Reset();
    context.variables["HTTP_x-qvtrintroot"] = server.Url("");
    server.On("PROPFIND", kItemPath, c.propfind == 207 ? MeetingReply(kThree) : Status(c.propfind));
    if (*c.form) Post(c.form);
    context.method = c.method;
    HandlerReply reply = Run<CDelRecipientHandler>(kPage);
    EXPECT_EQ(reply.status, HTTP_SUCCESS_NO_PROCESS);
    EXPECT_EQ(reply.Location(), c.location);
  }
}

TEST_F(DelRecipientTest, UnknownListFailsTheRendering) {
  Meeting(kThree);
  EXPECT_EQ(Run<CDelRecipientHandler>("{{ListRecipients(XX)}}").status, HTTP_FAIL);
}

}  // namespace
