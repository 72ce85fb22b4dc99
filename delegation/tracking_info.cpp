/*
 * Fetches a meeting item from the back end and turns its ORGANIZER and ATTENDEE lines into two
 * lists of people. Initialize sends the request and checks the answer; ReadLines then cuts out
 * each content line, joins its folded parts and passes it to the parser for that kind of line.
 * SetAppointment must come first, since the item's URL is taken from the appointment. The lists
 * are only appended to, so one object serves one Initialize call.
 */
#include "delegation/tracking_info.h"

#include "delegation/backend_request.h"
#include "foundation/backend_request.h"
#include "foundation/ecb_info.h"
#include "foundation/http_session.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"

namespace {

struct Keyword {
  const char* text;
  int32_t value;
};

constexpr Keyword kRoles[] = {{"ORGANIZER", AttendeeInfo::kOrganizer},
                              {"REQ-PARTICIPANT", AttendeeInfo::kRequired},
                              {"OPT-PARTICIPANT", AttendeeInfo::kOptional},
                              {"NON-PARTICIPANT", AttendeeInfo::kNonParticipant}};
constexpr Keyword kStatuses[] = {{"ACCEPTED", AttendeeInfo::kAccepted},
                                 {"DECLINED", AttendeeInfo::kDeclined},
                                 {"TENTATIVE", AttendeeInfo::kTentative},
                                 {"NEEDS-ACTION", AttendeeInfo::kNeedsAction}};

// Compares the whole text with each keyword; an unknown or empty text gives the caller's value for
// none.
template <size_t N>
int32_t Lookup(const Keyword (&table)[N], const ci_string& text, int32_t none) {
  for (const Keyword& keyword : table)
    if (text == keyword.text) return keyword.value;
  return none;
}

bool IsFoldBlank(char c) { return c == ' ' || c == '\t'; }

// Every line feed followed by a blank or a tab goes with that character, also where taking one
// pair out brings another line feed and blank together; then every CR goes. One pass: the output so
// far is a stack, a blank that meets a line feed on top takes it off.
ci_string Unfold(const ci_string& line) {
  // "AB\r\n CD" is stacked up to the line feed, the blank takes that off, and dropping the CR
  // leaves "ABCD".
  ci_string out;
  out.reserve(line.size());
  for (char c : line) {
    if (IsFoldBlank(c) && !out.empty() && out.back() == '\n') {
      out.pop_back();
    } else {
      out.push_back(c);
    }
  }
  // Compacts in place: the write position never passes the read position, so no unread character
  // is overwritten.
  size_t kept = 0;
  for (char c : out)
    if (c != '\r') out[kept++] = c;
  out.resize(kept);
  return out;
}

// Shared loop for both kinds of line. The marker ends in ";", so a match has parameters behind it.
void ReadLines(const ci_string& text, size_t start, const char* marker, AttendeeList& list,
               void (*parse)(const ci_string&, AttendeeList&)) {
  size_t position = start;
  for (;;) {
    const size_t found = text.find(marker, position);
    if (found == ci_string::npos) return;
    const size_t end = FindContentLineEnd(text, found);
    // Unfolding comes before parsing, since a fold can split a parameter name or an address in
    // two.
    parse(Unfold(text.substr(found, end == ci_string::npos ? ci_string::npos : end - found)), list);
    // No line end means that this was the last line, and it has been parsed.
    if (end == ci_string::npos) return;
    // Goes on from the line's end, so a marker inside a line already parsed does not start a
    // second entry.
    position = end;
  }
}

ci_string Between(const ci_string& line, const char* marker, const char* terminator) {
  return ExtractBetweenNoCase(line, marker, terminator, 0);
}

// Quotes and blanks around the name are taken off: ;CN="Room 4":MAILTO: gives Room 4.
ci_string CommonName(const ci_string& line) {
  ci_string cn = Between(line, ";CN=", ":");
  return Trim(cn, " \"");
}

}  // namespace

// Keeps role and status both as numbers for the page's texts and as the words read from the item.
AttendeeInfo::AttendeeInfo(const ci_string& role, const ci_string& cutype, const ci_string& partstat,
                           const ci_string& rsvp, const ci_string& cn, const ci_string& address)
    : m_nRole(Lookup(kRoles, role, kRoleNone)),
      m_nStatus(Lookup(kStatuses, partstat, kStatusNone)),
      m_szRole(ToStd(role)),
      m_szCuType(ToStd(cutype)),
      m_szPartStat(ToStd(partstat)),
      m_szRsvp(ToStd(rsvp)),
      m_szCommonName(ToStd(cn)),
      m_szAddress(ToStd(address)) {}

