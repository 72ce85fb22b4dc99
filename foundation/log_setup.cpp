// The log set-up from the settings object: mode, sink and ring size from settings 14, 12 and 13, and
// the file's place from the web server's log directory or the system directory.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/log.h"
#include "foundation/log_state.h"
#include "foundation/settings.h"
#include "foundation/string_utils.h"

namespace {

void ReadInt(CZEBGeneralSettings& settings, int id, int32_t& value, int criteria) {
  if (!settings.GetSettingFromID(id, value, criteria))
    Log("GetSettingFromID int failed ID %d, Criteria %d", id, criteria);
}

}  // namespace

bool CZEBGeneralSettings::ConfigureLogging(const char* moduleName, int criteria) {
  CLogState& s = GetLogState();
  CLogSetUpLock lock(s);
  s.level = 0;
  int32_t mode = 0;
  int32_t fileOn = 1;
  int32_t sizeKb = 1048576;
  ReadInt(*this, SETTING_LOG_MODE, mode, criteria);
  s.level = (mode == 1 || mode == 10) ? kLogLevelWrite : 0;
  ReadInt(*this, SETTING_LOG_TO_FILE, fileOn, criteria);
  ReadInt(*this, SETTING_LOG_MAX_SIZE_KB, sizeKb, criteria);
  if (mode == 10) {
    s.sink = EventLogSink;
  } else if (fileOn != 0) {
    s.sink = RingFileLogSink;
    // Kept within the header's signed numbers.
    if (sizeKb > 0) s.ringSize = static_cast<int32_t>(std::min<int64_t>(int64_t{sizeKb} * 1024, INT32_MAX));
  }
  return SetLogFilePath(moduleName);
}

bool CZEBGeneralSettings::SetLogFilePath(const char* moduleName) {
  std::string fileName = moduleName ? moduleName : "";
  ReplaceAll(fileName, ".dll", ".log");
  if (!m_Registry.KeyExists(kW3svcParametersKey)) return false;

  std::optional<std::string> directory = m_Registry.QueryValue(kW3svcParametersKey, "LogFileDirectory");
  // The value is read into 260 bytes, its terminator included; a longer one cannot be read.
  if (directory && directory->size() + 1 > kMaxLogPath) directory.reset();
  std::string path;
  if (directory && !directory->empty())
    path = *directory + "/QuorvaneLogs/" + fileName;
  else if (!m_sSystemDirectory.empty())
    path = m_sSystemDirectory + "/LogFiles/QuorvaneLogs/" + fileName;
  else
    return true;  // no system directory: the path stays as it is
  if (path.size() >= kMaxLogPath) path = kFallbackLogFile;

  CLogState& s = GetLogState();
  CLogSetUpLock lock(s);
  s.path = std::move(path);
  return true;
}
