// A byte string whose comparisons and searches ignore case. URLs, commands, request-context fields,
// cache keys, SIDs and mailbox names are held and compared in it.
#pragma once

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/case_fold.h"

// Bytes are folded through the table of foundation/case_fold.h (built from toupper/tolower): the same
// results as asking the C library for every byte, at a fraction of the cost.
struct ci_char_traits : public std::char_traits<char> {
  static bool eq(char a, char b) { return a == b || CaseFold().Upper(a) == CaseFold().Upper(b); }
  static bool ne(char a, char b) { return !eq(a, b); }
  static bool lt(char a, char b) {
    return static_cast<unsigned char>(CaseFold().Lower(a)) < static_cast<unsigned char>(CaseFold().Lower(b));
  }
  // Bytes compared after lower-casing; the first differing byte decides.
  static int compare(const char* a, const char* b, size_t n) {
    const CCaseFold& fold = CaseFold();
    for (size_t i = 0; i < n; ++i) {
      if (a[i] == b[i]) continue;
      const unsigned char ca = static_cast<unsigned char>(fold.Lower(a[i]));
      const unsigned char cb = static_cast<unsigned char>(fold.Lower(b[i]));
      if (ca != cb) return ca < cb ? -1 : 1;
    }
    return 0;
  }
  static const char* find(const char* s, size_t n, char c) {
    const CCaseFold& fold = CaseFold();
    const char uc = fold.Upper(c);
    for (size_t i = 0; i < n; ++i)
      if (fold.Upper(s[i]) == uc) return s + i;
    return nullptr;
  }
};

using ci_string = std::basic_string<char, ci_char_traits>;
using ci_string_view = std::basic_string_view<char, ci_char_traits>;

inline ci_string ToCi(std::string_view s) { return ci_string(s.data(), s.size()); }
inline std::string ToStd(const ci_string& s) { return std::string(s.data(), s.size()); }
inline std::string_view AsView(const ci_string& s) { return std::string_view(s.data(), s.size()); }
