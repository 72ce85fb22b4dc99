// New appointments, deletions with cancellation, and meeting responses.
#include <gtest/gtest.h>

#include "delegation/delegation_handler.h"
#include "tests/delegation/handler_fixture.h"

namespace {

// Scripts a fake back end by method and path, runs CDelegationHandler on a faked request, and
// checks the redirect or body together with the requests that the back end recorded. Reset gives
// the next case a clean request but leaves the fixture's back end and its recorded requests as
// they are. Loops that check a case's own requests therefore either keep a running count or point
// the handler at a new CFakeBackend through HTTP_x-qvtrintroot. Within a case the order is Reset,
// then headers and variables, then Get or Post, then Run.
const char kReplyItem[] = "/exchange/anna/Calendar/item1_mtgrsp.EML";
const char kRequestItem[] = "/exchange/anna/Calendar/item1_mtgreq.EML";

class DelegateAnswerTest : public HandlerTest {
 protected:
  // Replaces the request context and user data, then calls SetUp by hand to fill in the fixture's
  // defaults again. It has to come before Rich, Header or a change to context.variables, because
  // it would throw those settings away.
  void Reset() {
    context = CFakeServerContext();
    userData = RequestUserData();
    SetUp();
  }
};

// The start moves forward to the next half hour and stays put when it is already on one: 09:17
// becomes 09:30, and 09:30 stays. Without "dur" the appointment lasts 30 minutes; with 60 it runs
// from 09:30 to 10:30. Rounding can carry over the day, month and year, so 23:50 on 31 December
// 2026 starts at 00:00 on 1 January 2027. Parameter names match in either case ("MM"), and 30
// February is refused rather than moved into March.
TEST_F(DelegateAnswerTest, NewAppointmentAtTheAskedTimeOnTheNextHalfHour) {
  struct Case {
    std::map<std::string, std::string> params;
    const char* start;  // null: refused before anything is sent
    const char* end;
    const char* allDay;
  };
  const Case cases[] = {
      {{{"mm", "7"}, {"dd", "14"}, {"yy", "2026"}, {"hr", "9"}, {"min", "17"}},
       "2026-07-14T09:30:00.000Z", "2026-07-14T10:00:00.000Z", "0"},
      {{{"mm", "7"}, {"dd", "14"}, {"yy", "2026"}, {"hr", "9"}, {"min", "30"}, {"dur", "60"}, {"allday", "TRUE"}},
       "2026-07-14T09:30:00.000Z", "2026-07-14T10:30:00.000Z", "1"},
      {{{"MM", "12"}, {"dd", "31"}, {"yy", "2026"}, {"hr", "23"}, {"min", "50"}, {"allday", "no"}},
       "2027-01-01T00:00:00.000Z", "2027-01-01T00:30:00.000Z", "0"},
      {{{"mm", "13"}, {"dd", "1"}, {"yy", "2026"}, {"hr", "9"}, {"min", "0"}}, nullptr, nullptr, nullptr},
      {{{"mm", "2"}, {"dd", "30"}, {"yy", "2026"}, {"hr", "9"}, {"min", "0"}}, nullptr, nullptr, nullptr},
      {{{"mm", "2"}, {"dd", "1"}, {"yy", "2026"}, {"hr", "24"}, {"min", "0"}}, nullptr, nullptr, nullptr},
      // Numbers too big for an int: refused, not wrapped into 2026 and 09:17.
      {{{"mm", "7"}, {"dd", "14"}, {"yy", "4294969322"}, {"hr", "9"}, {"min", "17"}}, nullptr, nullptr, nullptr},
      {{{"mm", "7"}, {"dd", "14"}, {"yy", "2026"}, {"hr", "9"}, {"min", "4294967313"}}, nullptr, nullptr, nullptr},
      {{{"mm", "7"}, {"dd", "14"}, {"yy", "2026"}, {"hr", "9"}, {"min", "0"}, {"dur", "4294967356"}},
       nullptr, nullptr, nullptr},
  };
  // The fixture's back end serves the whole loop, so its request list keeps growing. The count
  // goes up by one for an accepted case and must stand still for a refused one.
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start ? c.start : "refused");
    Reset();
    Rich();
    auto params = c.params;
    params["cmd"] = "QVTRDGNEW";
    Get(params);
    HandlerReply reply = Run<CDelegationHandler>();
    EXPECT_EQ(reply.status, HTTP_SUCCESS_NO_PROCESS);
    const std::vector<FakeRequest> requests = backend.Requests();
    if (!c.start) {
      EXPECT_EQ(reply.Location(), "qvtrerror.htm?err=500&serr=0&msg=");
      EXPECT_EQ(requests.size(), sent);
      continue;
    }
    // The assertion also guards the call to back() below, which would be undefined on an empty
    // list.
    ASSERT_EQ(requests.size(), ++sent);
    const FakeRequest& created = requests.back();
    EXPECT_EQ(created.method, "PROPPATCH");
    // The part of the name between the braces is not known to the test, so only the folder before
    // it and the extension after it are compared.
    EXPECT_EQ(created.target.rfind("/exchange/anna/Calendar/{", 0), 0u) << created.target;
    EXPECT_EQ(created.target.substr(created.target.size() - 5), "}.EML");
    // Starting the search at the closing bracket of the opening tag finds the exact value whatever
    // attributes the tag has.
    EXPECT_NE(created.body.find(std::string(">") + c.start + "</cal:dtstart>"), std::string::npos) << created.body;
    EXPECT_NE(created.body.find(std::string(">") + c.end + "</cal:dtend>"), std::string::npos);
    EXPECT_NE(created.body.find(std::string(">") + c.allDay + "</cal:alldayevent>"), std::string::npos);
    // The fake back end does not know the new name: its 404 becomes the error page, rich client or not.
    EXPECT_EQ(reply.Location(), "qvtrerror.htm?err=404&serr=0&msg=");
  }
}

