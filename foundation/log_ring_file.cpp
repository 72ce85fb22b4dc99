// The ring file sink. The file stays open between entries and the advisory lock is taken only while
// entries are written, so the other library's copy loses an entry only while this one writes.
// A thread that logs while another one writes hands its entry to that thread and goes on; the
// writing thread writes the entries handed in meanwhile together, with one read of the header and
// one write of it, and the file then holds exactly what writing them one by one would have left.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/log_state.h"
#include "platform/os/debug_output.h"

namespace {

constexpr int kHeaderSize = 100;
// Rounds of entries that one logging thread writes for the others before it hands over.
constexpr int kWriterRounds = 8;
// Bytes of entries that may wait for the writing thread before those who log wait too.
constexpr size_t kMaxPending = 1 << 20;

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

// The ring file's descriptor for the current path, under the log lock: the one kept open while the
// path names that file, else a new one (the file is created when missing); -1 when it cannot be
// opened. Whether the path still names the open file is looked at once a second.
int RingDescriptor(CLogState& s) {
  CLogState::CRingFile& ring = s.ring;
  const time_t now = time(nullptr);
  if (ring.fd >= 0 && ring.path == s.path) {
    if (now == ring.checked) return ring.fd;
    struct stat named {};
    if (stat(s.path.c_str(), &named) == 0 && named.st_dev == ring.device && named.st_ino == ring.inode) {
      ring.checked = now;
      return ring.fd;
    }
  }
  ring.Close();
  const int fd = open(s.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat opened {};
  if (fstat(fd, &opened) != 0) {
    close(fd);
    return -1;
  }
  ring.fd = fd;
  ring.path = s.path;
  ring.device = opened.st_dev;
  ring.inode = opened.st_ino;
  ring.checked = now;
  return fd;
}

// "%4X " of this thread's ID, the end of each of its entries' prefixes.
const std::string& ThreadText() {
  thread_local const std::string text = [] {
    char buffer[16];
    const int length = std::snprintf(buffer, sizeof buffer, "%4X ", static_cast<unsigned>(gettid()));
    return std::string(buffer, static_cast<size_t>(std::max(length, 0)));
  }();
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
// ring's rule puts it after the one before, then the header once.
void WriteEntries(CLogState& s, const std::string& entries, const std::vector<size_t>& ends) {
  std::lock_guard lock(s.lock);
  const int32_t ringSize = s.ringSize.load();
  if ((s.level.load() & kLogLevelWrite) == 0 || ringSize <= kKeptHead) return;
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
  fd = -1;
  path.clear();
}

void RingFileLogSink(const char* message) {
  if (!message) return;
  CLogState& s = GetLogState();
  CLogState::CRingQueue& queue = s.queue;
  std::string& entry = EntryAfterStamp(message);
  // The queue's mutex keeps each message whole in the debugger output; the log lock is held by the
  // thread that writes, and waiting for it here would keep the others from joining its entries.
  std::unique_lock lock(queue.mutex);
  OutputDebugStringA(message);
  OutputDebugStringA("\n");
  if ((s.level.load() & kLogLevelWrite) == 0 || s.ringSize.load() <= kKeptHead) return;
  if (CLogSetUpLock::HeldByThisThread()) {
    std::string single;
    std::vector<size_t> end;
    AppendEntry(queue, entry, single, end);
    lock.unlock();
    WriteEntries(s, single, end);
    return;
  }
  AppendEntry(queue, entry, queue.pending, queue.ends);
  const uint64_t mine = ++queue.handedIn;
  if (queue.writing) {
    // The writing thread takes this entry in its next round. When the entries waiting have grown
    // large (the file is slow), this thread waits for them, and takes the writer's place when it
    // stops before this entry.
    if (queue.pending.size() < kMaxPending) return;
    ++queue.waiting;
    queue.written.wait(lock, [&] { return queue.done >= mine || !queue.writing; });
    --queue.waiting;
    if (queue.done >= mine) return;
  }
  // This thread writes for the others a bounded number of rounds, so that it does not write for them
  // for long. When it takes its last round, the next thread that logs becomes the writer; it writes
  // after this one, since writing takes the log lock.
  queue.writing = true;
  // Kept between calls, so that writing allocates nothing once they have grown.
  thread_local std::string entries;
  thread_local std::vector<size_t> ends;
  for (int round = 1; !queue.ends.empty(); ++round) {
    const bool last = round >= kWriterRounds;
    entries.swap(queue.pending);
    ends.swap(queue.ends);
    const uint64_t upTo = queue.handedIn;
    if (last) queue.writing = false;
    if (last && queue.waiting) queue.written.notify_all();
    lock.unlock();
    WriteEntries(s, entries, ends);
    entries.clear();
    ends.clear();
    if (entries.capacity() > kMaxPending / 4) {
      std::string().swap(entries);
      std::vector<size_t>().swap(ends);
    }
    lock.lock();
    queue.done = std::max(queue.done, upTo);
    if (queue.waiting) queue.written.notify_all();
    if (last) return;
  }
  queue.writing = false;
  if (queue.waiting) queue.written.notify_all();
}
