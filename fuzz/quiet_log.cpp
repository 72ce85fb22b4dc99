// The code under fuzzing logs every step; the lines go nowhere rather than into the fallback file.
#include "foundation/log.h"

namespace {
void Quiet(const char*) {}
const bool kQuiet = (SetLogSink(&Quiet), true);
}  // namespace
