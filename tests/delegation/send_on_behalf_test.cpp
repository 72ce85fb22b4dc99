#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "delegation/appt_info.h"
#include "tests/delegation/appt_test_support.h"

namespace {

Recipient R(const char* name, const char* address) { return Recipient{name, address}; }

const char kMessage[] = "Subject: Meeting\r\nFrom: delegate@x\r\nTo: a@x\r\n\r\nbody";
const char kSubmission[] = "/exchange/owner/##DavMailSubmissionURI##/";

// The PROPFIND answer that UpdateMeetingInfo reads. It has no recurrence rule, so the response
// must do without one.
std::string MeetingAnswer() {
  return "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" xmlns:d=\"urn:schemas:mailheader:\" "
         "xmlns:c=\"urn:schemas:calendar:\"><a:prop><d:to>&lt;a@x&gt;</d:to>"
         "<c:organizer>\"Org\" &lt;org@x&gt;</c:organizer><c:dtstart>DS</c:dtstart><c:dtend>DE</c:dtend>"
         "<c:instancetype>0</c:instancetype><c:uid>UID</c:uid><c:timezoneid>4</c:timezoneid>"
         "<c:location>Room</c:location></a:prop></a:multistatus>";
}

class SendOnBehalfTest : public ::testing::Test {
 protected:
  // The members are constructed by the time this body runs, so the context can be given the
  // backend's address.
  SendOnBehalfTest() { FillContext(m_info, Authority(m_backend)); }

  // The two addresses name the same mailbox as seen from the front end and on the backend; the
  // fake backend receives the requests.
  CDelegateApptInfo Appt(const char* item = "{A}.EML") {
    return CDelegateApptInfo("http://front/exchange/owner/", ToCi(m_backend.Url("/exchange/owner/")), "Calendar", item);
  }
  CDelegateApptInfo Meeting(const char* item = "{A}.EML") {
    CDelegateApptInfo appt = Appt(item);
    // One recipient is enough to get past the check that refuses to send a meeting to nobody.
    appt.GetRecipientList(0).push_back(R("", "a@x"));
    return appt;
  }
  // Every request as "VERB path".
  std::vector<std::string> Sent() const {
    std::vector<std::string> lines;
    for (const FakeRequest& request : m_backend.Requests()) lines.push_back(request.method + " " + request.target);
    return lines;
  }
  // Returns the first request with this verb, or null. The pointer leads into m_requests, which
  // the next call overwrites, so use it before calling Find again.
  const FakeRequest* Find(const std::string& method) const {
    m_requests = m_backend.Requests();
    for (const FakeRequest& request : m_requests)
      if (request.method == method) return &request;
    return nullptr;
  }
  // Scripts the answers for sending and cancelling alike. PROPPATCH is set for both items because
  // an update patches the sibling, while a cancellation patches the appointment itself.
  void ScriptMeeting(const std::string& item, const std::string& sibling) {
    m_backend.On("GET", "/exchange/owner/Calendar/" + item, {200, {}, kMessage});
    m_backend.On("PUT", "/exchange/owner/Calendar/" + sibling, {201, {}, ""});
    m_backend.On("PROPPATCH", "/exchange/owner/Calendar/" + sibling, {207, {}, ""});
    m_backend.On("PROPPATCH", "/exchange/owner/Calendar/" + item, {207, {}, ""});
    m_backend.On("MOVE", "/exchange/owner/Calendar/" + sibling, {201, {}, ""});
    m_backend.On("DELETE", "/exchange/owner/Calendar/" + item, {204, {}, ""});
  }

