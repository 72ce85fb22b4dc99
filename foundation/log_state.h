// The log's process-wide state, one set per library copy; shared by the log calls, the sinks and the
// set-up. Level, sink and ring size are read without blocking; the path, the first-use flag and the
// ring file's open descriptor only under the lock, which the file sinks hold while they write.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/spin_lock.h"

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

  // The ring file stays open between entries; it is opened again when the path changes or, checked
  // once a second, no longer names the file that is open (removed or rotated). Only under the lock.
  struct CRingFile {
    int fd = -1;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    time_t checked = 0;  // the second in which the path was last checked
    ~CRingFile() { Close(); }
    void Close();
  } ring;

  // Entries of threads that log at the same time, written in the order handed in by the one thread
  // that writes (log_ring_file.cpp).
  struct CRingQueue {
    CSpinLock mutex;
    std::condition_variable_any written;
    std::string pending;       // the entries' texts, one after the other
    std::vector<size_t> ends;  // where each pending entry ends in the text
    uint64_t handedIn = 0, done = 0;
    bool writing = false;  // a thread will take the pending entries and write them
    int waiting = 0;
    time_t second = -1;  // "\r\nYYYY/MM/DD HH:MM:SS." of that second, for the entries' prefixes
    char secondText[48] = {};
    size_t secondSize = 0;
  } queue;
};

CLogState& GetLogState();

// The log lock as the set-up holds it. A ring entry logged meanwhile on the same thread (a failed
// settings read) is written at once rather than handed to the thread that writes for the others,
// since that thread may be waiting for this very lock.
class CLogSetUpLock {
 public:
  explicit CLogSetUpLock(CLogState& s) : m_lock(s.lock) { ++Depth(); }
  ~CLogSetUpLock() { --Depth(); }
  CLogSetUpLock(const CLogSetUpLock&) = delete;
  CLogSetUpLock& operator=(const CLogSetUpLock&) = delete;
  static bool HeldByThisThread() { return Depth() > 0; }

 private:
  static int& Depth() {
    thread_local int depth = 0;
    return depth;
  }
  std::lock_guard<std::recursive_mutex> m_lock;
};
