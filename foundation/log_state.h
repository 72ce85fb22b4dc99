// The log's process-wide state, one set per library copy; shared by the log calls, the sinks and the
// set-up. Level, sink and ring size are read without blocking; the path and the first-use flag only
// under the lock, which the file sinks hold from opening to closing the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/log.h"

// The level flag that enables writing; no other flag is ever set.
constexpr uint32_t kLogLevelWrite = 2;
constexpr int32_t kDefaultRingSize = 5242880;
// Bytes at the start of the ring that wrapping never overwrites.
constexpr int32_t kKeptHead = 20480;

struct CLogState {
  std::atomic<uint32_t> level{kLogLevelWrite};
  std::atomic<LogSink> sink{DefaultLogSink};
  std::atomic<int32_t> ringSize{kDefaultRingSize};
  // Recursive: a failed settings read during the set-up is logged while the set-up holds the lock.
  std::recursive_mutex lock;
  std::string path{kFallbackLogFile};
  bool defaultSinkFirstUse = true;
};

CLogState& GetLogState();
