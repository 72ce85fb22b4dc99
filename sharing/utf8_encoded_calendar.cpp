/*
 * Maps a mailbox language or browser culture to the calendar folder's name as it is written in a
 * URL. The constructor fills the table once; the lookup by culture first reduces the culture to a
 * table key and then uses the lookup by key. An unknown language gives an empty string, not an
 * error.
 */
#include "sharing/utf8_encoded_calendar.h"

#include <utility>

#include "foundation/log.h"

UTF8EncodedCalendar::UTF8EncodedCalendar() { FillTable(); }

void UTF8EncodedCalendar::FillTable() {
  // Chinese has the keys "chs" and "cht" and no "zh", so a culture has to be translated before the
  // lookup.
  static const std::pair<const char*, const char*> kRows[] = {
      {"ar", "%D8%A7%D9%84%D8%AA%D9%82%D9%88%D9%8A%D9%85"},
      {"chs", "%E6%97%A5%E5%8E%86"},
      {"cht", "%E8%A1%8C%E4%BA%8B%E6%9B%86"},
      {"el", "%CE%97%CE%BC%CE%B5%CF%81%CE%BF%CE%BB%CF%8C%CE%B3%CE%B9%CE%BF"},
      {"en", "Calendar"},
      {"es", "Calendario"},
      {"da", "Kalender"},
      {"de", "Kalender"},
      {"fi", "Kalenteri"},
      {"fr", "Calendrier"},
      {"he", "%D7%9C%D7%95%D7%97%20%D7%A9%D7%A0%D7%94"},
      {"hu", "Napt%C3%A1r"},
      {"it", "Calendario"},
      {"ja", "%E4%BA%88%E5%AE%9A%E8%A1%A8"},
      {"nl", "Agenda"},
      {"no", "Kalender"},
      {"pl", "Kalendarz"},
      {"pt", "Calend%C3%A1rio"},
      {"pt-br", "Calend%C3%A1rio"},
      {"sv", "Kalender"},
      {"tr", "Takvim"},
  };
  for (const auto& [key, name] : kRows) m_table.emplace(key, name);
}

std::string UTF8EncodedCalendar::GetEncodedString(const ci_string& language) const {
  Log("[UTF8EncodedCalendar::GetEncodedString] for language: %s, start", language.c_str());
  auto it = m_table.find(language);
  std::string result = it == m_table.end() ? std::string() : it->second;
  Log("[UTF8EncodedCalendar::GetEncodedString] method returned: %s", result.c_str());
  return result;
}

// A culture of another shape leaves the language argument untouched. With a fitting shape it is
// set even when no name is found: "zh" alone gives the language "zh" and an empty name.
std::string UTF8EncodedCalendar::GetEncodedString(const ci_string& culture, ci_string& language) const {
  Log("[UTF8EncodedCalendar::GetEncodedString] start, culture: %s", culture.c_str());
  std::string result;
  ci_string region;
  bool haveLanguage = false;
  if (culture.size() == 2) {
    language = culture;
    haveLanguage = true;
  } else if (culture.size() == 5 && culture.find('-') == 2) {
    // The region matters for Chinese alone: "de-at" is looked up as "de", and "pt-br" as "pt",
    // whose name is the same. The "pt-br" row answers the lookup by key.
    language = culture.substr(0, 2);
    region = culture.substr(3, 2);
    haveLanguage = true;
  }
  if (haveLanguage) {
    // Compared ignoring case, so "ZH-TW" also becomes "cht".
    if (language != "zh") {
      result = GetEncodedString(language);
    } else if (region == "mo" || region == "tw") {
      language = "cht";
      result = GetEncodedString(language);
    } else if (region == "cn" || region == "sg" || region == "hk") {
      language = "chs";
      result = GetEncodedString(language);
    }
  }
  Log("[UTF8EncodedCalendar::GetEncodedString] method returned: %s", result.c_str());
  return result;
}