  CFakeBackend m_backend;
  CECBInfo m_info;
  mutable std::vector<FakeRequest> m_requests;
};

TEST_F(SendOnBehalfTest, MeetingUpdateCopiesRewritesAndSends) {
  ScriptMeeting("{A}.EML", "{A}_mtgreq.EML");
  CDelegateApptInfo appt = Meeting();
  // The appointment is read, stored under the sibling name with a new From line, marked as a
  // meeting request and moved away. The appointment itself is only read.
  ASSERT_EQ(appt.SendMeetingUpdate(m_info, "owner@x"), 0u);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"GET /exchange/owner/Calendar/{A}.EML",
                                              "PUT /exchange/owner/Calendar/{A}_mtgreq.EML",
                                              "PROPPATCH /exchange/owner/Calendar/{A}_mtgreq.EML",
                                              "MOVE /exchange/owner/Calendar/{A}_mtgreq.EML"}));
  EXPECT_EQ(Find("PUT")->body, "Subject: Meeting\r\nFrom:owner@x\r\nTo: a@x\r\n\r\nbody");
  EXPECT_NE(Find("PROPPATCH")->body.find("IPM.Schedule.Meeting.Request"), std::string::npos);
  // The destination is a full backend address, not just a path.
  EXPECT_EQ(Find("MOVE")->Header("Destination"), m_backend.Url(kSubmission));
}

TEST_F(SendOnBehalfTest, MeetingUpdateWithoutOwnerSendsTheMessageUnchanged) {
  // The lower-case extension is recognized as well and keeps its spelling in the sibling's name.
  ScriptMeeting("{A}.eml", "{A}_mtgreq.eml");
  CDelegateApptInfo appt = Meeting("{A}.eml");
  ASSERT_EQ(appt.SendMeetingUpdate(m_info, ""), 0u);
  // An empty owner skips the rewriting, so the delegate's own From line is sent.
  EXPECT_EQ(Find("PUT")->body, kMessage);
  EXPECT_EQ(Find("MOVE")->target, "/exchange/owner/Calendar/{A}_mtgreq.eml");
}

TEST_F(SendOnBehalfTest, SiblingMarkerGoesBeforeTheFirstEml) {
  ScriptMeeting("a.EML.EML", "a_mtgreq.EML.EML");
  CDelegateApptInfo appt = Meeting("a.EML.EML");
  EXPECT_EQ(appt.SendMeetingUpdate(m_info, ""), 0u);
  CDelegateApptInfo noEml = Meeting("item.msg");
  // Without an .EML in the name no sibling name can be formed. SendMeetingUpdate throws here,
  // while SendMeetingResponse below returns 500, so callers have to be ready for both.
  EXPECT_THROW(noEml.SendMeetingUpdate(m_info, ""), std::invalid_argument);
  ApptFormMap map;
  // Needed because a response without an organizer returns 500 too, which would hide the case
  // under test.
  noEml.GetOrganizers().push_back(R("", "org@x"));
  EXPECT_EQ(noEml.SendMeetingResponse(m_info, map, kResponseAccept, ""), 500u);
}

TEST_F(SendOnBehalfTest, NothingIsSentWithoutRecipientsOrOrganizers) {
  CDelegateApptInfo appt = Appt();
  appt.GetOrganizers().push_back(R("", "org@x"));  // organizers are not recipients
  ApptFormMap map;
  // Updates and cancellations look at the recipients, responses at the organizers. A filled list
  // of the other kind does not help, and the refusal comes before any request.
  EXPECT_EQ(appt.SendMeetingUpdate(m_info, "owner@x"), 500u);
  EXPECT_EQ(appt.CancelMeeting(m_info, map, "owner@x"), 500u);
  CDelegateApptInfo meeting = Meeting();
  EXPECT_EQ(meeting.SendMeetingResponse(m_info, map, kResponseAccept, "owner@x"), 500u);
  EXPECT_TRUE(m_backend.Requests().empty());
}

