#include "foundation/xml_utils.h"

#include <cstring>
#include <string_view>

#include "foundation/case_fold.h"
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

// One pass. Entities cannot overlap (each starts with "&" and holds none inside), and none of the
// characters they stand for starts one, so resolving each entity where it stands gives what
// replacing them kind by kind with "&amp;" last gives: "&amp;lt;" comes back as "&lt;".
namespace {

template <class Out>
void UnescapeInto(Out& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  const CCaseFold& fold = CaseFold();
  const char* const data = text.data();
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    const void* amp = std::memchr(data + i, '&', size - i);
    const size_t at = amp ? static_cast<size_t>(static_cast<const char*>(amp) - data) : size;
    out.append(data + i, at - i);
    if (at == size) break;
    i = at;
    // The letter after "&" tells which entities can stand here, tried in the table's order.
    const auto match = [&](size_t k) -> const Entity* {
      return fold.StartsWith(data + i, size - i, kEntities[k].entity) ? &kEntities[k] : nullptr;
    };
    const Entity* found = nullptr;
    switch (i + 1 < size ? fold.Lower(data[i + 1]) : '\0') {
      case 'a':  // &amp; then &apos;
        found = match(0);
        if (!found) found = match(4);
        break;
      case 'l': found = match(1); break;
      case 'g': found = match(2); break;
      case 'q': found = match(3); break;
      default: break;
    }
    if (found) {
      out.push_back(found->character);
      i += found->entity.size();
    } else {
      out.push_back(data[i++]);
    }
  }
}

}  // namespace

ci_string XmlUnescape(const ci_string& text) {
  ci_string out;
  UnescapeInto(out, AsView(text));
  return out;
}

void AppendXmlUnescaped(std::string& out, std::string_view text) { UnescapeInto(out, text); }

void AppendXmlUnescaped(ci_string& out, std::string_view text) { UnescapeInto(out, text); }

ci_string FindElementText(const ci_string& xml, const ci_string& name) {
  if (xml.empty() || name.empty()) return {};
  const CCaseFold& fold = CaseFold();
  const std::string_view text = AsView(xml);
  for (size_t match = fold.Find(text, AsView(name), 1); match != ci_string::npos;
       match = fold.Find(text, AsView(name), match + 1)) {
    const size_t nameEnd = match + name.size();
    const char before = xml[match - 1];
    if ((before != '<' && before != ':') || nameEnd >= xml.size()) continue;
    const char after = xml[nameEnd];
    if (after == '/') return {};  // a self-closing tag: empty content
    if (after != '>' && after != ' ' && after != '\t' && after != '\n' && after != '\r') continue;
    // Angle brackets have no other case: searched byte by byte.
    const size_t open = text.rfind('<', match);
    if (open == ci_string::npos) continue;
    const ci_string qualified = xml.substr(open + 1, nameEnd - open - 1);
    const size_t close = text.find('>', nameEnd);
    if (close == ci_string::npos || close + 1 >= xml.size()) continue;
    const size_t end = fold.Find(text, AsView("</" + qualified), close);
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
