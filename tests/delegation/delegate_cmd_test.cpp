#include "delegation/delegate_cmd.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "delegation/delegation_handler.h"
#include "foundation/string_utils.h"
#include "tests/delegation/handler_fixture.h"

namespace {

class DelegateCmdTest : public HandlerTest {
 protected:
  HandlerReply Send() { return Run<CDelegationHandler>(); }
  // Joins the fields in the given order. Only the values are escaped, so a name must not contain a
  // character that would break up the form, such as "&" or "=".
  static std::string Form(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) body += (body.empty() ? "" : "&") + name + "=" + EscapeUrl(value);
    return body;
  }
  // Gives the body of the last PROPPATCH to the path, or an empty string when there was none. A
  // check that some text is absent would pass on that empty string, so it needs a check for
  // present text beside it.
  std::string Proppatch(const std::string& path = kItemPath) {
    auto found = RequestsTo("PROPPATCH", path);
    return found.empty() ? std::string() : found.back().body;
  }
};

// MsgID is a path below the mailbox, and it must hold both a folder and an item. A leading blank
// or slash is dropped and a double slash counts as one, so " /Calendar//item3.EML" deletes
// Calendar/item3.EML. Without the field the item of the request's own URL is used. The redirect
// goes to the folder of the item that was deleted, with the return parameters added after the
// command.
TEST_F(DelegateCmdTest, MessageIdNamesTheItemAndTheRedirectCarriesTheReturnParameters) {
  struct Case {
    const char* msgId;  // null: no field
    const char* returnParams;
    const char* deleted;  // null: nothing sent
    const char* location;
  };
  const Case cases[] = {
      {"Calendar/Sub/item2.EML", "view=week&d=3", "/exchange/anna/Calendar/Sub/item2.EML",
       "https://mail.example/exchange/anna/Calendar/Sub/?cmd=qvtrdgcontents&view=week&d=3"},
      {" /Calendar//item3.EML", "", "/exchange/anna/Calendar/item3.EML",
       "https://mail.example/exchange/anna/Calendar/?cmd=qvtrdgcontents"},
      {nullptr, "", kItemPath, "https://mail.example/exchange/anna/Calendar/?cmd=qvtrdgcontents"},
      {"Calendar/", "", nullptr, "qvtrerror.htm?err=500&serr=0&msg="},
      {"item-without-folder", "", nullptr, "qvtrerror.htm?err=500&serr=0&msg="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msgId ? c.msgId : "(none)");
    CFakeBackend server;
    context = CFakeServerContext();
    SetUp();
    context.variables["HTTP_x-qvtrintroot"] = server.Url("");
    // Only the expected path is scripted, so a DELETE sent to another item would not get this
    // success.
    if (c.deleted) server.On("DELETE", c.deleted, Status(200));
    std::vector<std::pair<std::string, std::string>> fields = {{"cmd", "delete"}};
    if (c.msgId) fields.push_back({"MsgID", c.msgId});
    if (*c.returnParams) fields.push_back({"qvtrReturnParams", c.returnParams});
    Post(Form(fields));
    HandlerReply reply = Send();
    EXPECT_EQ(reply.status, HTTP_SUCCESS_NO_PROCESS);
    // A 303 makes the browser fetch the folder with GET instead of repeating the POST.
    EXPECT_EQ(reply.response.GetStatusCode(), 303);
    EXPECT_EQ(reply.Location(), c.location);
    const std::vector<FakeRequest> sent = server.Requests();
    // Has to stop the test on a mismatch, since sent[0] is read next.
    ASSERT_EQ(sent.size(), c.deleted ? 1u : 0u);
    if (c.deleted) {
      EXPECT_EQ(sent[0].method, "DELETE");
      EXPECT_EQ(sent[0].target, c.deleted);
    }
  }
}

