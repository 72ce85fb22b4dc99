#include "foundation/xml_utils.h"

#include <iterator>

#include "foundation/string_utils.h"
#include "platform/os/guid.h"

namespace {

struct Entity {
  const char* character;
  const char* entity;
};
// Escaping goes down the table, so "&" comes first; unescaping takes "&amp;" last.
const Entity kEntities[] = {{"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}, {"\"", "&quot;"}, {"'", "&apos;"}};

}  // namespace

ci_string XmlEscape(const ci_string& text) {
  ci_string out = text;
  for (const Entity& e : kEntities) ReplaceAllNoCase(out, e.character, e.entity, 0);
  return out;
}

ci_string XmlUnescape(const ci_string& text) {
  ci_string out = text;
  for (size_t i = 1; i <= std::size(kEntities); ++i) {
    const Entity& e = kEntities[i % std::size(kEntities)];
    ReplaceAllNoCase(out, e.entity, e.character, 0);
  }
  return out;
}

ci_string FindElementText(const ci_string& xml, const ci_string& name) {
  if (xml.empty() || name.empty()) return {};
  for (size_t match = xml.find(name, 1); match != ci_string::npos; match = xml.find(name, match + 1)) {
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
    const size_t end = xml.find("</" + qualified, close);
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