// The Referer counts years from 1900 and months from 0: y=126 and m=6 stand for July 2026. It
// gives no time of day, so the expected text stops at the "T".
TEST_F(DelegateAnswerTest, BrowsersNewAppointmentTakesTheDayFromTheReferer) {
  Header("HTTP_REFERER", "https://mail.example/exchange/anna/Calendar/?cmd=contents&y=126&m=6&d=14");
  Get({{"cmd", "new"}});
  Run<CDelegationHandler>();
  ASSERT_EQ(backend.Requests().size(), 1u);
  EXPECT_NE(backend.Requests()[0].body.find(">2026-07-"), std::string::npos);
  // Searching from the start property on keeps another date in the body from satisfying the check.
  // If the property is missing, the search begins at npos and fails too.
  const size_t start = backend.Requests()[0].body.find("<cal:dtstart");
  EXPECT_NE(backend.Requests()[0].body.find("2026-07-14T", start), std::string::npos);

  // The first Referer has no month. The second has a year of 2^32 + 126, which would wrap to 126
  // in 32 bits. The third fits an int, but adding 1900 to it would overflow.
  for (const char* referer : {"?cmd=contents&y=126&d=14", "?cmd=contents&y=4294967422&m=6&d=14",
                              "?cmd=contents&y=2147483647&m=6&d=14"}) {
    SCOPED_TRACE(referer);
    Reset();
    Header("HTTP_REFERER", std::string("https://mail.example/exchange/anna/Calendar/") + referer);
    Get({{"cmd", "new"}});
    EXPECT_EQ(Run<CDelegationHandler>().Location(), "qvtrerror.htm?err=500&serr=0&msg=");
    // The one request counted here is the one made before the loop; a refused Referer adds none.
    EXPECT_EQ(backend.Requests().size(), 1u);
  }
}

