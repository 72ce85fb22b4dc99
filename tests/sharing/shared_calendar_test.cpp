/*
 * Checks the shared-calendar list at two levels. The first tests need no server: they load list
 * text into items, write it back, look for duplicate hrefs and compare the parser with simpler
 * split helpers. The tests on SharedCalendarStoreTest run the same list through PROPFIND and
 * PROPPATCH requests to a fake back end, registering a reply for a path, calling the
 * CSharedCalendar functions and then inspecting both the result code and the recorded requests.
 * Replies must be registered before the call they answer. The list text is itself XML stored
 * inside an XML property, so escaping happens once in the list and once more on the wire.
 */
#include "sharing/shared_calendar.h"

#include <gtest/gtest.h>

#include "foundation/string_utils.h"
#include "foundation/xml_utils.h"
#include "tests/host/refused_port.h"
#include "tests/sharing/mailbox_context.h"

namespace {

// The fake back end answers by path, so this must equal the path of the settings address that
// FillContext derives from MailboxVariables; otherwise the registered replies would not be met.
constexpr char kSettingsPath[] = "/exchange/anna/Inbox/QuorvaneSettings.EML";

// All four fields are set even when left out of the call, so an expected item holds empty strings
// where a parsed one may have no entry at all. Compare the two through ItemField, which reads both
// as empty.
SharedCalendarItem Item(const char* href, const char* name = "", const char* email = "", const char* access = "") {
  return {{"href", href}, {"name", name}, {"email", email}, {"accesstype", access}};
}

// Values go in verbatim, so a caller must pass them already escaped. The element order is the one
// GetXML writes, which lets the tests compare whole texts.
std::string ItemText(const char* href, const char* name, const char* email, const char* access) {
  return std::string("<item><href>") + href + "</href><name>" + name + "</name><email>" + email + "</email><accesstype>" +
         access + "</accesstype></item>";
}

// Each text here must load, including empty and blank text, which count as a list with no items
// rather than as a failure.
TEST(SharedCalendarInfoTest, ListTextLoadsIntoItems) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<SharedCalendarItem> items;  // the fields read back
  } cases[] = {
      {"empty text", "", {}},
      {"blank text", " \r\n\t", {}},
      {"bare list tags", "<sharedcalendars></sharedcalendars>", {}},
      {"two items",
       "<sharedcalendars>" + ItemText("bob/Calendar/", "Bob", "bob@x.com", "full") +
           ItemText("eve/Kalender/", "Eve", "eve@x.com", "delegate") + "</sharedcalendars>",
       {Item("bob/Calendar/", "Bob", "bob@x.com", "full"), Item("eve/Kalender/", "Eve", "eve@x.com", "delegate")}},
      {"href differing in case only: the first wins",
       "<sharedcalendars>" + ItemText("bob/Calendar/", "First", "", "") + ItemText("BOB/calendar/", "Second", "", "") +
           "</sharedcalendars>",
       {Item("bob/Calendar/", "First")}},
      {"missing email reads as empty", "<sharedcalendars><item><href>h</href><name>N</name></item></sharedcalendars>",
       {Item("h", "N")}},
      {"two name elements: the first wins",
       "<sharedcalendars><item><href>h</href><name>One</name><name>Two</name></item></sharedcalendars>",
       {Item("h", "One")}},
      {"escaped values come back plain",
       "<sharedcalendars>" + ItemText("h", "A &amp; &lt;B&gt; &quot;C&quot; &apos;D&apos;", "", "") +
           "</sharedcalendars>",
       {Item("h", "A & <B> \"C\" 'D'")}},
      {"blanks between elements and attributes",
       "<sharedcalendars version=\"2\">\n  <item id='1'>\n    <href>h</href> <name lang=\"en\">N</name>\n  </item>\n"
       "</sharedcalendars >\n",
       {Item("h", "N")}},
      {"a declaration, a namespace, a comment and character data",
       "<?xml version=\"1.0\"?><sharedcalendars xmlns=\"urn:x\"><!-- kept --><item><href><![CDATA[a&b]]></href>"
       "<name>&#x4A;&#246;rg</name></item></sharedcalendars>",
       {Item("a&b", "J\xC3\xB6rg")}},
      {"an empty item", "<sharedcalendars><item/></sharedcalendars>", {Item("")}},
      {"a carriage return by reference", "<sharedcalendars><item><href>h</href><name>A&#13;B</name></item></sharedcalendars>",
       {Item("h", "A\rB")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSharedCalendarInfo list;
    // The return value and m_bLoaded must agree, also when the list ends up with no items.
    EXPECT_TRUE(list.LoadXML(c.text));
    EXPECT_TRUE(list.m_bLoaded);
    // This has to stop the test on a mismatch, because the loop below indexes both vectors by the
    // same count.
    ASSERT_EQ(list.m_vItems.size(), c.items.size());
    for (size_t i = 0; i < c.items.size(); ++i)
      for (const char* field : {"href", "name", "email", "accesstype"})
        EXPECT_EQ(ItemField(list.m_vItems[i], field), ItemField(c.items[i], field)) << field;
  }
}

// A text that is there but is no list is not read as a shorter one: nothing is appended.
TEST(SharedCalendarInfoTest, TextThatIsNoListDoesNotLoad) {
  // A well-formed item, so that a text containing it is refused for what surrounds it and not for
  // the item itself.
  const std::string item = ItemText("bob/Calendar/", "Bob", "", "");
  const std::string texts[] = {
      "<sharedcalendars><item></sharedcalendars>",
      "<sharedcalendars><item><item>x</sharedcalendars>",
      item,                                                    // no list start tag
      "<SHAREDCALENDARS>" + item + "</SHAREDCALENDARS>",       // another element
      "<sharedcalendars>" + item,                              // no end tag
      "<sharedcalendars>" + item + "</sharedcalendars><x/>",   // more than one document
      "<sharedcalendars>garbage</sharedcalendars>",
      "<sharedcalendars>" + item + "x</sharedcalendars>",
      "<sharedcalendars><item>x<href>h</href></item></sharedcalendars>",
      "<sharedcalendars><other/>" + item + "</sharedcalendars>",
      "<sharedcalendars><item><href>h</href><name><b>B</b></name></item></sharedcalendars>",
      "<sharedcalendars><item><href>h&#1;</href></item></sharedcalendars>",  // no XML character
      "<sharedcalendars><item><href>h\xEF\xBF\xBE</href></item></sharedcalendars>",
      "<sharedcalendars><item><href>h&e;</href></item></sharedcalendars>",
      "<!DOCTYPE sharedcalendars [<!ENTITY e \"x\">]><sharedcalendars></sharedcalendars>",
      "sharedcalendars",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    CSharedCalendarInfo list;
    EXPECT_FALSE(list.LoadXML(text));
    EXPECT_FALSE(list.m_bLoaded);
    EXPECT_TRUE(list.m_vItems.empty());
    // A failed load must leave a list that already has entries as it was: the one item added
    // beforehand is still there, neither cleared nor joined by items parsed before the error was
    // met.
    CSharedCalendarInfo held;
    held.AddItem(Item("a/Calendar/"));
    EXPECT_FALSE(held.LoadXML(text));
    EXPECT_EQ(held.m_vItems.size(), 1u);
  }
}

// What a page may post as the new list: items with an href and values the stored list can hold.
TEST(SharedCalendarInfoTest, OnlyStorableItemsMayReplaceTheStoredList) {
  // Control characters are refused raw and as percent escapes, in the name as well as the href:
  // "%0D%0A", "%00" and "%1b" all fail. A percent sign with no hex digits after it, as in "100%",
  // is plain text and passes. Values must also be well-formed UTF-8.
  struct Case {
    SharedCalendarItem item;
    bool storable;
  } cases[] = {
      {Item("bob/Calendar/", "Bob & <Co>", "bob@x.com"), true},
      {Item("bob/Team%20Cal/", "J\xC3\xB6rg 100%", "bob@x.com"), true},
      {{{"name", "no href"}}, false},
      {Item("", "empty href"), false},
      {Item("bob/Calendar/", "Bob\r\nSmith"), false},
      {Item("bob/Calendar/", "Bob\tSmith"), false},
      {Item("bob/Calendar/", "Bob\x7F"), false},
      {Item("bob/Calendar/", "Bob\xEF\xBF\xBE"), false},
      {Item("bob/Calendar/", "Bob\xEF\xBF\xBF"), false},
      {Item("bob/Calendar/\n"), false},
      {Item("bob/Calendar%0D%0A/"), false},
      {Item("bob/Cal%00endar/"), false},
      {Item("bob/Calendar/", "Bob%1b[2J"), false},
      {Item("bob/Calendar/", "Bob", "bob@x.com\x01"), false},
      {Item("bob/Calendar/", "Jos\xE9"), false},          // Latin-1
      {Item("bob/Calendar/", "\xC0\xAF"), false},         // overlong "/"
      {Item("bob/Calendar/", "\xED\xA0\x80"), false},     // a surrogate
      {Item("bob/Calendar/", "\xE2\x9C"), false},         // cut short
      {Item("bob/Calendar/", "\xF4\x90\x80\x80"), false}, // past U+10FFFF
      {Item("bob/Calendar/", "\xF0\x9F\x93\x85 \xE2\x9C\x93"), true},
  };
  for (const Case& c : cases) {
    CSharedCalendarInfo list;
    // A storable item goes first, so the tested one is second and a check that looked only at the
    // first entry would be caught.
    list.AddItem(Item("carol/Calendar/", "Carol"));
    list.AddItem(c.item);
    EXPECT_EQ(HoldsOnlyStorableItems(list), c.storable)
        << ToStd(ItemField(c.item, "href")) << " " << ToStd(ItemField(c.item, "name"));
  }
}

// Covers the round trip: what GetXML writes, LoadXML must read back, with the same text resulting
// from a second write.
TEST(SharedCalendarInfoTest, WrittenTextReadsBackTheSameItems) {
  CSharedCalendarInfo list;
  // An empty list is written as bare tags, not as empty text.
  EXPECT_EQ(list.GetXML(), "<sharedcalendars></sharedcalendars>");
  EXPECT_FALSE(list.ItemExists(Item("a")));
  ASSERT_EQ(list.AddItem(Item("bob/Calendar/", "Bob & <Co> \"x\" 'y'", "bob@x.com", "full")), 0u);
  // Only the href is given here; the written text below still has the other three elements, each
  // empty.
  ASSERT_EQ(list.AddItem({{"href", "eve/Cal/"}}), 0u);
  // The refused duplicate must change nothing, which the text expected below confirms: it has two
  // items and the name "Other" is not in it.
  EXPECT_EQ(list.AddItem(Item("BOB/CALENDAR/", "Other")), kSharedCalendarDuplicate);
  EXPECT_TRUE(list.ItemExists(Item("Bob/Calendar/")));
  EXPECT_EQ(list.GetXML(), "<sharedcalendars>" +
                               ItemText("bob/Calendar/", "Bob &amp; &lt;Co&gt; &quot;x&quot; &apos;y&apos;",
                                        "bob@x.com", "full") +
                               ItemText("eve/Cal/", "", "", "") + "</sharedcalendars>");

  CSharedCalendarInfo again;
  ASSERT_TRUE(again.LoadXML(list.GetXML()));
  EXPECT_EQ(again.GetXML(), list.GetXML());

  // A carriage return is written as a reference, since a parser reads a bare one as a line feed.
  ASSERT_EQ(list.AddItem(Item("cr/Cal/", "A\rB\nC")), 0u);
  // The line feed stays as it is, and only the carriage return becomes a reference. Written bare,
  // "A\rB" would come back as "A\nB" and the comparison of the name further down would fail.
  EXPECT_NE(list.GetXML().find("<name>A&#13;B\nC</name>"), std::string::npos);
  CSharedCalendarInfo third;
  ASSERT_TRUE(third.LoadXML(list.GetXML()));
  ASSERT_EQ(third.m_vItems.size(), 3u);
  EXPECT_EQ(ItemField(third.m_vItems[2], "name"), "A\rB\nC");
  EXPECT_EQ(third.GetXML(), list.GetXML());
}

// The href is the identity of an item. Only ASCII letters are folded, with no trimming, decoding
// or normalising of the path, so a trailing slash or blank makes a different calendar.
TEST(SharedCalendarInfoTest, HrefsAreTheSameWhenEqualIgnoringLetterCaseOnly) {
  struct Case {
    const char* listed;
    const char* added;
    bool duplicate;
  } cases[] = {
      {"bob/Calendar/", "BOB/calendar/", true},
      {"bob/Calendar/", "bob/Calendar", false},         // length differs
      {"bob/Calendar/", "bob/Calendar/ ", false},
      {"bob/Kalender%C3%84/", "BOB/KALENDER%c3%84/", true},  // the escape's digits are letters too
      {"bob/Kalender\xC3\x84/", "bob/Kalender\xC3\xA4/", false},  // bytes above ASCII have no other case
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.listed) + " / " + c.added);
    CSharedCalendarInfo list;
    ASSERT_EQ(list.AddItem(Item(c.listed)), 0u);
    EXPECT_EQ(list.ItemExists(Item(c.added)), c.duplicate);
    // AddItem must agree with ItemExists: 0 when the item was taken, kSharedCalendarDuplicate when
    // it was refused, in which case the size stays at 1.
    EXPECT_EQ(list.AddItem(Item(c.added)), c.duplicate ? kSharedCalendarDuplicate : 0u);
    EXPECT_EQ(list.m_vItems.size(), c.duplicate ? 1u : 2u);
  }
  // An item without href has the empty href.
  CSharedCalendarInfo list;
  // An absent href and an empty one are the same key, so the item added next is refused even
  // though this one has no href entry.
  ASSERT_EQ(list.AddItem({{"name", "no href"}}), 0u);
  EXPECT_EQ(list.AddItem(Item("")), kSharedCalendarDuplicate);
  // Many items: each is found, and its other-case twin is refused.
  for (int i = 0; i < 500; ++i) ASSERT_EQ(list.AddItem(Item(("u" + std::to_string(i) + "/Cal/").c_str())), 0u);
  // "U7/cal/" must be recognised as "u7/Cal/" however many items are in the list, so a lookup
  // index has to fold case exactly as the comparison does.
  for (int i = 0; i < 500; ++i) EXPECT_EQ(list.AddItem(Item(("U" + std::to_string(i) + "/cal/").c_str())), kSharedCalendarDuplicate);
  // The item without href plus the 500 distinct ones; none of the 500 twins was added.
  EXPECT_EQ(list.m_vItems.size(), 501u);
}

