// Minimal log until the sinks land: formats and hands the text to the sink.
#include "foundation/log.h"

#include <cstdarg>
#include <cstdio>

namespace {
LogSink g_sink = nullptr;
}

void SetLogSink(LogSink sink) { g_sink = sink; }
LogSink GetLogSink() { return g_sink; }

void Log(const char* format, ...) {
  char buf[2049];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (g_sink) g_sink(buf);
}

void HttpEngineLog(int code, const char* format, ...) {
  char buf[2049];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  Log("%d %s", code, buf);
}