// A URL that a command would build from the request with a control character in it is refused
// before the command's first back-end request: no message goes out ahead of the refusal.
TEST_F(DelegateCmdTest, UrlWithAControlCharacterIsRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> fields;
    const char* referer;
    bool rich;
  };
  // The bad character sits in a different source in each case: folder, return parameters, item
  // name and Referer. In the DEL case the hex escape ends before the "n", which is not a hex
  // digit, so the string holds the single byte 0x7F.
  const Case cases[] = {
      {"line break in the folder of MsgID", {{"MsgID", "Calendar\r\nX-A: 1/item1.EML"}}, "", false},
      {"line break in the return parameters", {{"qvtrReturnParams", "v=1\r\nSet-Cookie: s=1"}}, "", false},
      {"tab inside the item of MsgID", {{"MsgID", "Calendar/item\t1.EML"}}, "", true},
      {"DEL in the folder of MsgID", {{"MsgID", "Cal\x7Fndar/item1.EML"}}, "", false},
      {"control character in the Referer's type", {}, "https://mail.example/x?cmd=open&type=2\x0B", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFakeBackend server;
    context = CFakeServerContext();
    SetUp();
    if (c.rich) Rich();
    context.variables["HTTP_x-qvtrintroot"] = server.Url("");
    context.variables["HTTP_COOKIE"] = std::string(kTestCookie) + "; QVTRSHCAL=anna|@example.test";
    if (*c.referer) Header("HTTP_REFERER", c.referer);
    // Any request would get an answer here, so a count of zero means that the handler held back
    // and not that an early request failed.
    server.On("*", "/*", MeetingReply({.to = "&lt;carl@x.test&gt;"}));
    auto fields = c.fields;
    // The command is put in front of a copy of the fields, as the table is const and lists only
    // what differs.
    fields.insert(fields.begin(), {"cmd", "sendappt"});
    Post(Form(fields));
    HandlerReply reply = Send();
    EXPECT_EQ(server.Requests().size(), 0u);
    if (c.rich) {
      EXPECT_EQ(reply.status, HTTP_FAIL);
    } else {
      EXPECT_EQ(reply.Location(), "qvtrerror.htm?err=500&serr=0&msg=");
    }
  }
}

// A recipient field is written into a message's header: one holding a control character is refused
// before any back-end request, whichever command carries it. The same fields without one are sent.
TEST_F(DelegateCmdTest, RecipientFieldWithAControlCharacterIsRefusedBeforeAnythingIsSent) {
  const char* const fields[] = {"Required", "Optional", "Resource", "MsgTo", "MsgCc", "MsgBcc",
                                "urn:schemas:mailheader:to", "urn:schemas:mailheader:cc",
                                "urn:schemas:mailheader:bcc"};
  // The last value is plain and goes through.
  const char* const values[] = {"a@x.test\r\nBcc: spy@x.test", "a@x.test\nBcc: spy@x.test", "a@x.test\rx",
                                "a@x.test\tb@x.test", "\x7F", "Ann [SMTP:a@x.test]\x01", "a@x.test"};
  for (const char* command : {"saveappt", "sendappt", "checknames", "qvtrdgaccepts"}) {
    for (const char* field : fields) {
      for (const char* value : values) {
        SCOPED_TRACE(std::string(command) + " " + field + " " + EscapeUrl(value));
        CFakeBackend server;
        context = CFakeServerContext();
        SetUp();
        context.variables["HTTP_x-qvtrintroot"] = server.Url("");
        server.On("PROPFIND", "/*", MeetingReply({.to = "&lt;carl@x.test&gt;", .organizer = "&lt;olga@x.test&gt;"}));
        server.On("GET", "/*", Status(200, "From: d@x.test\r\nTo: carl@x.test\r\n\r\nBody"));
        for (const char* method : {"PUT", "PROPPATCH", "MOVE", "DELETE"}) server.On(method, "/*", Status(201));
        Post(Form({{"cmd", command}, {"DATACHANGED", "1"}, {field, value}}));
        HandlerReply reply = Send();
        const bool refused = std::string(value) != "a@x.test";
        EXPECT_EQ(server.Requests().empty(), refused);
        if (refused) {
          EXPECT_EQ(reply.Location(), "qvtrerror.htm?err=500&serr=0&msg=");
        }
        for (const FakeRequest& r : server.Requests()) EXPECT_EQ(r.body.find("spy@x.test"), std::string::npos);
      }
    }
  }
}

