// The ring file sink. The file stays open between entries and the advisory lock is taken only while
// entries are written, so the other library's copy loses an entry only while this one writes.
// A log call returns once its entry is in the file. Threads that log while another one writes wait;
// when it is done, the first of them writes all the entries handed in meanwhile, with one read of
// the header and one write of it, and the file then holds exactly what writing them one by one, in
// the order they were stamped, would have left.
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "foundation/log.h"
#include "foundation/log_state.h"
#include "platform/os/debug_output.h"

namespace {

constexpr int kHeaderSize = 100;
// Threads whose entries wait that look for their turn for a while before they sleep; the others
// sleep at once, so that waiting costs little CPU however many threads log.
constexpr size_t kSpinners = 8;
constexpr int kSpinMicroseconds = 50;
// Entries' bytes beyond which the writer's buffers are given back once written.
constexpr size_t kKeptBuffer = 256 * 1024;

// Writes the whole range at the offset; returns the bytes written.
int64_t WriteAt(int fd, const char* data, size_t size, int64_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

// Whether the path names the open file: its inode number and device only, since a query of the
// file's times would make the kernel stamp the next write with fresh times, which costs more.
bool PathNamesOpenFile(const std::string& path, const CLogState::CRingFile& ring) {
  struct statx named {};
  return statx(AT_FDCWD, path.c_str(), 0, STATX_INO, &named) == 0 && (named.stx_mask & STATX_INO) &&
         makedev(named.stx_dev_major, named.stx_dev_minor) == ring.device && named.stx_ino == ring.inode;
}

// An inotify descriptor watching the open file for a move, a removal or a change of its links (a
// rename over it), and every folder of the path for a move or removal: until it has an event, the
// path still names the open file. -1 when it cannot be set up, or the path is relative, goes
// through "." or ".." or a symbolic link, or is one (whose change no watch would see).
int WatchPath(const std::string& path, const CLogState::CRingFile& ring) {
  char prefix[kMaxLogPath + 1];
  if (path.empty() || path[0] != '/' || path.size() >= sizeof prefix) return -1;
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0) return -1;
  bool ok = true;
  for (size_t from = 1, slash; ok && (slash = path.find('/', from)) != std::string::npos; from = slash + 1) {
    const std::string_view component(path.data() + from, slash - from);
    ok = component != "." && component != "..";
    std::memcpy(prefix, path.data(), slash);
    prefix[slash] = '\0';
    if (ok && !component.empty())
      ok = inotify_add_watch(watch, prefix, IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW) >= 0;
  }
  // The watch on the open file would not see a symbolic link at the path pointed elsewhere.
  struct stat named {};
  ok = ok && lstat(path.c_str(), &named) == 0 && !S_ISLNK(named.st_mode);
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", ring.fd);
  ok = ok && inotify_add_watch(watch, self, IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF) >= 0;
  // A change before the watches were in place has no event: the path must still name the file.
  if (!ok || !PathNamesOpenFile(path, ring)) {
    close(watch);
    return -1;
  }
  return watch;
}

// Whether the watch has seen no change since it was set up (one read that finds no event).
bool WatchSawNoChange(const CLogState::CRingFile& ring) {
  alignas(inotify_event) char events[sizeof(inotify_event) + NAME_MAX + 1];
  return read(ring.watch, events, sizeof events) < 0 && errno == EAGAIN;
}

// The ring file's descriptor for the current path, under the log lock: the one kept open while the
// path names that file, else a new one (the file is created when missing); -1 when it cannot be
// opened. Looked at before every write, so that the entries after a removal or a rename go to a
// file at the path.
int RingDescriptor(CLogState& s) {
  CLogState::CRingFile& ring = s.ring;
  if (ring.fd >= 0 && ring.path == s.path &&
      (ring.watch >= 0 ? WatchSawNoChange(ring) : PathNamesOpenFile(s.path, ring)))
    return ring.fd;
  ring.Close();
  const int fd = open(s.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat opened {};
  if (fstat(fd, &opened) != 0) {
    close(fd);
    return -1;
  }
  try {
    ring.path = s.path;
  } catch (...) {
    close(fd);
    throw;
  }
  ring.fd = fd;
  ring.device = opened.st_dev;
  ring.inode = opened.st_ino;
  ring.watch = WatchPath(s.path, ring);
  return fd;
}

// "%4X " of this thread's ID, the end of each of its entries' prefixes; empty until first used, and
// again in the child of a fork, whose thread has an ID of its own.
std::string& ThreadTextSlot() {
  thread_local std::string text;
  return text;
}

const std::string& ThreadText() {
  std::string& text = ThreadTextSlot();
  if (text.empty()) {
    char buffer[16];
    const int length = std::snprintf(buffer, sizeof buffer, "%4X ", static_cast<unsigned>(gettid()));
    text.assign(buffer, static_cast<size_t>(std::max(length, 0)));
  }
  return text;
}

// An entry is "\r\nYYYY/MM/DD HH:MM:SS.mmm TTTT message" (local time). Its text after the time stamp
// is put together before the queue's lock is taken, behind room for the stamp; the stamp is read
// under the lock, so that the entries' times keep the order in which they are written.
constexpr size_t kStampSize = 25;

// This thread's next entry, its stamp still to come.
std::string& EntryAfterStamp(std::string_view message) {
  thread_local std::string entry;
  entry.assign(kStampSize, ' ');
  entry.append(" ").append(ThreadText()).append(message);
  return entry;
}

// Stamps the entry with the time and appends it to the texts and its end to the ends, under the
// queue's mutex, which every logging thread takes: so it only copies.
void AppendEntry(CLogState::CRingQueue& queue, std::string& entry, std::string& texts, std::vector<size_t>& ends) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The date and time up to the second are formatted once for every entry of that second.
  if (now.tv_sec != queue.second) {
    tm local{};
    localtime_r(&now.tv_sec, &local);
    const int length = std::snprintf(queue.secondText, sizeof queue.secondText, "\r\n%04u/%02u/%02u %02u:%02u:%02u.",
                                     static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_mon + 1),
                                     static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
                                     static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec));
    queue.secondSize = static_cast<size_t>(std::clamp(length, 0, static_cast<int>(sizeof queue.secondText) - 1));
    queue.second = now.tv_sec;
  }
  const unsigned ms = static_cast<unsigned>(now.tv_nsec / 1000000);
  const char millis[3] = {static_cast<char>('0' + ms / 100), static_cast<char>('0' + ms / 10 % 10),
                          static_cast<char>('0' + ms % 10)};
  const size_t before = texts.size();
  try {
    if (queue.secondSize + sizeof millis == kStampSize) {
      std::memcpy(entry.data(), queue.secondText, queue.secondSize);
      std::memcpy(entry.data() + queue.secondSize, millis, sizeof millis);
      texts.append(entry);
    } else {  // a year of other than four digits
      texts.append(queue.secondText, queue.secondSize).append(millis, sizeof millis).append(entry, kStampSize);
    }
    ends.push_back(texts.size());
  } catch (...) {
    texts.resize(before);
    throw;
  }
}

