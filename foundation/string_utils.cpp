#include "foundation/string_utils.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// The characters the URL escaper escapes besides the control and non-ASCII bytes.
constexpr const char kUrlUnsafe[] = " \"#$%&+,;<=>?@[\\]^`{|}";

template <class S>
S EscapeUrlT(const S& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  S out;
  out.reserve(text.size() + 1);
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E || std::strchr(kUrlUnsafe, ch) != nullptr) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// Value of one hexadecimal digit; anything else counts as 0, which yields a byte without meaning.
unsigned HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return static_cast<unsigned>(ch - '0');
  if (ch >= 'a' && ch <= 'f') return static_cast<unsigned>(ch - 'a' + 10);
  if (ch >= 'A' && ch <= 'F') return static_cast<unsigned>(ch - 'A' + 10);
  return 0;
}

template <class S>
S ExtractBetweenT(const S& text, const S& start, const S& end, size_t position) {
  const size_t at = text.find(start, position);
  if (at == S::npos) return S();
  const size_t from = at + start.size();
  const size_t to = text.find(end, from);
  return to == S::npos ? text.substr(from) : text.substr(from, to - from);
}

template <class S>
bool SplitT(const S& text, const S& delimiter, std::vector<S>& pieces) {
  if (text.empty()) return false;
  size_t position = text.find(delimiter);
  if (position == S::npos) {
    pieces.push_back(text);
    return true;
  }
  if (position > 0) pieces.push_back(text.substr(0, position));
  while (position < text.size()) {
    S piece = ExtractBetweenT(text, delimiter, delimiter, position);
    if (piece.empty()) break;
    position += piece.size() + delimiter.size();
    pieces.push_back(std::move(piece));
  }
  return true;
}

template <class S>
bool ReplaceAllT(S& text, const S& searched, const S& replacement, size_t start) {
  if (text.empty() || searched.empty()) return false;
  size_t at = text.find(searched, start);
  while (at != S::npos) {
    text.replace(at, searched.size(), replacement);
    at = text.find(searched, at + replacement.size());
  }
  return true;
}

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

// Strict UTF-8 decoding; malformed sequences become U+FFFD, as the platform's converter does.
std::u16string DecodeUtf8(const char* text) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      out.push_back(lead);
      ++p;
      continue;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1, cp = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2, cp = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, cp = lead & 0x07, minimum = 0x10000;
    } else {
      out.push_back(static_cast<char16_t>(kReplacement));
      ++p;
      continue;
    }
    int taken = 0;
    while (taken < extra && (p[1 + taken] & 0xC0) == 0x80) {
      cp = (cp << 6) | (p[1 + taken] & 0x3F);
      ++taken;
    }
    p += 1 + taken;
    if (taken < extra || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      cp = kReplacement;
    AppendUtf16(out, cp);
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string EscapeUrl(const std::string& text) { return EscapeUrlT(text); }
ci_string EscapeUrlString(const ci_string& text) { return EscapeUrlT(text); }

std::string UrlDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (text.size() - i < 3) break;
    out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
    i += 2;
  }
  return out;
}

bool SplitStringNoCase(const ci_string& text, const ci_string& delimiter, std::vector<ci_string>& pieces) {
  return SplitT(text, delimiter, pieces);
}
bool SplitString(const std::string& text, const std::string& delimiter, std::vector<std::string>& pieces) {
  return SplitT(text, delimiter, pieces);
}

ci_string ExtractBetweenNoCase(const ci_string& text, const ci_string& start, const ci_string& end, size_t position) {
  return ExtractBetweenT(text, start, end, position);
}
std::string ExtractBetween(const std::string& text, const std::string& start, const std::string& end, size_t position) {
  return ExtractBetweenT(text, start, end, position);
}

bool ReplaceAll(std::string& text, const std::string& searched, const std::string& replacement, size_t start) {
  return ReplaceAllT(text, searched, replacement, start);
}
bool ReplaceAllNoCase(ci_string& text, const ci_string& searched, const ci_string& replacement, size_t start) {
  return ReplaceAllT(text, searched, replacement, start);
}

ci_string TrimRight(ci_string& text, const ci_string& set) {
  const size_t last = text.find_last_not_of(set);
  text.erase(last == ci_string::npos ? 0 : last + 1);
  return text;
}