TEST_F(SendOnBehalfTest, FailingStepStopsTheSequence) {
  struct Case {
    const char* failing;  // the verb answered with 404
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {"GET", {"GET"}},
      {"PUT", {"GET", "PUT"}},
      {"PROPPATCH", {"GET", "PUT", "PROPPATCH"}},
      {"MOVE", {"GET", "PUT", "PROPPATCH", "MOVE"}},
  };
  for (const Case& c : cases) {
    // Each case gets its own backend, so the recorded requests start empty.
    CFakeBackend backend;
    CECBInfo info;
    FillContext(info, Authority(backend));
    for (const char* verb : {"GET", "PUT", "PROPPATCH", "MOVE"}) {
      // Only GET addresses the appointment; the other three verbs work on the sibling.
      const bool bSibling = std::string(verb) != "GET";
      backend.On(verb, bSibling ? "/mbx/Calendar/{A}_mtgreq.EML" : "/mbx/Calendar/{A}.EML",
                 {c.failing == std::string(verb) ? 404u : 200u, {}, kMessage});
    }
    CDelegateApptInfo appt("http://front/mbx/", ToCi(backend.Url("/mbx/")), "Calendar", "{A}.EML");
    // A Cc recipient alone is enough to send.
    appt.GetCcRecipients().push_back(R("", "c@x"));
    EXPECT_EQ(appt.SendMeetingUpdate(info, "owner@x"), 404u) << c.failing;
    std::vector<std::string> verbs;
    for (const FakeRequest& request : backend.Requests()) verbs.push_back(request.method);
    EXPECT_EQ(verbs, c.sent) << c.failing;
  }
}

TEST_F(SendOnBehalfTest, CancelMeetingOrder) {
  ScriptMeeting("{A}.EML", "{A}_mtgreq.EML");
  CDelegateApptInfo appt = Meeting();
  ApptFormMap map{{"urn:schemas:calendar:uid", "UID"}, {"urn:schemas:httpmail:subject", "Canceled: x"}};
  ASSERT_EQ(appt.CancelMeeting(m_info, map, "owner@x"), 0u);
  // The appointment is patched first, so the copy read by GET already carries the cancellation.
  // That is why the sibling needs no PROPPATCH of its own. DELETE comes last, once the notice has
  // been sent.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"PROPPATCH /exchange/owner/Calendar/{A}.EML",
                                              "GET /exchange/owner/Calendar/{A}.EML",
                                              "PUT /exchange/owner/Calendar/{A}_mtgreq.EML",
                                              "MOVE /exchange/owner/Calendar/{A}_mtgreq.EML",
                                              "DELETE /exchange/owner/Calendar/{A}.EML"}));
  // Refers into the list kept by Find, so no other Find may run while it is in use.
  const std::string& body = Find("PROPPATCH")->body;
  EXPECT_NE(body.find("IPM.Schedule.Meeting.Canceled"), std::string::npos);
  EXPECT_NE(body.find("<cal:uid>UID</cal:uid>"), std::string::npos);
  EXPECT_NE(body.find("<mail:subject>Canceled: x</mail:subject>"), std::string::npos);
}

TEST_F(SendOnBehalfTest, CancelMeetingKeepsTheAppointmentWhenTheMoveFails) {
  ScriptMeeting("{A}.EML", "{A}_mtgreq.EML");
  // Replaces the answer that ScriptMeeting set for the same verb and path.
  m_backend.On("MOVE", "/exchange/owner/Calendar/{A}_mtgreq.EML", {403, {}, ""});
  CDelegateApptInfo appt = Meeting();
  ApptFormMap map;
  EXPECT_EQ(appt.CancelMeeting(m_info, map, ""), 403u);
  // If the notice cannot be sent, the item must stay in the calendar. It has already been patched
  // as cancelled by then, and that is not undone.
  EXPECT_EQ(Find("DELETE"), nullptr);
}

