/*
 * Looks up settings in the host's store by criteria and ID, converting the stored variant to an
 * integer or to UTF-8 text, and keeps the process-wide pointer to the settings object. Both
 * lookups hold the store's lock from finding the record until the value is converted.
 */
#include "foundation/settings.h"

#include <climits>

#include "foundation/string_utils.h"

namespace {

// The library's holder; the object is the host's.
Mem_Manager::Manger_memory<CZEBGeneralSettings> g_settingsHolder;

// Leading blanks, an optional sign and the leading decimal digits; 0 when there are none. Out-of-range
// values saturate.
int32_t WideToInt(const std::u16string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // Stops only beyond 2147483648, the magnitude of INT32_MIN, so that "-2147483648" is still
    // read exactly. Stopping here also keeps a long run of digits from overflowing the 64-bit
    // value.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// A counted copy of the criteria's record, taken under the store's lock; empty when there is none.
CountedPtr<SettingsRecord> FindRecord(CSettingsStore& store, int criteria) {
  if (criteria == 0) return store.defaultRecord;
  auto it = store.criteria.find(criteria);
  return it == store.criteria.end() ? CountedPtr<SettingsRecord>() : it->second;
}

}  // namespace

bool CZEBGeneralSettings::GetSettingFromID(int id, int32_t& value, int criteria) {
  std::lock_guard lock(m_Store.cs);
  CountedPtr<SettingsRecord> record = FindRecord(m_Store, criteria);
  if (!record) return false;
  auto it = record->values.find(id);
  if (it == record->values.end()) return false;
  const CSettingValue& v = it->second;
  if (v.vt == VT_I4) {
    value = v.lVal;
    return true;
  }
  if (v.vt == VT_BSTR) {
    // A null text counts as found but leaves the value alone, so a default the caller has preset
    // stands.
    if (!v.bstrIsNull) value = WideToInt(v.bstrVal);
    return true;
  }
  return false;
}

bool CZEBGeneralSettings::GetSettingFromID(int id, std::string& value, int criteria) {
  std::lock_guard lock(m_Store.cs);
  CountedPtr<SettingsRecord> record = FindRecord(m_Store, criteria);
  if (!record) return false;
  auto it = record->values.find(id);
  if (it == record->values.end()) return false;
  // Unlike in the integer form, a value of another type also returns true, with the text left as
  // it was.
  if (it->second.vt == VT_BSTR) {
    if (it->second.bstrIsNull)
      value.clear();
    else
      WideToUtf8(it->second.bstrVal, value);
  }
  return true;
}

CZEBGeneralSettings* GetSettingsObject() { return g_settingsHolder.Get(); }

// The first non-null object stays; a later caller gets that one back, not its own.
CZEBGeneralSettings* SetSettingsObjectIfNone(CZEBGeneralSettings* settings) {
  return g_settingsHolder.SetIfNone(settings);
}