// A piece is what lies between two "</" marks, so it usually begins with the rest of a closing
// tag. In "href><name>N &amp; M" the part "href>" is skipped, "name" becomes the key and the value
// is unescaped to "N & M". A piece without a complete opening tag gives an empty pair.
TEST(SharedCalendarInfoTest, TagValuePieces) {
  EXPECT_EQ(ParseTagValue("href><name>N &amp; M"), std::make_pair(ci_string("name"), ci_string("N & M")));
  EXPECT_EQ(ParseTagValue("accesstype>"), std::make_pair(ci_string(), ci_string()));
  EXPECT_EQ(ParseTagValue("<open"), std::make_pair(ci_string(), ci_string()));
  SharedCalendarItem map;
  EXPECT_FALSE(SplitTagValues("", "</", map));
  // Cutting at "</" gives "<a>1", "A><b>2" and "a><a>3". The first sets a to 1, the second sets b
  // to 2, and the third is dropped because a is already there. Closing names are not matched
  // against opening ones: b is closed by "</a>" here.
  ASSERT_TRUE(SplitTagValues("<a>1</A><b>2</a><a>3", "</", map));
  EXPECT_EQ(ItemField(map, "A"), "1");
  EXPECT_EQ(ItemField(map, "b"), "2");
}

// The fields of an item text cut as SplitStringNoCase cuts it, each piece read by ParseTagValue.
SharedCalendarItem FieldsBySplitting(const ci_string& text) {
  // Serves as the plain reference for SplitTagValues. insert keeps the value already present, so
  // the first of two equal names wins. A piece without a tag can add an entry under the empty
  // name, and since whole maps are compared, SplitTagValues must do the same.
  SharedCalendarItem map;
  std::vector<ci_string> pieces;
  SplitStringNoCase(text, "</", pieces);
  for (const ci_string& piece : pieces) map.insert(ParseTagValue(piece));
  return map;
}

