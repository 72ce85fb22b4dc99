#include "delegation/appt_info.h"

#include <gtest/gtest.h>

#include "tests/delegation/appt_test_support.h"
#include "tests/host/refused_port.h"

namespace {

Recipient R(const char* name, const char* address) { return Recipient{name, address}; }

TEST(ApptInfoInit, StoresTrimmedPartsAndBuildsUrls) {
  CDelegateApptInfo appt(" http://front/exchange/owner\r\n", "http://back/exchange/owner/ ", "/Calendar/",
                         "{A}.EML");
  EXPECT_EQ(appt.GetExternalMailboxUrl(), "http://front/exchange/owner/");
  EXPECT_EQ(appt.GetInternalMailboxUrl(), "http://back/exchange/owner/ ");  // stored unchanged
  EXPECT_EQ(appt.GetFolder(), "Calendar");
  EXPECT_EQ(appt.GetItemName(), "{A}.EML");
  EXPECT_EQ(appt.GetExternalItemUrl(), "http://front/exchange/owner/Calendar/{A}.EML");
  EXPECT_EQ(appt.GetExternalFolderUrl(), "http://front/exchange/owner/Calendar/");
  EXPECT_EQ(appt.GetItemUrl(), "http://back/exchange/owner/ Calendar/{A}.EML");
  EXPECT_EQ(appt.GetSubmissionUrl(), "http://back/exchange/owner/ ##DavMailSubmissionURI##/");
}

TEST(ApptInfoInit, SlashOnlyPartPassesAndBecomesEmpty) {
  CDelegateApptInfo appt("http://front/mbx/", "http://back/mbx/", "Calendar", "/");
  EXPECT_EQ(appt.GetItemName(), "");
  EXPECT_EQ(appt.GetItemUrl(), "http://back/mbx/Calendar/");
  // A copy of such an object must not fail.
  std::unique_ptr<CDelegateApptInfo> copy(appt.Clone());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetItemUrl(), "http://back/mbx/Calendar/");
}

TEST(ApptInfoInit, EmptyPartThrowsBadArg) {
  const char* parts[4] = {"http://front/", "http://back/", "Calendar", "{A}.EML"};
  for (int empty = 0; empty < 4; ++empty) {
    const char* p[4] = {parts[0], parts[1], parts[2], parts[3]};
    p[empty] = "";
    EXPECT_THROW(CDelegateApptInfo(p[0], p[1], p[2], p[3]), CDelegateApptInfo::BadArg) << empty;
  }
}

// The folder and item may come from the posted form: they must not move a URL out of its folder.
TEST(ApptInfoInit, FolderOrItemThatWouldChangeTheTargetThrowsBadArg) {
  struct Case {
    const char* folder;
    const char* item;
    bool bAccepted;
  };
  const Case cases[] = {
      {"Calendar/Sub folder", "Tea%20%26%20cake..EML", true},
      {"Calendar", "a%3Fb%23c.EML", true},  // escaped, they are part of the name
      {"Calendar/../../other/Inbox", "{A}.EML", false},
      {"..", "{A}.EML", false},
      {"Calendar/.", "{A}.EML", false},
      {"Calendar", "..", false},
      {"Calendar/%2e%2E/x", "{A}.EML", false},
      {"Calendar", "..%2Fx.EML", false},
      {"Calendar", "..%5Cx.EML", false},
      {"Calendar\\..", "{A}.EML", false},
      {"Calendar", "{A}.EML?cmd=delete", false},
      {"Calendar", "{A}.EML#x", false},
      {"Calendar?x=", "{A}.EML", false},
      // A control character would break the request line or a redirect's Location.
      {"Calendar\r\nX-A: 1", "{A}.EML", false},
      {"Calendar", "{A}\t.EML", false},
      {"Cal\x7F", "{A}.EML", false},
  };
  for (const Case& c : cases) {
    if (c.bAccepted) {
      const CDelegateApptInfo appt("http://front/mbx/", "http://back/mbx/", c.folder, c.item);
      EXPECT_EQ(appt.GetItemUrl(), ci_string("http://back/mbx/") + c.folder + "/" + c.item);
    } else {
      EXPECT_THROW(CDelegateApptInfo("http://front/mbx/", "http://back/mbx/", c.folder, c.item),
                   CDelegateApptInfo::BadArg)
          << c.folder << " " << c.item;
    }
  }
  EXPECT_THROW(CDelegateApptInfo("http://front/m\nbx/", "http://back/mbx/", "Calendar", "{A}.EML"),
               CDelegateApptInfo::BadArg);
  EXPECT_THROW(CDelegateApptInfo("http://front/mbx/", "http://back/m\x01bx/", "Calendar", "{A}.EML"),
               CDelegateApptInfo::BadArg);
}

