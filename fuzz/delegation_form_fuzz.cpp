// Feeds arbitrary bodies of the delegation form's "UTF8" encoding ("name=value" lines, the description
// field last) to its decoder. Whatever fields a body yields, written out again as such a body they
// decode to the same fields. The same bytes as a url-encoded value go through the character
// conversion that form takes, which must settle after one round.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "delegation/delegation_handler.h"
#include "foundation/string_utils.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr const char kText[] = "urn:schemas:httpmail:textdescription";
constexpr const char kHtml[] = "urn:schemas:httpmail:htmldescription";

// The body that carries exactly these fields: one line each, a description field last behind its
// marker (the text description when there is one, the HTML one then being an ordinary line).
ci_string BodyOf(const ApptFormMap& fields) {
  const bool hasText = fields.count(kText) != 0;
  const char* last = hasText ? kText : fields.count(kHtml) ? kHtml : nullptr;
  ci_string body;
  for (const auto& [name, value] : fields) {
    if (last && name == last) continue;
    if (!body.empty()) body += "\n";
    body += name + "=" + value;
  }
  if (last) body += ci_string("\n") + last + "=" + fields.at(last);
  return body;
}

// The fields such a body can carry: names without "=" or a line feed, values without a line feed
// (but the last description's), and no ordinary line that a description marker would cut.
ApptFormMap Carried(const ApptFormMap& decoded) {
  ApptFormMap fields;
  const bool hasText = decoded.count(kText) != 0;
  for (const auto& [name, value] : decoded) {
    if (name.find_first_of("=\n") != ci_string::npos) continue;
    const bool last = name == kText || (!hasText && name == kHtml);
    if (!last && value.find('\n') != ci_string::npos) continue;
    fields.emplace(name, value);
  }
  return fields;
}

std::string Converted(const std::string& value) {
  std::string out;
  WideToUtf8(Utf8ToWide(value.c_str()), out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  ApptFormMap decoded;
  DecodeUtf8EncodedForm(ToCi(input), decoded);

  const ApptFormMap fields = Carried(decoded);
  ApptFormMap again;
  DecodeUtf8EncodedForm(BodyOf(fields), again);
  Require(again == fields);

  const std::string converted = Converted(input);
  Require(Converted(converted) == converted);
  Require(converted.empty() == (input.empty() || input[0] == '\0'));
  return 0;
}
