/*
 * Checks how calendar text becomes the rows of a tracking page. The first three tests feed lines
 * straight to the parsing functions and compare the resulting lists through Person values,
 * covering single lines, folded lines and line ends. TrackingHandlerTest then runs the whole
 * handler against a fake backend: the folder header names the item, the backend answers with its
 * text, and the reply body, the request sent or the redirect is compared. Fixture set-up has to
 * come before any header a test changes, because it writes the folder header itself.
 */
#include "delegation/tracking_handler.h"

#include <gtest/gtest.h>

#include "tests/delegation/handler_fixture.h"

namespace {

// A plain copy of the four attendee fields, so whole lists can be compared with == and a mismatch
// prints readable values. In the expectations, roles 1, 2 and 3 stand for required, optional and
// non-participant, and statuses 0 to 3 for accepted, declined, tentative and needs-action.
struct Person {
  int32_t role, status;
  std::string cn, address;
  bool operator==(const Person&) const = default;
  friend void PrintTo(const Person& p, std::ostream* out) {
    *out << "{" << p.role << ", " << p.status << ", " << p.cn << ", " << p.address << "}";
  }
};

// Keeps the order of the list, so a comparison also catches entries that are swapped, missing or
// doubled.
std::vector<Person> People(const AttendeeList& list) {
  std::vector<Person> people;
  for (const auto& a : list) people.push_back({a->m_nRole, a->m_nStatus, a->m_szCommonName, a->m_szAddress});
  return people;
}

// Parameter names and values match in any case, as the second line shows. A value that is absent
// or not recognised leaves the "none" constant: ROLE=CHAIR gives kRoleNone although PARTSTAT
// before it is still read as 3.
TEST(TrackingLinesTest, AttendeeLinesGiveRoleResponseNameAndAddress) {
  const struct {
    const char* line;
    Person person;
  } cases[] = {
      {"ATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=TENTATIVE;RSVP=TRUE;CN=\"Ann Lee\":MAILTO:ann@x.test",
       {1, 2, "Ann Lee", "ann@x.test"}},
      {"ATTENDEE;role=opt-participant;PARTSTAT=accepted;CN=Bob:mailto:bob@x.test", {2, 0, "Bob", "bob@x.test"}},
      // A parameter written last before the address takes the rest of the line.
      {"ATTENDEE;ROLE=NON-PARTICIPANT;PARTSTAT=DECLINED:MAILTO:cy@x.test",
       {3, AttendeeInfo::kStatusNone, "", "cy@x.test"}},
      // The name runs to the next ":", whatever follows it.
      {"ATTENDEE;CN=Dee;ROLE=REQ-PARTICIPANT:MAILTO:dee@x.test", {AttendeeInfo::kRoleNone, AttendeeInfo::kStatusNone, "Dee;ROLE=REQ-PARTICIPANT",
        "dee@x.test"}},
      {"ATTENDEE;PARTSTAT=NEEDS-ACTION;ROLE=CHAIR;X=1:MAILTO:d@x.test",
       {AttendeeInfo::kRoleNone, 3, "", "d@x.test"}},
      {"ATTENDEE;", {AttendeeInfo::kRoleNone, AttendeeInfo::kStatusNone, "", ""}},
  };
  for (const auto& c : cases) {
    // A fresh list for each line, because the check is for exactly one entry. Even the bare
    // "ATTENDEE;" must add one, with empty name and address.
    AttendeeList list;
    ParseAttendeeLine(c.line, list);
    EXPECT_EQ(People(list), std::vector<Person>{c.person}) << c.line;
  }
}

TEST(TrackingLinesTest, FoldedLinesAreJoinedAndEveryLineIsFoundInOrder) {
  // Folds split both a quoted name and an address here, and one property name is in lower case.
  // The last attendee stands after END:VEVENT and has no line break, yet it must be found too.
  const ci_string text =
      "Content-Type: text/calendar\r\n\r\nBEGIN:VEVENT\r\n"
      "ORGANIZER;CN=\"Olga\":MAILTO:olga@x.test\r\n"
      "attendee;PARTSTAT=ACCEPTED;ROLE=REQ-PARTICIPANT;CN=\"Ann Le\r\n e\":MAILTO:ann@x.\r\n test\r\n"
      "ATTENDEE;ROLE=OPT-PARTICIPANT;PARTSTAT=declined;CN=Bob:MAILTO:bob@x.test\r\n"
      "END:VEVENT\r\nATTENDEE;CN=Last:MAILTO:last@x.test";
  AttendeeList organizers, attendees;
  ReadOrganizers(text, 0, organizers);
  ReadAttendees(text, 0, attendees);
  // An organizer line without ROLE or PARTSTAT gets 0 for both, where an attendee line would get
  // the "none" constants.
  EXPECT_EQ(People(organizers), (std::vector<Person>{{0, 0, "Olga", "olga@x.test"}}));
  EXPECT_EQ(People(attendees), (std::vector<Person>{{1, 0, "Ann Lee", "ann@x.test"},
                                                    {2, 1, "Bob", "bob@x.test"},
                                                    {AttendeeInfo::kRoleNone, AttendeeInfo::kStatusNone, "Last",
                                                     "last@x.test"}}));
  // The expected end is the index of the line feed, not of the carriage return: in "a\r\nb" that
  // is 2. In "a\r\n b\nc" the break at 2 is a fold, so the end is 5. In the last text the empty
  // line before the fold does not end the line either, which gives 8. Without a closing break the
  // result is npos.
  const std::pair<const char*, size_t> ends[] = {
      {"a\r\nb", 2}, {"a\r\n b\nc", 5}, {"a", ci_string::npos}, {"a\r\n", 2}, {"a\r\n\r\n b\r\n", 8}};
  for (const auto& [line, end] : ends) EXPECT_EQ(FindContentLineEnd(line, 0), end) << line;
}

// Each text holds one attendee, and the unfolded name shows exactly which characters were removed.
// For "A\n\n  B", taking out the second break with its blank leaves "A\n B", which is a fold again
// and shrinks to "AB".
TEST(TrackingLinesTest, FoldsWithATabOrABlankAreUnfolded) {
  struct Case {
    const char* text;
    Person person;
  } cases[] = {
      // A tab fold continues the line like a blank fold, after CR LF or a lone LF.
      {"ATTENDEE;PARTSTAT=ACCEPTED\r\n\t;CN=Bob:MAILTO:bob@x.test\r\n", {AttendeeInfo::kRoleNone, 0, "Bob", "bob@x.test"}},
      {"ATTENDEE;ROLE=REQ-PARTICIPANT;CN=\"Ann Le\n\te\":MAILTO:ann@x.\r\n\ttest", {1, AttendeeInfo::kStatusNone, "Ann Lee", "ann@x.test"}},
      // Only the break and the one blank after it go.
      {"ATTENDEE;CN=A\r\n  B:MAILTO:a@x.test", {AttendeeInfo::kRoleNone, AttendeeInfo::kStatusNone, "A B", "a@x.test"}},
      {"ATTENDEE;CN=A\r\n\t\tB:MAILTO:a@x.test", {AttendeeInfo::kRoleNone, AttendeeInfo::kStatusNone, "A\tB", "a@x.test"}},
      // Breaks that meet blanks once the first pair is gone go too, as they always did.
      {"ATTENDEE;CN=A\n\n  B:MAILTO:a@x.test", {AttendeeInfo::kRoleNone, AttendeeInfo::kStatusNone, "AB", "a@x.test"}},
      // A break without a blank or tab behind it ends the line.
      {"ATTENDEE;CN=A:MAILTO:a@x.test\r\nX-TAB:\tnot folded", {AttendeeInfo::kRoleNone, AttendeeInfo::kStatusNone, "A", "a@x.test"}},
  };
  for (const auto& c : cases) {
    AttendeeList list;
    ReadAttendees(c.text, 0, list);
    EXPECT_EQ(People(list), std::vector<Person>{c.person}) << c.text;
  }
  // The line feed at 2 is followed by a tab, so the search goes on to the one at 5.
  EXPECT_EQ(FindContentLineEnd("a\r\n\tb\nc", 0), 5u);
  // The only break is a fold, so no end is found.
  EXPECT_EQ(FindContentLineEnd("a\n\tb", 0), ci_string::npos);
}

class TrackingHandlerTest : public HandlerTest {
 protected:
  // The base set-up runs first, then the folder header is added. Its value ends in the item name,
  // which the handler needs in order to fetch anything.
  void SetUp() override {
    HandlerTest::SetUp();
    Header("HTTP_x-qvtrfolder", "Calendar/item1.EML");
  }
};

const char kPage[] = "{{handler PellamundDelegation/TrackingHandler}}<title>{{DisplayTitle}}</title>"
                     "<tr><th>{{DisplayColTtlName}}</th><th>{{DisplayColTtlAttendance}}</th>"
                     "<th>{{DisplayColTtlResponse}}</th></tr>{{DisplayTrackingContent}}";

// The ORGANIZER line lies between the two attendees in the item but must come out as the first
// row. Markup in a name has to be escaped, and Bob, who has no PARTSTAT, gets an empty response
// cell instead of a default word.
TEST_F(TrackingHandlerTest, RowsForOrganizersThenAttendeesWithNamesEscaped) {
  backend.On("GET", kItemPath,
             Status(200, "Subject: x\r\n\r\nATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=TENTATIVE;CN=\"<b>Ann & co\":"
                         "MAILTO:ann@x.test\r\nORGANIZER;CN=Olga:MAILTO:olga@x.test\r\n"
                         "ATTENDEE;ROLE=OPT-PARTICIPANT;CN=Bob:MAILTO:bob@x.test\r\n"));
  HandlerReply reply = Run<CTrackingHandler>(kPage);
  EXPECT_EQ(reply.status, HTTP_SUCCESS);
  EXPECT_EQ(reply.response.Body(),
            "<title>Tracking</title><tr><th>Name</th><th>Attendance</th><th>Response</th></tr>"
            "<tr><td NOWRAP>&nbsp;&nbsp;Olga</td>\n<td NOWRAP>&nbsp;&nbsp;Organizer</td>\n"
            "<td NOWRAP>&nbsp;&nbsp;Accepted</td></tr>\n"
            "<tr><td NOWRAP>&nbsp;&nbsp;&lt;b&gt;Ann &amp; co</td>\n<td NOWRAP>&nbsp;&nbsp;Required</td>\n"
            "<td NOWRAP>&nbsp;&nbsp;Tentative</td></tr>\n"
            "<tr><td NOWRAP>&nbsp;&nbsp;Bob</td>\n<td NOWRAP>&nbsp;&nbsp;Optional</td>\n"
            "<td NOWRAP>&nbsp;&nbsp;</td></tr>\n");
  // The item must be requested with the caller's own authorization. "Translate: f" asks a WebDAV
  // server for the raw source of the item rather than a rendered page.
  const FakeRequest get = backend.LastRequest();
  EXPECT_EQ(get.target, kItemPath);
  EXPECT_EQ(get.Header("Translate"), "f");
  EXPECT_EQ(get.Header("Host"), Authority(backend));
  EXPECT_EQ(get.Header("Authorization"), kTestAuthorization);
}

// A folder value without an item name ends in the 500 redirect even though the backend would
// answer 200. A 404 from the backend goes to the error page with its own code, while a 302 is
// handed back as the status with no Location.
TEST_F(TrackingHandlerTest, FailuresAndRedirects) {
  const struct {
    const char* folder;
    FakeReply reply;
    HTTP_CODE status;
    const char* location;
  } cases[] = {
      {"Calendar", Status(200, "x"), HTTP_SUCCESS_NO_PROCESS, "qvtrerror.htm?err=500&serr=0&msg="},
      {"Calendar/", Status(200, "x"), HTTP_SUCCESS_NO_PROCESS, "qvtrerror.htm?err=500&serr=0&msg="},
      {"Calendar/item1.EML", Status(404), HTTP_SUCCESS_NO_PROCESS, "qvtrerror.htm?err=404&serr=0&msg="},
      {"Calendar/item1.EML", Status(302), 302, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    // Every case gets its own server and a new context, so no reply or Location is left from the
    // case before. SetUp has to run again because the new context has lost its headers, and the
    // case's folder must be set after it, or SetUp would overwrite it.
    CFakeBackend server;
    context = CFakeServerContext();
    SetUp();
    context.variables["HTTP_x-qvtrintroot"] = server.Url("");
    Header("HTTP_x-qvtrfolder", c.folder);
    server.On("GET", kItemPath, c.reply);
    HandlerReply reply = Run<CTrackingHandler>();
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.Location(), c.location);
  }
}

}  // namespace
