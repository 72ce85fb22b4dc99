/*
 * Turns the fields of an appointment form into the XML text of a WebDAV property update.
 * BuildQuery writes the opening text and a class block, then, except for the meeting request,
 * calls virtual slots that mix fixed values with fields picked by name. Each picked field goes
 * through AppendProperty, which looks it up in the form and hands its value to the shared
 * CApptPropertyMap for tags and escaping. Output is only ever appended, so the order of calls is
 * the order of the elements, and text already in the string stays in front.
 */
#include "delegation/property_update.h"

#include "foundation/xml_utils.h"

namespace {

// Declares the prefixes that the class blocks, the property table and the fixed values rely on,
// such as g, e, cal, mail and mapi. A tag with a new prefix needs its declaration here or on its
// own element, or the body stops being namespace-valid XML. The elements left open here are closed
// by kFooter, so the two are written as a pair.
const char kHeader[] =
    "<?xml version=\"1.0\"?><g:propertyupdate xmlns:g=\"DAV:\" xmlns:e=\"http://schemas.microsoft.com/exchange/\" "
    "xmlns:mapi=\"http://schemas.microsoft.com/mapi/\" xmlns:mapit=\"http://schemas.microsoft.com/mapi/proptag/\" "
    "xmlns:x=\"xml:\" xmlns:cal=\"urn:schemas:calendar:\" xmlns:dt=\"urn:uuid:c2f41010-65b3-11d1-a29f-00aa00c14882/\" "
    "xmlns:header=\"urn:schemas:mailheader:\" xmlns:mail=\"urn:schemas:httpmail:\"><g:set><g:prop>";
const char kFooter[] = "</g:prop></g:set></g:propertyupdate>";

// The class blocks are written unescaped right after the header and decide what kind of item the
// body describes. Meeting requests, cancellations and replies share the calendarmessage content
// class and differ in the message class alone.
const char kAppointmentBlock[] =
    "\n<g:contentclass>urn:content-classes:appointment</g:contentclass>\n"
    "<e:outlookmessageclass>IPM.Appointment</e:outlookmessageclass>";
const char kMeetingRequestBlock[] =
    "\n<g:contentclass>urn:content-classes:calendarmessage</g:contentclass>\n"
    "<e:outlookmessageclass>IPM.Schedule.Meeting.Request</e:outlookmessageclass>";
const char kCancellationBlock[] =
    "\n<g:contentclass>urn:content-classes:calendarmessage</g:contentclass>\n"
    "<e:outlookmessageclass>IPM.Schedule.Meeting.Canceled</e:outlookmessageclass>";
const char kAcceptBlock[] =
    "\n<g:contentclass>urn:content-classes:calendarmessage</g:contentclass>\n"
    "<e:outlookmessageclass>Ipm.Schedule.Meeting.Resp.Pos</e:outlookmessageclass>";
const char kTentativeBlock[] =
    "\n<g:contentclass>urn:content-classes:calendarmessage</g:contentclass>\n"
    "<e:outlookmessageclass>Ipm.Schedule.Meeting.Resp.Tent</e:outlookmessageclass>";
const char kDeclineBlock[] =
    "\n<g:contentclass>urn:content-classes:calendarmessage</g:contentclass>\n"
    "<e:outlookmessageclass>Ipm.Schedule.Meeting.Resp.Neg</e:outlookmessageclass>";

// The wrapper declares its own prefix, so it does not depend on kHeader.
const char kRuleValueOpen[] = "<nsrule:v xmlns:nsrule=\"xml:\">";
const char kRuleValueClose[] = "</nsrule:v>";

// One row of the fixed table. The pointers refer to string literals, and Add copies the tag texts
// into strings.
struct PropertyRow {
  const char* pszName;
  const char* pszOpenTag;
  const char* pszCloseTag;
  int32_t nType;
};

// The type column only governs empty values and the extra wrapper; the dt:dt attribute is part of
// the opening tag and has to be kept in step by hand. A field is written only if its name has a
// row here, so a name added to a builder's list needs one too.
const PropertyRow kProperties[] = {
    {"urn:schemas:calendar:uid", "<cal:uid>", "</cal:uid>", kPropString},
    {"urn:schemas:calendar:location", "<cal:location>", "</cal:location>", kPropString},
    {"urn:schemas:calendar:busystatus", "<cal:busystatus>", "</cal:busystatus>", kPropString},
    {"urn:schemas:calendar:dtstart", "<cal:dtstart dt:dt=\"dateTime.tz\">", "</cal:dtstart>", kPropDateTime},
    {"urn:schemas:calendar:dtend", "<cal:dtend dt:dt=\"dateTime.tz\">", "</cal:dtend>", kPropDateTime},
    {"urn:schemas:calendar:alldayevent", "<cal:alldayevent dt:dt=\"boolean\">", "</cal:alldayevent>", kPropBoolean},
    {"urn:schemas:calendar:timezoneid", "<cal:timezoneid dt:dt=\"int\">", "</cal:timezoneid>", kPropInteger},
    {"urn:schemas:calendar:reminderoffset", "<cal:reminderoffset dt:dt=\"int\">", "</cal:reminderoffset>",
     kPropInteger},
    {"urn:schemas:calendar:replytime", "<cal:replytime dt:dt=\"dateTime.tz\">", "</cal:replytime>", kPropDateTime},
    {"urn:schemas:calendar:meetingstatus", "<cal:meetingstatus>", "</cal:meetingstatus>", kPropString},
    {"urn:schemas:calendar:responserequested", "<cal:responserequested dt:dt=\"boolean\">",
     "</cal:responserequested>", kPropBoolean},
    {"urn:schemas:calendar:instancetype", "<cal:instancetype dt:dt=\"int\">", "</cal:instancetype>", kPropInteger},
    {"urn:schemas:calendar:rrule", "<cal:rrule>", "</cal:rrule>", kPropMultiString},
    {"urn:schemas:httpmail:subject", "<mail:subject>", "</mail:subject>", kPropString},
    {"urn:schemas:httpmail:textdescription", "<mail:textdescription>", "</mail:textdescription>", kPropString},
    {"urn:schemas:httpmail:htmldescription", "<mail:htmldescription>", "</mail:htmldescription>", kPropString},
    // The tag says int, yet an empty importance is written, as a string's would be.
    {"urn:schemas:httpmail:importance", "<mail:importance dt:dt=\"int\">", "</mail:importance>", kPropString},
    {"http://schemas.microsoft.com/exchange/subject-utf8", "<e:subject-utf8>", "</e:subject-utf8>", kPropString},
    {"urn:schemas:mailheader:to", "<header:to>", "</header:to>", kPropString},
    {"urn:schemas:mailheader:cc", "<header:cc>", "</header:cc>", kPropString},
    {"urn:schemas:mailheader:bcc", "<header:bcc>", "</header:bcc>", kPropString},
    {"urn:schemas:mailheader:from", "<header:from>", "</header:from>", kPropString},
    {"http://schemas.microsoft.com/mapi/apptstateflags", "<mapi:apptstateflags dt:dt=\"int\">",
     "</mapi:apptstateflags>", kPropInteger},
    {"http://schemas.microsoft.com/mapi/responsestatus", "<mapi:responsestatus dt:dt=\"int\">",
     "</mapi:responsestatus>", kPropInteger},
};

// Writes the named fields in list order, not in the order of the map. The call goes through the
// virtual AppendProperty, so an override of it would apply to these lists as well.
void AppendProperties(CCalendarQuery& query, ApptFormMap& map, std::initializer_list<const char*> names,
                      std::string& output) {
  for (const char* name : names) query.AppendProperty(map, name, output);
}

// The body of an appointment or its cancellation: the class block, then the builder's message,
// calendar and state slots, and its recipients when the kind writes them.
void AppendItemBody(CCalendarQuery& query, const char* classBlock, bool bRecipients, ApptFormMap& map,
                    std::string& output) {
  output += kHeader;
  output += classBlock;
  // These calls are virtual: the same sequence yields the fixed values of a new appointment or a
  // cancellation, and the form's own values for an update, which overrides no slot.
  query.AppendMessageProps(map, output);
  query.AppendCalendarProps(map, output);
  query.AppendStateFlags(map, output);
  if (bRecipients) query.AppendRecipients(map, output);
  output += kFooter;
}

}  // namespace