// With "delete" the subject gets the cancellation prefix and the message an importance. With
// "sendcancel" the subject goes out as it was posted and no importance is written.
TEST_F(DelegateAnswerTest, DeleteWithUpdateSendsTheCancellationWithItsPrefix) {
  const struct {
    const char* command;
    const char* subject;
    bool importance;
  } cases[] = {{"delete", "Cancelled: Budget", true}, {"sendcancel", ">Budget<", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    CFakeBackend server;
    Reset();
    // Set after Reset, which would otherwise replace the context and with it this address.
    context.variables["HTTP_x-qvtrintroot"] = server.Url("");
    server.On("PROPFIND", kItemPath, MeetingReply({.to = "&lt;carl@x.test&gt;"}));
    server.On("PROPPATCH", kItemPath, Status(207));
    server.On("GET", kItemPath, Status(200, "From: bert@x.test\r\nSubject: Budget\r\n\r\nBody"));
    server.On("*", kRequestItem, Status(201));
    server.On("DELETE", kItemPath, Status(200));
    Post(std::string("cmd=") + c.command + "&SENDUPDATE=1&urn:schemas:httpmail:subject=Budget");
    HandlerReply reply = Run<CDelegationHandler>();
    EXPECT_EQ(reply.Location(), "https://mail.example/exchange/anna/Calendar/?cmd=qvtrdgcontents");
    // Everything sent is joined into one text, so the subject and importance checks do not depend
    // on which request carries them. The order matters only for DELETE, which has to come last:
    // the item must still be there while the cancellation is made from it.
    std::string bodies;
    for (const FakeRequest& r : server.Requests()) bodies += r.method + " " + r.target + "\n" + r.body + "\n";
    EXPECT_EQ(server.Requests().back().method, "DELETE");
    EXPECT_NE(bodies.find(c.subject), std::string::npos) << bodies;
    EXPECT_EQ(bodies.find("importance") != std::string::npos, c.importance) << bodies;
  }
}

// Each command first writes the answer to the item itself. A decline then deletes the item, and
// "qvtrdgdeclines" reads the organizer and sends a reply before that deletion. Accepting and
// tentative answers keep the item and set its busy status, which a decline leaves out.
TEST_F(DelegateAnswerTest, ResponsesRecordTheAnswerAndDeleteDeclinedItems) {
  struct Case {
    const char* command;
    std::vector<std::string> methods;
    const char* status;
    const char* busy;  // null: none written
  };
  const Case cases[] = {
      {"qvtrdgaccept", {"PROPPATCH"}, "3", "BUSY"},
      {"qvtrdgtentative", {"PROPPATCH"}, "2", "TENTATIVE"},
      {"qvtrdgdecline", {"PROPPATCH", "DELETE"}, "4", nullptr},
      {"qvtrdgdeclines", {"PROPPATCH", "PROPFIND", "PROPPATCH", "MOVE", "DELETE"}, "4", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    CFakeBackend server;
    Reset();
    context.variables["HTTP_x-qvtrintroot"] = server.Url("");
    server.On("PROPPATCH", kItemPath, Status(207));
    server.On("DELETE", kItemPath, Status(200));
    server.On("PROPFIND", kItemPath, MeetingReply({.organizer = "&lt;olga@x.test&gt;"}));
    server.On("*", kReplyItem, Status(201));
    Get({{"cmd", c.command}});
    HandlerReply reply = Run<CDelegationHandler>();
    EXPECT_EQ(reply.Location(), "https://mail.example/exchange/anna/Calendar/?cmd=qvtrdgcontents");
    std::vector<std::string> methods;
    for (const FakeRequest& r : server.Requests()) methods.push_back(r.method);
    // Comparing the whole list checks the order as well, and that no further request was made.
    EXPECT_EQ(methods, c.methods);
    const std::string first = server.Requests().at(0).body;
    EXPECT_NE(first.find(std::string(">") + c.status + "</mapi:responsestatus>"), std::string::npos) << first;
    EXPECT_EQ(first.find("busystatus") != std::string::npos, c.busy != nullptr);
    if (c.busy) {
      EXPECT_NE(first.find(std::string(">") + c.busy + "</cal:busystatus>"), std::string::npos);
    }
    EXPECT_NE(first.find("replytime"), std::string::npos);
  }
}

// DELETE is scripted to succeed, so the empty list at the end shows that the handler never asked
// for it. The failed reply ends the command with its own status, 507.
TEST_F(DelegateAnswerTest, DeclinedItemStaysWhenTheReplyIsNotSent) {
  backend.On("PROPPATCH", kItemPath, Status(207));
  backend.On("DELETE", kItemPath, Status(200));
  backend.On("PROPFIND", kItemPath, MeetingReply({.organizer = "&lt;olga@x.test&gt;"}));
  backend.On("*", kReplyItem, Status(507));
  Get({{"cmd", "qvtrdgdeclines"}});
  EXPECT_EQ(Run<CDelegationHandler>().Location(), "qvtrerror.htm?err=507&serr=0&msg=");
  EXPECT_TRUE(RequestsTo("DELETE").empty());
}

// A posted subject counts as unchanged when it is empty or differs from the item's only in case.
// "budget" therefore gives "Accepted: Budget", in the item's own spelling. Other text is sent
// without a prefix.
TEST_F(DelegateAnswerTest, ReplySubjectGetsTheAnswersPrefixUnlessTheFormChangedIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "Accepted: Budget"}, {"budget", "Accepted: Budget"}, {"My own words", "My own words"}};
  for (const auto& [typed, expected] : cases) {
    SCOPED_TRACE(typed);
    CFakeBackend server;
    Reset();
    context.variables["HTTP_x-qvtrintroot"] = server.Url("");
    server.On("PROPPATCH", kItemPath, Status(207));
    server.On("PROPFIND", kItemPath, MeetingReply({.organizer = "&lt;olga@x.test&gt;"}));
    server.On("*", kReplyItem, Status(201));
    Post(std::string("cmd=qvtrdgaccepts&urn:schemas:httpmail:subject=") + typed);
    Run<CDelegationHandler>();
    std::string reply;
    // The item gets a PROPPATCH of its own with the answer, so the target has to be compared as
    // well as the method.
    for (const FakeRequest& r : server.Requests())
      if (r.method == "PROPPATCH" && r.target == kReplyItem) reply = r.body;
    EXPECT_NE(reply.find(std::string(">") + expected + "<"), std::string::npos) << reply;
  }
}

