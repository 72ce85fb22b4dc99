#include <gtest/gtest.h>

#include "platform/security/access_check.h"
#include "platform/security/well_known_sids.h"

namespace {

const CSid kUser(5, {21, 7, 8, 9, 1104});
const CSid kGroup(5, {21, 7, 8, 9, 1200});
const CSid kOther(5, {21, 7, 8, 9, 1300});
const GENERIC_MAPPING kMapping{0x20089, 0x116, 0x200A0, 0x1F01FF};
const GUID kPropertySet = GuidFromString("77b5b886-944a-11d1-aebd-0000f80367c1");

enum class DaclKind { kAces, kNull, kAbsent };

struct Case {
  const char* name;
  DaclKind kind;
  std::vector<CAce> aces;  // in stored order
  bool callerOwns;
  ACCESS_MASK desired;
  bool status;
  ACCESS_MASK granted;
};

CAce Allow(const CSid& sid, ACCESS_MASK mask, uint8_t flags = 0) { return CAce(ACCESS_ALLOWED_ACE_TYPE, sid, mask, flags); }
CAce Deny(const CSid& sid, ACCESS_MASK mask, uint8_t flags = 0) { return CAce(ACCESS_DENIED_ACE_TYPE, sid, mask, flags); }
CAce ObjectAce(uint8_t kind, const CSid& sid, ACCESS_MASK mask, std::optional<GUID> type) {
  CAce ace(kind, sid, mask);
  ace.SetObjectType(type);
  return ace;
}
CAce ObjectAllow(const CSid& sid, ACCESS_MASK mask, std::optional<GUID> type) {
  return ObjectAce(ACCESS_ALLOWED_OBJECT_ACE_TYPE, sid, mask, type);
}
CAce ObjectDeny(const CSid& sid, ACCESS_MASK mask, std::optional<GUID> type) {
  return ObjectAce(ACCESS_DENIED_OBJECT_ACE_TYPE, sid, mask, type);
}

TEST(AccessCheckTest, HandWorkedCases) {
  const Case cases[] = {
      {"empty DACL grants nothing", DaclKind::kAces, {}, false, MAXIMUM_ALLOWED, false, 0},
      {"empty DACL still gives the owner its implicit rights", DaclKind::kAces, {}, true, MAXIMUM_ALLOWED, true,
       READ_CONTROL | WRITE_DAC},
      {"null DACL grants the mapping's all", DaclKind::kNull, {}, false, MAXIMUM_ALLOWED, true, 0x1F01FF},
      {"absent DACL grants what is asked", DaclKind::kAbsent, {}, false, READ_CONTROL, true, READ_CONTROL},
      {"null DACL never grants system security", DaclKind::kNull, {}, false, ACCESS_SYSTEM_SECURITY, false, 0},
      {"lone allow", DaclKind::kAces, {Allow(kUser, 0x1208A9)}, false, MAXIMUM_ALLOWED, true, 0x1208A9},
      {"deny before allow removes its bits", DaclKind::kAces, {Deny(kUser, 0x800), Allow(kUser, 0x1208A9)}, false,
       MAXIMUM_ALLOWED, true, 0x1200A9},
      {"deny after allow is too late", DaclKind::kAces, {Allow(kUser, 0x1208A9), Deny(kUser, 0x800)}, false,
       MAXIMUM_ALLOWED, true, 0x1208A9},
      {"group allow less Everyone deny", DaclKind::kAces, {Deny(WellKnownSid::Everyone, DELETE), Allow(kGroup, 0x1F01FF)},
       false, MAXIMUM_ALLOWED, true, 0x1E01FF},
      {"ACEs of others do not count", DaclKind::kAces, {Allow(kOther, 0x1F01FF)}, false, MAXIMUM_ALLOWED, false, 0},
      {"allows of user and group add up", DaclKind::kAces, {Allow(kUser, 0x1), Allow(kGroup, 0x2)}, false,
       MAXIMUM_ALLOWED, true, 0x3},
      {"owner keeps implicit rights despite a deny", DaclKind::kAces,
       {Deny(kUser, READ_CONTROL | WRITE_DAC | 0x1), Allow(kUser, 0x3)}, true, MAXIMUM_ALLOWED, true,
       READ_CONTROL | WRITE_DAC | 0x2},
      {"OWNER RIGHTS replaces the implicit rights", DaclKind::kAces, {Allow(WellKnownSid::OwnerRights, 0x1)}, true,
       MAXIMUM_ALLOWED, true, 0x1},
      {"OWNER RIGHTS does not match a non-owner", DaclKind::kAces, {Allow(WellKnownSid::OwnerRights, 0x1)}, false,
       MAXIMUM_ALLOWED, false, 0},
      {"inherit-only ACE is passed over", DaclKind::kAces,
       {Allow(kUser, 0x1F01FF, INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE), Allow(kUser, 0x1)}, false, MAXIMUM_ALLOWED,
       true, 0x1},
      {"inherited ACE counts", DaclKind::kAces, {Allow(kUser, 0x4, INHERITED_ACE)}, false, MAXIMUM_ALLOWED, true, 0x4},
      {"generic read is mapped", DaclKind::kAces, {Allow(kUser, GENERIC_READ)}, false, MAXIMUM_ALLOWED, true, 0x20089},
      {"system security and reserved bits never come from an ACE", DaclKind::kAces,
       {Allow(kUser, ACCESS_SYSTEM_SECURITY | MAXIMUM_ALLOWED | 0x1)}, false, MAXIMUM_ALLOWED, true, 0x1},
      {"object ACE for an object type is passed over", DaclKind::kAces, {ObjectAllow(kUser, 0x20, kPropertySet)},
       false, MAXIMUM_ALLOWED, false, 0},
      {"object ACE without type counts", DaclKind::kAces, {ObjectAllow(kUser, 0x20, std::nullopt)}, false,
       MAXIMUM_ALLOWED, true, 0x20},
      {"inherit-only deny does not deny", DaclKind::kAces,
       {Deny(kUser, 0x1, INHERIT_ONLY_ACE | CONTAINER_INHERIT_ACE), Allow(kUser, 0x3)}, false, MAXIMUM_ALLOWED, true,
       0x3},
      {"object deny for an object type is passed over", DaclKind::kAces,
       {ObjectDeny(kUser, 0x1, kPropertySet), Allow(kUser, 0x3)}, false, MAXIMUM_ALLOWED, true, 0x3},
      {"object deny without type denies", DaclKind::kAces,
       {ObjectDeny(kGroup, 0x1, std::nullopt), Allow(kUser, 0x3)}, false, MAXIMUM_ALLOWED, true, 0x2},
      {"generic bits of a deny are mapped too", DaclKind::kAces,
       {Deny(kGroup, GENERIC_WRITE), Allow(kUser, 0x1F01FF)}, false, MAXIMUM_ALLOWED, true, 0x1F01FF & ~0x116u},
      {"OWNER RIGHTS deny takes from the owner", DaclKind::kAces,
       {Deny(WellKnownSid::OwnerRights, WRITE_DAC), Allow(kUser, READ_CONTROL | WRITE_DAC)}, true, MAXIMUM_ALLOWED,
       true, READ_CONTROL},
      {"Everyone is in every token", DaclKind::kAces, {Allow(WellKnownSid::Everyone, 0x1)}, false, MAXIMUM_ALLOWED,
       true, 0x1},
      {"specific bits all granted", DaclKind::kAces, {Allow(kUser, 0x3)}, false, 0x1, true, 0x1},
      {"specific bits partly granted", DaclKind::kAces, {Allow(kUser, 0x3)}, false, 0x5, false, 0},
      {"maximum plus an ungranted bit", DaclKind::kAces, {Allow(kUser, 0x3)}, false, MAXIMUM_ALLOWED | 0x4, false, 0},
      {"maximum plus a granted bit", DaclKind::kAces, {Allow(kUser, 0x3)}, false, MAXIMUM_ALLOWED | 0x2, true, 0x3},
      {"first matching deny wins for a bit", DaclKind::kAces, {Deny(kGroup, 0x1), Allow(kUser, 0x1)}, false, 0x1,
       false, 0},
      {"nothing asked is not access", DaclKind::kAces, {Allow(kUser, 0x3)}, false, 0, false, 0},
  };
  CAccessToken token(kUser, {kGroup});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSecurityDescriptor sd;
    sd.SetOwner(c.callerOwns ? kUser : kOther);
    sd.SetGroup(kOther);
    if (c.kind == DaclKind::kAces) sd.SetDacl(CAcl(c.aces));
    if (c.kind == DaclKind::kNull) sd.SetNullDacl();
    ACCESS_MASK granted = 0xDEAD;
    bool status = true;
    uint32_t error = 99;
    ASSERT_TRUE(AccessCheck(sd, token, c.desired, kMapping, &granted, &status, &error));
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(granted, c.granted) << std::hex << granted;
  }
}

