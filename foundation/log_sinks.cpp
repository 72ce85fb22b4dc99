// The three sinks. The plain sink opens and closes the file for every message; the ring sink keeps
// its file open and opens it again when the path no longer names it, so the file may be moved, read
// or removed between messages. An advisory lock taken for each write stands in for sharing modes:
// the ring sink wants the file to itself, the plain sink shares it with other plain writers, so that
// one library's write is lost while the other library's ring sink writes.
#include <fcntl.h>
#include <link.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/log.h"
#include "foundation/log_state.h"
#include "foundation/settings.h"
#include "platform/os/debug_output.h"
#include "platform/os/event_log.h"

namespace {

constexpr int kHeaderSize = 100;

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

int ModuleDirectory(struct dl_phdr_info* info, size_t, void* out) {
  if (!info->dlpi_name || !*info->dlpi_name) return 0;
  std::string path = info->dlpi_name;
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name != "Convert") return 0;
  *static_cast<std::string*>(out) = slash == std::string::npos ? "." : path.substr(0, slash);
  return 1;
}

// The directory of a loaded module whose file name is "Convert"; false when there is none.
bool FindConvertModule(std::string& directory) { return dl_iterate_phdr(ModuleDirectory, &directory) != 0; }

}  // namespace

void CLogState::CRingFile::Close() {
  if (fd >= 0) close(fd);
  fd = -1;
  path.clear();
}

namespace {

// The ring file's descriptor for the current path: the one kept open while the path still names
// that file, else a new one (the file is created when missing). -1 when it cannot be opened.
int RingDescriptor(CLogState& s) {
  CLogState::CRingFile& ring = s.ring;
  struct stat named {};
  const bool exists = stat(s.path.c_str(), &named) == 0;
  if (ring.fd >= 0 && ring.path == s.path && exists && named.st_dev == ring.device && named.st_ino == ring.inode)
    return ring.fd;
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
  return fd;
}

unsigned ThreadId() {
  thread_local const unsigned id = static_cast<unsigned>(gettid());
  return id;
}

// Appends the entry's prefix "\r\nYYYY/MM/DD HH:MM:SS.mmm TTTT " in local time.
void AppendEntryPrefix(std::string& out) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The local time of one second serves every entry of that second.
  static time_t cachedSecond = -1;
  static tm local{};
  if (now.tv_sec != cachedSecond) {
    localtime_r(&now.tv_sec, &local);
    cachedSecond = now.tv_sec;
  }
  char prefix[96];
  const int length =
      std::snprintf(prefix, sizeof prefix, "\r\n%04u/%02u/%02u %02u:%02u:%02u.%03u %4X ",
                    static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_mon + 1),
                    static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
                    static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec),
                    static_cast<unsigned>(now.tv_nsec / 1000000), ThreadId());
  if (length > 0) out.append(prefix, static_cast<size_t>(length));
}

}  // namespace

// The descriptor stays open, but the advisory lock is held only while one entry is written, so the
// other library's copy loses an entry only while this one writes.
void RingFileLogSink(const char* message) {
  if (!message) return;
  CLogState& s = GetLogState();
  std::lock_guard lock(s.lock);
  OutputDebugStringA(message);
  OutputDebugStringA("\n");
  const int32_t ringSize = s.ringSize.load();
  if ((s.level.load() & kLogLevelWrite) == 0 || ringSize <= kKeptHead) return;

  const int fd = RingDescriptor(s);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return;
  char header[kHeaderSize + 1] = {};
  const ssize_t got = pread(fd, header, kHeaderSize, 0);
  if (got < 0) {
    flock(fd, LOCK_UN);
    s.ring.Close();
    return;
  }
  int64_t position = 0;
  int64_t highWater = 0;
  if (std::sscanf(header, "%" SCNd64 ", %" SCNd64 ",", &position, &highWater) != 2) position = highWater = 0;
  if (position >= ringSize) position = static_cast<int64_t>(strnlen(header, static_cast<size_t>(got))) + kKeptHead + 1;
  // A new file, or a header that would put the entry inside the header itself.
  if (position < kHeaderSize) position = kHeaderSize;

  std::string& entry = s.ring.entry;
  entry.clear();
  try {
    AppendEntryPrefix(entry);
    entry.append(message);
  } catch (...) {
    flock(fd, LOCK_UN);
    return;
  }
  position += WriteAt(fd, entry.data(), entry.size(), position);
  if (position > highWater) highWater = position;

  char text[kHeaderSize];
  std::snprintf(text, sizeof text, "%" PRId64 ", %" PRId64 ",", position, highWater);
  WriteAt(fd, text, std::strlen(text), 0);
  flock(fd, LOCK_UN);
}

void DefaultLogSink(const char* message) {
  if (!message) return;
  CLogState& s = GetLogState();
  std::lock_guard lock(s.lock);
  if (s.defaultSinkFirstUse) {
    s.defaultSinkFirstUse = false;
    std::string directory;
    if (FindConvertModule(directory)) {
      std::string path = directory + "/QV_Log.txt";
      if (path.size() <= kMaxLogPath) s.path = std::move(path);
    }
  }
  if ((s.level.load() & kLogLevelWrite) == 0) return;
  FILE* file = std::fopen(s.path.c_str(), "ae");
  if (!file) return;
  if (flock(fileno(file), LOCK_SH | LOCK_NB) != 0) {
    std::fclose(file);
    return;
  }
  const time_t now = std::time(nullptr);
  char when[64] = {};
  ctime_r(&now, when);
  std::fprintf(file, "\n\n ****  %s ", when);
  std::fputs(message, file);
  OutputDebugStringA(message);
  std::fclose(file);
}

void EventLogSink(const char* message) {
  if (!message) return;
  CZEBGeneralSettings* settings = GetSettingsObject();
  if (!settings) return;
  ReportEventMessage(&settings->m_EventSource, EVENTLOG_INFORMATION_TYPE, 0, kLogMessageEventId, 0, nullptr,
                     message, static_cast<const char*>(nullptr));
}