// Writes the entries (their texts one after the other, ending where `ends` says), each where the
// ring's rule puts it after the one before, then the header once. Under the log lock.
void WriteEntries(CLogState& s, const std::string& entries, const std::vector<size_t>& ends) {
  const int32_t ringSize = s.ringSize.load();
  if (ends.empty() || (s.level.load() & kLogLevelWrite) == 0 || ringSize <= kKeptHead) return;
  const int fd = RingDescriptor(s);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return;
  // The header region as the file holds it; each entry's header text is written over it in turn.
  char header[kHeaderSize + 1] = {};
  const ssize_t got = pread(fd, header, kHeaderSize, 0);
  if (got < 0) {
    flock(fd, LOCK_UN);
    s.ring.Close();
    return;
  }
  size_t headerRead = static_cast<size_t>(got);
  size_t headerWritten = 0;
  int64_t position = 0;
  int64_t highWater = 0;
  if (std::sscanf(header, "%" SCNd64 ", %" SCNd64 ",", &position, &highWater) != 2) position = highWater = 0;

  // Entries that follow each other in the file go out in one write.
  size_t runFrom = 0;
  int64_t runAt = -1;
  int64_t runHighWater = highWater;
  size_t from = 0;
  auto flush = [&](size_t to) {
    const int64_t wanted = static_cast<int64_t>(to - runFrom);
    const int64_t done = WriteAt(fd, entries.data() + runFrom, static_cast<size_t>(wanted), runAt);
    if (done == wanted) return true;
    // A short write (disk full) ends the entries there, as writing them one by one would.
    position = runAt + done;
    highWater = std::max(runHighWater, position);
    return false;
  };
  bool complete = true;
  for (size_t end : ends) {
    if (position >= ringSize) position = static_cast<int64_t>(strnlen(header, headerRead)) + kKeptHead + 1;
    // A new file, or a header that would put the entry inside the header itself.
    if (position < kHeaderSize) position = kHeaderSize;
    if (runAt >= 0 && position != runAt + static_cast<int64_t>(from - runFrom)) {
      if (!(complete = flush(from))) break;
      runAt = -1;
    }
    if (runAt < 0) {
      runAt = position;
      runFrom = from;
      runHighWater = highWater;
    }
    position += static_cast<int64_t>(end - from);
    highWater = std::max(highWater, position);
    char text[kHeaderSize];
    const int length = std::snprintf(text, sizeof text, "%" PRId64 ", %" PRId64 ",", position, highWater);
    std::memcpy(header, text, static_cast<size_t>(length));
    headerWritten = std::max(headerWritten, static_cast<size_t>(length));
    headerRead = kHeaderSize;
    from = end;
  }
  if (complete && runAt >= 0) complete = flush(from);
  if (!complete) {
    char text[kHeaderSize];
    const int length = std::snprintf(text, sizeof text, "%" PRId64 ", %" PRId64 ",", position, highWater);
    std::memcpy(header, text, static_cast<size_t>(length));
    headerWritten = std::max(headerWritten, static_cast<size_t>(length));
  }
  WriteAt(fd, header, headerWritten, 0);
  flock(fd, LOCK_UN);
}

}  // namespace

