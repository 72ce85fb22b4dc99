// Escaping of text that comes from outside the system (a request, a mailbox, the directory) before a
// page or script writes it, so that it can never end the place where it lands.
#pragma once

#include <string>
#include <string_view>

// HTML text and attribute values: & < > " ' as &amp; &lt; &gt; &quot; &#39;.
void AppendHtmlEscaped(std::string& out, std::string_view text);
std::string HtmlEscape(std::string_view text);

// Content of a JavaScript string literal in either quote: a backslash before backslashes and both
// quotes; line breaks (CR, LF, U+2028, U+2029) and "<" as escape sequences, so that neither a line
// end nor "</script" can appear.
void AppendJsEscaped(std::string& out, std::string_view text);
std::string JsEscape(std::string_view text);

// The form in which resource texts are delivered: " < > as &quot; &lt; &gt; (the ampersand and the
// apostrophe stay), for 8-bit text already in UTF-8.
void AppendQuoteAngleEscaped(std::string& out, std::string_view text);

// UTF-16 to UTF-8 with " < > as entities, as above. A surrogate pair becomes one four-byte
// sequence; a lone surrogate half becomes U+FFFD. Replaces the buffer's content and returns it.
std::string& HtmlEscapeToUtf8(std::u16string_view text, std::string& buffer);