// Runs 5000 generated texts through both ways of cutting. The seed is fixed, so each run sees the
// same texts and a failure can be repeated.
TEST(SharedCalendarInfoTest, FieldsAndItemsCutAsTheSplitHelpersCut) {
  // The characters "<", ">", "/" and "e" appear twice, which makes them twice as likely as the
  // others and gives more tag-like fragments.
  const std::string alphabet = "<</>>/aAhref&;item";
  uint32_t seed = 777;
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    // Gives lengths from 0 to 23. The first text has 777 % 24 = 9 characters.
    const int length = static_cast<int>(seed % 24);
    for (int k = 0; k < length; ++k) {
      seed = seed * 1103515245u + 12345u;
      // Takes the upper bits, because the low bits of this kind of generator repeat after short
      // periods.
      text += alphabet[(seed >> 16) % alphabet.size()];
    }
    // This extra step is needed for length 0: the inner loop then never advances the seed, and
    // without it every later text would be empty too.
    seed = seed * 1103515245u + 12345u;
    SharedCalendarItem fields;
    const bool split = SplitTagValues(ToCi(text), "</", fields);
    // False means only that there was nothing to split; text without any tag still returns true.
    ASSERT_EQ(split, !text.empty()) << text;
    ASSERT_EQ(fields, FieldsBySplitting(ToCi(text))) << text;

    // As a list: read whole, or not at all; what was read is written back as a text that reads
    // back the same.
    CSharedCalendarInfo list;
    const std::string listText = "<sharedcalendars>" + text + "</sharedcalendars>";
    // Either outcome is accepted for a random text. What matters is that success gives a list that
    // survives being written and read again, and that failure leaves nothing behind.
    if (list.LoadXML(listText)) {
      CSharedCalendarInfo again;
      ASSERT_TRUE(again.LoadXML(list.GetXML())) << text;
      ASSERT_EQ(again.m_vItems, list.m_vItems) << text;
    } else {
      ASSERT_TRUE(list.m_vItems.empty()) << text;
      ASSERT_FALSE(list.m_bLoaded) << text;
    }
  }
}