// A blank becomes %20 and a tab %09, while "&" and "=" stay as they are because they separate the
// parameters. This differs from a line break in the same field, or a tab in MsgID, which are
// refused.
TEST_F(DelegateCmdTest, BlanksAndTabsOfTheReturnParametersAreEscapedInTheRedirect) {
  backend.On("DELETE", kItemPath, Status(200));
  Post(Form({{"cmd", "delete"}, {"qvtrReturnParams", "view=week ly\tx&d=3"}}));
  HandlerReply reply = Send();
  EXPECT_EQ(reply.Location(), "https://mail.example/exchange/anna/Calendar/?cmd=qvtrdgcontents&view=week%20ly%09x&d=3");
  EXPECT_EQ(RequestsTo("DELETE").size(), 1u);
}

TEST_F(DelegateCmdTest, BackEndFailureIsAnErrorPageForBrowsersAndTheBareStatusForRichClients) {
  backend.On("DELETE", kItemPath, Status(404));
  Post("cmd=delete");
  HandlerReply basic = Send();
  EXPECT_EQ(basic.Location(), "qvtrerror.htm?err=404&serr=0&msg=");

  // Only the request is renewed. The fixture's back end keeps its scripted 404, so both kinds of
  // client meet the same failure.
  context = CFakeServerContext();
  SetUp();
  Rich();
  Post("cmd=delete");
  HandlerReply rich = Send();
  EXPECT_EQ(rich.status, HTTP_NOT_FOUND);
  EXPECT_TRUE(rich.Location().empty());
}

TEST_F(DelegateCmdTest, UpdateOfAnAppointmentWithoutRecipients) {
  // Browsers go back to the item page with the error code and the Referer's type; nothing is read
  // or written since the form holds no change.
  const std::pair<const char*, const char*> referers[] = {
      {"https://mail.example/x?cmd=open&Type=2&view=1",
       "https://mail.example/exchange/anna/Calendar/item1.EML?cmd=qvtrdgopen&Error=5545&Type=2"},
      {"https://mail.example/x?cmd=open&type=",
       "https://mail.example/exchange/anna/Calendar/item1.EML?cmd=qvtrdgopen&Error=5545"},
      {"https://mail.example/x?cmd=open&type=Instance",
       "https://mail.example/exchange/anna/Calendar/item1.EML?cmd=qvtrdgopen&Error=5545&Type=Instance"},
  };
  for (const auto& [referer, location] : referers) {
    SCOPED_TRACE(referer);
    context = CFakeServerContext();
    SetUp();
    Header("HTTP_REFERER", referer);
    Post("cmd=saveappt&SENDUPDATE=1&DATACHANGED=0");
    HandlerReply reply = Send();
    EXPECT_EQ(reply.status, HTTP_SUCCESS_NO_PROCESS);
    EXPECT_EQ(reply.Location(), location);
  }
  context = CFakeServerContext();
  SetUp();
  Rich();
  Post("cmd=saveappt&SENDUPDATE=1&DATACHANGED=0");
  EXPECT_EQ(Send().status, HTTP_FAIL);
  // The fixture's back end served the browser cases and the rich one, so this covers them all.
  EXPECT_TRUE(backend.Requests().empty());
}

