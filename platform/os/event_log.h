// The event log: entries with a type, a category, an event ID, texts and data. The host owns the
// sink (syslog in production); tests use the recording sink.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

constexpr uint16_t EVENTLOG_ERROR_TYPE = 0x0001;
constexpr uint16_t EVENTLOG_WARNING_TYPE = 0x0002;
constexpr uint16_t EVENTLOG_INFORMATION_TYPE = 0x0004;

struct EventLogEntry {
  uint16_t type = EVENTLOG_INFORMATION_TYPE;
  uint16_t category = 0;
  uint32_t eventId = 0;
  std::vector<std::string> strings;
  std::vector<uint8_t> data;
};

// An open event-log handle. Implementations must be safe to call from many threads.
class IEventLogHandle {
 public:
  virtual ~IEventLogHandle() = default;
  // Returns 0 or a Win32 error code.
  virtual uint32_t Report(const EventLogEntry& entry) = 0;
};

// Writes each entry to syslog under the given identity, with its type as the priority.
class CSyslogEventLog final : public IEventLogHandle {
 public:
  explicit CSyslogEventLog(std::string ident);
  ~CSyslogEventLog() override;
  uint32_t Report(const EventLogEntry& entry) override;

 private:
  std::string ident_;
};

// Keeps every entry in memory; for tests.
class CRecordingEventLog final : public IEventLogHandle {
 public:
  uint32_t Report(const EventLogEntry& entry) override;
  std::vector<EventLogEntry> Entries() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<EventLogEntry> entries_;
};
