// The log's process-wide state, one set per library copy; shared by the log calls, the sinks and the
// set-up. Level, sink and ring size are read without blocking; the path, the first-use flag and the
// ring file's open descriptor only under the lock, which the file sinks hold while they write.
#pragma once

#include <sys/types.h>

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

  // The ring file stays open between entries; it is opened again when the path changes or no longer
  // names the file that is open (removed or rotated).
  struct CRingFile {
    int fd = -1;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    std::string entry;  // reused for each entry's text
    ~CRingFile() { Close(); }
    void Close();
  } ring;
};

CLogState& GetLogState();