void CApptPropertyMap::Initialize() {
  // Running this again changes nothing, since Add leaves names already present alone.
  for (const PropertyRow& row : kProperties) Add(row.pszName, row.pszOpenTag, row.pszCloseTag, row.nType);
}

void CApptPropertyMap::Add(const ci_string& name, const char* openTag, const char* closeTag, int32_t type) {
  m_Properties.emplace(name, CountedPtr<ApptPropertyDesc>(new ApptPropertyDesc{openTag, closeTag, type}));
}

void CApptPropertyMap::FormatProperty(const ci_string& name, const ci_string& value, std::string& output) {
  // Static_memory has already filled the instance it hands out, so there this test fails and the
  // table is only read, which is why no lock is taken here. An object made directly fills itself
  // on its first use, and that first use must not be shared between threads.
  if (m_Properties.empty()) Initialize();
  const auto found = m_Properties.find(name);
  // An unknown name is dropped without a log entry, so a misspelt one shows only as an element
  // missing from the body.
  if (found == m_Properties.end() || !found->second) return;
  const ApptPropertyDesc& desc = *found->second;
  // An empty subject still gives an opening and a closing tag with nothing between, which sets the
  // property to empty text. An empty dtstart gives no element at all, since an empty text is no
  // valid date, number or boolean.
  if (value.empty() && desc.m_nType != kPropString) return;
  output += desc.m_sOpenTag;
  if (desc.m_nType == kPropMultiString) {
    output += kRuleValueOpen;
    // Form text is escaped here, so a subject "A & B" is written as "A &amp; B" and cannot break
    // the markup. The value is not checked against its type.
    output += AsView(XmlEscape(value));
    output += kRuleValueClose;
  } else {
    output += AsView(XmlEscape(value));
  }
  output += desc.m_sCloseTag;
}

