// A settings object for tests, built the way the host builds one, with a recording event log as its
// event source. The library keeps the first settings object a request brings for the whole process,
// so the tests of one process share Shared() and set the values each test needs.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/settings.h"
#include "platform/os/event_log.h"

class CTestSettings {
 public:
  CTestSettings();
  CTestSettings(const CTestSettings&) = delete;
  CTestSettings& operator=(const CTestSettings&) = delete;

  // Criteria 0 is the default record; other criteria get a record of their own on first use.
  CTestSettings& SetInt(int id, int32_t value, int32_t criteria = 0);
  CTestSettings& SetText(int id, std::u16string value, int32_t criteria = 0);
  CTestSettings& Remove(int id, int32_t criteria = 0);
  // Drops every value and criteria record and every recorded event; the default record stays.
  CTestSettings& Reset();

  CZEBGeneralSettings* get() { return &m_settings; }
  CZEBGeneralSettings& settings() { return m_settings; }
  CRecordingEventLog& eventLog() { return m_eventLog; }

  // The process-wide instance, reset on every call.
  static CTestSettings& Shared();

 private:
  SettingsRecord& Record(int32_t criteria);

  CRecordingEventLog m_eventLog;
  CZEBGeneralSettings m_settings;
};
