// The code under test logs every step; the lines go nowhere rather than into the fallback file, or to
// stderr when PELLAMUND_TEST_LOG is set. Tests that read the log install their own sink.
#include <cstdio>
#include <cstdlib>

#include "foundation/log.h"

namespace {
void Quiet(const char*) {}
void ToStderr(const char* line) { std::fprintf(stderr, "%s\n", line); }
const bool kQuiet = (SetLogSink(std::getenv("PELLAMUND_TEST_LOG") ? &ToStderr : &Quiet), true);
}  // namespace