class RecipientsTest : public ::testing::Test {
 protected:
  RecipientsTest() : m_appt("http://front/mbx/", "http://back/mbx/", "Calendar", "{A}.EML") {
    m_appt.GetRecipientList(0) = {R("", "t0"), R("", "t1")};
    m_appt.GetCcRecipients() = {R("", "c0")};
    m_appt.GetBccRecipients() = {R("", "b0"), R("", "b1"), R("", "b2")};
    m_appt.GetOrganizers() = {R("", "o0")};
  }
  CDelegateApptInfo m_appt;
};

TEST_F(RecipientsTest, LocateCountsToThenCcThenBcc) {
  struct Case {
    uint32_t global;
    int32_t type;
    uint32_t index;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{1, 0, 1}, Case{2, 1, 0}, Case{3, 2, 0}, Case{5, 2, 2}}) {
    int32_t type = -1;
    uint32_t index = 99;
    ASSERT_TRUE(m_appt.LocateRecipient(c.global, type, index)) << c.global;
    EXPECT_EQ(type, c.type) << c.global;
    EXPECT_EQ(index, c.index) << c.global;
  }
  for (uint32_t beyond : {6u, 0xFFFFFFFFu}) {
    int32_t type = -7;
    uint32_t index = 77;
    EXPECT_FALSE(m_appt.LocateRecipient(beyond, type, index));
    EXPECT_EQ(type, -7);
    EXPECT_EQ(index, 77u);
  }
}

TEST_F(RecipientsTest, DeleteRemovesTheEntryAndReportsItsList) {
  int32_t type = -1;
  ASSERT_TRUE(m_appt.DeleteRecipient(3, type));
  EXPECT_EQ(type, 2);
  EXPECT_EQ(m_appt.GetBccRecipients(), (RecipientList{R("", "b1"), R("", "b2")}));
  type = -1;
  EXPECT_FALSE(m_appt.DeleteRecipient(5, type));
  EXPECT_EQ(type, -1);
  EXPECT_EQ(m_appt.GetBccRecipients().size(), 2u);
}

TEST_F(RecipientsTest, ChangeTypeMovesToTheEndOfTheTarget) {
  int32_t type = -1;
  ASSERT_TRUE(m_appt.ChangeRecipientType(2, 0, type));
  EXPECT_EQ(type, 1);
  EXPECT_TRUE(m_appt.GetCcRecipients().empty());
  EXPECT_EQ(m_appt.GetRecipientList(0), (RecipientList{R("", "t0"), R("", "t1"), R("", "c0")}));
  // Into its own list: it ends up last there; an unknown target means Bcc.
  ASSERT_TRUE(m_appt.ChangeRecipientType(0, 0, type));
  EXPECT_EQ(m_appt.GetRecipientList(0), (RecipientList{R("", "t1"), R("", "c0"), R("", "t0")}));
  ASSERT_TRUE(m_appt.ChangeRecipientType(0, 9, type));
  EXPECT_EQ(m_appt.GetBccRecipients().back(), R("", "t1"));
  EXPECT_FALSE(m_appt.ChangeRecipientType(6, 0, type));
}

TEST_F(RecipientsTest, OrganizersDoNotMakeAMeeting) {
  EXPECT_TRUE(m_appt.HasRecipients());
  CDelegateApptInfo plain("http://front/mbx/", "http://back/mbx/", "Calendar", "{A}.EML");
  plain.GetOrganizers().push_back(R("", "o"));
  EXPECT_FALSE(plain.HasRecipients());
  plain.GetBccRecipients().push_back(R("", "b"));
  EXPECT_TRUE(plain.HasRecipients());
}

