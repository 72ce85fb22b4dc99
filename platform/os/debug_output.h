// The debugger output: a replaceable sink for diagnostic text. By default it goes nowhere unless the
// environment variable PELLAMUND_DEBUG_OUTPUT is set, in which case it goes to stderr. The sink is
// per library copy, like the rest of the platform layer.
#pragma once

#include <string_view>

using DebugOutputSink = void (*)(std::string_view text);

void OutputDebugStringA(std::string_view text);

// Replaces the sink; null restores the default. Returns the previous sink.
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);
