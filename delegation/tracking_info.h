// The organizers and attendees of a meeting with their roles and responses, read from the item's raw
// MIME text by picking out its iCalendar ORGANIZER and ATTENDEE content lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "delegation/appt_info.h"
#include "foundation/ci_string.h"
#include "foundation/counted_ptr.h"

class CECBInfo;

struct AttendeeInfo {
  enum Role : int32_t { kOrganizer = 0, kRequired = 1, kOptional = 2, kNonParticipant = 3, kRoleNone = -1 };
  enum Status : int32_t { kAccepted = 0, kDeclined = 1, kTentative = 2, kNeedsAction = 3, kStatusNone = -1 };

  AttendeeInfo(const ci_string& role, const ci_string& cutype, const ci_string& partstat, const ci_string& rsvp,
               const ci_string& cn, const ci_string& address);

  int32_t m_nRole = kRoleNone;
  int32_t m_nStatus = kStatusNone;
  std::string m_szRole;
  std::string m_szCuType;
  std::string m_szPartStat;
  std::string m_szRsvp;
  std::string m_szCommonName;
  std::string m_szAddress;
};

using AttendeeList = std::vector<CountedPtr<AttendeeInfo>>;

class CTrackingInfo {
 public:
  CTrackingInfo();
  virtual ~CTrackingInfo();

  void SetAppointment(const CountedPtr<CDelegateApptInfo>& appointment);
  void ReleaseAppointment();
  const AttendeeList& GetAttendees() const { return m_Attendees; }
  const AttendeeList& GetOrganizers() const { return m_Organizers; }

  // GET of the item's raw message, then its organizers and attendees in document order.
  // 0, the answer's status when 300 or more, 500 (no buffer, empty answer) or 550 (engine failure).
  uint32_t Initialize(const CECBInfo& info);

 private:
  CountedPtr<CDelegateApptInfo> m_spAppointment;
  AttendeeList m_Attendees;
  AttendeeList m_Organizers;
};

// Every "ORGANIZER;" / "ATTENDEE;" line from the position on, unfolded, in order.
void ReadOrganizers(const ci_string& text, size_t start, AttendeeList& list);
void ReadAttendees(const ci_string& text, size_t start, AttendeeList& list);
void ParseOrganizerLine(const ci_string& line, AttendeeList& list);
void ParseAttendeeLine(const ci_string& line, AttendeeList& list);
// The line feed that ends the logical line at the position (folded lines continue behind a line
// break followed by a blank); npos when the line runs to the end of the text.
size_t FindContentLineEnd(const ci_string& text, size_t position);
