// The page templates of the host: every file of the template folder, read once at start-up, with
// the "{{handler Library/Name}}" line that names the handler of the page.
#pragma once

#include <map>
#include <string>
#include <string_view>

struct CPageTemplate {
  std::string fileName;
  std::string path;
  std::string text;
  std::string library;  // empty when the template has no handler line
  std::string handler;
};

class CTemplateStore {
 public:
  // Reads the folder; false with the reason when it cannot be read.
  bool Load(const std::string& folder, std::string& error);
  // The template of that file name, ignoring case; null when there is none.
  const CPageTemplate* Find(std::string_view fileName) const;
  size_t Size() const { return m_templates.size(); }

  // Reads the handler line at the start of a template (blanks and a byte-order mark may precede it).
  static bool ParseHandlerLine(std::string_view text, std::string& library, std::string& handler);

 private:
  // By file name, ignoring case; found without making a lower-case copy of the name looked for.
  struct CNoCaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  std::map<std::string, CPageTemplate, CNoCaseLess> m_templates;
};
