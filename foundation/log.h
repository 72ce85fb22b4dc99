// The log: printf-style calls feeding one replaceable sink (ring file, plain file or event log), and
// the writer of event-log entries. Every message is one line without a trailing line break, at most
// 2048 characters. A message never holds a credential's value.
#pragma once

#include <cstdint>
#include <cstddef>

struct CEventSource;

using LogSink = void (*)(const char* message);

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWithSystemError(uint32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The HTTP engine's log hook: logs "%d %s" with the code and the formatted text.
void HttpEngineLog(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

void SetLogSink(LogSink sink);
LogSink GetLogSink();

void DefaultLogSink(const char* message);
void RingFileLogSink(const char* message);
void EventLogSink(const char* message);

// Writes one event-log entry: type 1 error, 2 warning, any other information. The texts follow the
// data and end with a null pointer; at most six are used. Returns 0 or a Win32 error code (87 when
// the source has no handle).
uint32_t ReportEventMessage(CEventSource* source, uint16_t type, uint16_t category, uint32_t eventId,
                            uint32_t dataSize, const void* data, ...);

// The system's message text for an error code, line breaks turned into blanks; empty when none.
void GetSystemErrorText(uint32_t code, char* buffer, size_t size);