TEST_F(SendOnBehalfTest, MeetingResponse) {
  struct Case {
    int32_t type;
    const char* owner;
    const char* messageClass;
  };
  for (const Case& c : {Case{kResponseAccept, "owner@x", "Ipm.Schedule.Meeting.Resp.Pos"},
                        Case{kResponseTentative, "", "Ipm.Schedule.Meeting.Resp.Tent"},
                        Case{kResponseDecline, "owner@x", "Ipm.Schedule.Meeting.Resp.Neg"}}) {
    CFakeBackend backend;
    CECBInfo info;
    FillContext(info, Authority(backend));
    backend.On("PROPFIND", "/mbx/Calendar/{A}.EML", {207, {}, MeetingAnswer()});
    backend.On("PROPPATCH", "/mbx/Calendar/{A}_mtgrsp.EML", {207, {}, ""});
    backend.On("MOVE", "/mbx/Calendar/{A}_mtgrsp.EML", {201, {}, ""});
    CDelegateApptInfo appt("http://front/mbx/", ToCi(backend.Url("/mbx/")), "Calendar", "{A}.EML");
    ASSERT_EQ(appt.UpdateMeetingInfo(info), 0u);
    ApptFormMap map{{"urn:schemas:httpmail:subject", "Accepted: x"}, {"urn:schemas:mailheader:from", "stale"}};
    ASSERT_EQ(appt.SendMeetingResponse(info, map, c.type, c.owner), 0u) << c.type;

    const std::vector<FakeRequest> requests = backend.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].method, "PROPPATCH");
    EXPECT_EQ(requests[2].method, "MOVE");
    EXPECT_EQ(requests[2].Header("Destination"), backend.Url("/mbx/##DavMailSubmissionURI##/"));
    const std::string& body = requests[1].body;
    EXPECT_NE(body.find(c.messageClass), std::string::npos);
    EXPECT_NE(body.find("<header:to>&quot;Org&quot; &lt;org@x&gt;</header:to>"), std::string::npos);
    EXPECT_NE(body.find("<cal:location>Room</cal:location>"), std::string::npos);
    EXPECT_EQ(body.find("<cal:rrule>"), std::string::npos);  // an empty rule is left out
    // The map keeps the values; From is the owner's only when there is an owner.
    EXPECT_EQ(map["urn:schemas:mailheader:to"], "\"Org\" <org@x>");
    EXPECT_EQ(map["urn:schemas:calendar:uid"], "UID");
    EXPECT_EQ(map["urn:schemas:calendar:dtstart"], "DS");
    if (*c.owner) {
      EXPECT_EQ(map["urn:schemas:mailheader:from"], "owner@x");
      EXPECT_NE(body.find("<header:from>owner@x</header:from>"), std::string::npos);
    } else {
      EXPECT_EQ(map["urn:schemas:mailheader:from"], "stale");
      // Without an owner the reply has no From of its own, whatever the map held.
      EXPECT_EQ(body.find("<header:from>"), std::string::npos) << body;
    }
  }
}

TEST_F(SendOnBehalfTest, UnknownResponseTypeSendsNothing) {
  CDelegateApptInfo appt = Appt();
  // With an organizer present, the 500 can only come from the unknown type.
  appt.GetOrganizers().push_back(R("", "org@x"));
  ApptFormMap map;
  EXPECT_EQ(appt.SendMeetingResponse(m_info, map, 3, "owner@x"), 500u);
  EXPECT_TRUE(m_backend.Requests().empty());
}

// The fields of a form body, in sorted order (the body's order is not defined), and the weekday tail.
std::vector<std::string> Fields(const std::string& body) {
  std::vector<std::string> fields;
  size_t start = 0;
  // The comparison includes the end, so text after the last separator counts even when empty: "a&"
  // gives "a" and "", and an empty body gives one empty field.
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    fields.push_back(body.substr(start, end - start));
    start = end + 1;
  }
  std::sort(fields.begin(), fields.end());
  return fields;
}