TEST_F(DelegateCmdTest, RichSaveAnswersTheRecipientBlockWithTheFrontEndsLink) {
  struct Case {
    const char* root;
    const char* link;
    const char* expected;
  };
  const Case cases[] = {
      {"https://mail.example", "http://mail.example/exchange/anna/Calendar/item1.EML",
       "https://mail.example/exchange/anna/Calendar/__qvtrcmd__/item1.EML"},
      {"http://mail.example", "http://mail.example/exchange/anna/Calendar/item1.EML",
       "http://mail.example/exchange/anna/Calendar/__qvtrcmd__/item1.EML"},
      {"http://mail.example", " https://mail.example/exchange/anna/Calendar/item1.EML",
       "http://mail.example/exchange/anna/Calendar/__qvtrcmd__/item1.EML"},
      {"mail.example", "http://mail.example/exchange/anna/Calendar/item1.EML",
       "http://mail.example/exchange/anna/Calendar/__qvtrcmd__/item1.EML"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " " + c.link);
    CFakeBackend server;
    context = CFakeServerContext();
    SetUp();
    Rich();
    context.variables["HTTP_x-qvtrintroot"] = server.Url("");
    Header("HTTP_x-qvtrroot", c.root);
    Header("HTTP_REFERER", "https://mail.example/page?cmd=open&type=2");
    // The second span also holds a slash, which must come through unchanged: only the text of the
    // itemHREF span may be rewritten.
    const std::string tail = "</span><span id=\"x\">a/b</span></DIV>";
    server.On("PROPPATCH", kItemPath, Status(207));
    // The recipient page's status is not looked at.
    server.On("GET", kItemPath,
              Status(404, std::string("<html><body><DIV id=\"recips\"><span id=\"itemHREF\">") + c.link + tail));
    Post("cmd=saveappt&urn:schemas:httpmail:subject=Budget");
    HandlerReply reply = Send();
    EXPECT_EQ(reply.status, HTTP_SUCCESS_NO_PROCESS);
    EXPECT_EQ(reply.response.Body(), std::string("<DIV id=\"recips\"><span id=\"itemHREF\">") + c.expected + tail);
    // The rewritten link has another length than the one read, so the header must be worked out
    // from the final body.
    EXPECT_EQ(reply.response.GetHeader("Content-Length"), std::to_string(reply.response.Body().size()));
    EXPECT_EQ(reply.response.GetHeader("Pragma"), "no-cache");
    const std::vector<FakeRequest> sent = server.Requests();
    // Exactly two requests: the posted subject is written without reading the item first, and then
    // the page is fetched.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, "PROPPATCH");
    // Type=2 comes from the Referer of the client's request, not from the form.
    EXPECT_EQ(sent[1].target, std::string(kItemPath) + "?cmd=recips&Type=2");
    // Host names the front end, although the request itself goes to the fake server's address.
    EXPECT_EQ(sent[1].Header("Host"), "mail.example");
    EXPECT_EQ(sent[1].Header("Cookie"), kTestCookie);
    EXPECT_EQ(sent[1].Header("Content-type"), "application/x-www-UTF8-encoded");
    // The transport puts Host first on the wire; the others keep their order.
    std::vector<std::string> order;
    for (const auto& [name, value] : sent[1].headers)
      if (name == "Cookie" || name == "Referer" || name == "Authorization") order.push_back(name);
    // Comparing the list also shows that each of the three headers was sent exactly once.
    EXPECT_EQ(order, (std::vector<std::string>{"Cookie", "Referer", "Authorization"}));
  }
}

// Both back-end answers are successes, so the failure can only come from the page, which has no
// DIV to cut out.
TEST_F(DelegateCmdTest, RecipientPageWithoutABlockEndsWith500) {
  Rich();
  backend.On("PROPPATCH", kItemPath, Status(207));
  backend.On("GET", kItemPath, Status(200, "<html>no block</html>"));
  Post("cmd=editattach&DATACHANGED=1");
  EXPECT_EQ(Send().status, HTTP_FAIL);
}