ci_string TrimLeft(ci_string& text, const ci_string& set) {
  const size_t first = text.find_first_not_of(set);
  text.erase(0, first == ci_string::npos ? text.size() : first);
  return text;
}

ci_string Trim(ci_string& text, const ci_string& set) {
  ci_string copy = TrimRight(text, set);
  TrimLeft(copy, set);
  return copy;
}

std::string IntToString(const int32_t* value) {
  if (!value) return std::string();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", *value);
  return buf;
}

size_t WideToUtf8(const std::u16string& wide, std::string& out) {
  out.clear();
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t cp = wide[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;  // an unpaired surrogate
    }
    AppendUtf8(out, cp);
  }
  return out.size();
}

std::u16string Utf8ToWide(const char* text) {
  if (!text || !*text) return std::u16string();
  return DecodeUtf8(text);
}

std::string Utf8ToAnsi(const char* text) {
  std::string out;
  if (!text) return out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t left = std::strlen(text);
  while (left > 0) {
    const unsigned char lead = *p;
    size_t length = 0;
    if (lead < 0x7F) {
      out.push_back(static_cast<char>(lead));
    } else if (lead >= 0xC0 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
      length = 4;
    } else if (lead >= 0xF8 && lead <= 0xFB) {
      length = 5;
    } else if (lead >= 0xFC && lead <= 0xFD) {
      length = 6;
    }
    if (length == 0) {  // copied, or a byte that is dropped
      ++p, --left;
      continue;
    }
    if (left < length) break;
    if (length == 2)
      out.push_back(static_cast<char>((((lead & 0x1Fu) << 6) | (p[1] & 0x3Fu)) & 0xFFu));
    else
      out.push_back('?');  // no 8-bit form for characters above U+07FF
    p += length;
    left -= length;
  }
  return out;
}

char16_t* MultiByteToWideBuffer(char16_t* buffer, const char* text, size_t bufferLength, uint32_t codePage) {
  if (!buffer || !text) return nullptr;
  if (bufferLength > 0) buffer[0] = 0;
  if (codePage != CP_ACP && codePage != CP_THREAD_ACP && codePage != CP_UTF8) return nullptr;
  const std::u16string wide = DecodeUtf8(text);
  if (wide.size() + 1 > bufferLength) return nullptr;
  std::memcpy(buffer, wide.data(), wide.size() * sizeof(char16_t));
  buffer[wide.size()] = 0;
  return buffer;
}

int CompareNoCase(const std::string& a, const std::string& b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const int ca = std::toupper(static_cast<unsigned char>(a[i]));
    const int cb = std::toupper(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

namespace {
char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// True when the searched C string matches at the text position (the text may be shorter).
bool MatchesAt(const char* text, const char* searched) {
  for (; *searched; ++text, ++searched)
    if (*text == '\0' || FoldAscii(*text) != FoldAscii(*searched)) return false;
  return true;
}
}  // namespace

const char* StrNIStr(const char* text, const char* searched, size_t n) {
  if (!text || !searched) return nullptr;
  if (*searched == '\0') return text;
  const size_t length = std::strlen(searched);
  if (*text == '\0' || length > n) return nullptr;
  for (size_t start = 0; start + length <= n; ++start) {
    size_t i = 0;
    while (i < length && FoldAscii(text[start + i]) == FoldAscii(searched[i])) ++i;
    if (i == length) return text + start;
  }
  return nullptr;
}

// Only forward searches exist; the flag is kept for callers.
const char* SearchNoCase(const char* start, const char* searched, bool /*forward*/) {
  if (!start || !searched) return nullptr;
  if (*searched == '\0') return start;
  for (const char* p = start; *p; ++p)
    if (MatchesAt(p, searched)) return p;
  return nullptr;
}

CComInitializer::CComInitializer(uint32_t model, bool noUninitialize) : m_bNoUninitialize(noUninitialize) {
  m_hr = CoInitializeEx(nullptr, model);
  if (m_hr == RPC_E_CHANGED_MODE) {
    m_previousModel = model == COINIT_APARTMENTTHREADED ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED;
    CoUninitialize();
    m_bRestore = true;
    m_hr = CoInitializeEx(nullptr, model);
  }
}

CComInitializer::~CComInitializer() {
  if (SUCCEEDED(m_hr) && !m_bNoUninitialize) CoUninitialize();
  if (m_bRestore) CoInitializeEx(nullptr, m_previousModel);
}