void CLogState::CRingFile::Close() {
  if (fd >= 0) close(fd);
  if (watch >= 0) close(watch);
  fd = watch = -1;
  path.clear();
}

namespace {

// Each thread's waiter, taken from a free list and given back when the thread ends, never freed:
// a thread that was let go may end while the one that let it go still wakes it.
class CWaiterSlot {
 public:
  CWaiterSlot() {
    std::lock_guard lock(Free().mutex);
    if (!Free().waiters.empty()) {
      m_waiter = Free().waiters.back();
      Free().waiters.pop_back();
    }
  }
  ~CWaiterSlot() {
    if (!m_waiter) return;
    std::lock_guard lock(Free().mutex);
    Free().waiters.push_back(m_waiter);
  }
  CWaiterSlot(const CWaiterSlot&) = delete;
  CWaiterSlot& operator=(const CWaiterSlot&) = delete;
  CRingWaiter& Get() {
    if (!m_waiter) m_waiter = new CRingWaiter;
    return *m_waiter;
  }
  static void LockFreeList() { Free().mutex.lock(); }
  static void UnlockFreeList() { Free().mutex.unlock(); }

 private:
  struct CFreeList {
    std::mutex mutex;
    std::vector<CRingWaiter*> waiters;
  };
  static CFreeList& Free() {
    static CFreeList* list = new CFreeList;
    return *list;
  }
  CRingWaiter* m_waiter = nullptr;
};

// A child of a fork has only the thread that forked. The fork waits until no thread writes or holds
// the queue; the child then forgets the threads left behind (their entries are the parent's to
// write) and opens the ring file anew, so that its lock on the file and its watch are its own.
void BeforeFork() {
  CLogState& s = GetLogState();
  s.lock.lock();
  s.queue.mutex.lock();
  CWaiterSlot::LockFreeList();
}
void AfterForkInParent() {
  CLogState& s = GetLogState();
  CWaiterSlot::UnlockFreeList();
  s.queue.mutex.unlock();
  s.lock.unlock();
}
void AfterForkInChild() {
  CLogState& s = GetLogState();
  CLogState::CRingQueue& queue = s.queue;
  queue.pending.clear();
  queue.ends.clear();
  queue.written = queue.handedIn;
  queue.writing = queue.nextWriterWaits = false;
  queue.first = queue.last = nullptr;
  queue.waiting = 0;
  s.ring.Close();
  ThreadTextSlot().clear();
  CWaiterSlot::UnlockFreeList();
  queue.mutex.unlock();
  // The lock's owner was the forking thread under its old thread ID, so it cannot be unlocked here;
  // it is made anew, free.
  new (&s.lock) std::recursive_mutex;
}
[[maybe_unused]] const bool g_forkHandlers = pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) == 0;

CRingWaiter& ThisThreadsWaiter() {
  thread_local CWaiterSlot slot;
  return slot.Get();
}

// Lets the waiters of the chain go with the state, outside the queue's mutex. Once a waiter sees
// its state it may return and be queued again, so its link is read first.
void Release(CRingWaiter* chain, int state) {
  while (chain) {
    CRingWaiter* next = chain->next;
    chain->state.store(state, std::memory_order_release);
    chain->state.notify_one();
    chain = next;
  }
}

// Marks the entries up to `upTo` written and takes the threads that waited for them out of the
// queue, under the queue's mutex; returns them as a chain, for Release.
CRingWaiter* TakeWritten(CLogState::CRingQueue& queue, uint64_t upTo) {
  queue.written = std::max(queue.written, upTo);
  CRingWaiter* chain = queue.first;
  CRingWaiter* end = nullptr;
  while (queue.first && queue.first->entry <= queue.written) {
    end = std::exchange(queue.first, queue.first->next);
    --queue.waiting;
  }
  if (!end) return nullptr;
  end->next = nullptr;
  if (!queue.first) queue.last = nullptr;
  return chain;
}

