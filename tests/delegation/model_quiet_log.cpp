// The model tests log nowhere unless a test captures the log.
#include "foundation/log.h"

namespace {
void Quiet(const char*) {}
const bool kQuiet = (SetLogSink(&Quiet), true);
}  // namespace
