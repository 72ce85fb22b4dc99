#include "host/host_log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "foundation/spin_lock.h"

namespace {

// How often the writer looks for lines; what a crash of the process may lose at most.
constexpr std::chrono::milliseconds kWriterPause{5};
// Bytes of lines that may wait for the writer before those who log wait too (stderr stalled).
constexpr size_t kMaxPending = 1 << 20;
constexpr std::string_view kTag = "[host] ";

struct CLogQueue {
  CSpinLock lock;
  std::condition_variable_any progress;  // a write ended
  std::string pending, spare;
  uint64_t logged = 0, written = 0;
  bool writing = false;
  int waiting = 0;
  time_t second = -1;
  char secondText[32] = {};  // the stamp up to the second, of that second
};

void WriteAll(const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// With the lock held: takes what is pending and writes it, the lock let go meanwhile. False when
// nothing was pending or another thread writes.
bool WriteRound(CLogQueue& q, std::unique_lock<CSpinLock>& held) {
  if (q.writing || q.pending.empty()) return false;
  q.writing = true;
  q.spare.swap(q.pending);
  const uint64_t upTo = q.logged;
  held.unlock();
  WriteAll(q.spare);
  held.lock();
  q.spare.clear();
  q.written = upTo;
  q.writing = false;
  if (q.waiting > 0) q.progress.notify_all();
  return true;
}

// The writer: lines are written by a thread of their own, so that logging costs a thread no more
// than a copy under the lock.
[[noreturn]] void WriteLines(CLogQueue& q) {
  for (;;) {
    {
      std::unique_lock held(q.lock);
      while (WriteRound(q, held)) {
      }
    }
    std::this_thread::sleep_for(kWriterPause);
  }
}

CLogQueue& Queue() {
  // Lives to the very end, with its writer: threads may log while the host exits.
  static CLogQueue* queue = [] {
    auto* q = new CLogQueue;
    std::thread([q] { WriteLines(*q); }).detach();
    return q;
  }();
  return *queue;
}

thread_local const std::string* t_pRequest = nullptr;
std::atomic<uint64_t> g_nRequests{0};

// Under the lock: the stamp is read there, so that the lines' times keep their order.
void AppendStamp(CLogQueue& q) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec != q.second) {
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    strftime(q.secondText, sizeof q.secondText, "%Y-%m-%dT%H:%M:%S.", &utc);
    q.second = now.tv_sec;
  }
  const unsigned ms = static_cast<unsigned>(now.tv_nsec / 1000000);
  const char millis[4] = {static_cast<char>('0' + ms / 100), static_cast<char>('0' + ms / 10 % 10),
                          static_cast<char>('0' + ms % 10), 'Z'};
  q.pending.append(kTag).append(q.secondText).append(millis, sizeof millis);
}

}  // namespace

void HostLog(std::string_view line) {
  // The text after the stamp is put together before the lock; under it only the stamp and a copy.
  thread_local std::string t_after;
  t_after.clear();
  t_after.append(" ");
  if (t_pRequest) t_after.append(*t_pRequest).append(" ");
  t_after.append(line).append("\n");

  CLogQueue& q = Queue();
  std::unique_lock held(q.lock);
  while (q.pending.size() > kMaxPending) {
    ++q.waiting;
    q.progress.wait(held);
    --q.waiting;
  }
  AppendStamp(q);
  q.pending.append(t_after);
  ++q.logged;
}

void FlushHostLog() {
  CLogQueue& q = Queue();
  std::unique_lock held(q.lock);
  const uint64_t wanted = q.logged;
  while (q.written < wanted) {
    if (WriteRound(q, held)) continue;
    ++q.waiting;
    q.progress.wait(held);
    --q.waiting;
  }
}

CHostLogRequest::CHostLogRequest(const std::string& tag) : m_pOuter(t_pRequest) { t_pRequest = &tag; }

CHostLogRequest::~CHostLogRequest() { t_pRequest = m_pOuter; }

std::string CHostLogRequest::NewTag(const std::string& address) {
  char digits[24];
  digits[0] = '#';
  const auto end = std::to_chars(digits + 1, digits + sizeof digits, g_nRequests.fetch_add(1, std::memory_order_relaxed) + 1).ptr;
  std::string tag(digits, end);
  tag.append(" ").append(address.empty() ? "-" : address);
  return tag;
}
