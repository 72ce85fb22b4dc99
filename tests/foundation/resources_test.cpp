/*
 * Follows a page text from storage to output: blocks of 16 entries per LANGID, lookup by ID,
 * choice of language from an Accept-Language value, and escaping for HTML or script.
 * CResourceModule holds the blocks and CResourceClass reads entries from them, while CCalForm
 * picks the LANGID through the settings and fills a ResourceMap with escaped UTF-8. The
 * CalFormTest fixture gives each test its own module and settings and collects log lines in a
 * global vector. LoadResourceTexts works on the settings object of the process instead, so its
 * test needs a process where none is installed yet.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/cal_form.h"
#include "foundation/ecb_info.h"
#include "foundation/html_escape.h"
#include "foundation/log.h"
#include "foundation/resources.h"
#include "foundation/settings.h"

namespace {

// Global because the sink receives nothing but the message; the fixture's SetUp empties it before
// each test.
std::vector<std::string> g_logLines;
void CaptureSink(const char* message) { g_logLines.emplace_back(message); }

// A block laid out by hand: 16 entries, each a length and that many code units.
std::vector<char16_t> Block(const std::vector<std::u16string>& entries) {
  // Entries have no terminator, and an entry not given is a single 0. Block({u"a", u"bcd"}) is 1,
  // 'a', 3, 'b', 'c', 'd' and then fourteen zeros.
  std::vector<char16_t> block;
  for (size_t i = 0; i < 16; ++i) {
    const std::u16string text = i < entries.size() ? entries[i] : u"";
    block.push_back(static_cast<char16_t>(text.size()));
    block.insert(block.end(), text.begin(), text.end());
  }
  return block;
}

// An ID belongs to block ID / 16 + 1 and entry ID % 16. 801 is 50 * 16 + 1, so block 51, entry 1;
// 1090 is 68 * 16 + 2, so block 69, entry 2. LANGIDs must match exactly: 0x0409 does not find what
// is stored under 0x1009.
TEST(Resources, BlockAndEntryNumbering) {
  CResourceModule module;
  module.SetString(0x1009, 801, u"eight-oh-one");
  module.SetString(0x1009, 1090, u"ten-ninety");
  const auto* block51 = module.FindStringBlock(51, 0x1009);
  const auto* block69 = module.FindStringBlock(69, 0x1009);
  ASSERT_TRUE(block51 && block69);
  EXPECT_EQ(*block51, Block({u"", u"eight-oh-one"}));
  EXPECT_EQ(*block69, Block({u"", u"", u"ten-ninety"}));
  EXPECT_FALSE(module.FindStringBlock(51, 0x0409));

  CResourceClass resources;
  resources.m_hModule = &module;
  std::u16string text;
  EXPECT_TRUE(resources.LoadString(801, text, 0x1009));
  EXPECT_EQ(text, u"eight-oh-one");
  EXPECT_FALSE(resources.LoadString(800, text, 0x1009));  // empty entry of an existing block
  EXPECT_FALSE(resources.LoadString(801, text, 0x0409));  // no block in that language
  resources.m_hModule = nullptr;
  EXPECT_FALSE(resources.LoadString(801, text, 0x1009));
}

// Only the ID's remainder by 16 matters here: 16 * 7 + 3 reads entry 3. An empty entry, a cut
// block and an empty block all report not found and leave the text empty.
TEST(Resources, GetStringFromBlock) {
  struct Case {
    std::vector<char16_t> block;
    uint32_t id;
    bool found;
    std::u16string text;
  };
  // Four units remain: 1, 'a', 3, 'b'. The length must be checked against what is left, or reading
  // entry 1 would run past the end.
  std::vector<char16_t> cut = Block({u"a", u"bcd"});
  cut.resize(4);  // the second entry announces 3 units and holds 1
  const Case cases[] = {
      {Block({u"zero", u"one", u"", u"three"}), 16 * 7 + 3, true, u"three"},
      {Block({u"zero", u"one"}), 0, true, u"zero"},
      {Block({u"zero", u"one"}), 2, false, u""},
      {Block({u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"last"}), 15, true, u"last"},
      {cut, 1, false, u""},
      {{}, 0, false, u""},
  };
  for (const auto& c : cases) {
    std::u16string text;
    EXPECT_EQ(CResourceClass::GetStringFromBlock(c.block, c.id, text), c.found) << c.id;
    EXPECT_EQ(text, c.text) << c.id;
  }
}

// A line is an ID, a tab and the text. A byte order mark, comment lines, blank lines and both
// kinds of line end are accepted, and backslash escapes stand for line feed, tab and the backslash
// itself.
TEST(Resources, TextFileForm) {
  CResourceModule module;
  std::string error;
  ASSERT_TRUE(module.LoadText(0x1009,
                              "\xEF\xBB\xBF# comment\r\n"
                              "800\tAccess denied\r\n"
                              "\n"
                              "801\tTwo\\nlines\\tand a \\\\ backslash\n"
                              "1090\tCaf\xC3\xA9 \xE2\x82\xAC\n",
                              &error))
      << error;
  CResourceClass resources;
  resources.m_hModule = &module;
  std::u16string text;
  ASSERT_TRUE(resources.LoadString(800, text, 0x1009));
  EXPECT_EQ(text, u"Access denied");
  ASSERT_TRUE(resources.LoadString(801, text, 0x1009));
  EXPECT_EQ(text, u"Two\nlines\tand a \\ backslash");
  ASSERT_TRUE(resources.LoadString(1090, text, 0x1009));
  EXPECT_EQ(text, u"Caf\u00e9 \u20ac");

  const char* bad[] = {"800 no tab\n", "abc\ttext\n", "65536\ttoo big\n", "-1\tnegative\n", "\ttext\n"};
  for (const char* text : bad) {
    CResourceModule other;
    error.clear();
    EXPECT_FALSE(other.LoadText(0x1009, std::string("1\tok\n") + text, &error)) << text;
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  }
  EXPECT_FALSE(module.LoadTextFile(0x1009, "/nonexistent/dir/en.txt", &error));
}

class CalFormTest : public ::testing::Test {
 protected:
  // English lacks 801 and German has 800 alone, which gives the tests their missing texts. "fr"
  // has a name but no LANGID, and "xx" maps to an empty name.
  void SetUp() override {
    m_module.SetString(0x1009, 800, u"English <b>\"denied\"</b> & more");
    m_module.SetString(0x1009, 802, u"general");
    m_module.SetString(0x0407, 800, u"Zugriff verweigert");
    m_settings.m_Prefixes = {{"en", "en"}, {"de", "de"}, {"fr", "fr"}, {"xx", ""}};
    m_settings.m_Resources.m_Languages = {{"en", 0x1009}, {"de", 0x0407}};  // no "fr"
    m_settings.m_Resources.m_hModule = &m_module;
    g_logLines.clear();
    SetLogSink(CaptureSink);
  }
  // Keeps the log lines of tests outside this fixture out of g_logLines.
  void TearDown() override { SetLogSink(nullptr); }

  CResourceModule m_module;
  CZEBGeneralSettings m_settings;
};

// The value is split at ';' and the first piece that begins with a known prefix wins, whatever its
// q value. "de-DE,en;q=0.5" gives "de-DE,en" first, hence German. Without a match the name is "en"
// and the first call returns false, yet the second still succeeds with English. It fails only for
// "fr-FR", and even then it sets the LANGID to 0x1009.
TEST_F(CalFormTest, LanguageSelection) {
  struct Case {
    const char* accepted;
    bool nameFound;
    const char* name;
    bool ok;
    LANGID langId;
  };
  const Case cases[] = {
      {"en-us;", true, "en", true, 0x1009},
      {"de-DE,en;q=0.5", true, "de", true, 0x0407},
      {"DE;q=0.9", true, "de", true, 0x0407},
      {"ja;q=0.8, de", false, "en", true, 0x1009},    // "q=0.8, de" does not begin with a prefix
      {"ja;de;q=1", true, "de", true, 0x0407},        // first matching piece wins
      {"q=abc;;;en", false, "en", true, 0x1009},      // the split stops at the empty piece
      {"", false, "en", true, 0x1009},
      {"zz-ZZ", false, "en", true, 0x1009},           // unknown language: English, no failure
      {"fr-FR", true, "fr", false, 0x1009},           // a name the resource object lacks
      {"xx", false, "", true, 0x1009},                // prefix mapping to an empty name
  };
  CCalForm form(m_settings);
  for (const auto& c : cases) {
    std::string name;
    EXPECT_EQ(form.SelectAcceptedLanguage(c.accepted, name), c.nameFound) << c.accepted;
    EXPECT_EQ(name, c.name) << c.accepted;
    LANGID langId = 0;
    EXPECT_EQ(form.SelectResourceLanguage(c.accepted, langId), c.ok) << c.accepted;
    EXPECT_EQ(langId, c.langId) << c.accepted;
  }
  LANGID langId = 0;
  // Prefixes match in either case, as "DE;q=0.9" shows, but this lookup does not. A failed lookup
  // still writes the English LANGID.
  EXPECT_FALSE(m_settings.m_Resources.FindLanguage("EN", langId));  // exact comparison
  EXPECT_EQ(langId, 0x1009);
}

TEST_F(CalFormTest, MissingIdLoggedAndLeftOut) {
  CCalForm form(m_settings);
  ResourceMap map;
  EXPECT_FALSE(form.LoadResourceMap(map, {800, 801, 802}, 2, "en-us;", ""));
  // The size is checked before map[800] and map[802] are read, because operator[] would insert a
  // missing key.
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map[800], "English &lt;b&gt;&quot;denied&quot;&lt;/b&gt; & more");
  EXPECT_EQ(map[802], "general");
  std::vector<std::string> missing;
  for (const auto& line : g_logLines)
    if (line.find("GetResources can not get res ID") != std::string::npos) missing.push_back(line);
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0], "GetResources can not get res ID 801 for LANGID 4105.");
  EXPECT_EQ(g_logLines.back(), "[CCalForm::LoadResourceMap] method returned: false");
}

TEST_F(CalFormTest, LoadResourceMapOutcomes) {
  CCalForm form(m_settings);
  ResourceMap map;
  EXPECT_TRUE(form.LoadResourceMap(map, {800}, 2, "de", "utf-8"));
  EXPECT_EQ(map[800], "Zugriff verweigert");

  // Text 802 is "general" in the module, so "kept" shows that the load did not overwrite it.
  map = {{802, "kept"}};
  EXPECT_TRUE(form.GetResources({802}, map, 0x1009));
  EXPECT_EQ(map[802], "kept");  // an ID already present keeps its first text

  g_logLines.clear();
  // An empty ID list returns before a language is selected, so a single line is logged.
  EXPECT_FALSE(form.LoadResourceMap(map, {}, 2, "en", ""));
  EXPECT_EQ(g_logLines, std::vector<std::string>{"[LoadResourceMap] Vector of resource ids is empty, do nothing"});

  g_logLines.clear();
  EXPECT_FALSE(form.LoadResourceMap(map, {800}, 2, "fr", ""));
  EXPECT_EQ(g_logLines, (std::vector<std::string>{"[CCalForm::LoadResourceMap] Select language for accepted-languages: fr",
                                                  "[CCalForm::LoadResourceMap] Unable to detect resource language",
                                                  "[CCalForm::LoadResourceMap] method returned: false"}));
}

// The request's texts through the process's settings object, as every handler loads them.
TEST_F(CalFormTest, LoadResourceTexts) {
  CECBInfo info;
  info.m_szAcceptCharset = "utf-8";
  ResourceMap map;
  LANGID langId = 0;
  // These first checks need a process without a settings object, and nothing below takes the
  // installed one out again.
  ASSERT_EQ(GetSettingsObject(), nullptr);
  EXPECT_EQ(LoadResourceTexts(info, {800}, map, &langId), ResourceLoad::kFailed);
  EXPECT_EQ(langId, 0);  // untouched without a settings object

  static CZEBGeneralSettings held;  // the holder keeps its object for the process
  held.m_Prefixes = m_settings.m_Prefixes;
  held.m_Resources.m_Languages = m_settings.m_Resources.m_Languages;
  held.m_Resources.m_hModule = &m_module;
  ASSERT_EQ(SetSettingsObjectIfNone(&held), &held);

  struct Case {
    const char* accepted;
    std::vector<int32_t> ids;
    ResourceLoad load;
    LANGID langId;
    ResourceMap texts;
  };
  // The LANGID is reported in the failing cases too, even for an empty ID list. kNoLanguage leaves
  // the map empty although the LANGID says English, while kFailed keeps the texts that were found.
  const Case cases[] = {
      {"de-DE;", {800}, ResourceLoad::kLoaded, 0x0407, {{800, "Zugriff verweigert"}}},
      {"zz-ZZ", {802}, ResourceLoad::kLoaded, 0x1009, {{802, "general"}}},  // no prefix: English
      {"fr-FR", {800}, ResourceLoad::kNoLanguage, 0x1009, {}},              // nothing loaded
      {"en-us;", {800, 801}, ResourceLoad::kFailed, 0x1009,  // 801 is missing; 800 is still loaded
       {{800, "English &lt;b&gt;&quot;denied&quot;&lt;/b&gt; & more"}}},
      {"de", {}, ResourceLoad::kFailed, 0x0407, {}},
  };
  for (const auto& c : cases) {
    info.m_szAcceptLanguage = c.accepted;
    // An ID already in the map keeps its text, so without this the German 800 would hide the
    // English one.
    map.clear();
    langId = 0;
    EXPECT_EQ(LoadResourceTexts(info, c.ids, map, &langId), c.load) << c.accepted;
    EXPECT_EQ(langId, c.langId) << c.accepted;
    EXPECT_EQ(map, c.texts) << c.accepted;
  }
  info.m_szAcceptLanguage = "de";
  map.clear();
  EXPECT_EQ(LoadResourceTexts(info, {800}, map), ResourceLoad::kLoaded);  // the language is optional
  EXPECT_EQ(map[800], "Zugriff verweigert");
  held.m_Resources.m_hModule = nullptr;  // the module is the fixture's
}

// Covers both sides of the UTF-8 length limits: U+007F takes one byte, U+0080 and U+07FF two,
// U+0800 three. '&' and the apostrophe pass unchanged.
TEST(Escaping, HtmlEscapeToUtf8) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  const Case cases[] = {
      {u"<a href=\"x\">Tom & Jerry's</a>", "&lt;a href=&quot;x&quot;&gt;Tom & Jerry's&lt;/a&gt;"},
      {u"\u00e9", "\xC3\xA9"},
      {u"\u20ac", "\xE2\x82\xAC"},
      {u"\u007f\u0080\u07ff\u0800", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},                    // a surrogate pair is one character
      {std::u16string(1, char16_t(0xD800)) + u"x", "\xEF\xBF\xBDx"},  // a lone half is replaced
      {u"", ""},
  };
  // One buffer serves all calls, so each has to replace the previous content rather than append to
  // it.
  std::string buffer = "old content";
  for (const auto& c : cases) EXPECT_EQ(HtmlEscapeToUtf8(c.in, buffer), c.out);
  std::u16string longText(1000, u'<');
  EXPECT_EQ(HtmlEscapeToUtf8(longText, buffer).size(), 4000u);
}

// HtmlEscape also covers '&' and the apostrophe. JsEscape turns '<' into \x3C, so a closing script
// tag in a text cannot end the element, and it escapes U+2028 and U+2029, which older JavaScript
// treats as line ends inside a string literal.
TEST(Escaping, HtmlAndScript) {
  struct Case {
    const char* in;
    const char* html;
    const char* js;
  };
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;",
       "\\x3Cscript>alert(\\'x\\')\\x3C/script>"},
      {"a&b \"q\"", "a&amp;b &quot;q&quot;", "a&b \\\"q\\\""},
      {"back\\slash\r\nline", "back\\slash\r\nline", "back\\\\slash\\r\\nline"},
      {"sep\xE2\x80\xA8para\xE2\x80\xA9", "sep\xE2\x80\xA8para\xE2\x80\xA9", "sep\\u2028para\\u2029"},
      {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HtmlEscape(c.in), c.html) << c.in;
    EXPECT_EQ(JsEscape(c.in), c.js) << c.in;
  }
  // The leading "x" has to survive, since this function appends.
  std::string out = "x";
  AppendQuoteAngleEscaped(out, "<i>\"a\" & 'b'</i>");
  EXPECT_EQ(out, "x&lt;i&gt;&quot;a&quot; & 'b'&lt;/i&gt;");
}

}  // namespace
