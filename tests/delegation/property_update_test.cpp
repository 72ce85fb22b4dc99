/*
 * Checks the WebDAV PROPPATCH bodies that the calendar query builders write, and the property
 * table they format values with. The table maps a property name to its element and value type; a
 * builder joins a fixed header, a block with the content and message class, its properties and a
 * footer. Expected bodies are compared byte for byte, so the order of properties and attributes
 * counts as much as their values. Changing a builder's property list or order means changing the
 * matching string here.
 */
#include "delegation/property_update.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// The prefixes declared here are the ones the property elements use, such as cal, mail and header.
// A property written with a prefix that is missing from this list would make the body invalid XML.
const std::string kHeader =
    "<?xml version=\"1.0\"?><g:propertyupdate xmlns:g=\"DAV:\" xmlns:e=\"http://schemas.microsoft.com/exchange/\" "
    "xmlns:mapi=\"http://schemas.microsoft.com/mapi/\" xmlns:mapit=\"http://schemas.microsoft.com/mapi/proptag/\" "
    "xmlns:x=\"xml:\" xmlns:cal=\"urn:schemas:calendar:\" xmlns:dt=\"urn:uuid:c2f41010-65b3-11d1-a29f-00aa00c14882/\" "
    "xmlns:header=\"urn:schemas:mailheader:\" xmlns:mail=\"urn:schemas:httpmail:\"><g:set><g:prop>";
const std::string kFooter = "</g:prop></g:set></g:propertyupdate>";

// The line feed in front of both elements is part of the expected text; the properties that follow
// are joined without any.
std::string Block(const char* contentClass, const char* messageClass) {
  return std::string("\n<g:contentclass>") + contentClass + "</g:contentclass>\n<e:outlookmessageclass>" +
         messageClass + "</e:outlookmessageclass>";
}

// Goes through the shared table, so the cases also run against whatever earlier tests left in it.
// An empty result means that the property is left out of the body.
std::string Format(const char* name, const char* value) {
  std::string out;
  Mem_Manager::Static_memory<CApptPropertyMap>::GetInstance()->FormatProperty(name, value, out);
  return out;
}

TEST(ApptPropertyMap, FormatsByValueType) {
  struct Case {
    const char* name;
    const char* value;
    const char* expected;
  };
  // Empty values are treated by property: subject and importance still give an empty element,
  // whereas reminderoffset, alldayevent, dtstart and rrule give nothing. Names match without
  // regard to case, values are XML-escaped, and an unknown name yields no text and no error. The
  // rrule value sits in a nested element with its own namespace declaration.
  const Case cases[] = {
      {"urn:schemas:httpmail:subject", "A & <b>", "<mail:subject>A &amp; &lt;b&gt;</mail:subject>"},
      {"urn:schemas:httpmail:subject", "", "<mail:subject></mail:subject>"},
      {"urn:schemas:httpmail:importance", "", "<mail:importance dt:dt=\"int\"></mail:importance>"},
      {"urn:schemas:calendar:reminderoffset", "", ""},
      {"urn:schemas:calendar:reminderoffset", "900", "<cal:reminderoffset dt:dt=\"int\">900</cal:reminderoffset>"},
      {"urn:schemas:calendar:alldayevent", "", ""},
      {"urn:schemas:calendar:dtstart", "", ""},
      {"URN:SCHEMAS:CALENDAR:DTSTART", "2026-01-02T10:00:00.000Z",
       "<cal:dtstart dt:dt=\"dateTime.tz\">2026-01-02T10:00:00.000Z</cal:dtstart>"},
      {"urn:schemas:calendar:rrule", "FREQ=\"x\"",
       "<cal:rrule><nsrule:v xmlns:nsrule=\"xml:\">FREQ=&quot;x&quot;</nsrule:v></cal:rrule>"},
      {"urn:schemas:calendar:rrule", "", ""},
      {"urn:schemas:mailheader:to", "\"A\" <a@x>", "<header:to>&quot;A&quot; &lt;a@x&gt;</header:to>"},
      {"urn:schemas:unknown", "v", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.name, c.value), c.expected) << c.name << "=" << c.value;
}

TEST(ApptPropertyMap, PrivateTableFillsItselfAndKeepsFirstEntry) {
  CApptPropertyMap table;
  // A table built directly starts empty and is filled by its first FormatProperty call.
  EXPECT_TRUE(table.IsEmpty());
  std::string out;
  table.FormatProperty("urn:schemas:calendar:uid", "u", out);
  EXPECT_EQ(out, "<cal:uid>u</cal:uid>");
  // Same name in other capitals: the entry already present stays, so Add cannot be used to
  // override a default.
  table.Add("urn:schemas:calendar:UID", "<x>", "</x>", kPropString);
  // Cleared so that text from the first call cannot make the second check pass.
  out.clear();
  table.FormatProperty("urn:schemas:calendar:uid", "u", out);
  EXPECT_EQ(out, "<cal:uid>u</cal:uid>");
}

