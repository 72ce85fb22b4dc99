// XML handled as text: escaping of the five predefined entities, the text of one element found by
// plain search, loading a DOM document from memory, and the file names of new mailbox items.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/ci_string.h"
#include "platform/os/hresult.h"
#include "platform/xml/xml_document.h"

// "&" first, then "<", ">", the double quote and the apostrophe. XmlUnescape resolves "&amp;" last,
// so the two are exact inverses, also over several rounds.
ci_string XmlEscape(const ci_string& text);
ci_string XmlUnescape(const ci_string& text);
// XmlUnescape of a text appended to out, without copying the text first.
void AppendXmlUnescaped(std::string& out, std::string_view text);
void AppendXmlUnescaped(ci_string& out, std::string_view text);

// The content of the first element with this local name under any prefix; empty when there is none
// or when it is written as a self-closing tag. Entities in the content are returned as they stand.
ci_string FindElementText(const ci_string& xml, const ci_string& name);

// Loads the document from the bytes; a negative result means the bytes hold no usable XML.
HRESULT LoadXmlFromBuffer(CXmlDocument* document, const char* buffer, size_t length);

// "{" + a new GUID + "}.EML": the last URL segment of a new item.
std::string MakeMessageFileName();
