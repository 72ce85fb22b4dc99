// The three sinks. The file sinks open and close the file for every message, so the file may be
// moved or read between messages. An advisory lock on the open file stands in for sharing modes:
// the ring sink wants the file to itself, the plain sink shares it with other plain writers, so that
// one library's write is lost while the other library's ring sink has the file open.
#include <fcntl.h>
#include <link.h>
#include <sys/file.h>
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

void RingFileLogSink(const char* message) {
  if (!message) return;
  CLogState& s = GetLogState();
  std::lock_guard lock(s.lock);
  OutputDebugStringA(message);
  OutputDebugStringA("\n");
  const int32_t ringSize = s.ringSize.load();
  if ((s.level.load() & kLogLevelWrite) == 0 || ringSize <= kKeptHead) return;

  const int fd = open(s.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return;
  }
  char header[kHeaderSize + 1] = {};
  const ssize_t got = pread(fd, header, kHeaderSize, 0);
  if (got < 0) {
    close(fd);
    return;
  }
  int64_t position = 0;
  int64_t highWater = 0;
  if (std::sscanf(header, "%" SCNd64 ", %" SCNd64 ",", &position, &highWater) != 2) position = highWater = 0;
  if (position >= ringSize) position = static_cast<int64_t>(strnlen(header, static_cast<size_t>(got))) + kKeptHead + 1;
  // A new file, or a header that would put the entry inside the header itself.
  if (position < kHeaderSize) position = kHeaderSize;

  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char prefix[96];
  const int prefixLength =
      std::snprintf(prefix, sizeof prefix, "\r\n%04u/%02u/%02u %02u:%02u:%02u.%03u %4X ",
                    static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_mon + 1),
                    static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
                    static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec),
                    static_cast<unsigned>(now.tv_nsec / 1000000), static_cast<unsigned>(gettid()));
  position += WriteAt(fd, prefix, static_cast<size_t>(prefixLength), position);
  position += WriteAt(fd, message, std::strlen(message), position);
  if (position > highWater) highWater = position;

  char text[kHeaderSize];
  std::snprintf(text, sizeof text, "%" PRId64 ", %" PRId64 ",", position, highWater);
  WriteAt(fd, text, std::strlen(text), 0);
  close(fd);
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