TEST(ApptPropertyMap, ConcurrentFirstUseSeesOneTable) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so the elements never move. Each thread writes its own element
  // and the joins come before the reads, which is why no lock is needed.
  std::vector<CApptPropertyMap*> seen(8);
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = Mem_Manager::Static_memory<CApptPropertyMap>::GetInstance(); });
  for (std::thread& t : threads) t.join();
  for (CApptPropertyMap* table : seen) {
    EXPECT_EQ(table, seen[0]);
    // The shared table must already be filled when GetInstance returns, unlike a private one,
    // which waits for its first use.
    EXPECT_FALSE(table->IsEmpty());
  }
}

// Each key has a value of its own, so a property written from the wrong key shows up in the
// comparison. The cmd entry stands for form fields that are not properties and must not reach a
// body.
ApptFormMap FullMap() {
  return {
      {"urn:schemas:httpmail:subject", "S"},
      {"urn:schemas:httpmail:textdescription", "T"},
      {"urn:schemas:httpmail:importance", "2"},
      {"urn:schemas:calendar:uid", "U"},
      {"urn:schemas:calendar:location", "L"},
      {"urn:schemas:calendar:dtstart", "DS"},
      {"urn:schemas:calendar:dtend", "DE"},
      {"urn:schemas:calendar:alldayevent", "0"},
      {"urn:schemas:calendar:busystatus", "OOF"},
      {"urn:schemas:calendar:rrule", "R"},
      {"urn:schemas:calendar:instancetype", "1"},
      {"urn:schemas:calendar:timezoneid", "4"},
      {"urn:schemas:mailheader:to", "<t@x>"},
      {"urn:schemas:mailheader:cc", "<c@x>"},
      {"urn:schemas:mailheader:from", "<f@x>"},
      {"http://schemas.microsoft.com/mapi/apptstateflags", "3"},
      {"cmd", "saveappt"},
  };
}

TEST(CalendarQuery, NewAppointment) {
  // Only the start, the end and the all-day flag are taken from this map. Subject and recipient
  // are ignored, and the state flags of 9 lose to the fixed 0.
  ApptFormMap map{{"urn:schemas:calendar:dtstart", "DS"},
                  {"urn:schemas:calendar:dtend", "DE"},
                  {"urn:schemas:calendar:alldayevent", "0"},
                  {"urn:schemas:httpmail:subject", "never"},
                  {"urn:schemas:mailheader:to", "<never@x>"},
                  {"http://schemas.microsoft.com/mapi/apptstateflags", "9"}};
  std::string out;
  CCalendarQueryNewAppt().BuildQuery(map, out);
  EXPECT_EQ(out, kHeader + Block("urn:content-classes:appointment", "IPM.Appointment") +
                     "<mail:importance dt:dt=\"int\">1</mail:importance><cal:busystatus>BUSY</cal:busystatus>"
                     "<cal:meetingstatus>TENTATIVE</cal:meetingstatus><cal:dtstart dt:dt=\"dateTime.tz\">DS</cal:dtstart>"
                     "<cal:dtend dt:dt=\"dateTime.tz\">DE</cal:dtend><cal:alldayevent dt:dt=\"boolean\">0</cal:alldayevent>"
                     "<mapi:apptstateflags dt:dt=\"int\">0</mapi:apptstateflags>" +
                     kFooter);
}

TEST(CalendarQuery, UpdateAppointmentWritesWhatTheMapHolds) {
  ApptFormMap map = FullMap();
  std::string out;
  // Here busy status and state flags come from the map (OOF and 3), where other builders write
  // fixed values. The From entry is not written.
  CCalendarQueryUpdateAppt().BuildQuery(map, out);
  EXPECT_EQ(out, kHeader + Block("urn:content-classes:appointment", "IPM.Appointment") +
                     "<mail:subject>S</mail:subject><mail:textdescription>T</mail:textdescription>"
                     "<mail:importance dt:dt=\"int\">2</mail:importance>"
                     "<cal:uid>U</cal:uid><cal:location>L</cal:location><cal:dtstart dt:dt=\"dateTime.tz\">DS</cal:dtstart>"
                     "<cal:dtend dt:dt=\"dateTime.tz\">DE</cal:dtend><cal:busystatus>OOF</cal:busystatus>"
                     "<cal:alldayevent dt:dt=\"boolean\">0</cal:alldayevent><cal:timezoneid dt:dt=\"int\">4</cal:timezoneid>"
                     "<cal:instancetype dt:dt=\"int\">1</cal:instancetype>"
                     "<cal:rrule><nsrule:v xmlns:nsrule=\"xml:\">R</nsrule:v></cal:rrule>"
                     "<mapi:apptstateflags dt:dt=\"int\">3</mapi:apptstateflags>"
                     "<header:to>&lt;t@x&gt;</header:to><header:cc>&lt;c@x&gt;</header:cc>" +
                     kFooter);
}