TEST(AccessCheckTest, CallFailsOnUnmappedDesiredOrIncompleteDescriptor) {
  CAccessToken token(kUser, {});
  CSecurityDescriptor complete;
  complete.SetOwner(kUser);
  complete.SetGroup(kUser);
  complete.SetNullDacl();
  CSecurityDescriptor noOwner = complete;
  noOwner = CSecurityDescriptor();
  noOwner.SetGroup(kUser);
  CSecurityDescriptor noGroup;
  noGroup.SetOwner(kUser);
  struct {
    const CSecurityDescriptor* sd;
    ACCESS_MASK desired;
    uint32_t error;
  } cases[] = {
      {&complete, GENERIC_READ, ERROR_GENERIC_NOT_MAPPED},
      {&noOwner, MAXIMUM_ALLOWED, ERROR_INVALID_SECURITY_DESCR},
      {&noGroup, MAXIMUM_ALLOWED, ERROR_INVALID_SECURITY_DESCR},
  };
  for (const auto& c : cases) {
    ACCESS_MASK granted = 0xDEAD;
    bool status = true;
    uint32_t error = 0;
    EXPECT_FALSE(AccessCheck(*c.sd, token, c.desired, kMapping, &granted, &status, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(status);
    EXPECT_EQ(granted, 0u);
  }
}

TEST(DaclTest, CanonicalOrderPutsDeniesFirstAndNullRefusesAces) {
  CDacl dacl;
  ASSERT_TRUE(dacl.AddAllowedAce(kUser, 0x1));
  ASSERT_TRUE(dacl.AddDeniedAce(kGroup, 0x2));
  ASSERT_TRUE(dacl.AddAllowedAce(kGroup, 0x4));
  ASSERT_TRUE(dacl.AddDeniedAce(kUser, 0x8));
  CAcl acl = dacl.ToAcl();
  std::vector<std::pair<uint8_t, ACCESS_MASK>> order;
  for (const CAce& ace : acl.Aces()) order.emplace_back(ace.Type(), ace.Mask());
  EXPECT_EQ(order, (std::vector<std::pair<uint8_t, ACCESS_MASK>>{{1, 0x2}, {1, 0x8}, {0, 0x1}, {0, 0x4}}));

  CDacl null = CDacl::Null();
  EXPECT_FALSE(null.AddAllowedAce(kUser, 0x1));
  EXPECT_FALSE(null.AddDeniedAce(kUser, 0x1));
}

TEST(SecurityDescriptorTest, SelfRelativeRoundTripKeepsOwnerGroupAndAces) {
  CSecurityDescriptor sd;
  sd.SetOwner(kUser);
  sd.SetGroup(kGroup);
  CAce object = ObjectAllow(WellKnownSid::Self, 0x20, kPropertySet);
  object.SetInheritedObjectType(GuidFromString("bf967aba-0de6-11d0-a285-00aa003049e2"));
  sd.SetDacl(CAcl({Deny(kOther, 0x10000, CONTAINER_INHERIT_ACE), Allow(kUser, 0x1F01FF), object}));
  sd.SetDaclProtected(true);
  auto bytes = sd.ToSelfRelative();
  ASSERT_FALSE(bytes.empty());
  auto back = CSecurityDescriptor::FromSelfRelative(bytes.data(), bytes.size());
  ASSERT_TRUE(back.has_value());
  CSid owner, group;
  ASSERT_TRUE(back->GetOwner(&owner));
  ASSERT_TRUE(back->GetGroup(&group));
  EXPECT_EQ(owner, kUser);
  EXPECT_EQ(group, kGroup);
  EXPECT_TRUE(back->Control() & SE_DACL_PROTECTED);
  ASSERT_NE(back->GetDacl(), nullptr);
  const auto& aces = back->GetDacl()->Aces();
  ASSERT_EQ(aces.size(), 3u);
  EXPECT_EQ(aces[0].Flags(), CONTAINER_INHERIT_ACE);
  EXPECT_EQ(aces[0].Sid(), kOther);
  EXPECT_EQ(aces[2].Type(), ACCESS_ALLOWED_OBJECT_ACE_TYPE);
  EXPECT_EQ(aces[2].ObjectType(), kPropertySet);
  EXPECT_EQ(aces[2].InheritedObjectType(), GuidFromString("bf967aba-0de6-11d0-a285-00aa003049e2"));
  EXPECT_EQ(aces[2].Sid(), WellKnownSid::Self);
  EXPECT_EQ(back->ToSelfRelative(), bytes);

  // Every truncation is refused, never read past the end.
  for (size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(CSecurityDescriptor::FromSelfRelative(bytes.data(), n).has_value()) << n;
  }
}

TEST(SecurityDescriptorTest, NullAndAbsentDaclsInBinary) {
  CSecurityDescriptor sd;
  sd.SetOwner(kUser);
  sd.SetGroup(kUser);
  auto absent = sd.ToSelfRelative();
  sd.SetNullDacl();
  auto null = sd.ToSelfRelative();
  for (const auto* bytes : {&absent, &null}) {
    auto back = CSecurityDescriptor::FromSelfRelative(bytes->data(), bytes->size());
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->IsNullDacl());
  }
  sd.SetDacl(CAcl());
  auto empty = sd.ToSelfRelative();
  auto back = CSecurityDescriptor::FromSelfRelative(empty.data(), empty.size());
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->IsNullDacl());
  EXPECT_EQ(back->GetDacl()->GetAceCount(), 0u);
}

TEST(WellKnownSidTest, NamesOfWellKnownAndDomainAccounts) {
  const std::pair<const char*, const char*> cases[] = {
      {"S-1-1-0", "Everyone"},        {"S-1-5-10", "SELF"},
      {"S-1-5-11", "Authenticated Users"}, {"S-1-5-21-1-2-3-512", "Domain Admins"},
      {"S-1-5-21-1-2-3-1104", ""},    {"S-1-5-32-544", "Administrators"},
  };
  for (const auto& [text, name] : cases) {
    auto sid = CSid::FromString(text);
    ASSERT_TRUE(sid.has_value()) << text;
    EXPECT_STREQ(LookupWellKnownAccountName(*sid), name) << text;
  }
}

}  // namespace
