#include "host/host_settings.h"

#include <filesystem>

#include "foundation/string_utils.h"

namespace {

CountedPtr<SettingsRecord> MakeRecord(const std::map<int32_t, CSettingConfigValue>& values) {
  CountedPtr<SettingsRecord> record(new SettingsRecord);
  for (const auto& [id, v] : values)
    record->values[id] = v.isText ? CSettingValue::Text(Utf8ToWide(v.text.c_str())) : CSettingValue::Int(v.number);
  return record;
}

}  // namespace

bool CHostSettings::Build(const CHostConfig& config, std::string& error) {
  {
    std::lock_guard<std::mutex> guard(m_settings.m_Store.cs);
    m_settings.m_Store.defaultRecord = CountedPtr<SettingsRecord>(new SettingsRecord);
    for (const auto& [criteria, values] : config.settings) {
      if (criteria == 0)
        m_settings.m_Store.defaultRecord = MakeRecord(values);
      else
        m_settings.m_Store.criteria[criteria] = MakeRecord(values);
    }
  }

  for (const CLanguageConfig& lang : config.languages) {
    if (!lang.resources.empty() && !m_module.LoadTextFile(lang.langId, lang.resources, &error)) return false;
    m_settings.m_Resources.m_Languages.emplace_back(lang.name, lang.langId);
    m_settings.m_LangIds[lang.name] = lang.langId;
  }
  m_settings.m_Resources.m_hModule = &m_module;
  m_settings.m_Prefixes = config.prefixes;

  m_eventLog = std::make_unique<CSyslogEventLog>(config.eventSource);
  m_settings.m_EventSource.hEventLog = m_eventLog.get();

  // The log directory value stands in for the web server's registry key; the key exists even when
  // the value is not set, so the log falls back to the system directory as the libraries expect.
  m_settings.m_Registry.AddKey(kW3svcParametersKey);
  if (!config.logFileDirectory.empty())
    m_settings.m_Registry.SetValue(kW3svcParametersKey, "LogFileDirectory", config.logFileDirectory);
  m_settings.m_sSystemDirectory = config.systemDirectory;

  // The libraries write into a "QuorvaneLogs" folder there but never make it themselves.
  std::error_code ec;
  if (!config.logFileDirectory.empty()) std::filesystem::create_directories(config.logFileDirectory + "/QuorvaneLogs", ec);
  if (!config.systemDirectory.empty()) std::filesystem::create_directories(config.systemDirectory + "/LogFiles/QuorvaneLogs", ec);
  return true;
}
