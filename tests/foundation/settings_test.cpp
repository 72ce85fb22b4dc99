/*
 * Checks how typed settings are looked up by ID and criteria, and how the shared settings object
 * is installed. The fixture fills a default record, which criteria 0 reads, and a second record
 * under criteria 7. Lookups start from a preset, so the returned flag and the output value are
 * checked apart: a setting can be found and still leave the value as it was. The last test uses no
 * fixture and needs a process in which no settings object has been set yet.
 */
#include "foundation/settings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Text type, but given no string. An integer lookup then keeps the caller's value, while a text
// lookup clears it to an empty string.
CSettingValue NullText() {
  CSettingValue v;
  v.vt = VT_BSTR;
  return v;
}

CSettingValue Bool(bool b) {
  CSettingValue v;
  v.vt = VT_BOOL;
  // VARIANT booleans use -1, all bits set, for true.
  v.lVal = b ? -1 : 0;
  return v;
}

class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest() {
    auto* defaults = new SettingsRecord;
    defaults->values[8] = CSettingValue::Int(30);
    defaults->values[20] = CSettingValue::Text(u"25");
    defaults->values[21] = CSettingValue::Text(u"abc");
    defaults->values[22] = CSettingValue::Text(u" -12x");
    defaults->values[23] = NullText();
    defaults->values[24] = Bool(true);
    defaults->values[25] = CSettingValue::Text(u"99999999999");
    defaults->values[105] = CSettingValue::Text(u"example.org");
    defaults->values[106] = CSettingValue::Text(u"Kalender;Agenda\u00e9");
    m_settings.m_Store.defaultRecord = CountedPtr<SettingsRecord>(defaults);

    // Criteria 7 holds only ID 8. A lookup there does not fall back to the default record, so text
    // 105 is not found under 7.
    auto* seven = new SettingsRecord;
    seven->values[8] = CSettingValue::Int(90);
    m_settings.m_Store.criteria[7] = CountedPtr<SettingsRecord>(seven);
  }

  CZEBGeneralSettings m_settings;
};

TEST_F(SettingsTest, IntegerLookup) {
  constexpr int32_t kPreset = -77;
  struct Case {
    int id, criteria;
    bool found;
    int32_t value;
  } cases[] = {
      {8, 0, true, 30},
      {8, 7, true, 90},
      {8, 3, false, kPreset},      // criteria without a record
      {9, 0, false, kPreset},      // missing ID
      {20, 0, true, 25},           // text read as a number
      {21, 0, true, 0},            // no digits: 0, still found
      {22, 0, true, -12},          // leading blanks, sign, leading digits
      {23, 0, true, kPreset},      // null text: found, value unchanged
      {24, 0, false, kPreset},     // wrong type keeps the preset
      {25, 0, true, INT32_MAX},    // saturates
  };
  for (const auto& c : cases) {
    int32_t value = kPreset;
    EXPECT_EQ(m_settings.GetSettingFromID(c.id, value, c.criteria), c.found) << c.id << "/" << c.criteria;
    EXPECT_EQ(value, c.value) << c.id << "/" << c.criteria;
  }
}

TEST_F(SettingsTest, TextLookup) {
  const std::string kPreset = "preset";
  struct Case {
    int id, criteria;
    bool found;
    std::string value;
  } cases[] = {
      {105, 0, true, "example.org"},
      {106, 0, true, "Kalender;Agenda\xc3\xa9"},
      {8, 0, true, kPreset},   // found whatever its type; not text: unchanged
      {23, 0, true, ""},
      {105, 7, false, kPreset},
      {105, 3, false, kPreset},
  };
  for (const auto& c : cases) {
    std::string value = kPreset;
    EXPECT_EQ(m_settings.GetSettingFromID(c.id, value, c.criteria), c.found) << c.id << "/" << c.criteria;
    EXPECT_EQ(value, c.value) << c.id << "/" << c.criteria;
  }
}

TEST_F(SettingsTest, NoDefaultRecord) {
  m_settings.m_Store.defaultRecord = CountedPtr<SettingsRecord>();
  int32_t value = 5;
  EXPECT_FALSE(m_settings.GetSettingFromID(8, value, 0));
  EXPECT_EQ(value, 5);
}

TEST(SettingsHolder, KeepsTheFirstObject) {
  // Static, because the holder keeps the pointer after the test has ended.
  static CZEBGeneralSettings first, second;
  EXPECT_EQ(GetSettingsObject(), nullptr);
  EXPECT_EQ(SetSettingsObjectIfNone(nullptr), nullptr);
  EXPECT_EQ(SetSettingsObjectIfNone(&first), &first);
  EXPECT_EQ(SetSettingsObjectIfNone(&second), &first);
  EXPECT_EQ(GetSettingsObject(), &first);
}

}  // namespace
