// Bytes folded to one case the way ci_string and CompareNoCase fold them, looked up in a table
// rather than asked of the C library for every byte: for the searches and keys that run over whole
// answers or long lists.
#pragma once

#include <cctype>
#include <cstddef>
#include <string_view>

struct CCaseFold {
  char lower[256];
  char upper[256];

  CCaseFold() {
    for (int c = 0; c < 256; ++c) {
      lower[c] = static_cast<char>(std::tolower(c));
      upper[c] = static_cast<char>(std::toupper(c));
    }
  }

  char Lower(char c) const { return lower[static_cast<unsigned char>(c)]; }
  char Upper(char c) const { return upper[static_cast<unsigned char>(c)]; }

  // Whether the n bytes at p begin with the prefix, compared after lower-casing.
  bool StartsWith(const char* p, size_t n, std::string_view prefix) const {
    if (n < prefix.size()) return false;
    for (size_t k = 0; k < prefix.size(); ++k)
      if (Lower(p[k]) != Lower(prefix[k])) return false;
    return true;
  }

  // The first position at or after from where the needle stands, compared after lower-casing;
  // npos when there is none.
  size_t Find(std::string_view text, std::string_view needle, size_t from) const {
    if (from > text.size()) return std::string_view::npos;
    if (needle.empty()) return from;
    if (text.size() - from < needle.size()) return std::string_view::npos;
    const char first = Lower(needle[0]);
    for (size_t i = from, last = text.size() - needle.size(); i <= last; ++i) {
      if (Lower(text[i]) == first && StartsWith(text.data() + i, text.size() - i, needle)) return i;
    }
    return std::string_view::npos;
  }
};

// Built on first use.
inline const CCaseFold& CaseFold() {
  static const CCaseFold table;
  return table;
}
