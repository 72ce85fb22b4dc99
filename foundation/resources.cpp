/*
 * Stores and finds localised strings in packed string-table blocks, keyed by language and block
 * number. Text lines go through LoadText, which splits, unescapes and converts them, to SetString,
 * which unpacks the block concerned, replaces one entry and packs it again. Lookups start at
 * LoadString, which picks the block from the ID, and GetStringFromBlock then walks the length
 * prefixes to the entry. Both directions must split an ID alike: the upper bits plus 1 give the
 * block, the low four bits the entry.
 */
#include "foundation/resources.h"

#include <fstream>
#include <sstream>

#include "foundation/string_utils.h"

namespace {

constexpr size_t kEntriesPerBlock = 16;
constexpr uint32_t kMaxStringId = 0xFFFF;
constexpr size_t kMaxEntryLength = 0xFFFF;

// ID 35 falls in block 3 (35 / 16 + 1) as entry 3; the highest ID, 65535, gives block 4096, so the
// cast loses nothing.
uint16_t BlockNumber(uint32_t id) { return static_cast<uint16_t>((id >> 4) + 1); }

// The 16 entries of a block, or false when the block is cut short.
bool SplitBlock(const std::vector<char16_t>& block, std::u16string (&entries)[kEntriesPerBlock]) {
  size_t pos = 0;
  for (auto& entry : entries) {
    if (pos >= block.size()) return false;
    const size_t length = block[pos++];
    // Compared with what is left of the block, so the copy below never reads past its end.
    if (length > block.size() - pos) return false;
    entry.assign(block.data() + pos, length);
    pos += length;
  }
  return true;
}

// "\n", "\t" and "\\" in a resource line; any other backslash stays as it is.
std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (next == 'n' || next == 't' || next == '\\') {
        out += next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
        // Skips the escaped character too, so an escaped backslash followed by n yields a
        // backslash and the letter n, not a line feed.
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool ParseId(std::string_view text, uint32_t& id) {
  // Five digits are enough for 65535 and keep the sum at 99999 or less, so it cannot overflow
  // before the range check.
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > kMaxStringId) return false;
  id = value;
  return true;
}

}  // namespace

const std::vector<char16_t>* CResourceModule::FindStringBlock(uint16_t blockNumber, LANGID langId) const {
  auto it = m_blocks.find({langId, blockNumber});
  return it == m_blocks.end() ? nullptr : &it->second;
}

bool CResourceModule::SetString(LANGID langId, uint32_t id, const std::u16string& text) {
  if (id > kMaxStringId || text.size() > kMaxEntryLength) return false;
  // Creates an empty block when there is none, so the ID and length checks have to come first.
  std::vector<char16_t>& block = m_blocks[{langId, BlockNumber(id)}];
  std::u16string entries[kEntriesPerBlock];
  SplitBlock(block, entries);  // a new or short block reads as empty entries
  entries[id & 15] = text;
  block.clear();
  for (const auto& entry : entries) {
    block.push_back(static_cast<char16_t>(entry.size()));
    block.insert(block.end(), entry.begin(), entry.end());
  }
  return true;
}

void CResourceModule::SetBlock(LANGID langId, uint16_t blockNumber, std::vector<char16_t> block) {
  m_blocks[{langId, blockNumber}] = std::move(block);
}

bool CResourceModule::LoadText(LANGID langId, std::string_view text, std::string* error) {
  size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (lineNumber == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);  // byte-order mark
    if (line.empty() || line.front() == '#' || line.find_first_not_of(" \t") == std::string_view::npos) continue;

    // Only the first tab separates; later ones belong to the text.
    const size_t tab = line.find('\t');
    uint32_t id = 0;
    if (tab == std::string_view::npos || !ParseId(line.substr(0, tab), id) ||
        !SetString(langId, id, Utf8ToWide(Unescape(line.substr(tab + 1)).c_str()))) {
      if (error) *error = "line " + std::to_string(lineNumber) + ": expected a string ID from 0 to 65535, a tab and the text";
      return false;
    }
  }
  return true;
}

bool CResourceModule::LoadTextFile(LANGID langId, const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  std::ostringstream content;
  content << file.rdbuf();
  if (!LoadText(langId, content.str(), error)) {
    if (error) *error = path + ": " + *error;
    return false;
  }
  return true;
}

bool CResourceClass::FindLanguage(const std::string& name, LANGID& langId) const {
  // The comparison is exact, case included, and the first match wins. Without a match langId still
  // receives the fallback, although the result is false.
  for (const auto& [language, id] : m_Languages) {
    if (language == name) {
      langId = id;
      return true;
    }
  }
  langId = kFallbackLangId;
  return false;
}

bool CResourceClass::LoadString(uint32_t id, std::u16string& text, LANGID langId) const {
  if (!m_hModule || id > kMaxStringId) return false;
  const std::vector<char16_t>* block = m_hModule->FindStringBlock(BlockNumber(id), langId);
  if (!block) return false;
  return GetStringFromBlock(*block, id, text);
}

bool CResourceClass::GetStringFromBlock(const std::vector<char16_t>& block, uint32_t id, std::u16string& text) {
  const size_t wanted = id & 15;
  size_t pos = 0;
  for (size_t entry = 0; entry < kEntriesPerBlock; ++entry) {
    if (pos >= block.size()) return false;  // a block cut short holds no more entries
    const size_t length = block[pos++];
    // An empty entry takes up only its length unit. If it is the wanted one, the loop runs on and
    // the result is false, so an empty string counts as absent.
    if (length == 0) continue;
    if (length > block.size() - pos) return false;
    if (entry == wanted) {
      text.assign(block.data() + pos, length);
      return true;
    }
    pos += length;
  }
  return false;
}
