/*
 * Checks the lookup from a culture name to a calendar folder name in percent-encoded UTF-8. One
 * form of GetEncodedString takes a culture and also hands back the key it derived; the other takes
 * the key directly. An empty name means there is no entry.
 */
#include "sharing/utf8_encoded_calendar.h"

#include <gtest/gtest.h>

namespace {

TEST(UTF8EncodedCalendarTest, CultureGivesKeyAndName) {
  struct Case {
    const char* culture;
    const char* key;   // what the out parameter holds afterwards
    const char* name;
  } cases[] = {
      {"ZH-TW", "cht", "%E8%A1%8C%E4%BA%8B%E6%9B%86"},
      {"zh-mo", "cht", "%E8%A1%8C%E4%BA%8B%E6%9B%86"},
      {"zh-hk", "chs", "%E6%97%A5%E5%8E%86"},
      {"zh-SG", "chs", "%E6%97%A5%E5%8E%86"},
      {"zh", "zh", ""},
      {"zh-xx", "zh", ""},
      {"EN", "EN", "Calendar"},
      {"en-gb", "en", "Calendar"},
      {"pt-br", "pt", "Calend%C3%A1rio"},
      {"de-AT", "de", "Kalender"},
      {"xx", "xx", ""},
      {"pt_br", "", ""},
      {"p-tbr", "", ""},
      {"e", "", ""},
      {"eng", "", ""},
      {"en-us;", "", ""},
      {"", "", ""},
  };
  UTF8EncodedCalendar table;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.culture);
    // A fresh key for each case, so an expected empty key cannot be left over from the case
    // before.
    ci_string key;
    EXPECT_EQ(table.GetEncodedString(c.culture, key), c.name);
    EXPECT_EQ(key, c.key);
  }
}

TEST(UTF8EncodedCalendarTest, KeysAreLookedUpAsGiven) {
  UTF8EncodedCalendar table;
  EXPECT_EQ(table.GetEncodedString(ci_string("PT-BR")), "Calend%C3%A1rio");
  EXPECT_EQ(table.GetEncodedString(ci_string("He")), "%D7%9C%D7%95%D7%97%20%D7%A9%D7%A0%D7%94");
  EXPECT_EQ(table.GetEncodedString(ci_string(" de")), "");
  EXPECT_EQ(table.GetEncodedString(ci_string("zh")), "");
}

}  // namespace
