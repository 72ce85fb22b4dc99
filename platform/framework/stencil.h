// Stencil templates: "{{handler Library/Name}}" first, then text with "{{Tag}}", "{{Tag(argument)}}",
// "{{if Tag}}...{{else}}...{{endif}}" and "{{while Tag}}...{{endwhile}}". A template is parsed once
// and may then be rendered by many requests at the same time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/framework/status.h"

// What a render needs of the handler: tag lookup, tag calls and the output stream.
class ITagReplacer {
 public:
  // Index of the tag in the handler's table, or -1 when the table has no such tag.
  virtual int FindTag(std::string_view name) = 0;
  // Calls the tag's method; the argument is null for a tag written without one.
  virtual HTTP_CODE RenderTag(int index, const char* argument) = 0;
  virtual bool WriteText(std::string_view text) = 0;

 protected:
  ~ITagReplacer() = default;
};

class CStencil {
 public:
  // Parses a template. On a syntax error returns null and sets the error text.
  static std::shared_ptr<const CStencil> Parse(std::string_view text, std::string* error = nullptr);

  // The "Library/Name" of the handler line, or empty.
  virtual const std::string& HandlerName() const = 0;

  // Renders through the replacer. An unknown tag or a failed write gives 500; a tag's error status
  // stops the rendering and is returned. A tag's "false" (HTTP_S_FALSE) skips a conditional body or
  // ends a loop; elsewhere it counts as success. Const: one parsed stencil serves concurrent renders.
  virtual HTTP_CODE Render(ITagReplacer& replacer) const = 0;

  virtual ~CStencil() = default;
};

// The parsed form of a template, shared by every request of this library; parsed again only when
// the text for that path changes. Null when the template does not parse.
std::shared_ptr<const CStencil> GetCachedStencil(const std::string& path, const std::string& text);