// Finds the line feed that really ends a line, passing over folds. In "A\r\n B\r\nC" the line feed
// at 2 is followed by a blank, so the search goes on and returns 6. Without a further line feed it
// returns npos.
size_t FindContentLineEnd(const ci_string& text, size_t position) {
  for (;;) {
    const size_t lf = text.find('\n', position);
    if (lf == ci_string::npos) return ci_string::npos;
    // Runs of CR and LF are skipped before the test, so an empty line in between does not hide a
    // continuation.
    size_t next = lf + 1;
    while (next < text.size() && (text[next] == '\r' || text[next] == '\n')) ++next;
    if (next < text.size() && IsFoldBlank(text[next])) {
      position = next;
      continue;
    }
    return lf;
  }
}

void ParseAttendeeLine(const ci_string& line, AttendeeList& list) {
  list.emplace_back(new AttendeeInfo(Between(line, ";ROLE=", ";"), Between(line, ";CUTYPE=", ";"),
                                     Between(line, ";PARTSTAT=", ";"), Between(line, ";RSVP=", ";"), CommonName(line),
                                     Between(line, ":MAILTO:", ":")));
}

// Role and status are fixed here, not read from the line: an organizer is shown as having
// accepted.
void ParseOrganizerLine(const ci_string& line, AttendeeList& list) {
  list.emplace_back(new AttendeeInfo("ORGANIZER", ci_string(), "ACCEPTED", ci_string(), CommonName(line),
                                     Between(line, ":MAILTO:", ":")));
}

void ReadOrganizers(const ci_string& text, size_t start, AttendeeList& list) {
  ReadLines(text, start, "ORGANIZER;", list, ParseOrganizerLine);
}

void ReadAttendees(const ci_string& text, size_t start, AttendeeList& list) {
  ReadLines(text, start, "ATTENDEE;", list, ParseAttendeeLine);
}

CTrackingInfo::CTrackingInfo() = default;
CTrackingInfo::~CTrackingInfo() = default;
void CTrackingInfo::SetAppointment(const CountedPtr<CDelegateApptInfo>& appointment) { m_spAppointment = appointment; }
void CTrackingInfo::ReleaseAppointment() { m_spAppointment.Release(); }

// Returns 0 once the item was read, the back end's status from 300 up, 550 when the HTTP engine
// failed, and 500 for an empty answer or an exception.
uint32_t CTrackingInfo::Initialize(const CECBInfo& info) {
  uint32_t result = 500;
  try {
    InstallEngineLog();
    CHttpSession session;
    PrepareDelegateSession(session, info);
    // Logs that cookies were set, not their values.
    if (!info.m_szCookies.empty()) Log("[CTrackingInfo::Initialize] Cookie set to HTTP Engine is %s", "Cookie");
    // Asks a WebDAV server for the stored source of the item instead of a rendered page; the
    // parsers need that raw text.
    session.AddRawHeader("Translate: f");
    const ci_string url = m_spAppointment ? m_spAppointment->GetItemUrl() : ci_string();
    const CBackendAnswer reply = SendBackendRequest(session, "GET", ToStd(url), std::string());
    if (!reply.bEngineOk) {
      Log("[CTrackingInfo::Initialize] HTTP engine failed to retrieve the file error %d", static_cast<int>(reply.dwError));
      result = 550;
    } else if (!reply.bHasBuffer) {
      Log("[CTrackingInfo::Initialize] HTTP Engine buffer is Empty");
      result = 500;
    } else {
      const std::string answer(reply.text.c_str());  // up to the first NUL
      if (LogEnabled()) Log("[CTrackingInfo::Initialize] HTTP Engine buffer is: %s", AnswerForLog(answer).c_str());
      // The status is tested before the text, so an error answer with an empty body still returns
      // its own status.
      if (reply.dwStatus >= 300) {
        result = reply.dwStatus;
      } else if (answer.empty()) {
        Log("[CTrackingInfo::Initialize] empty response");
        result = 500;
      } else {
        const ci_string text = ToCi(answer);
        ReadOrganizers(text, 0, m_Organizers);
        ReadAttendees(text, 0, m_Attendees);
        result = 0;
      }
    }
  } catch (...) {
    Log("[CTrackingInfo::Initialize] Unexpected exception");
    result = 500;
  }
  Log("[CTrackingInfo::Initialize] method returned %lu", static_cast<unsigned long>(result));
  return result;
}
