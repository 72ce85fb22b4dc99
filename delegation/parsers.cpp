#include "delegation/parsers.h"

#include <cctype>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/string_utils.h"

namespace {

const char kSmtpMarker[] = "[SMTP:";

struct BadDateTime {};

// A date-time field as the C library reads a decimal integer: blanks, a sign, the leading digits.
// A number too big for an int is refused rather than wrapped into a valid-looking date.
int FieldValue(const ci_string& field) {
  int32_t value = 0;
  if (!ReadDecimalInt(field.c_str(), value)) throw BadDateTime();
  return value;
}

// The local time as UTC text; throws BadDateTime for a value out of range or not representable.
std::string LocalToUtc(int year, int month, int day, int hour, int minute) {
  if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59)
    throw BadDateTime();
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = 0;
  local.tm_isdst = -1;  // the system decides daylight-saving time for that date
  const std::time_t utc = std::mktime(&local);
  // The range the local-time conversion represents: from 1970 to the end of the year 3000.
  if (utc < 0 || local.tm_year + 1900 > 3000) throw BadDateTime();
  std::tm converted{};
  if (gmtime_r(&utc, &converted) == nullptr) throw BadDateTime();
  char text[64];
  if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &converted) == 0) throw BadDateTime();
  return text;
}

}  // namespace

bool ReadDecimalInt(const char* text, int32_t& value) {
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  // Accumulated towards the negative side, whose range is one larger.
  int64_t number = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    number = number * 10 - (*p - '0');
    if (number < INT32_MIN) return false;
  }
  if (!negative && number < -INT32_MAX) return false;
  value = static_cast<int32_t>(negative ? number : -number);
  return true;
}

bool CSMTPAddressParser::Parse(const ci_string& text, RecipientList& list) {
  try {
    size_t position = 0;
    while (position < text.size()) {
      if (text[position] == ';') {
        ++position;
        continue;
      }
      size_t end = text.find(';', position);
      if (end == ci_string::npos) end = text.size();
      ci_string entry = text.substr(position, end - position);
      position = end;
      entry = Trim(entry, " ");
      Recipient recipient;
      if (const size_t marker = entry.find(kSmtpMarker); marker != ci_string::npos) {
        ci_string name = entry.substr(0, marker);
        recipient.m_szDisplayName = Trim(name, " ");
        recipient.m_szAddress = ExtractSmtpAddress(entry);
      } else {
        recipient.m_szDisplayName = entry;
        recipient.m_szAddress = entry;
      }
      list.push_back(std::move(recipient));
    }
    return true;
  } catch (...) {
    Log("[CSMTPAddressParser::Parse] Unexpected exception");
    return false;
  }
}

ci_string CSMTPAddressParser::ExtractSmtpAddress(const ci_string& entry) {
  if (entry.empty()) return ci_string();
  return ExtractBetweenNoCase(entry, kSmtpMarker, "]", 0);
}

ci_string CISODateTimeParser::Convert2UTCDateTime(const ci_string& text) {
  ci_string result = text;
  Log("[CISODateTimeParser::Convert2UTCDateTime] input: %s", text.c_str());
  if (!text.empty()) {
    try {
      std::vector<ci_string> fields;
      size_t position = 0;
      while (true) {
        position = text.find_first_not_of("-Tt:.", position);
        if (position == ci_string::npos) break;
        const size_t end = std::min(text.find_first_of("-Tt:.", position), text.size());
        fields.push_back(text.substr(position, end - position));
        position = end;
      }
      if (fields.size() >= 6) {
        // The seconds are not read: the converted time always has 0 seconds.
        result = ToCi(LocalToUtc(FieldValue(fields[0]), FieldValue(fields[1]), FieldValue(fields[2]),
                                 FieldValue(fields[3]), FieldValue(fields[4])));
      }
    } catch (...) {
      Log("[CISODateTimeParser::Convert2UTCDateTime] Unexpected exception");
      result = text;
    }
  }
  Log("[CISODateTimeParser::Convert2UTCDateTime] method returned: %s", result.c_str());
  return result;
}
