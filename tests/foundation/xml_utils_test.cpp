/*
 * Tests the XML text helpers: escaping and unescaping the five predefined entities, finding an
 * element's text by name, loading a document from a buffer, and making message file names.
 * Escaping is checked by round trip, by fixed cases, and against a plain reference that replaces
 * one kind at a time, fed with awkward and pseudo-random texts. Results pass through ToStd,
 * because comparing ci_string would hide a difference in case.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "foundation/string_utils.h"
#include "foundation/xml_utils.h"

namespace {

TEST(XmlUtils, EscapeAndUnescapeAreExactInverses) {
  const char* texts[] = {"", "plain", "a & b", "<a href=\"x\">it's</a>", "&amp;", "&lt;&gt;&quot;&apos;",
                         "&AMP;lt;", "&&&;;", "<S:x>&#38;</S:x>"};
  for (const char* text : texts) {
    const ci_string t(text);
    EXPECT_EQ(ToStd(XmlUnescape(XmlEscape(t))), text);
    // Each unescape takes off exactly one layer: &lt; escaped twice is &amp;amp;lt;, and two
    // passes bring it back.
    EXPECT_EQ(ToStd(XmlUnescape(XmlUnescape(XmlEscape(XmlEscape(t))))), text);
  }
}

struct TextCase {
  const char* in;
  const char* out;
};

TEST(XmlUtils, EscapeAndUnescapeCases) {
  const TextCase escapes[] = {
      {"a&b", "a&amp;b"},
      {"<'\">", "&lt;&apos;&quot;&gt;"},
      {"&lt;", "&amp;lt;"},
  };
  for (const auto& c : escapes) EXPECT_EQ(ToStd(XmlEscape(c.in)), c.out) << c.in;
  const TextCase unescapes[] = {
      {"&amp;lt;", "&lt;"},  // an escaped entity text comes back as that text
      {"&AMP;", "&"},
      {"&LT;&Gt;&QUOT;&apos;", "<>\"'"},
      {"&amp;amp;", "&amp;"},
      {"&unknown; & ;", "&unknown; & ;"},
  };
  for (const auto& c : unescapes) EXPECT_EQ(ToStd(XmlUnescape(c.in)), c.out) << c.in;
}

// Escaping and unescaping as replacements kind by kind over the whole text, "&" first on the way in
// and "&amp;" last on the way out: what the one-pass forms must give for every text.
ci_string EscapeKindByKind(ci_string text) {
  // With < handled before &, the & of a fresh &lt; would be escaped again, giving &amp;lt;.
  const char* pairs[][2] = {{"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}, {"\"", "&quot;"}, {"'", "&apos;"}};
  for (auto& p : pairs) ReplaceAllNoCase(text, p[0], p[1], 0);
  return text;
}
ci_string UnescapeKindByKind(ci_string text) {
  // The characters put back by the first four pairs occur in no entity, so they cannot complete
  // another. An & can: handled first, &amp;lt; would turn into &lt; and then into <.
  const char* pairs[][2] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (auto& p : pairs) ReplaceAllNoCase(text, p[0], p[1], 0);
  return text;
}

TEST(XmlUtils, OnePassGivesWhatReplacingKindByKindGives) {
  const char* tricky[] = {
      "&", "&&", "&;", "&amp", "&amp;", "&amp;amp;", "&amp;amp;lt;", "&&lt;;", "&l&lt;t;", "&lt&gt;",
      "&LT;", "&lT;", "&Amp;Quot;", "&qu&quot;ot;", "&apos&apos;;", "&#60;", "&#x3c;", "&nbsp;", "&amp ;", "& amp;",
      "&lt;&lt;&lt;", "a&b&c;", "&gt", "text&", "&\x01lt;", "\xC3\xA9&amp;\xFF", "&am&amp;p;", "&&amp;amp;;",
  };
  for (const char* text : tricky) {
    const ci_string t(text);
    EXPECT_EQ(ToStd(XmlUnescape(t)), ToStd(UnescapeKindByKind(t))) << text;
    EXPECT_EQ(ToStd(XmlEscape(t)), ToStd(EscapeKindByKind(t))) << text;
  }
  // Every short text over the letters of the entities, both cases, "&", ";" and a stranger.
  const std::string alphabet = "&;amplgtquosAMPLGTQUOSx<";
  // The fixed seed gives the same texts on each run, so a failure can be repeated. Lengths run
  // from 0 to 13; the first is 12345 % 14 = 11.
  uint32_t seed = 12345;
  for (int i = 0; i < 20000; ++i) {
    ci_string t;
    const int length = static_cast<int>(seed % 14);
    for (int k = 0; k < length; ++k) {
      seed = seed * 1103515245u + 12345u;
      // Takes the upper bits, since the low bits of such a generator repeat after short periods.
      t += alphabet[(seed >> 16) % alphabet.size()];
    }
    // One more step after the letters: without it a text of length 0 would leave the seed
    // unchanged, and all later texts would be empty too.
    seed = seed * 1103515245u + 12345u;
    ASSERT_EQ(ToStd(XmlUnescape(t)), ToStd(UnescapeKindByKind(t))) << ToStd(t);
    ASSERT_EQ(ToStd(XmlEscape(t)), ToStd(EscapeKindByKind(t))) << ToStd(t);
  }
}

struct FindCase {
  const char* xml;
  const char* name;
  const char* text;
};

TEST(XmlUtils, FindElementText) {
  // Names match without regard to case or prefix, and the text comes back still escaped. Missing,
  // empty and unclosed elements all give an empty string.
  const FindCase cases[] = {
      {"<a:prop><m:SharedCalendars>list&amp;x</m:SharedCalendars></a:prop>", "SharedCalendars", "list&amp;x"},
      {"<prop><sharedcalendars >v</SharedCalendars></prop>", "SharedCalendars", "v"},
      {"<a:prop><m:SharedCalendars/></a:prop>", "SharedCalendars", ""},
      // The tail of a longer name is skipped; the real element further on is found.
      {"<a:MySharedCalendars>no</a:MySharedCalendars><b:SharedCalendars>yes</b:SharedCalendars>", "SharedCalendars", "yes"},
      {"<a:SharedCalendarsX>no</a:SharedCalendarsX>", "SharedCalendars", ""},
      {"<a:to>", "to", ""},                       // ">" is the last character
      {"<a:to>never closed", "to", ""},
      {"<a:to><a:to>inner</a:to></a:to>", "to", "<a:to>inner"},  // first closing tag wins
      {"<to\r\n x='1'>v</to>", "to", "v"},
      {"", "to", ""},
      {"<to>v</to>", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ToStd(FindElementText(c.xml, c.name)), c.text) << c.xml;
}

TEST(XmlUtils, LoadXmlFromBuffer) {
  const std::string answer = "HTTP/1.1 207\r\n\r\n<?xml version=\"1.0\"?><a:r xmlns:a=\"DAV:\"><a:x>1</a:x></a:r>";
  const size_t start = answer.find("<?xml");
  CXmlDocument doc;
  ASSERT_EQ(LoadXmlFromBuffer(&doc, answer.data() + start, answer.size() - start), S_OK);
  CXmlNode node;
  ASSERT_EQ(doc.SelectSingleNode("a:r/a:x", node), S_OK);
  EXPECT_EQ(node.Text(), "1");
  // The whole answer starts with HTTP headers, not XML, so loading fails; failure HRESULTs are
  // negative.
  EXPECT_LT(LoadXmlFromBuffer(&doc, answer.data(), answer.size()), 0);
  EXPECT_EQ(LoadXmlFromBuffer(nullptr, answer.data(), answer.size()), E_POINTER);
  EXPECT_LT(LoadXmlFromBuffer(&doc, nullptr, 0), 0);
}

TEST(XmlUtils, MakeMessageFileNameIsNewEachTime) {
  std::set<std::string> names;
  for (int i = 0; i < 100; ++i) {
    std::string name = MakeMessageFileName();
    // 42 is one brace, 36 hex digits and hyphens, and the 5 characters of }.EML. ASSERT, because
    // substr(37) below throws on a name shorter than 37.
    ASSERT_EQ(name.size(), 42u);
    EXPECT_EQ(name.front(), '{');
    EXPECT_EQ(name.substr(37), "}.EML");
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef-", 1), 37u) << name;
    EXPECT_TRUE(names.insert(name).second) << name;
  }
}

}  // namespace