TEST(RecipientText, Format) {
  EXPECT_EQ(FormatRecipientList({}), "");
  EXPECT_EQ(FormatRecipientList({R("", "a@x")}), "<a@x>");
  EXPECT_EQ(FormatRecipientList({R("Ann", "a@x"), R("Bob <B>", "b@x")}), "\"Ann\" <a@x>, \"Bob <B>\" <b@x>");
  // Quotes and backslashes of a name are escaped inside its quoted string.
  EXPECT_EQ(FormatRecipientList({R("Bob \"B\" \\ </script>", "bob@x.test")}),
            "\"Bob \\\"B\\\" \\\\ </script>\" <bob@x.test>");
  // An entry that carried no address of its own is written as it was read.
  EXPECT_EQ(FormatRecipientList({R("b@x", "b@x"), R("Team: a@x, \"C, D\" <c@x>;", "Team: a@x, \"C, D\" <c@x>;")}),
            "b@x, Team: a@x, \"C, D\" <c@x>;");
  // A text that would not read back as itself gets the quoted form.
  EXPECT_EQ(FormatRecipientList({R("Smith, Ann", "Smith, Ann")}), "\"Smith, Ann\" <Smith, Ann>");
}

// An RFC 2047 encoded word may not stand inside a quoted string: a name holding one is written with
// its encoded words as they came and the rest as atoms, or quoted apart when it is no atom.
TEST(RecipientText, EncodedWordsOfANameStayOutsideQuotes) {
  const std::pair<const char*, const char*> cases[] = {
      {"=?utf-8?q?J=C3=B6rg?=", "=?utf-8?q?J=C3=B6rg?= <j@x.test>"},
      {"=?UTF-8?B?SsO2cmc=?=", "=?UTF-8?B?SsO2cmc=?= <j@x.test>"},
      {"=?utf-8*de?Q?J=C3=B6rg_M?= =?utf-8?q?eier?=", "=?utf-8*de?Q?J=C3=B6rg_M?= =?utf-8?q?eier?= <j@x.test>"},
      {"=?utf-8?q?J=C3=B6rg?= Meier", "=?utf-8?q?J=C3=B6rg?= Meier <j@x.test>"},
      {"Meier, =?utf-8?q?J=C3=B6rg?=  (Sales)", "\"Meier,\" =?utf-8?q?J=C3=B6rg?=  \"(Sales)\" <j@x.test>"},
      // Not encoded words: one quoted string as ever.
      {"=?utf-8?x?J?=", "\"=?utf-8?x?J?=\" <j@x.test>"},
      {"=?utf-8?q?a b?=", "\"=?utf-8?q?a b?=\" <j@x.test>"},
      {"=?utf-8?q?J,rg?=", "\"=?utf-8?q?J,rg?=\" <j@x.test>"},
      {"=?utf.8?q?J?=", "\"=?utf.8?q?J?=\" <j@x.test>"},
      {"=??q?J?=", "\"=??q?J?=\" <j@x.test>"},
      {"=?utf-8?q?" "?=", "\"=?utf-8?q?" "?=\" <j@x.test>"},  // no text
      {"x=?utf-8?q?J?=", "\"x=?utf-8?q?J?=\" <j@x.test>"},
  };
  for (const auto& [name, written] : cases) {
    EXPECT_EQ(std::string(FormatRecipientList({R(name, "j@x.test")}).c_str()), written) << name;
    RecipientList read;
    ASSERT_TRUE(ParseRecipientList(written, read));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(std::string(read[0].m_szDisplayName.c_str()), name);
  }
  // One read from a quoted string, where a writer had put it, is written as the atom it is.
  RecipientList read;
  ASSERT_TRUE(ParseRecipientList("\"=?utf-8?q?Ren=C3=A9?=\" <r@x.test>", read));
  EXPECT_EQ(std::string(FormatRecipientList(read).c_str()), "=?utf-8?q?Ren=C3=A9?= <r@x.test>");
}

