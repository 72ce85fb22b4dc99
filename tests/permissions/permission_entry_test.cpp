/*
 * Checks the matching of an entry's six masks to a permission level, the search for an entry by
 * SID, and the text helpers for directory filters, account names and paths. The cases work on
 * values built in the tests and ask no directory. Most are tables of input and expected result, so
 * a new rule usually means a new row.
 */
#include "permissions/permission_entry.h"

#include <gtest/gtest.h>

#include "permissions/delegate_access_perms.h"

namespace {

// Taking the array by reference fixes its length, so a row with another number of masks does not
// compile.
PermissionEntry WithMasks(const uint32_t (&masks)[kPermissionMaskCount]) {
  PermissionEntry entry;
  for (int k = 0; k < kPermissionMaskCount; ++k) entry.m_dwMask[k] = masks[k];
  return entry;
}

TEST(PermissionLevelTest, EveryRowAndTheBasicRestriction) {
  // Basic levels keep their number; advanced ones read as custom when only basic levels count.
  const int32_t basic[kPermissionLevelCount] = {0, -1, -1, 3, -1, 5, -1, 7, -1};
  for (int32_t row = 0; row < kPermissionLevelCount; ++row) {
    // Getting each row's own number back also shows that no two rows share the same six masks.
    const PermissionEntry entry = WithMasks(PermissionLevelMasks[row]);
    EXPECT_EQ(entry.GetPermissionLevel(false), row) << PermissionLevelName(row);
    EXPECT_EQ(entry.GetPermissionLevel(true), basic[row]) << PermissionLevelName(row);
  }
  struct Case {
    uint32_t masks[kPermissionMaskCount];
    int32_t all, basicOnly;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0}, -1, -1},  // no ACEs is not None
      // Author but for the subitem allow mask: NonEditingAuthor.
      {{0x1208ab, 0xdc914, 0x1208ab, 0xdc914, 0x120ca9, 0x1f0716}, 6, -1},
      // Editor's effective pair with PublishingEditor's subcontainer pair matches nothing.
      {{0x1208ab, 0xdc914, 0x1208af, 0xdc910, 0x1f0fbf, 0}, -1, -1},
  };
  for (const Case& c : cases) {
    const PermissionEntry entry = WithMasks(c.masks);
    EXPECT_EQ(entry.GetPermissionLevel(false), c.all);
    EXPECT_EQ(entry.GetPermissionLevel(true), c.basicOnly);
  }
  EXPECT_STREQ(PermissionLevelName(-1), "Custom");
  EXPECT_EQ(PermissionEntry().m_nCategory, kCategoryOrdinary);
}

TEST(PermissionLevelTest, FindEntryBySidIgnoringCaseAndByInheritance) {
  PermissionEntries entries(3);
  entries[0].m_szSID = "S-1-5-21-9-9-9-1";
  entries[0].m_bInherited = true;
  entries[1].m_szSID = "S-1-5-21-9-9-9-1";
  entries[2].m_szSID = "S-1-5-21-9-9-9-1";
  // Three equal SIDs tell the matches apart: 1 is the first entry that is not inherited, 0 the
  // inherited one.
  EXPECT_EQ(CDelegateAccessPerms::FindEntry({}, "S-1-1-0", false), -1);
  EXPECT_EQ(CDelegateAccessPerms::FindEntry(entries, "s-1-5-21-9-9-9-1", false), 1);
  EXPECT_EQ(CDelegateAccessPerms::FindEntry(entries, "s-1-5-21-9-9-9-1", true), 0);
  // The searched SID begins with a stored one, so a prefix comparison would wrongly find it.
  EXPECT_EQ(CDelegateAccessPerms::FindEntry(entries, "S-1-5-21-9-9-9-10", false), -1);
}

TEST(DirectoryTextTest, FiltersAccountNamesAndPaths) {
  const std::string category = "(|(objectCategory=organizationalPerson)(objectCategory=group))";
  struct FilterCase {
    std::string name, email, piece;
  } filters[] = {
      {"Jane", "", "(anr=Jane)" + category},
      {"", "a@x", category + "(mail=a@x)"},
      {" Jane ", " a@x ", "(anr=Jane)" + category + "(mail=a@x)"},
      {"", "", ""},
      {"J(a*)\\", "", "(anr=J\\28a\\2a\\29\\5c)" + category},
  };
  for (const FilterCase& c : filters)
    EXPECT_EQ(CDelegateAccessPerms::BuildNameFilter(c.name, c.email), c.piece) << c.name << "|" << c.email;
  // A blank value leaves the category test alone, whereas BuildNameFilter gives an empty text when
  // both its inputs are empty.
  EXPECT_EQ(CDelegateAccessPerms::BuildAttributeFilter("sAMAccountName", "   "), category);
  EXPECT_EQ(CDelegateAccessPerms::BuildAttributeFilter("sAMAccountName", "j*"), "(sAMAccountName=j\\2a)" + category);

  // A backslash with nothing after it leaves the name whole. After a backslash the at sign is
  // kept, so "b@c" is not cut again.
  struct NameCase {
    const char* in;
    const char* out;
  } names[] = {{"DOMAIN\\jdoe", "jdoe"}, {"jdoe@corp.example.com", "jdoe"}, {"jdoe", "jdoe"},
               {"DOMAIN\\", "DOMAIN\\"}, {"", ""},                           {"A\\b@c", "b@c"}};
  for (const NameCase& c : names) EXPECT_EQ(CDelegateAccessPerms::ExtractUserName(c.in), c.out) << c.in;

  const std::vector<std::string> list = {"cn=jane,ou=x,dc=corp"};
  // The list holds bare names, so a path with a server part does not match; scheme and name ignore
  // case.
  EXPECT_FALSE(CDelegateAccessPerms::IsInAdsPathList("LDAP://dc1/CN=Jane,OU=x,DC=corp", list));
  EXPECT_TRUE(CDelegateAccessPerms::IsInAdsPathList("LDAP://CN=Jane,OU=x,DC=corp", list));
  EXPECT_TRUE(CDelegateAccessPerms::IsInAdsPathList("ldap://CN=Jane,OU=x,DC=corp", list));
  EXPECT_FALSE(CDelegateAccessPerms::IsInAdsPathList("LDAP://CN=Jane,OU=x,DC=corp", {}));
  EXPECT_EQ(CDelegateAccessPerms::SubstringAfter("LDAP://dc1/CN=x", "//"), "dc1/CN=x");
  // Without the separator the whole input comes back, not an empty text.
  EXPECT_EQ(CDelegateAccessPerms::SubstringAfter("LDAP://dc1/CN=x", "##"), "LDAP://dc1/CN=x");
}

}  // namespace