void CCalendarQuery::AppendMessageProps(ApptFormMap& map, std::string& output) {
  AppendProperties(*this, map,
                   {"urn:schemas:httpmail:subject", "urn:schemas:httpmail:textdescription",
                    "urn:schemas:httpmail:htmldescription", "urn:schemas:httpmail:importance",
                    "http://schemas.microsoft.com/exchange/subject-utf8"},
                   output);
}

// The base slot writes no sender; only the replies do, through their own version.
void CCalendarQuery::AppendRecipients(ApptFormMap& map, std::string& output) {
  AppendProperties(*this, map, {"urn:schemas:mailheader:to", "urn:schemas:mailheader:cc", "urn:schemas:mailheader:bcc"},
                   output);
}

void CCalendarQuery::AppendCalendarProps(ApptFormMap& map, std::string& output) {
  AppendProperties(*this, map,
                   {"urn:schemas:calendar:uid", "urn:schemas:calendar:location", "urn:schemas:calendar:dtstart",
                    "urn:schemas:calendar:dtend", "urn:schemas:calendar:busystatus",
                    "urn:schemas:calendar:alldayevent", "urn:schemas:calendar:timezoneid",
                    "urn:schemas:calendar:responserequested", "urn:schemas:calendar:reminderoffset",
                    "urn:schemas:calendar:meetingstatus", "urn:schemas:calendar:replytime",
                    "urn:schemas:calendar:instancetype", "urn:schemas:calendar:rrule"},
                   output);
}

void CCalendarQuery::AppendStateFlags(ApptFormMap& map, std::string& output) {
  AppendProperties(*this, map,
                   {"http://schemas.microsoft.com/mapi/apptstateflags", "http://schemas.microsoft.com/mapi/responsestatus"},
                   output);
}

void CCalendarQuery::AppendProperty(ApptFormMap& map, const ci_string& name, std::string& output) {
  const auto found = map.find(name);
  // A missing key and an empty value differ: without the key nothing is written, whereas an empty
  // string value still produces its empty element.
  if (found == map.end()) return;
  // The holder's lock covers only GetInstance and is released before the formatting starts.
  Mem_Manager::Static_memory<CApptPropertyMap>::GetInstance()->FormatProperty(name, found->second, output);
}

void CCalendarQueryNewAppt::BuildQuery(ApptFormMap& map, std::string& output) {
  // With false the recipients are left out, even when the form holds some.
  AppendItemBody(*this, kAppointmentBlock, false, map, output);
}

// The map is not read, so a subject or description in the form does not reach the body of a new
// appointment.
void CCalendarQueryNewAppt::AppendMessageProps(ApptFormMap&, std::string& output) {
  output += "<mail:importance dt:dt=\"int\">1</mail:importance>";
}

// Busy and meeting status are fixed, and the form's values for them are ignored. They are absent
// from the list below, so neither element appears twice. A uid, location or rule in the form is
// not written either.
void CCalendarQueryNewAppt::AppendCalendarProps(ApptFormMap& map, std::string& output) {
  output += "<cal:busystatus>BUSY</cal:busystatus>";
  output += "<cal:meetingstatus>TENTATIVE</cal:meetingstatus>";
  AppendProperties(*this, map,
                   {"urn:schemas:calendar:dtstart", "urn:schemas:calendar:dtend", "urn:schemas:calendar:alldayevent",
                    "urn:schemas:calendar:reminderoffset"},
                   output);
}