// GoogleTest makes a new fixture object for each test, so registered replies and recorded requests
// do not carry over. The context is filled from the variables of this back end, which is how the
// tested functions come to send their requests to it.
class SharedCalendarStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { FillContext(info, MailboxVariables(backend)); }

  CFakeBackend backend;
  CECBInfo info;
};

// The property text is inserted unescaped and may use only the prefixes declared here, a for DAV:
// and d for the settings namespace. No status element is written; InPropstat adds one.
FakeReply Multistatus(const std::string& prop) {
  return {207, {{"Content-Type", "text/xml"}},
          "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" "
          "xmlns:d=\"urn:schemas-quorvane-com:exchange2000outlookwebaccess\"><a:response><a:propstat><a:prop>" +
              prop + "</a:prop></a:propstat></a:response></a:multistatus>"};
}

// The property in a propstat of this status line.
FakeReply InPropstat(const std::string& prop, const std::string& status) {
  // Replacing zero characters inserts the status just before the closing propstat tag, after the
  // property.
  FakeReply reply = Multistatus(prop);
  reply.body.replace(reply.body.find("</a:propstat>"), 0, "<a:status>" + status + "</a:status>");
  return reply;
}

// A 404 means that no list has been saved yet and reads as an empty one with result 0, while other
// answers that give no readable list return a code, so that a caller does not take them for an
// empty list.
TEST_F(SharedCalendarStoreTest, ReadingJudgesTheAnswer) {
  // The name is escaped for the list and then again with the whole list: "B &amp; C" becomes "B
  // &amp;amp; C" on the wire. Parsing the answer removes one layer and loading the list removes
  // the other, leaving "B & C".
  const std::string stored = ToStd(XmlEscape(ToCi("<sharedcalendars>" + ItemText("bob/Calendar/", "B &amp; C", "", "") +
                                                 "</sharedcalendars>")));
  // Cut at the closing prop tag further down, this body ends right after a complete stored list.
  // The list alone would load, so the case shows that an unfinished answer is refused as a whole.
  const std::string cutOff = Multistatus("<d:SharedCalendars>" + stored).body;
  struct Case {
    const char* name;
    FakeReply reply;
    uint32_t result;
    size_t items;
  } cases[] = {
      {"no settings message", {404, {}, "not found"}, 0, 0},
      {"unauthorised", {401, {}, "denied"}, kSharedCalendarUnauthorized, 0},
      {"server error", {500, {}, "<?xml version=\"1.0\"?>urn:schemas-quorvane-com:"}, kSharedCalendarFailure, 0},
      {"no namespace", {207, {}, "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\"/>"}, kSharedCalendarFailure, 0},
      {"declaration in single quotes",
       {207, {}, "<?xml version='1.0'?><x xmlns:d=\"urn:schemas-quorvane-com:exchange2000outlookwebaccess\"/>"},
       kSharedCalendarNoXml, 0},
      {"empty property", Multistatus("<d:SharedCalendars/>"), 0, 0},
      {"stored list", Multistatus("<d:SharedCalendars>" + stored + "</d:SharedCalendars>"), 0, 1},
      {"stored lone item", Multistatus("<d:SharedCalendars>&lt;sharedcalendars&gt;&lt;item&gt;&lt;/sharedcalendars&gt;</d:SharedCalendars>"),
       kSharedCalendarFailure, 0},
      // A stored text that is there but cannot be read is a failure, never an empty list.
      {"stored items without the list start tag",
       Multistatus("<d:SharedCalendars>" + ToStd(XmlEscape(ToCi(ItemText("bob/Calendar/", "B", "", "")))) +
                   "</d:SharedCalendars>"),
       kSharedCalendarFailure, 0},
      {"stored list tag in capitals",
       Multistatus("<d:SharedCalendars>&lt;SHAREDCALENDARS&gt;&lt;/SHAREDCALENDARS&gt;</d:SharedCalendars>"),
       kSharedCalendarFailure, 0},
      {"stored list with an attribute and blanks",
       Multistatus("<d:SharedCalendars>&lt;sharedcalendars v=\"1\"&gt; " +
                   ToStd(XmlEscape(ToCi(ItemText("bob/Calendar/", "B &amp; C", "", "")))) +
                   " &lt;/sharedcalendars &gt;</d:SharedCalendars>"),
       0, 1},
      // The answer must be a document, and the property one the back end could read.
      {"answer cut off in the property",
       {207, {}, cutOff.substr(0, cutOff.find("</a:prop>"))},
       kSharedCalendarNoXml, 0},
      {"property failed", InPropstat("<d:SharedCalendars/>", "HTTP/1.1 500 Internal Server Error"), kSharedCalendarFailure, 0},
      {"property not found", InPropstat("<d:SharedCalendars/>", "HTTP/1.1 404 Resource Not Found"), 0, 0},
      {"property read", InPropstat("<d:SharedCalendars>" + stored + "</d:SharedCalendars>", "HTTP/1.1 200 OK"), 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend.On("PROPFIND", kSettingsPath, c.reply);
    CSharedCalendarInfo list;
    EXPECT_EQ(CSharedCalendar::InitializeSharedCalendar(info, list), c.result);
    // m_bLoaded separates a list that is really empty from one that could not be read; both have
    // no items, but only the former may be taken as the stored state.
    EXPECT_EQ(list.m_bLoaded, c.result == 0);
    ASSERT_EQ(list.m_vItems.size(), c.items);
    if (c.items) {
      EXPECT_EQ(ItemField(list.m_vItems[0], "name"), "B & C");
    }
  }
  // The request is checked once, on the PROPFIND of the last case in the table.
  const FakeRequest propfind = backend.LastRequest();
  EXPECT_EQ(propfind.Header("Host"), "127.0.0.1:" + std::to_string(backend.Port()));
  EXPECT_EQ(propfind.Header("Authorization"), kAuthorization);
  EXPECT_EQ(propfind.Header("Cookie"), kCookie);
  // Depth 0 limits the PROPFIND to the settings message itself.
  EXPECT_EQ(propfind.Header("depth"), "0");
  EXPECT_EQ(propfind.Header("translate"), "f");
  EXPECT_EQ(propfind.body,
            "<?xml version='1.0'?><d:propfind xmlns:d='DAV:' "
            "xmlns:m='urn:schemas-quorvane-com:exchange2000outlookwebaccess' "
            "xmlns:e='urn:schemas-microsoft-com:office:forms'><d:prop><m:SharedCalendars/></d:prop></d:propfind>");
}

// The order matters: the hidden flag goes out first, and the list follows in a second request.
TEST_F(SharedCalendarStoreTest, SavingSendsHiddenFlagThenTheListEscapedTwice) {
  backend.On("PROPPATCH", kSettingsPath, {207, {}, ""});
  CSharedCalendarInfo list;
  list.AddItem(Item("bob/Calendar/", "B & C", "bob@x.com", "full"));
  ASSERT_EQ(CSharedCalendar::SaveSharedCalendar(info, list), 0u);
  const auto requests = backend.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body,
            "<?xml version='1.0'?><d:propertyupdate xmlns:d='DAV:' "
            "xmlns:e='http://schemas.microsoft.com/mapi/proptag/'><d:set><d:prop><e:x67aa000b>1</e:x67aa000b>"
            "</d:prop></d:set></d:propertyupdate>");
  // Here "B & C" has both layers of escaping, "B &amp;amp; C". The request also sets ishidden next
  // to the list.
  EXPECT_EQ(requests[1].body,
            "<?xml version='1.0'?><d:propertyupdate xmlns:d='DAV:'><d:set><d:prop><m:SharedCalendars "
            "xmlns:m='urn:schemas-quorvane-com:exchange2000outlookwebaccess'>&lt;sharedcalendars&gt;&lt;item&gt;"
            "&lt;href&gt;bob/Calendar/&lt;/href&gt;&lt;name&gt;B &amp;amp; C&lt;/name&gt;&lt;email&gt;bob@x.com"
            "&lt;/email&gt;&lt;accesstype&gt;full&lt;/accesstype&gt;&lt;/item&gt;&lt;/sharedcalendars&gt;"
            "</m:SharedCalendars><d:ishidden>1</d:ishidden></d:prop></d:set></d:propertyupdate>");
  for (const FakeRequest& r : requests) {
    EXPECT_EQ(r.method, "PROPPATCH");
    EXPECT_EQ(r.Header("Authorization"), kAuthorization);
    EXPECT_EQ(r.Header("Content-type"), "text/xml");
    EXPECT_EQ(r.Header("translate"), "f");
  }
}

