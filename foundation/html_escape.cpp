/*
 * Rewrites text so that it can stand in HTML or in a script string. The HTML and script versions
 * look up each byte in a shared table, copy the stretch up to the next marked byte in one go and
 * then append its replacement. The quote-and-angle version goes character by character, and the
 * UTF-16 version encodes to UTF-8 in the same pass. The Append functions add to the caller's
 * string, while HtmlEscapeToUtf8 clears its buffer first.
 */
#include "foundation/html_escape.h"

#include <cstddef>
#include <cstdint>

namespace {

// Bytes that need a replacement, per escaping: the bytes between them are copied as one run.
struct CSpecialBytes {
  bool html[256] = {};
  bool js[256] = {};
  CSpecialBytes() {
    for (unsigned char c : std::string_view("&<>\"'")) html[c] = true;
    // 0xE2 is marked only because it starts the UTF-8 form of U+2028 and U+2029. A byte marked
    // here needs its own case in AppendJsEscaped, or the default branch there handles it.
    for (unsigned char c : std::string_view("\\\"'\n\r<\xE2")) js[c] = true;
  }
};

// Built on first use and constant from then on; the language makes this initialisation safe
// between threads.
const CSpecialBytes& SpecialBytes() {
  static const CSpecialBytes table;
  return table;
}

// The index of the first byte at or after i that the table marks; text.size() when none is.
size_t NextSpecial(std::string_view text, size_t i, const bool (&special)[256]) {
  while (i < text.size() && !special[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}

}  // namespace

void AppendHtmlEscaped(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  const bool(&special)[256] = SpecialBytes().html;
  for (size_t i = 0; i < text.size();) {
    const size_t next = NextSpecial(text, i, special);
    out.append(text.data() + i, next - i);
    if (next == text.size()) break;
    switch (text[next]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // Only the apostrophe gets here, as the other four marked bytes have their own cases.
      default: out += "&#39;"; break;
    }
    i = next + 1;
  }
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  AppendHtmlEscaped(out, text);
  return out;
}

void AppendJsEscaped(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  const bool(&special)[256] = SpecialBytes().js;
  for (size_t i = 0; i < text.size();) {
    const size_t next = NextSpecial(text, i, special);
    out.append(text.data() + i, next - i);
    if (next == text.size()) break;
    // Moves past the marked byte before the switch, so that the three-byte case below can set a
    // larger step.
    i = next + 1;
    switch (text[next]) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '<': out += "\\x3C"; break;
      default:
        // U+2028 and U+2029 end a line inside a script as well; any other E2 lead byte is copied.
        if (next + 2 < text.size() && text[next + 1] == '\x80' && (text[next + 2] == '\xA8' || text[next + 2] == '\xA9')) {
          out += text[next + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          i = next + 3;
        } else {
          // Copies the lead byte alone; the bytes after it are unmarked and follow with the next
          // run, so a character such as the euro sign (E2 82 AC) comes out whole.
          out += text[next];
        }
    }
  }
}

std::string JsEscape(std::string_view text) {
  std::string out;
  AppendJsEscaped(out, text);
  return out;
}

void AppendQuoteAngleEscaped(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  for (char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
}

std::string& HtmlEscapeToUtf8(std::u16string_view text, std::string& buffer) {
  buffer.clear();
  if (buffer.capacity() < 256) buffer.reserve(256);
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    switch (c) {
      case u'"': buffer += "&quot;"; continue;
      case u'<': buffer += "&lt;"; continue;
      case u'>': buffer += "&gt;"; continue;
      default: break;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      // A pair is one character beyond U+FFFF; a lone half has no UTF-8 form and is replaced.
      if (c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        // Each half carries ten bits. D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600,
        // written as F0 9F 98 80. The increment consumes the second half, so the loop does not
        // meet it as a lone one.
        c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        buffer += static_cast<char>(0xF0 | (c >> 18));
        buffer += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        buffer += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        buffer += static_cast<char>(0x80 | (c & 0x3F));
        continue;
      }
      // Falls through to the three-byte branch below and comes out as EF BF BD.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      buffer += static_cast<char>(c);
    } else if (c < 0x800) {
      buffer += static_cast<char>(0xC0 | (c >> 6));
      buffer += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      buffer += static_cast<char>(0xE0 | (c >> 12));
      buffer += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      buffer += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return buffer;
}