// The recipients read from the item are kept and the posted ones added behind them in form order:
// Anna, then Carl, then Dora. When the flags were read as "0", the added recipients make the
// handler write 1 over the form's "0", together with a CONFIRMED status. When they were read as
// "1", the form's "0" is written and no such status appears.
TEST_F(DelegateCmdTest, AddedRecipientsFollowTheOnesReadAndMakeTheAppointmentAMeeting) {
  // Read with state flags "0" the appointment becomes a meeting; read with "1" the form's values stay.
  const std::pair<const char*, const char*> cases[] = {
      {"0", "<mapi:apptstateflags dt:dt=\"int\">1</mapi:apptstateflags>"},
      {"1", "<mapi:apptstateflags dt:dt=\"int\">0</mapi:apptstateflags>"}};
  for (const auto& [readFlags, written] : cases) {
    SCOPED_TRACE(readFlags);
    CFakeBackend server;
    context = CFakeServerContext();
    SetUp();
    context.variables["HTTP_x-qvtrintroot"] = server.Url("");
    server.On("PROPFIND", kItemPath,
              MeetingReply({.to = "&quot;Anna&quot; &lt;anna@x.test&gt;", .stateFlags = readFlags}));
    server.On("PROPPATCH", kItemPath, Status(207));
    Post(Form({{"cmd", "saveappt"},
               {"DATACHANGED", "1"},
               {"Required", "Carl [SMTP:carl@x.test];Dora [SMTP:dora@x.test]"},
               {"http://schemas.microsoft.com/mapi/apptstateflags", "0"}}));
    HandlerReply reply = Send();
    EXPECT_EQ(reply.Location(), "https://mail.example/exchange/anna/Calendar/?cmd=qvtrdgcontents");
    std::string body;
    for (const FakeRequest& r : server.Requests())
      if (r.method == "PROPPATCH") body = r.body;
    const size_t anna = body.find("anna@x.test"), carl = body.find("carl@x.test"), dora = body.find("dora@x.test");
    ASSERT_NE(anna, std::string::npos);
    // npos is the largest size_t, so a missing address would count as coming after the others.
    // That is why Anna is asserted first and Dora is checked against npos at the end.
    EXPECT_LT(anna, carl);
    EXPECT_LT(carl, dora);
    EXPECT_NE(dora, std::string::npos);
    EXPECT_NE(body.find(written), std::string::npos) << body;
    EXPECT_EQ(body.find("CONFIRMED") != std::string::npos, std::string(readFlags) == "0") << body;
  }
}

// The typed MsgCc takes the place of the chosen Optional, so Eve is written as cc and Old is
// dropped. Resource has no typed field beside it in this form and is kept.
TEST_F(DelegateCmdTest, CheckNamesTakesTheTypedNamesInPlaceOfTheChosenOnes) {
  backend.On("PROPFIND", kItemPath, MeetingReply({}));
  backend.On("PROPPATCH", kItemPath, Status(207));
  Post(Form({{"cmd", "checknames"},
             {"MsgCc", "Eve [SMTP:eve@x.test]"},
             {"Optional", "Old [SMTP:old@x.test]"},
             {"Resource", "Room [SMTP:room@x.test]"}}));
  Send();
  const std::string body = Proppatch();
  EXPECT_NE(body.find("<header:cc>"), std::string::npos);
  EXPECT_NE(body.find("eve@x.test"), std::string::npos);
  EXPECT_NE(body.find("room@x.test"), std::string::npos);
  // This would also pass on an empty body; the checks above rule that out.
  EXPECT_EQ(body.find("old@x.test"), std::string::npos);
}

// Index counts from 0 through the recipients, with cc following to: a is 0, b is 1 and C is 2.
// RecipientType 3 makes C a bcc recipient, with the display name kept.
TEST_F(DelegateCmdTest, SaveRecipientMovesOneRecipient) {
  Rich();
  backend.On("PROPFIND", kItemPath,
             MeetingReply({.to = "&lt;a@x.test&gt;, &lt;b@x.test&gt;", .cc = "&quot;C&quot; &lt;c@x.test&gt;"}));
  backend.On("PROPPATCH", kItemPath, Status(207));
  backend.On("GET", kItemPath, Status(200, "<DIV id=\"r\"></DIV>"));
  Post("cmd=saverecipient&Index=2&RecipientType=3");
  HandlerReply reply = Send();
  EXPECT_EQ(reply.status, HTTP_SUCCESS_NO_PROCESS);
  EXPECT_EQ(reply.response.Body(), "<DIV id=\"r\"></DIV>");
  const std::string body = Proppatch();
  // The emptied cc list has to be written as an empty element, otherwise the item would keep C in
  // both places.
  EXPECT_NE(body.find("<header:cc></header:cc>"), std::string::npos) << body;
  EXPECT_NE(body.find("<header:bcc>&quot;C&quot; &lt;c@x.test&gt;</header:bcc>"), std::string::npos) << body;
}

