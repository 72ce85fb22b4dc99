// What a delegate typed into the appointment form, turned into recipients and UTC times.
#pragma once

#include <cstdint>

#include "delegation/appt_info.h"
#include "foundation/ci_string.h"

class CSMTPAddressParser {
 public:
  // Appends the ";"-separated entries ("name [SMTP:address]" or any other text, which becomes both
  // name and address); true unless an exception occurred.
  static bool Parse(const ci_string& text, RecipientList& list);
  // The text between the first "[SMTP:" and the next "]" (or the end); empty without "[SMTP:".
  static ci_string ExtractSmtpAddress(const ci_string& entry);
};

// Reads a decimal integer the way atoi does (leading white space, a sign, the leading digits; no
// digits give 0), but gives false instead of a wrapped value when it does not fit in 32 bits.
bool ReadDecimalInt(const char* text, int32_t& value);

class CISODateTimeParser {
 public:
  // A local date-time with at least six fields (year, month, day, hour, minute, seconds) as
  // "%Y-%m-%dT%H:%M:%S.000Z" in UTC, the seconds always 0; any other text, and one whose numbers do
  // not fit in 32 bits, comes back unchanged.
  static ci_string Convert2UTCDateTime(const ci_string& text);
};
