// The stencil renderer. Parsing turns the template into a flat node list whose control nodes carry
// jump targets, so a render walks the list without recursion and allocates nothing itself.
#include "platform/framework/stencil.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace {

enum class NodeKind : uint8_t { Text, Tag, If, Else, EndIf, While, EndWhile };

// Keeps "{{Tag}}" apart from "{{Tag()}}": the first passes a null argument, the second has a pool
// offset that leads to an empty string.
constexpr uint32_t kNoArgument = UINT32_MAX;

// Nodes hold offsets and indexes, not pointers, so they stay valid while the vector and the pool
// grow. For "{{if A}}x{{else}}y{{endif}}" the nodes are If 0, Text 1, Else 2, Text 3, EndIf 4; the
// If jumps to 3 and the Else to 4.
struct Node {
  NodeKind kind;
  uint32_t offset = 0;             // Text: into the text; tags: the name, into the text
  uint32_t length = 0;
  uint32_t argument = kNoArgument;  // into the argument pool (NUL-terminated there)
  uint32_t jump = 0;                // If: node after else (or the endif); Else: the endif;
                                    // While: node after endwhile; EndWhile: its while
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// "word rest": the rest when the directive starts with the word and a blank, else empty.
bool TakeKeyword(std::string_view directive, std::string_view word, std::string_view& rest) {
  // The size test must come first to keep the index in range. "iffy" fails the blank test and
  // stays an ordinary tag name.
  if (directive.size() <= word.size() || directive.substr(0, word.size()) != word ||
      !IsBlank(directive[word.size()]))
    return false;
  rest = TrimBlanks(directive.substr(word.size()));
  return true;
}

class CParsedStencil final : public CStencil {
 public:
  bool Parse(std::string_view text, std::string& error);
  const std::string& HandlerName() const override { return m_handler; }
  HTTP_CODE Render(ITagReplacer& replacer) const override;

 private:
  bool AddTag(NodeKind kind, std::string_view directive, std::string& error);
  HTTP_CODE Call(ITagReplacer& replacer, const Node& node) const;
  std::string_view Slice(const Node& node) const { return std::string_view(m_text).substr(node.offset, node.length); }

