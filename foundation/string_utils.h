// Text helpers shared by every subsystem. None keeps state; all are safe on any thread. Most come
// as a pair: one over std::string with exact searches, one over ci_string whose searches ignore case.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ci_string.h"
#include "platform/os/com.h"

// True when the text holds a control character (below 32, or 127), which no URL or address may carry.
inline bool HoldsControlCharacter(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

// URL escaping with lower-case hexadecimal; the percent sign is escaped too.
std::string EscapeUrl(const std::string& text);
ci_string EscapeUrlString(const ci_string& text);
// Decodes %XX; "+" stays; a "%" with fewer than two characters after it ends the decoding.
// A non-hexadecimal digit counts as 0.
std::string UrlDecode(const std::string& text);

// Splits at the delimiter; stops at the first empty piece. False for an empty text.
bool SplitStringNoCase(const ci_string& text, const ci_string& delimiter, std::vector<ci_string>& pieces);
bool SplitString(const std::string& text, const std::string& delimiter, std::vector<std::string>& pieces);

// The text between the first start delimiter at or after the position and the next end delimiter
// (or the end of the text); empty when there is no start delimiter.
ci_string ExtractBetweenNoCase(const ci_string& text, const ci_string& start, const ci_string& end, size_t position);
std::string ExtractBetween(const std::string& text, const std::string& start, const std::string& end, size_t position);

// Replaces every occurrence from the start position; replaced text is never searched again.
bool ReplaceAll(std::string& text, const std::string& searched, const std::string& replacement, size_t start = 0);
bool ReplaceAllNoCase(ci_string& text, const ci_string& searched, const ci_string& replacement, size_t start = 0);

ci_string TrimRight(ci_string& text, const ci_string& set);
ci_string TrimLeft(ci_string& text, const ci_string& set);
ci_string Trim(ci_string& text, const ci_string& set);

std::string IntToString(const int32_t* value);
inline std::string IntToString(int32_t value) { return IntToString(&value); }

// UTF-16 <-> UTF-8 ("the system's ANSI code page" is UTF-8 here).
size_t WideToUtf8(const std::u16string& wide, std::string& out);
std::u16string Utf8ToWide(const char* text);
// One byte per decoded character: Latin-1 characters come out as their Latin-1 byte; a character
// above U+07FF gives "?".
std::string Utf8ToAnsi(const char* text);
// Code pages MultiByteToWideBuffer knows; the ANSI ones are UTF-8 here.
constexpr uint32_t CP_ACP = 0;
constexpr uint32_t CP_THREAD_ACP = 3;
constexpr uint32_t CP_UTF8 = 65001;
// Converts the NUL-terminated text, its NUL included; null when an argument is null, the code page is
// unknown or the buffer is too small (its first character is then 0).
char16_t* MultiByteToWideBuffer(char16_t* buffer, const char* text, size_t bufferLength, uint32_t codePage);

// Case-insensitive helpers over plain strings.
int CompareNoCase(const std::string& a, const std::string& b);
const char* StrNIStr(const char* text, const char* searched, size_t n);
// Searches from the start towards the end of the text; ASCII letters compare without case.
const char* SearchNoCase(const char* start, const char* searched, bool forward = true);

// Puts the calling thread into a COM apartment for the guard's lifetime.
class CComInitializer {
 public:
  explicit CComInitializer(uint32_t model = COINIT_MULTITHREADED, bool noUninitialize = false);
  ~CComInitializer();
  CComInitializer(const CComInitializer&) = delete;
  CComInitializer& operator=(const CComInitializer&) = delete;
  HRESULT GetResult() const { return m_hr; }

 private:
  HRESULT m_hr = E_UNEXPECTED;
  bool m_bNoUninitialize = false;
  bool m_bRestore = false;
  uint32_t m_previousModel = COINIT_MULTITHREADED;
};
