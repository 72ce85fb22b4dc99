/*
 * Reads the template folder into a map from which pages are looked up by file name. Load parses
 * each file's handler line as it stores the text, so a found page already names its library and
 * handler. Find returns a pointer into the map, which adding other templates does not move.
 */
#include "host/template_store.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/request_target.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool CTemplateStore::ParseHandlerLine(std::string_view text, std::string& library, std::string& handler) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  if (text.substr(0, 2) != "{{") return false;
  size_t end = text.find("}}");
  if (end == std::string_view::npos) return false;
  std::string_view inner = text.substr(2, end - 2);
  while (!inner.empty() && IsBlank(inner.front())) inner.remove_prefix(1);
  while (!inner.empty() && IsBlank(inner.back())) inner.remove_suffix(1);
  // The size test protects inner[7], which must be a blank so that "handlers A/B" is not taken for
  // a handler line.
  if (inner.substr(0, 7) != "handler" || inner.size() < 8 || !IsBlank(inner[7])) return false;
  inner.remove_prefix(8);
  while (!inner.empty() && IsBlank(inner.front())) inner.remove_prefix(1);
  // The first slash divides: "Pellamund/Default" gives library "Pellamund" and handler "Default".
  size_t slash = inner.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == inner.size()) return false;
  for (char c : inner)
    if (IsBlank(c)) return false;
  library = std::string(inner.substr(0, slash));
  handler = std::string(inner.substr(slash + 1));
  return true;
}

bool CTemplateStore::Load(const std::string& folder, std::string& error) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    error = "cannot read the template folder " + folder + ": " + ec.message();
    return false;
  }
  for (const auto& entry : it) {
    if (!entry.is_regular_file(ec) || entry.path().filename().string().front() == '.') continue;
    CPageTemplate page;
    page.fileName = entry.path().filename().string();
    page.path = entry.path().string();
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    page.text = text.str();
    // The result is not needed: without a valid line both names stay empty and the page is stored
    // all the same.
    ParseHandlerLine(page.text, page.library, page.handler);
    // A copy, because the assignment moves page, and its fileName with it, before the key is
    // evaluated. Names differing only in case share one entry, and the last one read wins.
    const std::string name = page.fileName;
    m_templates[name] = std::move(page);
  }
  return true;
}

bool CTemplateStore::CNoCaseLess::operator()(std::string_view a, std::string_view b) const { return LessNoCase(a, b); }

const CPageTemplate* CTemplateStore::Find(std::string_view fileName) const {
  auto it = m_templates.find(fileName);
  return it == m_templates.end() ? nullptr : &it->second;
}
