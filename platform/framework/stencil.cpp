// Placeholder renderer: writes the template text after its handler line. The full renderer replaces it.
#include "platform/framework/stencil.h"

namespace {

class CPlainStencil final : public CStencil {
 public:
  explicit CPlainStencil(std::string_view text) {
    if (text.substr(0, 2) == "{{") {
      size_t end = text.find("}}");
      if (end != std::string_view::npos) {
        std::string_view line = text.substr(2, end - 2);
        if (line.substr(0, 8) == "handler ") m_handler = std::string(line.substr(8));
        text.remove_prefix(end + 2);
      }
    }
    m_text = std::string(text);
  }
  const std::string& HandlerName() const override { return m_handler; }
  HTTP_CODE Render(ITagReplacer& replacer) const override {
    return replacer.WriteText(m_text) ? HTTP_SUCCESS : HTTP_FAIL;
  }

 private:
  std::string m_handler;
  std::string m_text;
};

}  // namespace

std::shared_ptr<const CStencil> CStencil::Parse(std::string_view text, std::string*) {
  return std::make_shared<CPlainStencil>(text);
}

std::shared_ptr<const CStencil> GetCachedStencil(const std::string&, const std::string& text) {
  return CStencil::Parse(text);
}
