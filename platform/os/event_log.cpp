/*
 * Delivers event entries either to syslog, flattened into one line of text, or to a list in memory
 * guarded by a mutex. Both sinks report success for every entry.
 */
#include "platform/os/event_log.h"

#include <syslog.h>

CSyslogEventLog::CSyslogEventLog(std::string ident) : ident_(std::move(ident)) {
  // openlog may keep this pointer instead of copying the text, so the identity lives in a member
  // that lasts until closelog.
  openlog(ident_.c_str(), LOG_PID, LOG_DAEMON);
}

CSyslogEventLog::~CSyslogEventLog() { closelog(); }

uint32_t CSyslogEventLog::Report(const EventLogEntry& entry) {
  int priority = entry.type == EVENTLOG_ERROR_TYPE     ? LOG_ERR
                 : entry.type == EVENTLOG_WARNING_TYPE ? LOG_WARNING
                                                       : LOG_INFO;
  std::string text;
  // Strings "a" and "b" become "a | b"; the entry's binary data is not written.
  for (const auto& s : entry.strings) {
    if (!text.empty()) text += " | ";
    text += s;
  }
  syslog(priority, "event 0x%08X category %u: %s", entry.eventId, entry.category, text.c_str());
  return 0;
}

uint32_t CRecordingEventLog::Report(const EventLogEntry& entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(entry);
  return 0;
}

std::vector<EventLogEntry> CRecordingEventLog::Entries() const {
  // The copy is made under the lock, so the caller can read it while other threads go on
  // reporting.
  std::lock_guard lock(mutex_);
  return entries_;
}

void CRecordingEventLog::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}
