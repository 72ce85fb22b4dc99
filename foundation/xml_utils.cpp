#include "foundation/xml_utils.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "foundation/string_utils.h"
#include "platform/os/guid.h"

namespace {

struct Entity {
  char character;
  std::string_view entity;
};
// "&" first: escaping reads as if done entity by entity down this table.
constexpr Entity kEntities[] = {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&apos;"}};

}  // namespace

// One pass: no escaped character is one of the five, so each lands in the output exactly once.
ci_string XmlEscape(const ci_string& text) {
  ci_string out;
  out.reserve(text.size());
  for (char c : text) {
    const Entity* found = nullptr;
    for (const Entity& e : kEntities) {
      if (e.character == c) {
        found = &e;
        break;
      }
    }
    if (found) {
      out.append(found->entity.data(), found->entity.size());
    } else {
      out.push_back(c);
    }
  }
  return out;
}

namespace {

// Byte -> its lower-case form, as ci_string's comparisons fold it; looked up rather than asked of
// the C library for every byte.
struct CFoldTable {
  char lower[256];
  CFoldTable() {
    for (int c = 0; c < 256; ++c) lower[c] = static_cast<char>(std::tolower(c));
  }
};

const CFoldTable& Fold() {
  static const CFoldTable table;
  return table;
}

// Whether the text at p (n bytes left) begins with the prefix, compared ignoring case.
bool StartsWithNoCase(const char* p, size_t n, std::string_view prefix) {
  if (n < prefix.size()) return false;
  const CFoldTable& fold = Fold();
  for (size_t k = 0; k < prefix.size(); ++k) {
    if (fold.lower[static_cast<unsigned char>(p[k])] != fold.lower[static_cast<unsigned char>(prefix[k])]) return false;
  }
  return true;
}

// The first position at or after from where the needle stands, compared ignoring case as
// ci_string::find compares; npos when there is none.
size_t FindNoCase(const ci_string& text, const ci_string& needle, size_t from) {
  const size_t n = needle.size();
  if (from > text.size()) return ci_string::npos;
  if (n == 0) return from;
  if (text.size() - from < n) return ci_string::npos;
  const CFoldTable& fold = Fold();
  const char first = fold.lower[static_cast<unsigned char>(needle[0])];
  const char* const data = text.data();
  for (size_t i = from, last = text.size() - n; i <= last; ++i) {
    if (fold.lower[static_cast<unsigned char>(data[i])] == first && StartsWithNoCase(data + i, text.size() - i, AsView(needle)))
      return i;
  }
  return ci_string::npos;
}

}  // namespace

// One pass. Entities cannot overlap (each starts with "&" and holds none inside), and none of the
// characters they stand for starts one, so resolving each entity where it stands gives what
// replacing them kind by kind with "&amp;" last gives: "&amp;lt;" comes back as "&lt;".
ci_string XmlUnescape(const ci_string& text) {
  ci_string out;
  out.reserve(text.size());
  const char* const data = text.data();
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    const void* amp = std::memchr(data + i, '&', size - i);
    const size_t at = amp ? static_cast<size_t>(static_cast<const char*>(amp) - data) : size;
    out.append(data + i, at - i);
    if (at == size) break;
    i = at;
    const Entity* found = nullptr;
    for (const Entity& e : kEntities) {
      if (StartsWithNoCase(data + i, size - i, e.entity)) {
        found = &e;
        break;
      }
    }
    if (found) {
      out.push_back(found->character);
      i += found->entity.size();
    } else {
      out.push_back(data[i++]);
    }
  }
  return out;
}

ci_string FindElementText(const ci_string& xml, const ci_string& name) {
  if (xml.empty() || name.empty()) return {};
  for (size_t match = FindNoCase(xml, name, 1); match != ci_string::npos; match = FindNoCase(xml, name, match + 1)) {
    const size_t nameEnd = match + name.size();
    const char before = xml[match - 1];
    if ((before != '<' && before != ':') || nameEnd >= xml.size()) continue;
    const char after = xml[nameEnd];
    if (after == '/') return {};  // a self-closing tag: empty content
    if (after != '>' && after != ' ' && after != '\t' && after != '\n' && after != '\r') continue;
    const size_t open = xml.rfind('<', match);
    if (open == ci_string::npos) continue;
    const ci_string qualified = xml.substr(open + 1, nameEnd - open - 1);
    const size_t close = xml.find('>', nameEnd);
    if (close == ci_string::npos || close + 1 >= xml.size()) continue;
    const size_t end = FindNoCase(xml, "</" + qualified, close);
    if (end != ci_string::npos) return xml.substr(close + 1, end - close - 1);
  }
  return {};
}

HRESULT LoadXmlFromBuffer(CXmlDocument* document, const char* buffer, size_t length) {
  if (!document) return E_POINTER;
  if (!buffer) return E_INVALIDARG;
  return document->LoadFromBuffer(buffer, length);
}

std::string MakeMessageFileName() { return "{" + GuidToString(NewGuid()) + "}.EML"; }
