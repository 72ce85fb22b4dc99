// The log: printf-style calls feeding one replaceable sink (ring file, plain file or event log), and
// the writer of event-log entries. Every message is one line without a trailing line break, at most
// 2048 characters. A message never holds a credential's value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct CEventSource;

// Where the log goes until the set-up has placed the file, and when the placed path would be too long.
inline constexpr const char* kFallbackLogFile = "/tmp/LogError.txt";
// Longest log path kept.
constexpr size_t kMaxLogPath = 260;
// Event ID of the entries the event-log sink writes.
constexpr uint32_t kLogMessageEventId = 0x60000068;

using LogSink = void (*)(const char* message);

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Whether log calls write anything now: for callers whose arguments cost work only the log needs.
bool LogEnabled();
void LogWithSystemError(uint32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The HTTP engine's log hook: logs "%d %s" with the code and the formatted text.
void HttpEngineLog(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

void SetLogSink(LogSink sink);
LogSink GetLogSink();

// Appends to the log path in a plain format; on its first call, a loaded module named "Convert"
// moves the log beside it.
void DefaultLogSink(const char* message);
// Writes into the ring file at the log path: a 100-byte header "position, high-water mark," then
// entries; a full ring resumes behind the first 20 KB. Skipped while another writer holds the file.
void RingFileLogSink(const char* message);
// Writes the message as an information entry of the held settings object's event source.
void EventLogSink(const char* message);

// Writes one event-log entry: type 1 error, 2 warning, any other information. The texts follow the
// data and end with a null pointer; at most six are used. Returns 0 or a Win32 error code (87 when
// the source has no handle).
uint32_t ReportEventMessage(CEventSource* source, uint16_t type, uint16_t category, uint32_t eventId,
                            uint32_t dataSize, const void* data, ...);

// The system's message text for an error code, line breaks turned into blanks; empty when none.
void GetSystemErrorText(uint32_t code, char* buffer, size_t size);

// For tests: the log as the library has it when loaded (writing on, default sink, default ring size),
// with the given path in place of the fallback file.
void ResetLogStateForTesting(const char* path = kFallbackLogFile);
// The current log path.
std::string GetLogFilePath();