TEST_F(SharedCalendarStoreTest, SavedListReadsBack) {
  // The back end keeps what the list request set and answers it to the next PROPFIND.
  backend.On("PROPPATCH", kSettingsPath, {207, {}, ""});
  CSharedCalendarInfo list;
  list.AddItem(Item("bob/Calendar/", "Bob \"&\" <Co>", "bob@x.com", "full"));
  ASSERT_EQ(CSharedCalendar::SaveSharedCalendar(info, list), 0u);
  // The list is the second of the two requests, so the last one recorded is the one that carries
  // it.
  const std::string body = backend.LastRequest().body;
  const std::string open = "<m:SharedCalendars xmlns:m='urn:schemas-quorvane-com:exchange2000outlookwebaccess'>";
  const size_t from = body.find(open) + open.size();
  // The text is cut out still escaped and put into the answer unchanged; escaping it again would
  // add a layer that reading does not remove. The answer uses prefix d where the request used m,
  // which is fine because both are bound to the same namespace.
  const std::string wire = body.substr(from, body.find("</m:SharedCalendars>") - from);
  backend.On("PROPFIND", kSettingsPath, Multistatus("<d:SharedCalendars>" + wire + "</d:SharedCalendars>"));
  CSharedCalendarInfo read;
  ASSERT_EQ(CSharedCalendar::InitializeSharedCalendar(info, read), 0u);
  EXPECT_EQ(read.GetXML(), list.GetXML());
}

