// The log's process-wide state, one set per library copy; shared by the log calls, the sinks and the
// set-up. Level, sink and ring size are read without blocking; the path, the first-use flag and the
// ring file's open descriptor only under the lock, which the file sinks hold while they write.
#pragma once

#include <sys/types.h>

#include <atomic>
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

// A thread waiting in the ring queue for its entry to be written, or for the writer's role.
struct CRingWaiter {
  enum : int { kWaiting, kDone, kLead };
  std::atomic<int> state{kWaiting};
  uint64_t entry = 0;  // the number of its entry
  CRingWaiter* next = nullptr;
};

struct CLogState {
  std::atomic<uint32_t> level{kLogLevelWrite};
  std::atomic<LogSink> sink{DefaultLogSink};
  std::atomic<int32_t> ringSize{kDefaultRingSize};
  // Recursive: a failed settings read during the set-up is logged while the set-up holds the lock.
  std::recursive_mutex lock;
  std::string path{kFallbackLogFile};
  bool defaultSinkFirstUse = true;

  // The ring file stays open between entries; before every write it is opened again when the path
  // changed or no longer names the file that is open (removed or rotated). Only under the lock.
  struct CRingFile {
    int fd = -1;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    // An inotify descriptor with an event once the file or a folder of its path was moved or removed;
    // -1 when the path is looked up before every write.
    int watch = -1;
    ~CRingFile() { Close(); }
    void Close();
  } ring;

  // A thread that logs while another one writes waits, and whoever writes next writes every entry
  // that waits, in the order they were handed in (log_ring_file.cpp).
  struct CRingQueue {
    CSpinLock mutex;
    std::string pending;       // the entries' texts, one after the other
    std::vector<size_t> ends;  // where each pending entry ends in the text
    uint64_t handedIn = 0;     // entries handed in so far; the last one's number
    uint64_t written = 0;      // entries up to this number have been written (or lost)
    bool writing = false;      // a thread holds the writer's role
    CRingWaiter* first = nullptr;  // threads waiting, in the order of their entries
    CRingWaiter* last = nullptr;
    size_t waiting = 0;            // how many
    bool nextWriterWaits = false;  // a thread waits whose entry the writer did not take: the next writer
    time_t second = -1;  // "\r\nYYYY/MM/DD HH:MM:SS." of that second, for the entries' prefixes
    char secondText[48] = {};
    size_t secondSize = 0;
  } queue;

  // For tests: called by the writing thread before it writes a group of entries; what it throws
  // stands for any failure while writing.
  std::atomic<void (*)()> writeFault{nullptr};
};

CLogState& GetLogState();

// The log lock as the set-up holds it. A ring entry logged meanwhile on the same thread (a failed
// settings read) is written at once by this thread, with the entries handed in before it, rather
// than left to the thread that writes for the others, which may be waiting for this very lock.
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
