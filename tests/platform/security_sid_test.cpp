/*
 * Checks that a CSid keeps its value across its text, binary and object forms, and that a
 * CAccessToken knows its members. Each accepted table row goes from text to a sid, back to
 * canonical text, then through the binary form and back, so the three forms must agree. The token
 * tests build a token from a user and a list of groups and probe it with members and with near
 * misses.
 */
#include <gtest/gtest.h>

#include "platform/security/access_token.h"
#include "platform/security/sid.h"

namespace {

struct TextCase {
  const char* text;
  const char* canonical;  // null when the text must be refused
};

TEST(SidTest, TextFormsRoundTripOrAreRefused) {
  // Canonical text is decimal without leading zeros, but an authority above 32 bits keeps its
  // twelve hex digits: 0x000000000005 comes back as 5, while 0x000100000000 stays. Limits are
  // tried on both sides: 15 sub-authorities pass and 16 fail, 4294967295 passes and 4294967296
  // fails.
  const TextCase cases[] = {
      {"S-1-1-0", "S-1-1-0"},
      {"S-1-5-21-1004336348-1177238915-682003330-512", "S-1-5-21-1004336348-1177238915-682003330-512"},
      {"s-1-5-11", "S-1-5-11"},
      {"S-1-4294967295-1", "S-1-4294967295-1"},
      {"S-1-0x000100000000-7", "S-1-0x000100000000-7"},
      {"S-1-0x000000000005-18", "S-1-5-18"},
      {"S-1-5-4294967295", "S-1-5-4294967295"},
      {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15"},
      {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", nullptr},
      {"S-1-5-4294967296", nullptr},
      {"S-1-4294967296-1", nullptr},
      {"S-2-5-18", nullptr},
      {"S-1-5", nullptr},
      {"S-1-5-", nullptr},
      {"S-1--5", nullptr},
      {"S-1-5-+18", nullptr},
      {"S-1-5- 18", nullptr},
      {"S-1-5-18 ", nullptr},
      {"S-1-5-1x", nullptr},
      {"S-1-0x5-18", nullptr},
      {"S-1-0x00000000000G-1", nullptr},
      {"X-1-5-18", nullptr},
      {"", nullptr},
      {"S-", nullptr},
      {"S-1-5-18-99999999999999999999999", nullptr},
      {"S-01-5-018", "S-1-5-18"},
      {"S-1-0X00000000000a-1", "S-1-10-1"},
      {"S-1-5-00000000000000000018", "S-1-5-18"},
      {"S-1-5-000000000000000000018", nullptr},
      {"S-1-5-18-", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CSid sid;
    bool ok = ConvertStringSidToSidA(c.text, &sid);
    ASSERT_EQ(ok, c.canonical != nullptr);
    if (!ok) continue;
    std::string text;
    ASSERT_TRUE(ConvertSidToStringSidA(sid, &text));
    EXPECT_EQ(text, c.canonical);
    // Binary round trip.
    auto bytes = sid.ToBinary();
    auto back = CSid::FromBinary(bytes.data(), bytes.size());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, sid);
  }
}

TEST(SidTest, BinaryLayoutMatchesDirectoryObjectSid) {
  // S-1-5-21-1-2-3-1104 as a directory stores it.
  const uint8_t bytes[] = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0,
                           2, 0, 0, 0, 3, 0, 0, 0, 0x50, 0x04, 0, 0};
  // The authority bytes are big-endian and the sub-authorities little-endian, so 0x50, 0x04 reads
  // as 0x0450 = 1104. The size is 8 + 5 * 4 = 28 bytes.
  auto sid = CSid::FromBinary(bytes, sizeof bytes);
  ASSERT_TRUE(sid.has_value());
  EXPECT_EQ(sid->ToString(), "S-1-5-21-1-2-3-1104");
  EXPECT_EQ(sid->Rid(), 1104u);
  EXPECT_EQ(sid->ToBinary(), std::vector<uint8_t>(bytes, bytes + sizeof bytes));

  struct Bad {
    const char* why;
    std::vector<uint8_t> bytes;
  };
  // The length must be exactly 8 + 4 * count: one sub-authority needs 12 bytes, so 11 and 13 both
  // fail.
  const Bad bad[] = {
      {"short", {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0}},
      {"long", {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0, 0}},
      {"revision", {2, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}},
      {"count", {1, 16, 0, 0, 0, 0, 0, 5}},
      {"empty", {}},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.why);
    EXPECT_FALSE(CSid::FromBinary(b.bytes.data(), b.bytes.size()).has_value());
  }
}

TEST(AccessTokenTest, HoldsUserGroupsAndImpliedWellKnownGroups) {
  CSid user(5, {21, 1, 2, 3, 1104});
  CSid group(5, {21, 1, 2, 3, 513});
  CAccessToken token(user, {group});
  EXPECT_TRUE(token.ContainsSid(user));
  EXPECT_TRUE(token.ContainsSid(group));
  // S-1-1-0 and S-1-5-11 were not passed in; the token has to supply them itself.
  EXPECT_TRUE(token.ContainsSid(CSid(1, {0})));
  EXPECT_TRUE(token.ContainsSid(CSid(5, {11})));
  EXPECT_FALSE(token.ContainsSid(CSid(5, {21, 1, 2, 3, 512})));
}

// Many groups, relative IDs shared across domains, the user listed as a group too.
TEST(AccessTokenTest, FindsEveryMemberAndNothingElse) {
  const CSid user(5, {21, 1, 2, 3, 1104});
  std::vector<CSid> groups = {user};
  for (uint32_t rid = 1000; rid < 1100; ++rid) groups.push_back(CSid(5, {21, 1, 2, 3, rid}));
  const CAccessToken token(user, groups);
  EXPECT_TRUE(token.ContainsSid(user));
  for (uint32_t rid = 1000; rid < 1100; ++rid) {
    EXPECT_TRUE(token.ContainsSid(CSid(5, {21, 1, 2, 3, rid}))) << rid;
    // The near misses share the last number but differ in the domain, in the number of
    // sub-authorities, or in the authority. A lookup that compared only the relative ID would
    // accept them.
    EXPECT_FALSE(token.ContainsSid(CSid(5, {21, 9, 9, 9, rid}))) << rid;
    EXPECT_FALSE(token.ContainsSid(CSid(5, {21, 1, 2, rid}))) << rid;
    EXPECT_FALSE(token.ContainsSid(CSid(4, {21, 1, 2, 3, rid}))) << rid;
  }
  // The loop stops at 1099, so 1100 is the first ID past the group range.
  EXPECT_FALSE(token.ContainsSid(CSid(5, {21, 1, 2, 3, 1100})));
  EXPECT_FALSE(CAccessToken().ContainsSid(CSid()));
}

}  // namespace
