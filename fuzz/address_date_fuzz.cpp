// Feeds arbitrary form text to the recipient and date parsers of the delegate form, and arbitrary
// mail-header values to the recipient-list reader. Recipients written out again in the form's
// notation read back the same; a date-time comes back either unchanged or as a UTC time of the
// fixed form, and on a UTC server a valid local time converts to itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "delegation/parsers.h"
#include "fuzz/fuzz_check.h"

namespace {

bool IsDigits(const ci_string& text, size_t from, size_t count) {
  for (size_t i = from; i < from + count; ++i)
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  return true;
}

// "YYYY-MM-DDTHH:MM:00.000Z"
bool IsUtcForm(const ci_string& text) {
  return text.size() == 24 && IsDigits(text, 0, 4) && text[4] == '-' && IsDigits(text, 5, 2) && text[7] == '-' &&
         IsDigits(text, 8, 2) && text[10] == 'T' && IsDigits(text, 11, 2) && text[13] == ':' && IsDigits(text, 14, 2) &&
         text.compare(16, 8, ":00.000Z") == 0;
}

void CheckAddresses(const ci_string& text) {
  RecipientList list;
  Require(CSMTPAddressParser::Parse(text, list));
  size_t entries = 0;
  for (size_t at = 0; at < text.size();) {
    if (text[at] == ';') {
      ++at;
      continue;
    }
    ++entries;
    at = text.find(';', at);
    if (at == ci_string::npos) break;
  }
  Require(list.size() == entries);

  // The entries that the notation can carry, written as "name [SMTP:address]".
  RecipientList carried;
  ci_string written;
  for (const Recipient& recipient : list) {
    const ci_string& name = recipient.m_szDisplayName;
    const ci_string& address = recipient.m_szAddress;
    if (name.find(';') != ci_string::npos || name.find("[SMTP:") != ci_string::npos ||
        address.find_first_of(";]") != ci_string::npos)
      continue;
    if (!name.empty() && (name.front() == ' ' || name.back() == ' ')) continue;
    carried.push_back(recipient);
    written += (written.empty() ? "" : "; ") + name + (name.empty() ? "" : " ") + "[SMTP:" + address + "]";
  }
  RecipientList again;
  Require(CSMTPAddressParser::Parse(written, again) && again == carried);
}

// Names and addresses plain enough for any reading of a mail-header value.
bool IsPlain(const ci_string& text, bool address) {
  for (char c : text) {
    const bool letter =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!letter && !(address ? c == '@' || c == '_' : c == ' ')) return false;
  }
  return address ? !text.empty() : text.empty() || (text.front() != ' ' && text.back() != ' ');
}

void CheckHeaderValue(const ci_string& text) {
  RecipientList list;
  ParseRecipientList(text, list);
  RecipientList plain;
  for (const Recipient& recipient : list)
    if (IsPlain(recipient.m_szDisplayName, false) && IsPlain(recipient.m_szAddress, true)) plain.push_back(recipient);
  if (plain.empty()) return;
  RecipientList again;
  Require(ParseRecipientList(FormatRecipientList(plain), again) && again == plain);
}

void CheckDate(const ci_string& text, const uint8_t* data, size_t size) {
  const ci_string converted = CISODateTimeParser::Convert2UTCDateTime(text);
  Require(converted == text || IsUtcForm(converted));

  // A valid time from the input's first bytes, written the way a basic browser posts it.
  if (size < 6) return;
  const int year = 1970 + (data[0] | (data[1] << 8)) % 1031, month = 1 + data[2] % 12, day = 1 + data[3] % 28;
  const int hour = data[4] % 24, minute = data[5] % 60;
  char local[64], utc[64];
  std::snprintf(local, sizeof local, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute,
                size > 6 ? data[6] % 60 : 0);
  std::snprintf(utc, sizeof utc, "%04d-%02d-%02dT%02d:%02d:00.000Z", year, month, day, hour, minute);
  Require(CISODateTimeParser::Convert2UTCDateTime(local) == utc);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "UTC", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ci_string text(reinterpret_cast<const char*>(data), size);
  CheckAddresses(text);
  Require(CSMTPAddressParser::ExtractSmtpAddress(text).find(']') == ci_string::npos);
  CheckHeaderValue(text);
  CheckDate(text, data, size);
  return 0;
}