TEST(CalendarQuery, MeetingRequestIgnoresTheMap) {
  ApptFormMap map = FullMap();
  std::string out;
  CCalendarMtgRequestQueryBuilder().BuildQuery(map, out);
  // Even with a full map, the body only sets the two classes. Everything else has to be in the
  // item that is being patched.
  EXPECT_EQ(out, kHeader + Block("urn:content-classes:calendarmessage", "IPM.Schedule.Meeting.Request") + kFooter);
}

TEST(CalendarQuery, Cancellation) {
  ApptFormMap map = FullMap();
  std::string out;
  // Fixed values replace those of the map: OOF becomes FREE and the state flags go from 3 to 5.
  // Start, end and location are left out although the map holds them.
  CCalendarQueryCancelMtg().BuildQuery(map, out);
  EXPECT_EQ(out, kHeader + Block("urn:content-classes:calendarmessage", "IPM.Schedule.Meeting.Canceled") +
                     "<e:intendedbusystatus>FREE</e:intendedbusystatus><mail:subject>S</mail:subject>"
                     "<mail:textdescription>T</mail:textdescription><mail:importance dt:dt=\"int\">2</mail:importance>"
                     "<cal:busystatus>FREE</cal:busystatus><cal:meetingstatus>CANCELLED</cal:meetingstatus>"
                     "<cal:method>CANCEL</cal:method><cal:uid>U</cal:uid>"
                     "<mapi:apptstateflags dt:dt=\"int\">5</mapi:apptstateflags>"
                     "<header:to>&lt;t@x&gt;</header:to><header:cc>&lt;c@x&gt;</header:cc>" +
                     kFooter);
}

TEST(CalendarQuery, Replies) {
  struct Case {
    // Points to a builder on the stack without owning it. The call through the base class must
    // reach the derived builder's own class and busy status.
    CCalendarQuery* builder;
    const char* messageClass;
    const char* busy;
  };
  CCalendarMtgAcceptQueryBuilder accept;
  CCalendarMtgTentativeQueryBuilder tentative;
  CCalendarMtgDeclineQueryBuilder decline;
  for (const Case& c : {Case{&accept, "Ipm.Schedule.Meeting.Resp.Pos", "BUSY"},
                        Case{&tentative, "Ipm.Schedule.Meeting.Resp.Tent", "TENTATIVE"},
                        Case{&decline, "Ipm.Schedule.Meeting.Resp.Neg", "FREE"}}) {
    ApptFormMap map = FullMap();
    // An empty location must still be written as an empty element. The map is built anew in each
    // pass, so one builder cannot affect the next.
    map["urn:schemas:calendar:location"] = "";
    std::string out;
    c.builder->BuildQuery(map, out);
    EXPECT_EQ(out, kHeader + Block("urn:content-classes:calendarmessage", c.messageClass) + "<cal:busystatus>" +
                       c.busy +
                       "</cal:busystatus><cal:method>REPLY</cal:method><cal:meetingstatus>CONFIRMED</cal:meetingstatus>"
                       "<cal:instancetype dt:dt=\"int\">1</cal:instancetype><cal:uid>U</cal:uid>"
                       "<cal:dtstart dt:dt=\"dateTime.tz\">DS</cal:dtstart><cal:dtend dt:dt=\"dateTime.tz\">DE</cal:dtend>"
                       "<cal:location></cal:location><cal:rrule><nsrule:v xmlns:nsrule=\"xml:\">R</nsrule:v></cal:rrule>"
                       "<cal:timezoneid dt:dt=\"int\">4</cal:timezoneid><mail:subject>S</mail:subject>"
                       "<header:to>&lt;t@x&gt;</header:to><header:from>&lt;f@x&gt;</header:from>" +
                       kFooter)
        << c.messageClass;
  }
}

}  // namespace