TEST(RecipientText, Parse) {
  struct Case {
    const char* text;
    RecipientList expected;
  };
  const Case cases[] = {
      {"\"Ann\" <a@x>, \"Bob\" <b@x>", {R("Ann", "a@x"), R("Bob", "b@x")}},
      {"<a@x>, b@x", {R("", "a@x"), R("b@x", "b@x")}},
      // A comma inside a quoted name, a comment or an angle address is part of the entry.
      {"\"Smith, Ann\" <a@x>", {R("Smith, Ann", "a@x")}},
      {"Ann (Sales, East) <a@x>, <b@x>", {R("Ann (Sales, East)", "a@x"), R("", "b@x")}},
      // A comment keeps its quotes and escapes as written.
      {"Ann (\"x\" \\)) \"y\" <a@x>", {R("Ann (\"x\" \\)) y", "a@x")}},
      {"\"Bob \\\"B\\\" </script>\" <bob@x.test>", {R("Bob \"B\" </script>", "bob@x.test")}},
      {"Bob Baker <b@x>", {R("Bob Baker", "b@x")}},
      {"Re: Bob <b@x>", {R("Re: Bob", "b@x")}},
      // Empty entries are skipped, not the end of the list.
      {",<a@x>", {R("", "a@x")}},
      {"<a@x>,,<b@x>", {R("", "a@x"), R("", "b@x")}},
      {"<a@x>, ", {R("", "a@x")}},
      // A group is one entry, kept as it is; a colon that no semicolon closes is no group.
      {"Team: a@x, b@x;, <c@x>", {R("Team: a@x, b@x;", "Team: a@x, b@x;"), R("", "c@x")}},
      {"Note: a@x, <b@x>", {R("Note: a@x", "Note: a@x"), R("", "b@x")}},
      // Without an address of its own an entry is both name and address.
      {"\"Open <a@x", {R("\"Open <a@x", "\"Open <a@x")}},
      {"\"Nobody\" <>", {R("\"Nobody\" <>", "\"Nobody\" <>")}},
      {"Ann <a@x", {R("Ann", "a@x")}},
      // Inside an angle address a quote or parenthesis opens nothing: the next ">" ends it.
      {"<a\"b@x>, <c@x>", {R("", "a\"b@x"), R("", "c@x")}},
      {"Ann <a(b@x>, <c@x>", {R("Ann", "a(b@x"), R("", "c@x")}},
  };
  for (const Case& c : cases) {
    RecipientList list{R("keep", "k")};
    EXPECT_TRUE(ParseRecipientList(c.text, list)) << c.text;
    RecipientList expected{R("keep", "k")};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(list, expected) << c.text;
  }
  RecipientList list;
  EXPECT_FALSE(ParseRecipientList("", list));
  EXPECT_TRUE(list.empty());
}

