// The host's settings object and the library's process-wide holder of it. The object's layout is
// shared with the host, which builds and owns it; the library only refers to it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/counted_ptr.h"
#include "foundation/resources.h"
#include "platform/os/event_log.h"
#include "platform/os/registry.h"

// Setting IDs the system reads.
constexpr int SETTING_HTTP_TIMEOUT = 8;
constexpr int SETTING_LOG_TO_FILE = 12;
constexpr int SETTING_LOG_MAX_SIZE_KB = 13;
constexpr int SETTING_LOG_MODE = 14;
constexpr int SETTING_EXTENDED_EVENTLOG = 103;
constexpr int SETTING_USE_SECOND_DOMAIN = 104;
constexpr int SETTING_SECOND_DOMAIN = 105;
constexpr int SETTING_PREFERRED_LANGUAGES = 106;
constexpr int SETTING_LOGON_PAGES = 107;
constexpr int SETTING_FORCE_SEND_SUMMARY = 108;
constexpr int SETTING_SUMMARY_MAIL_PARAMETER = 109;
constexpr int SETTING_SUMMARY_TEMPLATE = 111;

// Variant types a setting value can hold.
constexpr uint16_t VT_EMPTY = 0;
constexpr uint16_t VT_I4 = 3;
constexpr uint16_t VT_BSTR = 8;
constexpr uint16_t VT_BOOL = 11;

struct CSettingValue {
  uint16_t vt = VT_EMPTY;
  int32_t lVal = 0;
  bool bstrIsNull = true;  // a VT_BSTR whose text is null
  std::u16string bstrVal;

  static CSettingValue Int(int32_t v) { return CSettingValue{VT_I4, v, true, {}}; }
  static CSettingValue Text(std::u16string v) { return CSettingValue{VT_BSTR, 0, false, std::move(v)}; }
};

// One criteria's settings: setting ID to value.
struct SettingsRecord {
  std::map<int32_t, CSettingValue> values;
};

struct CSettingsStore {
  std::mutex cs;
  std::map<int32_t, CountedPtr<SettingsRecord>> criteria;  // criteria other than 0
  CountedPtr<SettingsRecord> defaultRecord;                // criteria 0
};

// The event source: a null handle means there is none.
struct CEventSource {
  IEventLogHandle* hEventLog = nullptr;
};

// Registry key that names the web server's log directory.
inline constexpr const char* kW3svcParametersKey = "SYSTEM\\CurrentControlSet\\Services\\W3SVC\\Parameters";

class CZEBGeneralSettings {
 public:
  // Reads a setting by ID and criteria. False when the criteria has no record, the ID is missing or
  // (integer form) the value is neither VT_I4 nor VT_BSTR; the out value is then unchanged.
  bool GetSettingFromID(int id, int32_t& value, int criteria);
  bool GetSettingFromID(int id, std::string& value, int criteria);

  // Sets the log up from settings 12, 13 and 14 and places the log file (SetLogFilePath).
  bool ConfigureLogging(const char* moduleName, int criteria);
  // Places the log file from the registry's log directory or the system directory.
  bool SetLogFilePath(const char* moduleName);

  // The host's data, read only while requests run.
  CResourceClass m_Resources;                                   // string tables and language list
  std::vector<std::pair<std::string, std::string>> m_Prefixes;  // Accept-Language prefix -> language name
  std::map<std::string, uint16_t> m_LangIds;                    // language name -> LANGID (unused by the system)
  std::map<std::string, std::string> m_Charsets;                // (unused by the system)
  CEventSource m_EventSource;
  CSettingsStore m_Store;
  CRegistry m_Registry;             // stands in for the machine's registry
  std::string m_sSystemDirectory;   // empty: the system directory cannot be had
};

namespace Mem_Manager {

// A process-wide holder of one object that belongs to someone else: set at most once, read and set
// under its own lock, never deleted by the holder.
template <class T>
class Manger_memory {
 public:
  virtual ~Manger_memory() = default;

  T* Get() {
    std::lock_guard lock(m_cs);
    return m_pObject;
  }
  // Keeps the object when the holder is still empty; returns the object now held.
  T* SetIfNone(T* object) {
    std::lock_guard lock(m_cs);
    if (!m_pObject) m_pObject = object;
    return m_pObject;
  }

 protected:
  std::mutex m_cs;
  T* m_pObject = nullptr;
};

}  // namespace Mem_Manager

// The library's holder: the first settings object a request brings is kept for the process.
CZEBGeneralSettings* GetSettingsObject();
// Stores the object when the holder is still empty; returns the object now held.
CZEBGeneralSettings* SetSettingsObjectIfNone(CZEBGeneralSettings* settings);