// Index must be present, not negative and within the list, and a numeric RecipientType may not go
// above 3. The large numbers are 2^32 + 1, which would wrap to 1 in 32 bits and pass as a valid
// index or type. A browser gets the bare 500 too, without a redirect to the error page.
TEST_F(DelegateCmdTest, SaveRecipientRefusesBadFieldsAndBrowsers) {
  const struct {
    const char* form;
    bool rich;
  } cases[] = {
      {"cmd=saverecipient&Index=0&RecipientType=4", true},
      {"cmd=saverecipient&Index=-1&RecipientType=1", true},
      {"cmd=saverecipient&RecipientType=1", true},
      {"cmd=saverecipient&Index=7&RecipientType=0", true},  // beyond the three recipients
      {"cmd=saverecipient&Index=4294967297&RecipientType=0", true},  // too big for an int, not index 1
      {"cmd=saverecipient&Index=0&RecipientType=4294967297", true},
      {"cmd=saverecipient&Index=0&RecipientType=x", false},  // deletes, is saved, yet 500 for browsers
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    context = CFakeServerContext();
    SetUp();
    if (c.rich) Rich();
    backend.On("PROPFIND", kItemPath, MeetingReply({.to = "&lt;a@x.test&gt;, &lt;b@x.test&gt;, &lt;c@x.test&gt;"}));
    backend.On("PROPPATCH", kItemPath, Status(207));
    Post(c.form);
    HandlerReply reply = Send();
    EXPECT_EQ(reply.status, HTTP_FAIL);
    EXPECT_TRUE(reply.Location().empty());
  }
  // Only the last case got as far as saving: "a" deleted.
  const std::string body = Proppatch();
  EXPECT_EQ(body.find("a@x.test"), std::string::npos);
  EXPECT_NE(body.find("b@x.test"), std::string::npos);
}

// The start parameter is the meeting's day at midnight, so 09:00 on 14 July gives
// 2026-07-14T00:00:00Z; without a start time it is left out. The organizer comes first, then the
// to and bcc recipients. Each address is decoded from XML before it is escaped for the URL, so
// "b&amp;c" becomes "b%26c". The posted return parameters do not appear in this redirect.
TEST_F(DelegateCmdTest, FreeBusyUrlListsEveryoneFromTheStartDay) {
  const std::pair<const char*, const char*> cases[] = {
      {"2026-07-14T09:00:00.000Z", "&start=2026-07-14T00:00:00Z"}, {"", ""}};
  for (const auto& [dtstart, startParam] : cases) {
    SCOPED_TRACE(dtstart);
    CFakeBackend server;
    context = CFakeServerContext();
    SetUp();
    context.variables["HTTP_x-qvtrintroot"] = server.Url("");
    server.On("PROPFIND", kItemPath,
              MeetingReply({.to = "&lt;a@x.test&gt;", .bcc = "&lt;b&amp;c@x.test&gt;", .organizer = "&lt;o@x.test&gt;",
                            .dtstart = dtstart}));
    Post("cmd=resolvefb&DATACHANGED=0&qvtrReturnParams=ignored");
    HandlerReply reply = Send();
    EXPECT_EQ(reply.Location(), std::string("https://mail.example/exchange/anna/Calendar/?cmd=qvtrdgfreebusy") +
                                    startParam +
                                    "&u=o%40x.test&u=a%40x.test&u=b%26c%40x.test"
                                    "&Ref=https://mail.example/exchange/anna/Calendar/item1.EML");
  }
}

