/*
 * Turns printf-style calls into finished lines on the stack and passes each to whichever sink the
 * shared state holds. Log, LogWithSystemError and HttpEngineLog go the same way: check the level,
 * format, hand over, and turn an exception into a note in the debugger output, so that logging
 * does not disturb its caller. Event entries go straight to the event source, past both level and
 * sink. The sinks work on the same state object, which also holds the log path and the ring file.
 */
#include "foundation/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/log_state.h"
#include "foundation/settings.h"
#include "platform/os/debug_output.h"
#include "platform/os/event_log.h"
#include "platform/os/hresult.h"

// Built on first use, so code that logs during static initialization already finds a complete
// state.
CLogState& GetLogState() {
  static CLogState state;
  return state;
}

void SetLogSink(LogSink sink) { GetLogState().sink.store(sink); }
LogSink GetLogSink() { return GetLogState().sink.load(); }

namespace {

// Any nonzero level passes here; the ring file sink tests the write bit itself. Relaxed order is
// enough because the level announces no other data.
bool Writing() { return GetLogState().level.load(std::memory_order_relaxed) != 0; }

// The pointer is read once, so a sink replaced or set to null meanwhile cannot change between the
// test and the call. Without a sink the message is dropped.
void HandToSink(const char* text) {
  if (LogSink sink = GetLogState().sink.load()) sink(text);
}

// Goes to the debugger output and not through Log, so a sink that throws is not called again for
// its own failure.
constexpr const char* kLoggingFailed = "An error occurred while logging";

}  // namespace

bool LogEnabled() { return Writing(); }

// A format the C library cannot carry out (vsnprintf < 0) drops the message like an exception does.
void Log(const char* format, ...) {
  if (!Writing() || !format) return;
  try {
    // Room for 2048 characters and the NUL. For a longer text vsnprintf returns the full length,
    // which is not negative, so a message of 3000 characters goes out cut to 2048.
    char buffer[2049];
    va_list ap;
    va_start(ap, format);
    const bool formatted = std::vsnprintf(buffer, sizeof buffer, format, ap) >= 0;
    va_end(ap);
    if (!formatted) {
      OutputDebugStringA(kLoggingFailed);
      return;
    }
    HandToSink(buffer);
  } catch (...) {
    OutputDebugStringA(kLoggingFailed);
  }
}

void LogWithSystemError(uint32_t code, const char* format, ...) {
  if (!Writing() || !format) return;
  try {
    // At most 512 characters of message, three blanks and 511 of error text make 1026, so the
    // joined line below is not cut. An unknown code leaves the error text empty and the line ends
    // in the blanks.
    char message[513];
    va_list ap;
    va_start(ap, format);
    const bool formatted = std::vsnprintf(message, sizeof message, format, ap) >= 0;
    va_end(ap);
    if (!formatted) {
      OutputDebugStringA(kLoggingFailed);
      return;
    }
    char errorText[512];
    GetSystemErrorText(code, errorText, sizeof errorText);
    char joined[2048];
    std::snprintf(joined, sizeof joined, "%s   %s", message, errorText);
    HandToSink(joined);
  } catch (...) {
    OutputDebugStringA(kLoggingFailed);
  }
}

// The line Log("%d %s", code, text) would give, formatted once: the code, a blank, then the text,
// cut like Log cuts it.
void HttpEngineLog(int code, const char* format, ...) {
  if (!Writing() || !format) return;
  try {
    char line[2049];
    // The text is formatted right behind the prefix: code 0 takes 2 characters and leaves 2046 for
    // the text. The longest prefix of a 32-bit code has 12, so the remaining size stays positive.
    const int prefix = std::snprintf(line, sizeof line, "%d ", code);
    va_list ap;
    va_start(ap, format);
    const bool formatted = std::vsnprintf(line + prefix, sizeof line - static_cast<size_t>(prefix), format, ap) >= 0;
    va_end(ap);
    if (formatted)
      HandToSink(line);
    else
      Log(" An error on logging occured");
  } catch (...) {
    OutputDebugStringA(kLoggingFailed);
  }
}

