/*
 * Checks how a table of folder rights stores, finds and writes out its entries, and how that text
 * travels through a cache. Rights enter through AddAccessPermissions or Load and leave through
 * GetAccessPermissions or Serialize; the cache calls carry the serialized text under the user's
 * name. The tests compare the text exactly, because a table loaded later has nothing else to go
 * by.
 */
#include "delegate_access/delegate_access_info.h"

#include <gtest/gtest.h>

#include "tests/support/fake_cache_provider.h"

namespace {

// The masks start as values no test stores, so a lookup that reports success without writing them
// fails the comparison.
struct Rights {
  uint32_t effective = 0xAAAA, subitem = 0xBBBB;
  bool owner = false;
  friend bool operator==(const Rights&, const Rights&) = default;
};

// An absent key gives nullopt, which keeps it apart from a stored entry whose masks are both zero.
std::optional<Rights> Lookup(const CDelegateAccessInfo& table, const std::string& key) {
  Rights r;
  if (!table.GetAccessPermissions(key, &r.effective, &r.subitem, &r.owner)) return std::nullopt;
  return r;
}

// Three spellings of one key collapse into the first entry: the masks and owner flags of the later
// two are dropped and the text keeps the first spelling.
TEST(DelegateAccessInfoTest, FirstEntryWinsForKeysEqualAfterDecodingAndCase) {
  CDelegateAccessInfo table;
  table.AddAccessPermissions("anna/Calendar/", 0x1208A9, 0x1F0FBF, false);
  table.AddAccessPermissions("ANNA/calendar/", 0x1, 0x2, true);
  table.AddAccessPermissions("anna%2FCalendar%2F", 0x3, 0x4, true);
  table.AddAccessPermissions("bob/Kalender/", 0, 0, true);
  EXPECT_EQ(table.Serialize(), "anna/Calendar/;1208a9;1f0fbf;0|bob/Kalender/;0;0;1|");
  EXPECT_EQ(Lookup(table, "Anna%2fcalendar/"), (Rights{0x1208A9, 0x1F0FBF, false}));
  EXPECT_EQ(Lookup(table, "carl/Calendar/"), std::nullopt);
}

// A/ is a prefix of a/x once case is ignored, so it comes first; b/ comes last although it was
// added first.
TEST(DelegateAccessInfoTest, KeysComeOutInCaseInsensitiveOrder) {
  CDelegateAccessInfo table;
  table.AddAccessPermissions("b/", 1, 1, false);
  table.AddAccessPermissions("A/", 2, 2, false);
  table.AddAccessPermissions("a/x", 3, 3, false);
  EXPECT_EQ(table.Serialize(), "A/;2;2;0|a/x;3;3;0|b/;1;1;0|");
}

// Empty fields and entries are skipped, while missing trailing fields are written back as empty
// ones, so a/ alone becomes a/;;;|. Of these texts only the empty one makes Load return false;
// bare separators load as an empty table.
TEST(DelegateAccessInfoTest, LoadOfTextForms) {
  const std::string clean = "a/;1208a9;1f0fbf;0|b/;0;0;1|";
  struct Case {
    const char* name;
    std::string text;
    bool loaded;
    std::string serialized;
  } cases[] = {
      {"clean", clean, true, clean},
      {"stray separators", "|a/;1208a9;1f0fbf;0||b/;0;0;1", true, clean},
      {"runs of separators", "||a/;;1208a9;;1f0fbf;0|||b/;0;0;1|||", true, clean},
      {"first entry wins", "a/;1208a9;1f0fbf;0|A/;1;1;1|b/;0;0;1|", true, clean},
      {"extra fields ignored", "a/;1208a9;1f0fbf;0;junk;more|b/;0;0;1|", true, clean},
      {"truncated entry", "a/;1208a9;1f0fbf", true, "a/;1208a9;1f0fbf;|"},
      {"only a key", "a/", true, "a/;;;|"},
      {"only separators", "|||;;;|", true, ""},
      {"empty", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDelegateAccessInfo table;
    EXPECT_EQ(table.Load(c.text), c.loaded);
    EXPECT_EQ(table.Serialize(), c.serialized);
  }
}

// A mask must be hex to its end: 12zz reads as 0, not as 0x12.
TEST(DelegateAccessInfoTest, ValuesReadBackFromPartialEntries) {
  CDelegateAccessInfo table;
  ASSERT_TRUE(table.Load("full/;1208a9;1F0FBF;0|three/;1;2|key/|bad/;zz;12zz;0|"));
  struct {
    const char* key;
    Rights rights;
  } cases[] = {
      {"full/", {0x1208A9, 0x1F0FBF, false}},
      {"three/", {0x1, 0x2, true}},  // the owner text is missing, which reads as owner
      {"key/", {0, 0, true}},
      {"bad/", {0, 0, false}},  // malformed masks read as 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Lookup(table, c.key), c.rights) << c.key;
  }
}

TEST(DelegateAccessInfoTest, KeyWithSeparatorsServesItsRequestButIsNeverStored) {
  CDelegateAccessInfo table;
  // A folder whose decoded name would read back as an entry for "anna/x" with full rights.
  const std::string forged = "anna/x%3B1f0fbf%3B1f0fbf%3B1%7Cy/";
  // Decoded, this key is anna/x;1f0fbf;1f0fbf;1|y/, which Load would split into an owner entry for
  // anna/x and a second entry y/.
  table.AddAccessPermissions(forged, 0, 0, false);
  // An empty key would come back as an entry "0" with owner rights.
  table.AddAccessPermissions("", 0, 0, false);
  table.AddAccessPermissions("anna/Calendar/", 1, 2, false);
  EXPECT_EQ(Lookup(table, forged), (Rights{0, 0, false}));
  EXPECT_EQ(table.Serialize(), "anna/Calendar/;1;2;0|");
  CDelegateAccessInfo back;
  back.Load(table.Serialize());
  EXPECT_EQ(Lookup(back, "anna/x"), std::nullopt);
  EXPECT_EQ(Lookup(back, forged), std::nullopt);
  // Loading ;0;0;0| would skip the empty first field, making 0 the key, with both masks 0 and the
  // missing fourth field read as owner.
  EXPECT_EQ(Lookup(back, "0"), std::nullopt);
}

TEST(DelegateAccessCacheTest, StoresUnderTheUserInItsSectionAndLoadsBack) {
  CFakeCacheService cache;
  CDelegateAccessInfo table;
  table.AddAccessPermissions("a/", 0x1208A9, 0x1F0FBF, false);
  EXPECT_EQ(CDelegateAccessCache::SaveInCache(&cache, "DOM\\anna", table), 0u);
  EXPECT_EQ(cache.m_values.at({"DelegateAccess", "DOM\\anna"}), "a/;1208a9;1f0fbf;0|");
  EXPECT_EQ(cache.m_nRefs, 0u);  // the call's own reference is released

  CDelegateAccessInfo loaded;
  EXPECT_EQ(CDelegateAccessCache::LoadFromCache(&cache, "DOM\\anna", loaded), 0u);
  EXPECT_EQ(loaded.Serialize(), table.Serialize());
  CDelegateAccessInfo other;
  EXPECT_EQ(CDelegateAccessCache::LoadFromCache(&cache, "DOM\\bob", other), 13u);
  EXPECT_TRUE(other.IsEmpty());
  EXPECT_EQ(cache.m_nRefs, 0u);
}

// An empty table, a null cache and an empty user return 13 without a store, as the count of 0
// shows. Once m_bFail is set, the cache's own failure gives the same 13.
TEST(DelegateAccessCacheTest, FailuresAndNothingToStore) {
  CFakeCacheService cache;
  CDelegateAccessInfo empty, table;
  table.AddAccessPermissions("a/", 1, 1, false);
  EXPECT_EQ(CDelegateAccessCache::SaveInCache(&cache, "anna", empty), 13u);
  EXPECT_EQ(CDelegateAccessCache::SaveInCache(nullptr, "anna", table), 13u);
  EXPECT_EQ(CDelegateAccessCache::SaveInCache(&cache, "", table), 13u);
  EXPECT_EQ(cache.m_nStores, 0);
  cache.m_bFail = true;
  EXPECT_EQ(CDelegateAccessCache::SaveInCache(&cache, "anna", table), 13u);
  CDelegateAccessInfo loaded;
  EXPECT_EQ(CDelegateAccessCache::LoadFromCache(&cache, "anna", loaded), 13u);
  EXPECT_EQ(CDelegateAccessCache::LoadFromCache(nullptr, "anna", loaded), 13u);
  EXPECT_TRUE(loaded.IsEmpty());
}

}  // namespace