// Reading a list and writing it back gives the same text; reading that again gives the same
// recipients with the same names, in the same order.
TEST(RecipientText, ListsRoundTrip) {
  const struct {
    const char* text;
    size_t count;
  } cases[] = {
      {"\"Last, First\" <lf@x.test>, \"Cy\" <cy@x.test>", 2},
      {"\"Bob \\\"B\\\" </script>\" <bob@x.test>", 1},
      {"\"Back\\\\slash\" <bs@x.test>, \"\\\"\" <q@x.test>, \"\\\\\" <b@x.test>", 3},
      {"\"Jos\xC3\xA9 M\xC3\xBCller, \xE5\xB1\xB1\xE7\x94\xB0\" <jm@x.test>, <plain@x.test>", 2},
      {"=?utf-8?q?Ren=C3=A9?= <r@x.test>, =?utf-8?b?UmVuw6k=?= Roe <s@x.test>", 2},
      {"bare@x.test, <angle@x.test>, \"Named\" <n@x.test>", 3},
      {"Team: a@x.test, \"C, D\" <c@x.test>;, \"Z\" <z@x.test>", 2},
      {"\"a, b\" <a@x>, \"c; d\" <c@x>, \"e: f\" <e@x>, \"(g)\" <g@x>, \"<h>\" <h@x>", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    RecipientList read;
    ASSERT_TRUE(ParseRecipientList(c.text, read));
    EXPECT_EQ(read.size(), c.count);
    const ci_string written = FormatRecipientList(read);
    EXPECT_EQ(std::string(written.c_str()), c.text);
    RecipientList again;
    ASSERT_TRUE(ParseRecipientList(written, again));
    ASSERT_EQ(again.size(), read.size());
    for (size_t i = 0; i < read.size(); ++i) {
      // Byte for byte: the recipient type compares ignoring case.
      EXPECT_EQ(std::string(again[i].m_szDisplayName.c_str()), read[i].m_szDisplayName.c_str());
      EXPECT_EQ(std::string(again[i].m_szAddress.c_str()), read[i].m_szAddress.c_str());
    }
  }
}

TEST(RecipientText, FormatThenParseGivesTheList) {
  const RecipientList original{R("Ann", "a@x"), R("", "b@x"), R("Smith, \"Al\" \\ Jr.", "al@x"), R("c@x", "c@x"),
                               R("Grp: a@x;", "Grp: a@x;"), R("Smith, Ann", "Smith, Ann"), R("ANN", "ann")};
  RecipientList parsed;
  ASSERT_TRUE(ParseRecipientList(FormatRecipientList(original), parsed));
  ASSERT_EQ(parsed.size(), original.size());
  for (size_t i = 0; i < parsed.size(); ++i) {
    EXPECT_EQ(std::string(parsed[i].m_szDisplayName.c_str()), original[i].m_szDisplayName.c_str());
    EXPECT_EQ(std::string(parsed[i].m_szAddress.c_str()), original[i].m_szAddress.c_str());
  }
}

// A meeting as the back end answers the PROPFIND of its item.
std::string MeetingAnswer(const std::string& declaration = "<?xml version=\"1.0\"?>") {
  return declaration +
         "<a:multistatus xmlns:a=\"DAV:\" xmlns:d=\"urn:schemas:mailheader:\" xmlns:c=\"urn:schemas:calendar:\" "
         "xmlns:e=\"urn:schemas:httpmail:\" xmlns:m=\"http://schemas.microsoft.com/mapi/\"><a:response><a:propstat>"
         "<a:prop><d:to>\"Ann &amp; Co\" &lt;ann@x&gt;, &lt;bob@x&gt;</d:to><d:cc>&lt;cc@x&gt;</d:cc><d:bcc/>"
         "<c:organizer>\"Owner\" &lt;owner@x&gt;</c:organizer><c:dtstart>2026-01-02T10:00:00.000Z</c:dtstart>"
         "<c:dtend>2026-01-02T11:00:00.000Z</c:dtend><c:meetingstatus>CONFIRMED</c:meetingstatus>"
         "<c:instancetype>1</c:instancetype><c:reminderoffset>900</c:reminderoffset><c:timezoneid>4</c:timezoneid>"
         "<c:uid>UID-1</c:uid><c:rrule><x:v xmlns:x=\"xml:\">FREQ=DAILY</x:v><x:v xmlns:x=\"xml:\">FREQ=WEEKLY</x:v>"
         "</c:rrule><c:location>Room</c:location><e:subject>Tea &amp; cake</e:subject>"
         "<m:apptstateflags>3</m:apptstateflags></a:prop></a:propstat></a:response></a:multistatus>";
}

class MeetingInfoTest : public ::testing::Test {
 protected:
  MeetingInfoTest() { FillContext(m_info, Authority(m_backend)); }
  CDelegateApptInfo Appt() {
    return CDelegateApptInfo("http://front/exchange/owner/", ToCi(m_backend.Url("/exchange/owner/")), "Calendar",
                             "{A}.EML");
  }
  CFakeBackend m_backend;
  CECBInfo m_info;
};

TEST_F(MeetingInfoTest, ReadsRecipientsAndCalendarValues) {
  m_backend.On("PROPFIND", "/exchange/owner/Calendar/{A}.EML", {207, {{"Content-Type", "text/xml"}}, MeetingAnswer()});
  CLogCapture log;
  CDelegateApptInfo appt = Appt();
  appt.GetRecipientList(0).push_back(R("", "already@x"));
  EXPECT_EQ(appt.UpdateMeetingInfo(m_info), 0u);

  EXPECT_EQ(appt.GetRecipientList(0), (RecipientList{R("", "already@x"), R("Ann & Co", "ann@x"), R("", "bob@x")}));
  EXPECT_EQ(appt.GetCcRecipients(), (RecipientList{R("", "cc@x")}));
  EXPECT_TRUE(appt.GetBccRecipients().empty());
  EXPECT_EQ(appt.GetOrganizers(), (RecipientList{R("Owner", "owner@x")}));
  EXPECT_EQ(appt.GetDtStart(), "2026-01-02T10:00:00.000Z");
  EXPECT_EQ(appt.GetDtEnd(), "2026-01-02T11:00:00.000Z");
  EXPECT_EQ(appt.GetApptStateFlags(), "3");
  EXPECT_EQ(appt.GetSubject(), "Tea &amp; cake");  // stored as the answer has it

  const FakeRequest request = m_backend.LastRequest();
  EXPECT_EQ(request.method, "PROPFIND");
  EXPECT_EQ(request.Header("Cookie"), kTestCookie);
  EXPECT_EQ(request.Header("Authorization"), kTestAuthorization);
  EXPECT_EQ(request.Header("Host"), Authority(m_backend));
  EXPECT_EQ(request.Header("Content-type"), "text/xml");
  EXPECT_EQ(request.HeaderCount("Depth"), 0u);
  EXPECT_EQ(request.Header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)");
  EXPECT_EQ(request.Header("Accept-Language"), "en");
  EXPECT_NE(request.body.find("<cal:organizer/>"), std::string::npos);
  EXPECT_EQ(log.Text().find("COOKIE-SECRET"), std::string::npos);
  EXPECT_EQ(log.Text().find("QVVUSC1TRUNSRVQtMg"), std::string::npos);
}

TEST_F(MeetingInfoTest, ReplyValuesFeedTheResponse) {
  // The values that only a reply reads: checked through the map SendMeetingResponse fills.
  m_backend.On("PROPFIND", "/exchange/owner/Calendar/{A}.EML", {207, {}, MeetingAnswer()});
  m_backend.On("PROPPATCH", "/exchange/owner/Calendar/{A}_mtgrsp.EML", {207, {}, ""});
  m_backend.On("MOVE", "/exchange/owner/Calendar/{A}_mtgrsp.EML", {201, {}, ""});
  CDelegateApptInfo appt = Appt();
  ASSERT_EQ(appt.UpdateMeetingInfo(m_info), 0u);
  ApptFormMap map;
  ASSERT_EQ(appt.SendMeetingResponse(m_info, map, kResponseAccept, ""), 0u);
  EXPECT_EQ(map["urn:schemas:calendar:instancetype"], "1");
  EXPECT_EQ(map["urn:schemas:calendar:uid"], "UID-1");
  EXPECT_EQ(map["urn:schemas:calendar:timezoneid"], "4");
  EXPECT_EQ(map["urn:schemas:calendar:location"], "Room");
  EXPECT_EQ(map["urn:schemas:calendar:rrule"], "FREQ=DAILY");  // the first value only
}

TEST_F(MeetingInfoTest, AnswersThatAreNotRead) {
  struct Case {
    const char* name;
    FakeReply reply;
    uint32_t expected;
    bool bRead;
  };
  const Case cases[] = {
      {"declaration in capitals", {207, {}, MeetingAnswer("<?XML VERSION=\"1.0\"?>")}, 0, true},
      {"no declaration", {207, {}, "<a:multistatus><d:to>&lt;x@y&gt;</d:to></a:multistatus>"}, 0, false},
      {"unauthorised", {401, {}, MeetingAnswer()}, 401, false},
      {"not found", {404, {}, ""}, 404, false},
      {"server error", {500, {}, MeetingAnswer()}, 500, false},
      {"redirect", {302, {{"Location", "/x"}}, ""}, 302, false},
      {"broken xml", {207, {}, "<?xml version=\"1.0\"?><a:multistatus><d:to>&lt;x@y"}, 0, false},
  };
  for (const Case& c : cases) {
    m_backend.On("PROPFIND", "/exchange/owner/Calendar/{A}.EML", c.reply);
    CDelegateApptInfo appt = Appt();
    EXPECT_EQ(appt.UpdateMeetingInfo(m_info), c.expected) << c.name;
    EXPECT_EQ(appt.HasRecipients(), c.bRead) << c.name;
    EXPECT_EQ(appt.GetDtStart().empty(), !c.bRead) << c.name;
  }
}

TEST(MeetingInfo, EngineFailureIs550) {
  CRefusedPort refused;
  CECBInfo info;
  FillContext(info, refused.Authority());
  CDelegateApptInfo appt("http://front/mbx/", ToCi("http://" + refused.Authority() + "/mbx/"), "Calendar", "{A}.EML");
  EXPECT_EQ(appt.UpdateMeetingInfo(info), 550u);
}

}  // namespace
