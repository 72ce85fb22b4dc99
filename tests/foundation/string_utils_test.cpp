/*
 * Pins down the results of the string helpers, the case-insensitive string type, the
 * reference-counted pointer and the COM guard. Many tests walk a table of inputs and expected
 * outputs and print the input when a row fails; no state passes from one test to the next.
 * ci_string results compare without regard to case, so exact spelling is checked only where
 * std::string is used.
 */
#include "foundation/string_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/counted_ptr.h"

namespace {

TEST(StringUtils, EscapeUrl) {
  // Escaping works on bytes and writes lower-case hex. The percent sign is escaped too, so a
  // second pass changes the text again: a%20b would become a%2520b.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"a b", "a%20b"},
      {"100%", "100%25"},
      {"/x/y:~!*'()", "/x/y:~!*'()"},
      {"a&b=c?d", "a%26b%3dc%3fd"},
      {"\"#$+,;<>@[\\]^`{|}", "%22%23%24%2b%2c%3b%3c%3e%40%5b%5c%5d%5e%60%7b%7c%7d"},
      {"\x01\x1f\x7f\xc3\xa9", "%01%1f%7f%c3%a9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeUrl(c.in), c.out) << c.in;
    EXPECT_EQ(EscapeUrlString(ToCi(c.in)), ToCi(c.out)) << c.in;
  }
}

TEST(StringUtils, UrlDecode) {
  // A plus sign stays as it is. An escape cut off by the end of the text is dropped whole, and
  // %zz, which has no hex digits, gives one zero byte; that row needs an explicit length because
  // the byte would end a C string.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"a%2Fb%2fc", "a/b/c"},
      {"a+b", "a+b"},
      {"ab%4", "ab"},
      {"ab%", "ab"},
      {"%41%42%", "AB"},
      {"%c3%A9", "\xc3\xa9"},
      {"%zz!", std::string("\0!", 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlDecode(c.in), c.out) << c.in;
}

TEST(StringUtils, SplitStopsAtFirstEmptyPiece) {
  // One leading delimiter is passed over, so ;b gives b. After that the first empty piece ends the
  // split: a;;c gives only a. Blanks around a piece are kept.
  struct Case {
    std::string text, delimiter;
    bool result;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", ";", false, {}},
      {"abc", ";", true, {"abc"}},
      {"a;;c", ";", true, {"a"}},
      {"a;b;", ";", true, {"a", "b"}},
      {";b", ";", true, {"b"}},
      {" a ; b ;c", ";", true, {" a ", " b ", "c"}},
      {"aXYbXYc", "XY", true, {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> pieces;
    EXPECT_EQ(SplitString(c.text, c.delimiter, pieces), c.result) << c.text;
    EXPECT_EQ(pieces, c.pieces) << c.text;
  }
  std::vector<ci_string> ci;
  EXPECT_TRUE(SplitStringNoCase("aXyBxYc", "xy", ci));
  EXPECT_EQ(ci, (std::vector<ci_string>{"a", "b", "c"}));
}

TEST(StringUtils, ExtractBetween) {
  // Without an end marker the rest of the text is taken, without a start marker nothing. In
  // a=1;b=2; a search from position 2 misses the = at 1, finds the one at 5 and gives 2.
  struct Case {
    std::string text, start, end;
    size_t position;
    std::string out;
  } cases[] = {
      {"<a>x</a>", "<a>", "</a>", 0, "x"},
      {"no start here", "<a>", "</a>", 0, ""},
      {"k=value", "=", ";", 0, "value"},
      {"a=1;b=2;", "=", ";", 2, "2"},
      {"a=1", "=", ";", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractBetween(c.text, c.start, c.end, c.position), c.out) << c.text;
  EXPECT_EQ(ExtractBetweenNoCase("<A>x</a>", "<a>", "</A>", 0), "x");
}

TEST(StringUtils, ReplaceAll) {
  // False means that the text or the searched string was empty, not that nothing matched. Inserted
  // text is not searched again: aaa with a replaced by aa ends at six letters instead of growing
  // without end.
  struct Case {
    std::string text, searched, replacement;
    size_t start;
    bool result;
    std::string out;
  } cases[] = {
      {"aaa", "a", "aa", 0, true, "aaaaaa"},
      {"", "a", "b", 0, false, ""},
      {"abc", "", "b", 0, false, "abc"},
      {"abc", "x", "y", 0, true, "abc"},
      {"a.a.a", "a", "", 0, true, ".."},
      {"a.a.a", "a", "b", 1, true, "a.b.b"},
  };
  for (auto c : cases) {
    EXPECT_EQ(ReplaceAll(c.text, c.searched, c.replacement, c.start), c.result);
    EXPECT_EQ(c.text, c.out);
  }
  ci_string text = "One one ONE";
  EXPECT_TRUE(ReplaceAllNoCase(text, "one", "1"));
  EXPECT_EQ(ToStd(text), "1 1 1");
}

TEST(StringUtils, Trim) {
  ci_string text = "/path/ ";
  EXPECT_EQ(TrimRight(text, " /"), "/path");
  EXPECT_EQ(text, "/path");

  text = "xXpathX";
  EXPECT_EQ(TrimLeft(text, "x"), "pathX");

  text = " /a/ ";
  EXPECT_EQ(Trim(text, " /"), "a");
  EXPECT_EQ(text, " /a");  // only the right side is trimmed in place

  text = " // ";
  EXPECT_EQ(Trim(text, " /"), "");
}

TEST(StringUtils, IntToString) {
  EXPECT_EQ(IntToString(-5), "-5");
  EXPECT_EQ(IntToString(0), "0");
  // The positive of INT32_MIN does not fit in 32 bits, so a conversion that negates first would
  // overflow.
  EXPECT_EQ(IntToString(INT32_MIN), "-2147483648");
}

TEST(StringUtils, Utf8ToAnsi) {
  // C3 A9 is U+00E9 and becomes the single byte E9. The euro sign, U+20AC, does not fit in a byte
  // and gives one question mark for its three bytes. Stray and cut-off bytes vanish. The literal
  // before b is split because \xffb would be read as one hex escape.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xc3\xa9", "\xe9"},
      {"ab\xc3", "ab"},
      {"a\x7f\x80\xfe\xff" "b", "ab"},
      {"\xe2\x82\xac!", "?!"},
      {"\xf0\x9f\x98\x80", "?"},
      {"x\xe2\x82", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToAnsi(c.in.c_str()), c.out) << c.in;
}

TEST(StringUtils, WideConversionsRoundTrip) {
  const std::string utf8 = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
  const std::u16string wide = Utf8ToWide(utf8.c_str());
  // U+1F600 becomes a surrogate pair: less 0x10000 it is 0xF600, whose upper bits 0x3D give D83D
  // and whose low ten bits 0x200 give DE00.
  EXPECT_EQ(wide, (std::u16string{u'a', 0xE9, 0x20AC, 0xD83D, 0xDE00}));
  std::string back;
  EXPECT_EQ(WideToUtf8(wide, back), utf8.size());
  EXPECT_EQ(back, utf8);

  EXPECT_EQ(Utf8ToWide(""), u"");
  // Here a cut-off sequence becomes U+FFFD, whereas Utf8ToAnsi drops it.
  EXPECT_EQ(Utf8ToWide("\xc3"), u"\xFFFD");
  EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t(0xD800)), back), 3u);
  EXPECT_EQ(back, "\xef\xbf\xbd");
}

TEST(StringUtils, MultiByteToWideBuffer) {
  char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(MultiByteToWideBuffer(nullptr, "a", 4, CP_UTF8), nullptr);
  EXPECT_EQ(MultiByteToWideBuffer(buffer, nullptr, 4, CP_UTF8), nullptr);
  EXPECT_EQ(MultiByteToWideBuffer(buffer, "abc", 4, CP_UTF8), buffer);
  EXPECT_EQ(std::u16string(buffer), u"abc");
  // The size counts the terminator: abc needs exactly 4 units, abcd needs 5 and fails, leaving an
  // empty string in place of the earlier abc.
  EXPECT_EQ(MultiByteToWideBuffer(buffer, "abcd", 4, CP_ACP), nullptr);
  EXPECT_EQ(buffer[0], 0);
}

TEST(CaseInsensitive, CiString) {
  EXPECT_EQ(ci_string("Hello"), ci_string("hELLO"));
  std::map<ci_string, int> map;
  map["Key"] = 1;
  map["KEY"] = 2;
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.begin()->second, 2);
  EXPECT_EQ(ci_string("XXABCXX").find("abc"), 2u);
  EXPECT_EQ(ci_string("aBcAbC").rfind("ABC"), 3u);
  EXPECT_LT(ci_string("abc"), ci_string("ABCD"));
  EXPECT_LT(ci_string("a_"), ci_string("AB"));  // '_' sorts after upper-case letters, before lower-case
}

TEST(CaseInsensitive, CompareNoCase) {
  struct Case {
    std::string a, b;
    int result;
  } cases[] = {
      {"Hello", "hELLO", 0}, {"abc", "abcd", -1}, {"abcd", "abc", 1}, {"abc", "abd", -1}, {"", "", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CompareNoCase(c.a, c.b), c.result) << c.a << " " << c.b;
}

TEST(CaseInsensitive, StrNIStr) {
  const char* text = "xx<?XML version";
  EXPECT_EQ(StrNIStr(text, "<?xml", 15), text + 2);
  EXPECT_EQ(StrNIStr(text, "version", 15), text + 8);  // ends at the last character
  EXPECT_EQ(StrNIStr(text, "version", 14), nullptr);   // would run past n
  EXPECT_EQ(StrNIStr(text, "", 15), text);
  EXPECT_EQ(StrNIStr(text, "much longer than n", 5), nullptr);
  EXPECT_EQ(StrNIStr(nullptr, "a", 1), nullptr);
  EXPECT_EQ(StrNIStr(text, nullptr, 1), nullptr);
  EXPECT_EQ(StrNIStr("", "a", 1), nullptr);
  EXPECT_EQ(StrNIStr("a\xe9", "A\xc9", 2), nullptr);  // only ASCII letters fold
}

TEST(CaseInsensitive, SearchNoCase) {
  const char* text = "CN=Person,CN=Schema";
  EXPECT_EQ(SearchNoCase(text, "=person"), text + 2);
  EXPECT_EQ(SearchNoCase(text + 3, "=person"), nullptr);
  EXPECT_EQ(SearchNoCase(text, ""), text);
  EXPECT_EQ(SearchNoCase(text, "schemaX"), nullptr);
  EXPECT_EQ(SearchNoCase(nullptr, "a"), nullptr);
}

// Counts deletions in a variable of the test, which must outlive the object.
struct Tracked {
  explicit Tracked(int* deletions) : m_pDeletions(deletions) {}
  virtual ~Tracked() { ++*m_pDeletions; }
  int* m_pDeletions;
};

TEST(CountedPtrTest, DeletesOnceWhenLastHolderGoes) {
  // Every order of destroying three copies and the original.
  int order[] = {0, 1, 2, 3};
  // The array starts sorted, so next_permutation goes through all 24 orders before it returns
  // false.
  do {
    int deletions = 0;
    {
      // Leaving the inner scope destroys the holders already released, which must not delete the
      // object again.
      CountedPtr<Tracked> holders[4];
      holders[0] = CountedPtr<Tracked>(new Tracked(&deletions));
      for (int i = 1; i < 4; ++i) holders[i] = holders[0];
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(deletions, 0);
        holders[order[i]].Release();
      }
      EXPECT_EQ(deletions, 1);
    }
    EXPECT_EQ(deletions, 1);
  } while (std::next_permutation(std::begin(order), std::end(order)));
}

TEST(CountedPtrTest, Assignment) {
  int deletions = 0;
  CountedPtr<Tracked> last(new Tracked(&deletions));
  CountedPtr<Tracked> same = last;
  same = last;  // same object: nothing changes
  // Release returns the number of holders left. Two shared the object; had the assignment above
  // added a count, this would give 2.
  EXPECT_EQ(same.Release(), 1);
  last = CountedPtr<Tracked>();
  EXPECT_EQ(deletions, 1);
  EXPECT_TRUE(last.empty());
  EXPECT_EQ(last.get(), nullptr);
  EXPECT_EQ(last.Release(), -1);
  EXPECT_TRUE(CountedPtr<Tracked>(nullptr).empty());
}

TEST(ComGuard, InitialisesAndReportsResult) {
  CComInitializer guard;
  EXPECT_TRUE(SUCCEEDED(guard.GetResult()));
}

}  // namespace
