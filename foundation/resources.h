// Localised string resources: the host's module of string-table blocks per language, and the
// resource object through which the library finds one string.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using LANGID = uint16_t;

// A handler's texts by string ID: UTF-8 with the double quotation mark, less-than and greater-than as
// HTML entities. An ID that failed to load is absent.
using ResourceMap = std::map<int32_t, std::string>;
constexpr LANGID kFallbackLangId = 0x1009;

// String tables of one module. A block (number ID / 16 + 1) holds 16 entries, each a 16-bit length
// L followed by L UTF-16 code units, without terminator.
class CResourceModule {
 public:
  // The block of that number in that language, or null.
  const std::vector<char16_t>* FindStringBlock(uint16_t blockNumber, LANGID langId) const;
  // Stores one string, building its block. False (nothing stored) for an ID above 65535 or a text
  // longer than 65535 code units.
  bool SetString(LANGID langId, uint32_t id, const std::u16string& text);
  // Stores a raw block.
  void SetBlock(LANGID langId, uint16_t blockNumber, std::vector<char16_t> block);

  // Reads one language's strings from text: one "ID<TAB>text" a line, UTF-8. Blank lines and lines
  // starting with "#" are skipped; in the text "\n", "\t" and "\\" stand for a line feed, a tab and
  // a backslash; malformed UTF-8 becomes U+FFFD. On a bad line (no tab, an ID that is not a number
  // from 0 to 65535, text longer than 65535 code units) returns false with the line number in the
  // error; the lines before it are kept.
  bool LoadText(LANGID langId, std::string_view text, std::string* error = nullptr);
  bool LoadTextFile(LANGID langId, const std::string& path, std::string* error = nullptr);

 private:
  std::map<std::pair<LANGID, uint16_t>, std::vector<char16_t>> m_blocks;
};

class CResourceClass {
 public:
  bool FindLanguage(const std::string& name, LANGID& langId) const;
  bool LoadString(uint32_t id, std::u16string& text, LANGID langId) const;
  static bool GetStringFromBlock(const std::vector<char16_t>& block, uint32_t id, std::u16string& text);

  const CResourceModule* m_hModule = nullptr;               // null: no module
  std::vector<std::pair<std::string, LANGID>> m_Languages;  // language name -> LANGID, in order
};