uint32_t ReportEventMessage(CEventSource* source, uint16_t type, uint16_t category, uint32_t eventId,
                            uint32_t dataSize, const void* data, ...) {
  if (!source || !source->hEventLog) return ERROR_INVALID_PARAMETER;
  EventLogEntry entry;
  entry.type = type == 1 ? EVENTLOG_ERROR_TYPE : type == 2 ? EVENTLOG_WARNING_TYPE : EVENTLOG_INFORMATION_TYPE;
  entry.category = category;
  entry.eventId = eventId;
  va_list ap;
  va_start(ap, data);
  // Reading stops at the null pointer or after six texts, so a call with fewer than six must end
  // its list with a null pointer, or va_arg reads past the arguments.
  for (int i = 0; i < 6; ++i) {
    const char* text = va_arg(ap, const char*);
    if (!text) break;
    entry.strings.emplace_back(text);
  }
  va_end(ap);
  if (data && dataSize > 0) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    entry.data.assign(bytes, bytes + dataSize);
  }
  return source->hEventLog->Report(entry);
}

namespace {

// Codes are unsigned, so HRESULT constants, which are negative when signed, are cast in the table
// to compare equal.
struct ErrorText {
  uint32_t code;
  const char* text;
};

// This platform has no message table of its own; these are the codes the system reports.
constexpr ErrorText kErrorTexts[] = {
    {ERROR_SUCCESS, "The operation succeeded."},
    {ERROR_FILE_NOT_FOUND, "The file was not found."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory."},
    {14, "There is not enough memory."},
    {ERROR_INVALID_PARAMETER, "A parameter is not valid."},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer is too small."},
    {ERROR_NO_TOKEN, "The thread has no access token."},
    {ERROR_INVALID_SID, "The security identifier is not valid."},
    {static_cast<uint32_t>(E_NOTIMPL), "Not implemented."},
    {static_cast<uint32_t>(E_NOINTERFACE), "The interface is not supported."},
    {static_cast<uint32_t>(E_POINTER), "The pointer is not valid."},
    {static_cast<uint32_t>(E_FAIL), "Unspecified failure."},
    {static_cast<uint32_t>(E_UNEXPECTED), "Unexpected failure."},
    {static_cast<uint32_t>(RPC_E_CHANGED_MODE), "The thread's apartment model cannot be changed."},
    {static_cast<uint32_t>(REGDB_E_CLASSNOTREG), "The class is not registered."},
};

}  // namespace

// For example, 0x80070005 is reduced to 5 and gives "Access is denied.", while 0x80004005 has
// another upper half and is looked up whole.
void GetSystemErrorText(uint32_t code, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  buffer[0] = '\0';
  // A Win32 code carried in an HRESULT reads as the code itself.
  if ((code & 0xFFFF0000u) == 0x80070000u) code &= 0xFFFFu;
  for (const auto& e : kErrorTexts) {
    if (e.code != code) continue;
    std::snprintf(buffer, size, "%s", e.text);
    for (char* p = buffer; *p; ++p)
      if (*p == '\n' || *p == '\r') *p = ' ';
    return;
  }
}

void ResetLogStateForTesting(const char* path) {
  CLogState& s = GetLogState();
  CLogSetUpLock lock(s);
  s.level = kLogLevelWrite;
  s.sink = DefaultLogSink;
  s.ringSize = kDefaultRingSize;
  s.path = path ? path : kFallbackLogFile;
  s.defaultSinkFirstUse = true;
  // Drops the kept descriptor, so the next ring entry opens the path afresh. With an unchanged
  // path, a file deleted between tests could otherwise go unnoticed until the ring's once-a-second
  // check.
  s.ring.Close();
}

std::string GetLogFilePath() {
  CLogState& s = GetLogState();
  // The copy is made under the lock, so a path being changed by another thread holding it is not
  // read half written.
  std::lock_guard lock(s.lock);
  return s.path;
}
