// Mail that a delegate sends as the calendar's owner: a sibling item in the same folder (a copy of
// the meeting, or a new reply item) becomes a meeting message through a property update and is
// moved to the mailbox's submission URL, which makes the back end send it.
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>

#include "delegation/appt_info.h"
#include "delegation/appt_operations.h"
#include "delegation/property_update.h"
#include "delegation/rfc822_header.h"
#include "foundation/counted_ptr.h"
#include "foundation/log.h"

namespace {

// Returned when a step fails on this side, without a back-end status to pass on. 0 means success
// throughout.
constexpr uint32_t kLocalFailure = 500;

// The two markers differ so that a request and a reply made from the same item get different names
// in the folder.
const char kRequestMarker[] = "_mtgreq";
const char kReplyMarker[] = "_mtgrsp";

// Fields of the recurrence form taken from the request when present.
const char* const kRecurrenceFields[] = {
    "recur_type",        "urn:schemas:calendar:alldayevent", "urn:schemas:calendar:dtstart",
    "urn:schemas:calendar:dtend", "dtstart_Month",        "dtstart_Day",
    "dtstart_Year",      "dtstart_Time",                     "dtend_Month",
    "dtend_Day",         "dtend_Year",                       "dtend_Time",
    "daily_type",        "days",                             "formrecur_type",
    "weeks",             "weekly",                           "monthly_type",
    "month_day",         "month_number",                     "month_recur1",
    "month_recur2",      "month_number2",                    "yearly_type",
    "year_recur1",       "month_day_number",                 "year_recur2",
    "year_recur3",       "year_recur4",                      "recur_end",
    "recur_end_occurrences", "recur_end_Month",              "recur_end_Day",
    "recur_end_Year",    "MsgID",
};

// Decides which names from the request may enter the recurrence form; BuildRecurrenceForm drops
// the others, apart from reading dow_mask itself.
bool IsRecurrenceField(const ci_string& name) {
  for (const char* field : kRecurrenceFields)
    if (name == field) return true;
  return false;
}

// Form encoding: a blank becomes "+", control and non-ASCII bytes and the reserved characters
// become "%" and two lower-case hexadecimal digits.
std::string EscapeFormText(const ci_string& text) {
  static const std::string_view kReserved = "\"#$%&+,;<=>?@[]\\^`{}|";
  std::string out;
  for (const char c : text) {
    // The cast keeps bytes above 127 positive. A negative char would widen to a large number and
    // no longer print as two digits.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == ' ') {
      out += '+';
    } else if (byte < 32 || byte > 126 || kReserved.find(c) != std::string_view::npos) {
      // Room for the percent sign, two digits and the closing NUL: byte 0xE9 gives "%e9".
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02x", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// The leading digits of the text as a number; none give 0.
uint64_t LeadingNumber(const ci_string& text) {
  uint64_t value = 0;
  for (const char c : text) {
    // Stops at the first character that is not a digit, so "12ab" gives 12 and "ab" gives 0.
    if (c < '0' || c > '9') break;
    // The limit leaves room for one more step: value * 10 + 9 still fits into 64 bits.
    if (value > (UINT64_MAX - 9) / 10) break;  // only the low bits matter
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// Without an owner address there is nothing to write into From, so the copy is given an empty
// pointer in place of a rewriter.
CountedPtr<CMsgBodyRw> OwnerRewriter(const ci_string& ownerAddress) {
  if (ownerAddress.empty()) return CountedPtr<CMsgBodyRw>();
  return CountedPtr<CMsgBodyRw>(new CMsgBodyRwFrom(ownerAddress));
}

// An unknown response type gives an empty pointer. SendMeetingResponse then has no body and
// returns kLocalFailure without sending anything.
CountedPtr<CCalendarQuery> ReplyBuilder(int32_t responseType) {
  switch (responseType) {
    case kResponseAccept:
      return CountedPtr<CCalendarQuery>(new CCalendarMtgAcceptQueryBuilder);
    case kResponseTentative:
      return CountedPtr<CCalendarQuery>(new CCalendarMtgTentativeQueryBuilder);
    case kResponseDecline:
      return CountedPtr<CCalendarQuery>(new CCalendarMtgDeclineQueryBuilder);
    default:
      return CountedPtr<CCalendarQuery>();
  }
}

}  // namespace

// Puts the marker before the first ".EML": "Lunch.EML" with "_mtgreq" becomes "Lunch_mtgreq.EML".
// A name without that ending part throws, as there is no place for the marker.
ci_string CDelegateApptInfo::SiblingItemName(const char* marker) const {
  const size_t at = m_szItemName.find(".EML");
  if (at == ci_string::npos) throw std::invalid_argument("item name without .EML");
  ci_string name = m_szItemName;
  name.insert(at, marker);
  return name;
}

// Works on a sibling copy, so the calendar item itself is not changed. The copy gets the owner's
// From line, then the request properties, and is then submitted; each step runs only when the one
// before returned 0. A meeting without recipients returns kLocalFailure.
uint32_t CDelegateApptInfo::SendMeetingUpdate(const CECBInfo& info, const ci_string& ownerAddress) {
  Log("[CDelegateApptInfo::SendMeetingUpdate] start");
  uint32_t result = kLocalFailure;
  if (HasRecipients()) {
    const CDelegateApptInfo sibling(m_szExternalMailboxUrl, m_szInternalMailboxUrl, m_szFolder,
                                    SiblingItemName(kRequestMarker));
    result = CDelegateAppt::CopyResourceStream(info, GetItemUrl(), sibling.GetItemUrl(), OwnerRewriter(ownerAddress));
    if (result == 0) {
      // No form fields are passed: the meeting's details are already in the copied item.
      ApptFormMap empty;
      std::string body;
      CCalendarMtgRequestQueryBuilder().BuildQuery(empty, body);
      if (body.empty()) {
        Log("[CDelegateApptInfo::SendMeetingUpdate] query is empty");
        result = kLocalFailure;
      } else {
        // The copy must have its meeting request properties before it is moved to the submission
        // URL, because the move is what sends it.
        result = CDelegateAppt::SaveAppointment(info, sibling.GetItemUrl(), body);
        if (result == 0) result = CDelegateAppt::SubmitRequest(info, sibling.GetItemUrl(), sibling.GetSubmissionUrl());
      }
    }
  }
  Log("[CDelegateApptInfo::SendMeetingUpdate] method returned %lu", static_cast<unsigned long>(result));
  return result;
}

// Here the original item is changed first and copied afterwards, so the copy already carries the
// cancellation and needs no update of its own. A meeting without recipients is neither cancelled
// nor deleted here and returns kLocalFailure.
uint32_t CDelegateApptInfo::CancelMeeting(const CECBInfo& info, ApptFormMap& map, const ci_string& ownerAddress) {
  Log("[CDelegateApptInfo::CancelMeeting] start");
  uint32_t result = kLocalFailure;
  if (HasRecipients()) {
    std::string body;
    CCalendarQueryCancelMtg().BuildQuery(map, body);
    if (body.empty()) {
      // The result still holds kLocalFailure from the start, so an empty query ends the method as
      // a failure.
      Log("[CDelegateApptInfo::CancelMeeting] query is empty");
    } else if ((result = CDelegateAppt::SaveAppointment(info, GetItemUrl(), body)) == 0) {
      const CDelegateApptInfo sibling(m_szExternalMailboxUrl, m_szInternalMailboxUrl, m_szFolder,
                                      SiblingItemName(kRequestMarker));
      result = CDelegateAppt::CopyResourceStream(info, GetItemUrl(), sibling.GetItemUrl(), OwnerRewriter(ownerAddress));
      if (result == 0) result = CDelegateAppt::SubmitRequest(info, sibling.GetItemUrl(), sibling.GetSubmissionUrl());
      // Deleting comes last and only after a successful submission, so a failed copy or submission
      // leaves the item in the calendar.
      if (result == 0) result = Delete(info);
    }
  }
  Log("[CDelegateApptInfo::CancelMeeting] method returned %lu", static_cast<unsigned long>(result));
  return result;
}

uint32_t CDelegateApptInfo::SendMeetingResponse(const CECBInfo& info, ApptFormMap& map, int32_t responseType,
                                                const ci_string& ownerAddress) {
  Log("[CDelegateApptInfo::SendMeetingResponse] send response type: %d on behalf of %s", responseType,
      ownerAddress.c_str());
  uint32_t result = kLocalFailure;
  try {
    if (!m_OrganizerList.empty()) {
      const CDelegateApptInfo sibling(m_szExternalMailboxUrl, m_szInternalMailboxUrl, m_szFolder,
                                      SiblingItemName(kReplyMarker));
      CDelegateAppt::UpdateParameter(map, "urn:schemas:mailheader:to", FormatRecipientList(m_OrganizerList));
      CDelegateAppt::UpdateParameter(map, "urn:schemas:calendar:instancetype", m_szInstanceType);
      CDelegateAppt::UpdateParameter(map, "urn:schemas:calendar:uid", m_szUid);
      CDelegateAppt::UpdateParameter(map, "urn:schemas:calendar:dtstart", m_szDtStart);
      CDelegateAppt::UpdateParameter(map, "urn:schemas:calendar:dtend", m_szDtEnd);
      CDelegateAppt::UpdateParameter(map, "urn:schemas:calendar:timezoneid", m_szTimeZoneId);
      CDelegateAppt::UpdateParameter(map, "urn:schemas:calendar:location", m_szLocation);
      CDelegateAppt::UpdateParameter(map, "urn:schemas:calendar:rrule", m_szRecurrenceRule);
      if (!ownerAddress.empty()) CDelegateAppt::UpdateParameter(map, "urn:schemas:mailheader:from", ownerAddress);
      // The reply's From is the owner the directory vouched for or none, never one the form posted.
      ApptFormMap withoutFrom;
      ApptFormMap* source = &map;
      if (ownerAddress.empty() && map.count("urn:schemas:mailheader:from")) {
        withoutFrom = map;
        withoutFrom.erase("urn:schemas:mailheader:from");
        source = &withoutFrom;
      }
      std::string body;
      if (CountedPtr<CCalendarQuery> builder = ReplyBuilder(responseType)) builder->BuildQuery(*source, body);
      if (body.empty()) {
        Log("[CDelegateApptInfo::SendMeetingResponse] query is empty");
      } else {
        result = CDelegateAppt::SaveAppointment(info, sibling.GetItemUrl(), body);
        if (result == 0) result = CDelegateAppt::SubmitRequest(info, sibling.GetItemUrl(), sibling.GetSubmissionUrl());
      }
    }
  } catch (...) {
    result = kLocalFailure;
  }
  Log("[CDelegateApptInfo::SendMeetingResponse] method returned %lu", static_cast<unsigned long>(result));
  return result;
}

// Without a recurrence type the form is empty, and the method returns kLocalFailure without
// sending a request.
uint32_t CDelegateApptInfo::UpdateRecurrence(const CECBInfo& info, ApptFormMap& map) {
  Log("[CDelegateApptInfo::UpdateRecurrence] start");
  const std::string body = BuildRecurrenceForm(map);
  const uint32_t result = body.empty() ? kLocalFailure : CDelegateAppt::SaveRecurrence(info, GetItemUrl(), body);
  Log("[CDelegateApptInfo::UpdateRecurrence] method returned %lu", static_cast<unsigned long>(result));
  return result;
}

// Sets the fixed fields first and the request's fields after them. A formrecur_type in the request
// therefore replaces the one derived from recur_type, while Cmd, CmdReferring and DATACHANGED are
// not in kRecurrenceFields and keep their values.
std::string CDelegateApptInfo::BuildRecurrenceForm(const ApptFormMap& map) {
  const ci_string recurrenceType = CDelegateAppt::GetParameter(map, "recur_type");
  if (recurrenceType.empty()) return std::string();
  ApptFormMap fields;
  // A name set again replaces the field, spelled as it was set last.
  auto set = [&fields](const ci_string& name, const ci_string& value) {
    // Without the erase the older value would stay in the fields.
    fields.erase(name);
    fields.emplace(name, value);
  };
  set("DATACHANGED", "1");
  set("Cmd", "saverecurrence");
  set("CmdReferring", "editrecurrence");
  set("formrecur_type", recurrenceType);
  for (const auto& [name, value] : map)
    if (IsRecurrenceField(name)) set(name, value);

  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += EscapeFormText(name);
    // An empty value writes the name alone, without an equals sign.
    if (!value.empty()) body += "=" + EscapeFormText(value);
  }
  // The days are appended here because the fields keep one value per name, while weekly repeats
  // for each day. The body already holds the fixed fields, so the leading "&" is right.
  if (const ci_string mask = CDelegateAppt::GetParameter(map, "dow_mask"); !mask.empty()) {
    // Bit n stands for day n, and bits above 6 are ignored. A mask of "42" is 32 + 8 + 2 and adds
    // weekly=1, weekly=3 and weekly=5.
    const uint64_t bits = LeadingNumber(mask);
    for (int day = 0; day < 7; ++day)
      if (bits & (uint64_t{1} << day)) body += "&weekly=" + std::to_string(day);
  }
  return body;
}