// The form value "r%3D1" is decoded to "r=1" before it goes to the end of the URL.
// "editrecurrence" puts Type=Master in front of it, and "delrecipient" places "__qvtrcmd__" before
// the item's name.
TEST_F(DelegateCmdTest, BrowserRedirectsOfTheEditorsAndTheRecipientPage) {
  const std::pair<const char*, const char*> cases[] = {
      {"editattach", "https://mail.example/exchange/anna/Calendar/item1.EML?cmd=qvtrdgeditattach&r=1"},
      {"editrecurrence",
       "https://mail.example/exchange/anna/Calendar/item1.EML?cmd=qvtrdgeditrecurrence&Type=Master&r=1"},
      {"delrecipient", "https://mail.example/exchange/anna/Calendar/__qvtrcmd__/item1.EML?cmd=qvtrdgdelrecipient&r=1"},
  };
  for (const auto& [command, location] : cases) {
    SCOPED_TRACE(command);
    context = CFakeServerContext();
    SetUp();
    Post(std::string("cmd=") + command + "&DATACHANGED=0&qvtrReturnParams=r%3D1");
    HandlerReply reply = Send();
    EXPECT_EQ(reply.Location(), location);
  }
  // With DATACHANGED=0 none of the three commands has anything to save, so they redirect without
  // calling the back end.
  EXPECT_TRUE(backend.Requests().empty());
}

// Sending an update without an owner address that a directory vouches for (no cookie, or a cookie
// and no directory to bind to): the message goes out under the delegate's name with a warning
// entry. The owner's address from the directory is in owner_address_test.cpp.
TEST_F(DelegateCmdTest, UpdateWithoutAVouchedOwnerAddressGoesOutUnderTheDelegatesName) {
  const char* const sibling = "/exchange/anna/Calendar/item1_mtgreq.EML";
  for (bool withCookie : {true, false}) {
    SCOPED_TRACE(withCookie);
    CFakeBackend server;
    context = CFakeServerContext();
    SetUp();
    settings.SetInt(SETTING_EXTENDED_EVENTLOG, 1);
    // Removes what the pass before has logged, or the warning from the first pass would satisfy
    // the check in the second.
    settings.eventLog().Clear();
    context.variables["HTTP_x-qvtrintroot"] = server.Url("");
    if (withCookie) context.variables["HTTP_COOKIE"] = std::string(kTestCookie) + "; QVTRSHCAL=anna|@example.test";
    server.On("PROPFIND", kItemPath, MeetingReply({.to = "&lt;carl@x.test&gt;"}));
    server.On("GET", kItemPath, Status(200, "From: bert@x.test\r\nSubject: Budget\r\n\r\nBody"));
    server.On("*", sibling, Status(201));
    Post("cmd=sendappt&DATACHANGED=0");
    HandlerReply reply = Send();
    EXPECT_EQ(reply.Location(), "https://mail.example/exchange/anna/Calendar/?cmd=qvtrdgcontents");
    std::string put;
    // Picks out the text put into the sibling item and, in the same pass, makes sure that the
    // original item was not written.
    for (const FakeRequest& r : server.Requests()) {
      if (r.method == "PUT" && r.target == sibling) put = r.body;
      // Nothing changed in the form: the item itself is read, not written.
      EXPECT_FALSE(r.method == "PROPPATCH" && r.target == kItemPath);
    }
    // The sibling receives the item's text exactly as GET returned it, with its From line
    // unchanged.
    EXPECT_EQ(put, "From: bert@x.test\r\nSubject: Budget\r\n\r\nBody");
    bool warned = false;
    // One matching entry is enough, whatever else was logged before or after it.
    for (const auto& e : settings.eventLog().Entries()) warned |= e.eventId == 0xA0000072;
    EXPECT_TRUE(warned);
  }
}

}  // namespace