// Waits until the waiter's state changes and returns it. It looks for a short while before it
// sleeps: a group write takes a few microseconds, less than waking a sleeping thread costs.
int AwaitState(CRingWaiter& waiter, bool bSpin) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(bSpin ? kSpinMicroseconds : 0);
  for (unsigned spins = 1;; ++spins) {
    if (const int state = waiter.state.load(std::memory_order_acquire); state != CRingWaiter::kWaiting) return state;
    __builtin_ia32_pause();
    if (spins % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  waiter.state.wait(CRingWaiter::kWaiting, std::memory_order_acquire);
  return waiter.state.load(std::memory_order_acquire);
}

// Takes every entry handed in so far and writes it; `taken` gets the number of the last one taken
// before anything is written. Called with the log lock held and the queue's mutex not held; the
// entries are taken under the log lock, so that whoever writes next writes entries handed in later.
void WritePending(CLogState& s, uint64_t& taken) {
  CLogState::CRingQueue& queue = s.queue;
  // Kept between calls, so that writing allocates nothing once they have grown.
  thread_local std::string entries;
  thread_local std::vector<size_t> ends;
  entries.clear();
  ends.clear();
  {
    std::lock_guard lock(queue.mutex);
    entries.swap(queue.pending);
    ends.swap(queue.ends);
    queue.nextWriterWaits = false;
    taken = queue.handedIn;
  }
  if (void (*fault)() = s.writeFault.load()) fault();
  WriteEntries(s, entries, ends);
  if (entries.capacity() > kKeptBuffer) {
    std::string().swap(entries);
    std::vector<size_t>().swap(ends);
  }
}

// The entries a thread took count as written (or lost) on every way out, and the threads that
// waited for them go; the writer's role, when held, is given up with them to the first thread
// still waiting.
class CWrittenOnExit {
 public:
  CWrittenOnExit(CLogState::CRingQueue& queue, bool bWriter) : m_queue(queue), m_bWriter(bWriter) {}
  ~CWrittenOnExit() {
    CRingWaiter* written = nullptr;
    CRingWaiter* next = nullptr;
    {
      std::lock_guard lock(m_queue.mutex);
      written = TakeWritten(m_queue, taken);
      if (m_bWriter && (next = m_queue.first)) {
        m_queue.first = next->next;
        if (!m_queue.first) m_queue.last = nullptr;
        next->next = nullptr;
        --m_queue.waiting;
      } else if (m_bWriter) {
        m_queue.writing = false;
      }
    }
    Release(next, CRingWaiter::kLead);
    Release(written, CRingWaiter::kDone);
  }
  CWrittenOnExit(const CWrittenOnExit&) = delete;
  CWrittenOnExit& operator=(const CWrittenOnExit&) = delete;

  uint64_t taken = 0;

 private:
  CLogState::CRingQueue& m_queue;
  const bool m_bWriter;
};

}  // namespace

void RingFileLogSink(const char* message) {
  if (!message) return;
  CLogState& s = GetLogState();
  CLogState::CRingQueue& queue = s.queue;
  std::string& entry = EntryAfterStamp(message);
  // The message and its line break in one piece, so that the debugger output keeps it whole.
  entry.push_back('\n');
  OutputDebugStringA(std::string_view(entry).substr(entry.size() - std::strlen(message) - 1));
  entry.pop_back();
  if ((s.level.load() & kLogLevelWrite) == 0 || s.ringSize.load() <= kKeptHead) return;
  if (CLogSetUpLock::HeldByThisThread()) {
    // No other thread writes while this one holds the log lock.
    {
      std::lock_guard lock(queue.mutex);
      AppendEntry(queue, entry, queue.pending, queue.ends);
      ++queue.handedIn;
    }
    CWrittenOnExit written(queue, false);
    WritePending(s, written.taken);
    return;
  }
  CRingWaiter& waiter = ThisThreadsWaiter();
  bool bWaits = false, bSpin = false;
  {
    std::lock_guard lock(queue.mutex);
    AppendEntry(queue, entry, queue.pending, queue.ends);
    const uint64_t mine = ++queue.handedIn;
    if ((bWaits = queue.writing)) {
      waiter.entry = mine;
      waiter.state.store(CRingWaiter::kWaiting, std::memory_order_relaxed);
      waiter.next = nullptr;
      // The first thread to wait after the writer took its group writes the next one: it always
      // looks rather than sleeps, so that it starts the moment the writer is done.
      bSpin = !std::exchange(queue.nextWriterWaits, true) || queue.waiting < kSpinners;
      ++queue.waiting;
      (queue.last ? queue.last->next : queue.first) = &waiter;
      queue.last = &waiter;
    } else {
      queue.writing = true;
    }
  }
  if (bWaits && AwaitState(waiter, bSpin) == CRingWaiter::kDone) return;
  // This thread holds the writer's role: it writes its own entry with all the others waiting.
  CWrittenOnExit written(queue, true);
  std::lock_guard fileLock(s.lock);
  WritePending(s, written.taken);
}