  std::string m_text;
  std::string m_handler;
  std::string m_arguments;  // every argument followed by a NUL
  std::vector<Node> m_nodes;
};

// Appends exactly one node on success, which Parse relies on when it takes the index beforehand.
// The directive must be a view into m_text, because the name's offset is found by pointer
// subtraction.
bool CParsedStencil::AddTag(NodeKind kind, std::string_view directive, std::string& error) {
  Node node{kind};
  std::string_view name = directive;
  const size_t open = directive.find('(');
  if (open != std::string_view::npos) {
    if (directive.back() != ')') {
      error = "unclosed argument in {{" + std::string(directive) + "}}";
      return false;
    }
    name = TrimBlanks(directive.substr(0, open));
    // Everything between the first '(' and the final ')', untrimmed: "Tag(a b)" has size 8 and '('
    // at 3, so 8 - 3 - 2 = 3 characters, "a b".
    std::string_view argument = directive.substr(open + 1, directive.size() - open - 2);
    node.argument = static_cast<uint32_t>(m_arguments.size());
    m_arguments.append(argument);
    m_arguments.push_back('\0');
  }
  // Also refuses an empty "{{}}" and a name with a blank inside, such as "{{foo bar}}".
  if (name.empty() || name.find_first_of(" \t\r\n(){}") != std::string_view::npos) {
    error = "bad tag name in {{" + std::string(directive) + "}}";
    return false;
  }
  node.offset = static_cast<uint32_t>(name.data() - m_text.data());
  node.length = static_cast<uint32_t>(name.size());
  m_nodes.push_back(node);
  return true;
}

bool CParsedStencil::Parse(std::string_view source, std::string& error) {
  // Offsets are 32 bits wide. The argument pool fits as well, since an argument and its NUL take
  // less room than the tag they came from.
  if (source.size() >= UINT32_MAX) {
    error = "template too large";
    return false;
  }
  // The nodes point into this copy, so it must be made before parsing and not change afterwards.
  m_text.assign(source);
  const std::string_view text = m_text;
  std::vector<uint32_t> open;  // indexes of the If/While (and Else) nodes not yet closed
  size_t pos = 0;

  // The handler line may only come first, after blanks.
  size_t first = 0;
  while (first < text.size() && IsBlank(text[first])) ++first;
  // If the first directive is something else, pos stays 0 and the main loop parses it along with
  // the blanks before it. After a handler line those leading blanks are dropped.
  if (text.compare(first, 2, "{{") == 0) {
    const size_t end = text.find("}}", first + 2);
    std::string_view rest;
    if (end != std::string_view::npos && TakeKeyword(TrimBlanks(text.substr(first + 2, end - first - 2)), "handler", rest)) {
      m_handler.assign(rest);
      pos = end + 2;
    }
  }

  while (pos < text.size()) {
    const size_t start = text.find("{{", pos);
    const size_t textEnd = start == std::string_view::npos ? text.size() : start;
    if (textEnd > pos) m_nodes.push_back(Node{NodeKind::Text, static_cast<uint32_t>(pos), static_cast<uint32_t>(textEnd - pos)});
    if (start == std::string_view::npos) break;
    const size_t end = text.find("}}", start + 2);
    if (end == std::string_view::npos) {
      error = "unterminated {{ at offset " + std::to_string(start);
      return false;
    }
    pos = end + 2;
    const std::string_view directive = TrimBlanks(text.substr(start + 2, end - start - 2));
    std::string_view rest;
    // The position the next node will get, taken before it is added.
    const uint32_t index = static_cast<uint32_t>(m_nodes.size());

    if (TakeKeyword(directive, "if", rest)) {
      if (!AddTag(NodeKind::If, rest, error)) return false;
      open.push_back(index);
    } else if (TakeKeyword(directive, "while", rest)) {
      if (!AddTag(NodeKind::While, rest, error)) return false;
      open.push_back(index);
    } else if (directive == "else") {
      if (open.empty() || m_nodes[open.back()].kind != NodeKind::If) {
        error = "{{else}} without {{if}}";
        return false;
      }
      m_nodes[open.back()].jump = index + 1;
      // The Else takes the If's place on the stack, so a second {{else}} is refused and {{endif}}
      // fills in the jump of the Else.
      open.back() = index;
      m_nodes.push_back(Node{NodeKind::Else});
    } else if (directive == "endif") {
      if (open.empty() || (m_nodes[open.back()].kind != NodeKind::If && m_nodes[open.back()].kind != NodeKind::Else)) {
        error = "{{endif}} without {{if}}";
        return false;
      }
      // Patches the Else, or the If itself when there was no {{else}}.
      m_nodes[open.back()].jump = index;
      open.pop_back();
      m_nodes.push_back(Node{NodeKind::EndIf});
    } else if (directive == "endwhile") {
      if (open.empty() || m_nodes[open.back()].kind != NodeKind::While) {
        error = "{{endwhile}} without {{while}}";
        return false;
      }
      // A false condition must land past the EndWhile, which would otherwise lead straight back to
      // this While.
      m_nodes[open.back()].jump = index + 1;
      m_nodes.push_back(Node{NodeKind::EndWhile, 0, 0, kNoArgument, open.back()});
      open.pop_back();
    } else if (TakeKeyword(directive, "handler", rest)) {
      error = "{{handler}} must come first";
      return false;
    } else if (!AddTag(NodeKind::Tag, directive, error)) {
      return false;
    }
  }
  // Blocks close innermost first, so the error names the innermost one still open.
  if (!open.empty()) {
    error = m_nodes[open.back()].kind == NodeKind::While ? "missing {{endwhile}}" : "missing {{endif}}";
    return false;
  }
  return true;
}

// Tag names are resolved here, at render time, because the parsed stencil is not tied to one
// handler's table.
HTTP_CODE CParsedStencil::Call(ITagReplacer& replacer, const Node& node) const {
  const int index = replacer.FindTag(Slice(node));
  if (index < 0) return HTTP_FAIL;
  return replacer.RenderTag(index, node.argument == kNoArgument ? nullptr : m_arguments.data() + node.argument);
}

// Each node either advances i or sets it to a jump target. A While that ends the template jumps to
// m_nodes.size(), which ends the render. Text written before an error stays written;
// CRequestHandlerT::HandleRequest cuts it off again.
HTTP_CODE CParsedStencil::Render(ITagReplacer& replacer) const {
  size_t i = 0;
  while (i < m_nodes.size()) {
    const Node& node = m_nodes[i];
    switch (node.kind) {
      case NodeKind::Text:
        if (!replacer.WriteText(Slice(node))) return HTTP_FAIL;
        ++i;
        break;
      case NodeKind::Tag: {
        const HTTP_CODE code = Call(replacer, node);
        if (code != HTTP_SUCCESS && code != HTTP_S_FALSE) return code;
        ++i;
        break;
      }
      case NodeKind::If:
      case NodeKind::While: {
        // A While calls its tag anew on every pass, so the tag itself must move on and finally
        // return HTTP_S_FALSE, or the loop does not end.
        const HTTP_CODE code = Call(replacer, node);
        if (code == HTTP_SUCCESS)
          ++i;
        else if (code == HTTP_S_FALSE)
          i = node.jump;
        else
          return code;
        break;
      }
      // An Else is reached only after the true branch has run, so it skips the other one. An
      // EndWhile returns to its While to test again.
      case NodeKind::Else:
      case NodeKind::EndWhile:
        i = node.jump;
        break;
      case NodeKind::EndIf:
        ++i;
        break;
    }
  }
  return HTTP_SUCCESS;
}

// The full source text is kept so that a changed template is noticed by comparison.
struct CachedStencil {
  std::string text;
  std::shared_ptr<const CStencil> stencil;
};

}  // namespace

std::shared_ptr<const CStencil> CStencil::Parse(std::string_view text, std::string* error) {
  auto stencil = std::make_shared<CParsedStencil>();
  std::string message;
  if (!stencil->Parse(text, message)) {
    if (error) *error = message;
    return nullptr;
  }
  return stencil;
}

// A hit needs only the shared lock. Parsing runs without a lock, so a slow template does not hold
// up other requests. A text that fails to parse leaves the map as it was.
std::shared_ptr<const CStencil> GetCachedStencil(const std::string& path, const std::string& text) {
  static std::shared_mutex lock;
  static std::map<std::string, CachedStencil, std::less<>> cache;
  {
    std::shared_lock reader(lock);
    auto it = cache.find(path);
    if (it != cache.end() && it->second.text == text) return it->second.stencil;
  }
  auto stencil = CStencil::Parse(text);
  if (!stencil) return nullptr;
  std::unique_lock writer(lock);
  CachedStencil& entry = cache[path];
  // Another request may have stored the same text in the meantime; its stencil is then kept and
  // the one parsed here dropped. Replacing an entry does not disturb renders in progress, which
  // hold their own shared_ptr.
  if (entry.text != text || !entry.stencil) {
    entry.text = text;
    entry.stencil = stencil;
  }
  return entry.stencil;
}
