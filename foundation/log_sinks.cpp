// The plain and event-log sinks (the ring sink is in log_ring_file.cpp). The plain sink opens and
// closes the file for every message. An advisory lock stands in for sharing modes: the plain sink
// shares the file with other plain writers, and its write is lost while a ring sink writes.
#include <fcntl.h>
#include <link.h>
#include <sys/file.h>
#include <unistd.h>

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

// The default sink's file write, under the log lock; false when nothing was written.
bool WritePlain(CLogState& s, const char* message) {
  if (s.defaultSinkFirstUse) {
    s.defaultSinkFirstUse = false;
    std::string directory;
    if (FindConvertModule(directory)) {
      std::string path = directory + "/QV_Log.txt";
      if (path.size() <= kMaxLogPath) s.path = std::move(path);
    }
  }
  if ((s.level.load() & kLogLevelWrite) == 0) return false;
  FILE* file = std::fopen(s.path.c_str(), "ae");
  if (!file) return false;
  if (flock(fileno(file), LOCK_SH | LOCK_NB) != 0) {
    std::fclose(file);
    return false;
  }
  const time_t now = std::time(nullptr);
  char when[64] = {};
  ctime_r(&now, when);
  std::fprintf(file, "\n\n ****  %s ", when);
  std::fputs(message, file);
  std::fclose(file);
  return true;
}

}  // namespace

void DefaultLogSink(const char* message) {
  if (!message) return;
  CLogState& s = GetLogState();
  {
    std::lock_guard lock(s.lock);
    if (!WritePlain(s, message)) return;
  }
  OutputDebugStringA(message);
}

void EventLogSink(const char* message) {
  if (!message) return;
  CZEBGeneralSettings* settings = GetSettingsObject();
  if (!settings) return;
  ReportEventMessage(&settings->m_EventSource, EVENTLOG_INFORMATION_TYPE, 0, kLogMessageEventId, 0, nullptr,
                     message, static_cast<const char*>(nullptr));
}
