/*
 * Passes diagnostic text to one process-side function pointer held in an atomic, so writing and
 * replacing the sink may happen on different threads. Null stands for the default sink.
 */
#include "platform/os/debug_output.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

void DefaultSink(std::string_view text) {
  // Looked up once, at the first default write; later changes to the environment have no effect.
  static const bool enabled = std::getenv("PELLAMUND_DEBUG_OUTPUT") != nullptr;
  if (enabled) std::fwrite(text.data(), 1, text.size(), stderr);
}

std::atomic<DebugOutputSink> g_sink{nullptr};

}  // namespace

void OutputDebugStringA(std::string_view text) {
  DebugOutputSink sink = g_sink.load(std::memory_order_acquire);
  (sink ? sink : DefaultSink)(text);
}

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink) { return g_sink.exchange(sink); }