void CCalendarQueryNewAppt::AppendStateFlags(ApptFormMap&, std::string& output) {
  output += "<mapi:apptstateflags dt:dt=\"int\">0</mapi:apptstateflags>";
}

void CCalendarQueryUpdateAppt::BuildQuery(ApptFormMap& map, std::string& output) {
  AppendItemBody(*this, kAppointmentBlock, true, map, output);
}

// Carries nothing but the class block: the form is ignored and none of the inherited slots is
// called.
void CCalendarMtgRequestQueryBuilder::BuildQuery(ApptFormMap&, std::string& output) {
  output += kHeader;
  output += kMeetingRequestBlock;
  output += kFooter;
}

void CCalendarQueryCancelMtg::BuildQuery(ApptFormMap& map, std::string& output) {
  AppendItemBody(*this, kCancellationBlock, true, map, output);
}

void CCalendarQueryCancelMtg::AppendMessageProps(ApptFormMap& map, std::string& output) {
  output += "<e:intendedbusystatus>FREE</e:intendedbusystatus>";
  // The qualified name calls the base version directly; an unqualified call would dispatch back to
  // this override and never end.
  CCalendarQuery::AppendMessageProps(map, output);
}

void CCalendarQueryCancelMtg::AppendCalendarProps(ApptFormMap& map, std::string& output) {
  output += "<cal:busystatus>FREE</cal:busystatus>";
  output += "<cal:meetingstatus>CANCELLED</cal:meetingstatus>";
  output += "<cal:method>CANCEL</cal:method>";
  // The uid is the only calendar field taken from the form, and it is what ties the cancellation
  // to its meeting. If the form lacks the key, the body is still built, just without it.
  AppendProperty(map, "urn:schemas:calendar:uid", output);
}

void CCalendarQueryCancelMtg::AppendStateFlags(ApptFormMap&, std::string& output) {
  output += "<mapi:apptstateflags dt:dt=\"int\">5</mapi:apptstateflags>";
}

// Does not use AppendItemBody: the calendar fields come before the message fields, the recipients
// are always included, and no state flags are written, though the slot for them is inherited.
void CCalendarMtgReplyQueryBuilder::BuildQuery(ApptFormMap& map, std::string& output) {
  output += kHeader;
  output += m_pszClassBlock;
  AppendCalendarProps(map, output);
  AppendMessageProps(map, output);
  AppendRecipients(map, output);
  output += kFooter;
}

void CCalendarMtgReplyQueryBuilder::AppendMessageProps(ApptFormMap& map, std::string& output) {
  AppendProperty(map, "urn:schemas:httpmail:subject", output);
}

void CCalendarMtgReplyQueryBuilder::AppendRecipients(ApptFormMap& map, std::string& output) {
  AppendProperties(*this, map, {"urn:schemas:mailheader:to", "urn:schemas:mailheader:from"}, output);
}

// The meeting status is CONFIRMED even for a decline; the answer itself shows only in the class
// block and the busy status.
void CCalendarMtgReplyQueryBuilder::AppendCalendarProps(ApptFormMap& map, std::string& output) {
  output += "<cal:busystatus>";
  // Written without escaping, so a busy status passed to the constructor must hold no XML special
  // characters.
  output += m_pszBusyStatus;
  output += "</cal:busystatus>";
  output += "<cal:method>REPLY</cal:method>";
  output += "<cal:meetingstatus>CONFIRMED</cal:meetingstatus>";
  AppendProperties(*this, map,
                   {"urn:schemas:calendar:instancetype", "urn:schemas:calendar:uid", "urn:schemas:calendar:dtstart",
                    "urn:schemas:calendar:dtend", "urn:schemas:calendar:location", "urn:schemas:calendar:rrule",
                    "urn:schemas:calendar:timezoneid"},
                   output);
}

// The base keeps the two pointers rather than copies, so both texts must outlive the builder, as
// these constants and literals do. The class blocks are local to this source, which is why the
// constructors are defined here and not in the header.
CCalendarMtgAcceptQueryBuilder::CCalendarMtgAcceptQueryBuilder() : CCalendarMtgReplyQueryBuilder(kAcceptBlock, "BUSY") {}
CCalendarMtgTentativeQueryBuilder::CCalendarMtgTentativeQueryBuilder()
    : CCalendarMtgReplyQueryBuilder(kTentativeBlock, "TENTATIVE") {}
CCalendarMtgDeclineQueryBuilder::CCalendarMtgDeclineQueryBuilder()
    : CCalendarMtgReplyQueryBuilder(kDeclineBlock, "FREE") {}
