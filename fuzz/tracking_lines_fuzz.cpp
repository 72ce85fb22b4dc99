// Feeds arbitrary bytes as an item's raw MIME text to the reader of its iCalendar ORGANIZER and
// ATTENDEE lines. It finds no more entries than the text has markers, and their fields stop where
// the line's syntax says; a line folded anywhere behind its marker reads as the line unfolded.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "delegation/tracking_info.h"
#include "fuzz/fuzz_check.h"

namespace {

size_t CountMarkers(const ci_string& text, const char* marker) {
  size_t count = 0;
  for (size_t at = text.find(marker); at != ci_string::npos; at = text.find(marker, at + 1)) ++count;
  return count;
}

void CheckEntries(const AttendeeList& list) {
  for (const CountedPtr<AttendeeInfo>& entry : list) {
    Require(entry->m_szAddress.find(':') == std::string::npos);
    Require(entry->m_szCommonName.find(':') == std::string::npos);
    const std::string& cn = entry->m_szCommonName;
    Require(cn.empty() || (cn.front() != ' ' && cn.front() != '"' && cn.back() != ' ' && cn.back() != '"'));
    for (const std::string* parameter : {&entry->m_szRole, &entry->m_szCuType, &entry->m_szPartStat, &entry->m_szRsvp})
      Require(parameter->find(';') == std::string::npos);
    Require(entry->m_nRole >= AttendeeInfo::kRoleNone && entry->m_nRole <= AttendeeInfo::kNonParticipant);
    Require(entry->m_nStatus >= AttendeeInfo::kStatusNone && entry->m_nStatus <= AttendeeInfo::kNeedsAction);
  }
}

bool SameEntry(const AttendeeInfo& a, const AttendeeInfo& b) {
  return a.m_nRole == b.m_nRole && a.m_nStatus == b.m_nStatus && a.m_szRole == b.m_szRole &&
         a.m_szCuType == b.m_szCuType && a.m_szPartStat == b.m_szPartStat && a.m_szRsvp == b.m_szRsvp &&
         a.m_szCommonName == b.m_szCommonName && a.m_szAddress == b.m_szAddress;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ci_string text(reinterpret_cast<const char*>(data), size);
  AttendeeList organizers, attendees;
  ReadOrganizers(text, 0, organizers);
  ReadAttendees(text, 0, attendees);
  Require(organizers.size() <= CountMarkers(text, "ORGANIZER;"));
  Require(attendees.size() <= CountMarkers(text, "ATTENDEE;"));
  CheckEntries(organizers);
  CheckEntries(attendees);
  for (const CountedPtr<AttendeeInfo>& organizer : organizers)
    Require(organizer->m_nRole == AttendeeInfo::kOrganizer && organizer->m_nStatus == AttendeeInfo::kAccepted);
  for (size_t position : {size_t{0}, size / 2}) {
    const size_t end = FindContentLineEnd(text, position);
    Require(end == ci_string::npos || (end >= position && text[end] == '\n'));
  }

  // One logical line, without line breaks of its own, folded at a place the input's first byte picks.
  ci_string line = ci_string("ATTENDEE;") + text.substr(size ? 1 : 0);
  for (size_t p; (p = line.find_first_of("\r\n")) != ci_string::npos;) line.erase(p, 1);
  AttendeeList plain, folded;
  ReadAttendees(line, 0, plain);
  const size_t fold = 9 + (size ? data[0] : 0) % (line.size() - 8);
  ReadAttendees(line.substr(0, fold) + "\r\n " + line.substr(fold), 0, folded);
  Require(plain.size() == 1 && folded.size() == 1 && SameEntry(*plain[0], *folded[0]));
  return 0;
}
