/*
 * Wires a settings object to a default record and a recording event log, then lets tests edit it
 * through setters that can be chained. Every setter reaches its record through Record, which takes
 * the store's lock for the lookup.
 */
#include "tests/support/test_settings.h"

#include <utility>

CTestSettings::CTestSettings() {
  m_settings.m_Store.defaultRecord = CountedPtr<SettingsRecord>(new SettingsRecord{});
  m_settings.m_EventSource.hEventLog = &m_eventLog;
}

SettingsRecord& CTestSettings::Record(int32_t criteria) {
  std::lock_guard<std::mutex> lock(m_settings.m_Store.cs);
  if (criteria == 0) return *m_settings.m_Store.defaultRecord;
  // The lookup leaves an empty pointer for a new criteria number, so the record is created here on
  // first use.
  CountedPtr<SettingsRecord>& record = m_settings.m_Store.criteria[criteria];
  if (!record) record = CountedPtr<SettingsRecord>(new SettingsRecord{});
  return *record;
}

CTestSettings& CTestSettings::SetInt(int id, int32_t value, int32_t criteria) {
  Record(criteria).values[id] = CSettingValue::Int(value);
  return *this;
}

CTestSettings& CTestSettings::SetText(int id, std::u16string value, int32_t criteria) {
  Record(criteria).values[id] = CSettingValue::Text(std::move(value));
  return *this;
}

CTestSettings& CTestSettings::Remove(int id, int32_t criteria) {
  Record(criteria).values.erase(id);
  return *this;
}

CTestSettings& CTestSettings::Reset() {
  {
    std::lock_guard<std::mutex> lock(m_settings.m_Store.cs);
    m_settings.m_Store.criteria.clear();
    // Record dereferences defaultRecord for criteria 0, so the object stays and only its values
    // go.
    m_settings.m_Store.defaultRecord->values.clear();
  }
  m_eventLog.Clear();
  return *this;
}

CTestSettings& CTestSettings::Shared() {
  static CTestSettings* shared = new CTestSettings;  // never destroyed: the holder may still point at it
  return shared->Reset();
}