TEST_F(SharedCalendarStoreTest, HiddenFlagAnswerDecidesWhetherTheListIsSent) {
  struct Case {
    unsigned hiddenStatus;
    uint32_t result;
  } cases[] = {{401, kSharedCalendarUnauthorized}, {404, kSharedCalendarFailure}, {500, kSharedCalendarFailure}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hiddenStatus);
    // A back end for each case keeps the request count below to that case alone.
    CFakeBackend local;
    CECBInfo localInfo;
    FillContext(localInfo, MailboxVariables(local));
    local.On("PROPPATCH", kSettingsPath, {c.hiddenStatus, {}, ""});
    // Unlike in reading, a 404 is a failure here.
    EXPECT_EQ(CSharedCalendar::UpdatePreferences(localInfo, "x"), c.result);
    // One request means that the list was held back once the flag had been refused.
    EXPECT_EQ(local.Requests().size(), 1u);
  }
}

// The hidden flag and the list go in one PROPPATCH each; a 207 whose propstat failed wrote nothing.
TEST_F(SharedCalendarStoreTest, AListTheMultistatusSaysWasNotWrittenIsNotSaved) {
  struct Case {
    const char* status;
    uint32_t result;
  } cases[] = {{"HTTP/1.1 403 Forbidden", kSharedCalendarFailure},
               {"HTTP/1.1 507 Insufficient Storage", kSharedCalendarFailure},
               {"HTTP/1.1 401 Unauthorized", kSharedCalendarUnauthorized},
               {"HTTP/1.1 200 OK", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    CFakeBackend local;
    CECBInfo localInfo;
    FillContext(localInfo, MailboxVariables(local));
    local.On("PROPPATCH", kSettingsPath, InPropstat("<d:SharedCalendars/><a:ishidden/>", c.status));
    EXPECT_EQ(CSharedCalendar::UpdatePreferences(localInfo, "x"), c.result);
    // Both requests get the same reply, yet the list is sent even when the flag's propstat says
    // 403. For the flag the outer 207 is enough to go on; the propstat decides the result only for
    // the list.
    EXPECT_EQ(local.Requests().size(), 2u);
  }
}

// Covers requests that get no HTTP answer at all, as opposed to one with an error status.
TEST_F(SharedCalendarStoreTest, EngineFailures) {
  CRefusedPort refused;
  auto variables = MailboxVariables(backend);
  // Replaces the root address that the settings address is built on, so the requests go to the
  // refused port instead of the fake back end.
  variables["HTTP_x-qvtrintroot"] = "http://127.0.0.1:" + std::to_string(refused.Port()) + "/";
  CECBInfo down;
  FillContext(down, variables);
  // With no answer there is no status to hand back, and 550 takes its place. UpdatePreferences
  // then maps that to its general failure code.
  EXPECT_EQ(CSharedCalendar::CreateHiddenMessage(down, ToStd(down.m_szSettingsUrl)), 550u);
  EXPECT_EQ(CSharedCalendar::UpdatePreferences(down, "x"), kSharedCalendarFailure);
  std::string text;
  EXPECT_EQ(CSharedCalendar::RetrieveSharedCalendarXML(down, text), kSharedCalendarFailure);
}

// CreateHiddenMessage does not judge the status: 403 and 409 come back just like 200, so deciding
// whether to go on is left to the caller. It also works on whatever address it is given, here a
// calendar folder rather than the settings message.
TEST_F(SharedCalendarStoreTest, HiddenMarkPassesAnyStatusOn) {
  for (unsigned status : {200u, 207u, 403u, 409u}) {
    SCOPED_TRACE(status);
    backend.On("PROPPATCH", "/exchange/anna/Calendar/", {status, {}, ""});
    EXPECT_EQ(CSharedCalendar::CreateHiddenMessage(info, backend.Url("/exchange/anna/Calendar/")), status);
  }
}

}  // namespace