TEST(RecurrenceForm, Fields) {
  // Without a recurrence type there is no form, whatever else the map holds.
  EXPECT_EQ(CDelegateApptInfo::BuildRecurrenceForm({{"dow_mask", "3"}}), "");
  EXPECT_EQ(CDelegateApptInfo::BuildRecurrenceForm({{"recur_type", ""}}), "");

  // The mask 10 is 8 + 2, so bits 1 and 3 are set and become weekly=1 and weekly=3; the mask
  // itself is not sent. The cmd entry is dropped in favour of the fixed Cmd, and an empty value
  // gives the bare name "days" without an equals sign.
  const std::string body = CDelegateApptInfo::BuildRecurrenceForm(
      {{"RECUR_TYPE", "2"}, {"dow_mask", "10"}, {"cmd", "editrecurrence"}, {"days", ""},
       {"dtstart_Time", "9:00 AM & more"}, {"FormRecur_Type", "7"}});
  EXPECT_TRUE(body.ends_with("&weekly=1&weekly=3")) << body;
  // The weekday tail is 2 times 9 characters long. It is cut off because its order is fixed,
  // unlike that of the other fields.
  EXPECT_EQ(Fields(body.substr(0, body.size() - 18)),
            (std::vector<std::string>{"Cmd=saverecurrence", "CmdReferring=editrecurrence", "DATACHANGED=1",
                                      "FormRecur_Type=7", "RECUR_TYPE=2", "days", "dtstart_Time=9:00+AM+%26+more"}));
}

TEST(RecurrenceForm, WeekdayMask) {
  struct Case {
    const char* mask;
    const char* tail;
  };
  // Bit 0 stands for weekly=0 and bit 6 for weekly=6, so 127 sets all seven and 65, being 64 + 1,
  // sets the outer two. The number is read up to the first character that does not fit: "65x"
  // counts as 65 and "abc" as 0, which adds no weekday.
  for (const Case& c : {Case{"0", ""}, Case{"abc", ""}, Case{"127", "&weekly=0&weekly=1&weekly=2&weekly=3&weekly=4&weekly=5&weekly=6"},
                        Case{"65x", "&weekly=0&weekly=6"}}) {
    const std::string body = CDelegateApptInfo::BuildRecurrenceForm({{"recur_type", "1"}, {"dow_mask", c.mask}});
    const size_t tail = body.find("&weekly=");
    EXPECT_EQ(tail == std::string::npos ? "" : body.substr(tail), c.tail) << c.mask;
  }
}

TEST(RecurrenceForm, Escaping) {
  const std::string body =
      CDelegateApptInfo::BuildRecurrenceForm({{"recur_type", "a b\"#$%&+,;<=>?@[]\\^`{}|\x01\xC3\xA9/:-_.~!*'()"}});
  // A blank becomes a plus sign, and escapes use lower-case hex digits. Text beyond ASCII is
  // escaped byte by byte, so the two bytes C3 A9 become %c3%a9. The slash, the colon and the marks
  // after it stay as they are.
  EXPECT_NE(body.find("recur_type=a+b%22%23%24%25%26%2b%2c%3b%3c%3d%3e%3f%40%5b%5d%5c%5e%60%7b%7d%7c%01%c3%a9/:-_.~!*'()"),
            std::string::npos)
      << body;
}

TEST_F(SendOnBehalfTest, UpdateRecurrencePostsTheForm) {
  m_backend.On("POST", "/exchange/owner/Calendar/{A}.EML", {302, {{"Location", "/x"}}, ""});
  CDelegateApptInfo appt = Appt();
  ApptFormMap map{{"recur_type", "1"}};
  // The redirect counts as success, and the POST is still the last request recorded. The form also
  // carries formrecur_type=1, although the map only holds recur_type.
  EXPECT_EQ(appt.UpdateRecurrence(m_info, map), 0u);
  EXPECT_EQ(Fields(m_backend.LastRequest().body),
            (std::vector<std::string>{"Cmd=saverecurrence", "CmdReferring=editrecurrence", "DATACHANGED=1",
                                      "formrecur_type=1", "recur_type=1"}));
  ApptFormMap none;
  // Counted beforehand to show that an empty form is refused without a request.
  const size_t before = m_backend.Requests().size();
  EXPECT_EQ(appt.UpdateRecurrence(m_info, none), 500u);
  EXPECT_EQ(m_backend.Requests().size(), before);
}

}  // namespace