namespace {

// The recipient is decoded from the back end's XML and escaped again for HTML, so "Ann & Co" shows
// the same entities on both sides. Escaping the undecoded text would turn each "&amp;" into
// "&amp;amp;". MsgID is returned as it was posted, while itemHREF holds the full URL. The Error
// span is present but empty on success.
TEST_F(DelegateCmdTest, RichSendAnswersTheHiddenBlockEscaped) {
  Rich();
  backend.On("PROPFIND", kItemPath, MeetingReply({.to = "&quot;Ann &amp; Co&quot; &lt;ann@x.test&gt;"}));
  backend.On("GET", kItemPath, Status(200, "From: bert@x.test\r\n\r\nBody"));
  backend.On("*", "/exchange/anna/Calendar/item1_mtgreq.EML", Status(201));
  Post(Form({{"cmd", "sendappt"}, {"DATACHANGED", "0"}, {"MsgID", "Calendar/item1.EML"}}));
  HandlerReply reply = Send();
  EXPECT_EQ(reply.status, HTTP_SUCCESS);
  EXPECT_EQ(reply.response.Body(),
            "<DIV id=\"recipHTML\" style=\"display:none\"><span id=\"itemHREF\">"
            "https://mail.example/exchange/anna/Calendar/item1.EML</span><span id=\"MsgID\">Calendar/item1.EML</span>"
            "<span id=\"Error\"></span><span id=\"recipTo\">&quot;Ann &amp; Co&quot; &lt;ann@x.test&gt;</span>"
            "<span id=\"recipCc\"></span><span id=\"recipBcc\"></span></DIV>");
}

// The entry lists the same four fields in a fixed order. A field that was not posted, here
// DATACHANGED, still gets its line with nothing after the colon.
TEST_F(DelegateCmdTest, FailureEntryNamesTheCommandAndTheKeyFields) {
  settings.SetInt(SETTING_EXTENDED_EVENTLOG, 1);
  backend.On("DELETE", "/exchange/anna/Calendar/x.EML", Status(404));
  Post("cmd=delete&MsgID=Calendar/x.EML&SENDUPDATE=0");
  Send();
  std::vector<EventLogEntry> entries = settings.eventLog().Entries();
  // Stops the test unless there is exactly one entry, so that entries[0] can be read.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].eventId, 0xE000006Du);
  const std::string text = "\nParameters:\nCmd: delete\nMsgID: Calendar/x.EML\nDATACHANGED: \nSENDUPDATE: 0";
  EXPECT_NE(std::find(entries[0].strings.begin(), entries[0].strings.end(), text), entries[0].strings.end());
}

// Runs a complete send with secrets in the cookie and in the form, then searches the captured log
// for them. The redirect shows that the command got to its end, so the log covers all of its
// steps.
TEST_F(DelegateCmdTest, LogHoldsNoCredentialCookieOrPostedValue) {
  CLogCapture log;
  // Logging on, into the capture rather than a file.
  settings.SetInt(SETTING_LOG_MODE, 1).SetInt(SETTING_LOG_TO_FILE, 0);
  context.variables["HTTP_COOKIE"] = std::string(kTestCookie) + "; QVTRSHCAL=anna|@example.test|SECRET-THIRD";
  backend.On("PROPFIND", kItemPath, MeetingReply({.to = "&lt;carl@x.test&gt;"}));
  backend.On("PROPPATCH", kItemPath, Status(207));
  backend.On("GET", kItemPath, Status(200, "From: bert@x.test\r\n\r\nBody"));
  backend.On("*", "/exchange/anna/Calendar/item1_mtgreq.EML", Status(201));
  Post(Form({{"cmd", "sendappt"}, {"urn:schemas:httpmail:subject", "POSTED-SECRET"}}));
  EXPECT_EQ(Send().Location(), "https://mail.example/exchange/anna/Calendar/?cmd=qvtrdgcontents");
  const std::string text = log.Text();
  // Without this line the test would pass on an empty log, for example when logging had not been
  // turned on.
  EXPECT_NE(text.find("[CDelegateCmdSave::Process] start"), std::string::npos);
  for (const char* secret : {"COOKIE-SECRET", "QVVUSC1TRUNSRVQtMg", "SECRET-THIRD", "POSTED-SECRET"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

}  // namespace
