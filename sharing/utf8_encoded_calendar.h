// The name of the calendar folder in each mailbox language, as it stands in a URL path (UTF-8,
// percent-encoded where not plain ASCII). Built by the access discovery when it needs it; immutable.
#pragma once

#include <map>
#include <string>

#include "foundation/ci_string.h"

class UTF8EncodedCalendar {
 public:
  UTF8EncodedCalendar();

  // The name for a language key (case ignored, taken as it is); empty for a key not in the table.
  std::string GetEncodedString(const ci_string& language) const;
  // The name for a browser culture ("de", "pt-br", "zh-tw"); the key it chose goes to the out text.
  // Empty when the culture gives no key.
  std::string GetEncodedString(const ci_string& culture, ci_string& language) const;

 private:
  void FillTable();

  std::map<ci_string, std::string> m_table;
};