// A rich client gets HTTP_SUCCESS even when the back end refused; the outcome is in the body's
// error code. In the second case the first write already fails, before the texts are loaded, so
// the error text stays empty.
TEST_F(DelegateAnswerTest, RichClientsGetTheResultText) {
  const struct {
    const char* command;
    unsigned status;
    const char* body;
  } cases[] = {
      {"qvtrdgaccept", 207, "<result><errorcode>0</errorcode><errortext></errortext></result>"},
      {"qvtrdgaccepts", 401, "<result><errorcode>401</errorcode><errortext></errortext></result>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Reset();
    Rich();
    // Both cases script the same method and path on the shared back end, so the second case relies
    // on the newer answer taking the place of the older.
    backend.On("PROPPATCH", kItemPath, Status(c.status));
    Get({{"cmd", c.command}});
    HandlerReply reply = Run<CDelegationHandler>();
    EXPECT_EQ(reply.status, HTTP_SUCCESS);
    EXPECT_EQ(reply.response.Body(), c.body);
    EXPECT_EQ(reply.response.GetHeader("Pragma"), "no-cache");
  }
  // After the texts were loaded a 401 carries text 803.
  Reset();
  Rich();
  backend.On("PROPPATCH", kItemPath, Status(207));
  backend.On("PROPFIND", kItemPath, MeetingReply({.organizer = "&lt;olga@x.test&gt;"}));
  // The write to the item succeeds and only the reply is refused, which puts the failure after the
  // loading of the texts.
  backend.On("*", kReplyItem, Status(401));
  Get({{"cmd", "qvtrdgtentatives"}});
  EXPECT_EQ(Run<CDelegationHandler>().response.Body(),
            "<result><errorcode>401</errorcode><errortext>No rights</errortext></result>");
}

}  // namespace
