/*
 * Checks how a caller's rights on a folder are worked out from a security descriptor in XML, and
 * how they are written out as answers. A document is parsed, InitializeSecurityDescriptor turns
 * one of its ACE lists into a DACL with allow and deny entries paired by SID, and
 * VerifyDesiredAccess evaluates that DACL for a token. The smaller tests call the pairing,
 * ownership, token and formatting helpers directly. Many cases pin the result for damaged input,
 * where an unusable deny must not leave the caller with more rights.
 */
#include "delegate_access/delegate_access.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "delegate_access/security_descriptor_xml.h"
#include "foundation/log.h"
#include "foundation/log_state.h"
#include "tests/delegate_access/descriptor_document.h"

namespace {

// The token holds kUser and kGroup; kOther and kOwner stay outside it, so entries for those two
// must not add to the caller's rights.
const std::string kUser = "S-1-5-21-1-2-3-1104";
const std::string kGroup = "S-1-5-21-1-2-3-1200";
const std::string kOther = "S-1-5-21-1-2-3-1300";
const std::string kOwner = "S-1-5-21-1-2-3-1500";

// The SID texts must parse, since the results of FromString are dereferenced unchecked. Everyone
// (S-1-1-0) is not listed here, yet the cases below expect its entries to count for this token.
CAccessToken Token() { return CAccessToken(*CSid::FromString(kUser), {*CSid::FromString(kGroup)}); }

// One row of the table: a descriptor document and the two results it must give. They are kept
// apart because a build can return S_OK and still grant nothing, or S_FALSE and still grant
// something.
struct RightsCase {
  const char* name;
  std::string document;
  uint32_t effective;  // what the effective list grants the caller
  HRESULT build;       // InitializeSecurityDescriptor's result
};

// Builds the descriptor from one list of the document and checks the caller's maximum access.
uint32_t Evaluate(const std::string& xml, int list, HRESULT* build, std::string sid = kUser) {
  CXmlDocument document(SecurityDescriptorNamespaces());
  EXPECT_EQ(document.LoadXml(xml), S_OK);
  CSecurityDescriptor descriptor;
  *build = CDelegateAccess::InitializeSecurityDescriptor(&document, list, sid, descriptor);
  // Starts as a value no case expects, so an access check that fails without writing the mask
  // cannot pass for one that granted 0.
  uint32_t granted = 0xDEADBEEF;
  CAccessToken token = Token();
  // The check's own result is dropped on purpose of the comparison: callers look at the granted
  // mask alone, which must be 0 when the check fails. MAXIMUM_ALLOWED asks for whatever the DACL
  // grants instead of testing for particular bits.
  CDelegateAccess::VerifyDesiredAccess(descriptor, &token, MAXIMUM_ALLOWED, &granted);
  return granted;
}

// The damaged rows follow one rule: an allow that cannot be read is left out and the others still
// count, but a deny that cannot be read, or a pair whose SID does not parse, leaves nothing
// granted. Most of these builds report S_FALSE; a lone allow with an unparsable SID is left out
// with S_OK.
TEST(DelegateAccessTest, EffectiveRightsFromDescriptorDocuments) {
  // These 3000 pairs name SIDs outside the token, so 6000 ACEs must be paired and passed over
  // before the group's pair at the end decides the result.
  std::vector<TestAce> thousands;
  for (int i = 0; i < 3000; ++i) {
    const std::string sid = "S-1-5-21-9-9-9-" + std::to_string(10000 + i);
    thousands.push_back(AllowAce(sid, "1f0fbf"));
    thousands.push_back(DenyAce(sid, "0"));
  }
  thousands.push_back(AllowAce(kGroup, "1208a9"));
  thousands.push_back(DenyAce(kGroup, "dc916"));

  // A deny is cut down to the bits its paired allow names: 0xDC916 & 0x1208A9 is 0x800, and
  // 0x1208A9 without 0x800 is 0x1200A9. The own rights 0x200 and 0x400 are then taken out of the
  // deny, so 0x120EA9 survives a deny of 0x600. With two allows 1 and 2 and a deny 3, the deny
  // pairs with the 1 and shrinks to 1, which leaves 2 granted.
  const RightsCase cases[] = {
      {"own pair: the deny keeps only the bits the allow names",
       DescriptorDocument(kOwner, {AllowAce(kUser, "1208a9"), DenyAce(kUser, "dc916")}), 0x1200A9, S_OK},
      {"pair in the other order", DescriptorDocument(kOwner, {DenyAce(kUser, "dc916"), AllowAce(kUser, "1208a9")}),
       0x1200A9, S_OK},
      {"delete-own and edit-own are never denied by the own allow",
       DescriptorDocument(kOwner, {AllowAce(kUser, "1208a9"), DenyAce(kUser, "600")}), 0x1208A9, S_OK},
      {"0x600 on both sides stays granted",
       DescriptorDocument(kOwner, {AllowAce(kUser, "120ea9"), DenyAce(kUser, "600")}), 0x120EA9, S_OK},
      {"lone allow counts", DescriptorDocument(kOwner, {AllowAce(kUser, "1f0fbf")}), 0x1F0FBF, S_OK},
      {"lone own deny is dropped", DescriptorDocument(kOwner, {DenyAce(kUser, "1f0fbf")}), 0, S_OK},
      {"lone group deny is dropped when the caller has no ACE",
       DescriptorDocument(kOwner, {DenyAce(kGroup, "1"), AllowAce("S-1-1-0", "1")}), 0x1, S_OK},
      {"group pair when the caller has none of their own",
       DescriptorDocument(kOwner, {AllowAce(kOther, "1f0fbf"), AllowAce(kGroup, "1208a9"), DenyAce(kGroup, "dc916")}),
       0x1200A9, S_OK},
      {"own entries hide the groups'",
       DescriptorDocument(kOwner, {AllowAce(kGroup, "1f0fbf"), AllowAce(kUser, "1"), DenyAce(kUser, "0")}), 0x1,
       S_OK},
      {"one trustee's deny also removes bits from another's later allow",
       DescriptorDocument(kOwner, {AllowAce("S-1-1-0", "1208a9"), DenyAce("S-1-1-0", "dc916"),
                                   AllowAce(kGroup, "1208a9"), DenyAce(kGroup, "0")}),
       0x1200A9, S_OK},
      {"upper-case mask reads the same", DescriptorDocument(kOwner, {AllowAce(kUser, "1208A9")}), 0x1208A9, S_OK},
      {"the caller owns: implicit rights with an empty list", DescriptorDocument(kUser, {}), 0x60000, S_OK},
      {"empty lists grant nothing", DescriptorDocument(kOwner, {}), 0, S_OK},
      {"no DACL grants nothing", DescriptorDocument(kOwner, {AllowAce(kUser, "1f0fbf")}, {}, false), 0, S_OK},
      {"no owner: the check fails, nothing granted", DescriptorDocument("", {AllowAce(kUser, "1f0fbf")}), 0, S_OK},
      {"unknown ACE kind is left out", DescriptorDocument(kOwner, {{"access_allowed_object_ace", kUser, "1f0fbf"},
                                                                   AllowAce(kUser, "1")}),
       0x1, S_FALSE},
      {"deleted account (no string SID) is skipped",
       DescriptorDocument(kOwner, {AllowAce("-", "1f0fbf"), DenyAce("--", "1f0fbf"), AllowAce(kGroup, "3")}), 0x3,
       S_OK},
      {"empty allow mask is left out", DescriptorDocument(kOwner, {AllowAce(kGroup, ""), AllowAce(kOther, "1")}), 0,
       S_FALSE},
      {"non-hex allow mask is left out",
       DescriptorDocument(kOwner, {AllowAce(kGroup, "12zz"), AllowAce("S-1-1-0", "1")}), 0x1, S_FALSE},
      {"mask over 32 bits is left out", DescriptorDocument(kOwner, {AllowAce(kGroup, "1ffffffff")}), 0, S_FALSE},
      {"unreadable deny grants nothing rather than more",
       DescriptorDocument(kOwner, {AllowAce(kGroup, "1f0fbf"), DenyAce(kGroup, "zz")}), 0, S_FALSE},
      {"missing deny mask grants nothing", DescriptorDocument(kOwner, {AllowAce(kGroup, "1f0fbf"), DenyAce(kGroup, "-")}),
       0, S_FALSE},
      {"empty deny SID grants nothing", DescriptorDocument(kOwner, {AllowAce(kGroup, "1f0fbf"), DenyAce("", "1")}), 0,
       S_FALSE},
      {"SID that does not parse: its pair fails, nothing granted",
       DescriptorDocument(kOwner, {AllowAce("S-1-5-x", "1"), DenyAce("S-1-5-x", "0"), AllowAce(kGroup, "1f0fbf")}), 0,
       S_FALSE},
      {"lone allow with a SID that does not parse is left out",
       DescriptorDocument(kOwner, {AllowAce("garbage", "1f0fbf"), AllowAce(kGroup, "1")}), 0x1, S_OK},
      {"thousands of ACEs", DescriptorDocument(kOwner, thousands), 0x1200A9, S_OK},
      // Pairing: a new ACE takes the first pending ACE of the other type with its SID.
      {"two allows, then a deny: the first allow takes it",
       DescriptorDocument(kOwner, {AllowAce(kGroup, "1"), AllowAce(kGroup, "2"), DenyAce(kGroup, "3")}), 0x2, S_OK},
      {"the SID of a pair compared ignoring case",
       DescriptorDocument(kOwner, {AllowAce(kGroup, "1"), AllowAce(kGroup, "2"), DenyAce("s-1-5-21-1-2-3-1200", "3")}),
       0x2, S_OK},
      {"two denies, then an allow: the first deny takes it, the other is dropped",
       DescriptorDocument(kOwner, {DenyAce(kGroup, "3"), DenyAce(kGroup, "1"), AllowAce(kGroup, "7")}), 0x4, S_OK},
      {"interleaved trustees pair each with its own",
       DescriptorDocument(kOwner, {AllowAce(kGroup, "1"), AllowAce("S-1-1-0", "10"), DenyAce("S-1-1-0", "30"),
                                   DenyAce(kGroup, "3"), AllowAce(kGroup, "4")}),
       0x4, S_OK},
      {"a paired ACE is pending no more",
       DescriptorDocument(kOwner, {AllowAce(kGroup, "1"), DenyAce(kGroup, "1"), DenyAce(kGroup, "2"), AllowAce(kGroup, "3")}),
       0x0, S_OK},
      // SID texts the answer splits into several text nodes (here by a comment) read as one text.
      {"split SID texts pair with each other and with whole ones",
       DescriptorDocument(kOwner, {AllowAce("S-1-5-21-1-2-3-<!---->1200", "1208a9"),
                                   AllowAce("S-1-5-21-9-9-<!---->9-77", "1f0fbf"), AllowAce("S-1-1-<!---->0", "2"),
                                   DenyAce("S-1-5-21-1-<!---->2-3-1200", "dc916"), DenyAce("S-1-1-0", "2")}),
       0x1200A9, S_OK},
      {"a split own SID text still hides the groups'",
       DescriptorDocument(kOwner, {AllowAce(kGroup, "1f0fbf"), AllowAce("S-1-5-21-1-2-3-<!---->1104", "1")}), 0x1,
       S_OK},
  };
  for (const RightsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // E_FAIL is expected by no row, so a result that was never assigned would show.
    HRESULT build = E_FAIL;
    EXPECT_EQ(Evaluate(c.document, CDelegateAccess::kEffectiveList, &build), c.effective);
    EXPECT_EQ(build, c.build);
  }
}

// KeepLine has no state of its own, so the captured lines live here and must be cleared before
// each measured run.
std::vector<std::string> g_lines;
// Stores a copy of the text, so the line stays readable after the logger's buffer is gone.
void KeepLine(const char* message) { g_lines.emplace_back(message); }

// The DACL build's lines are written while the log is on, and nothing is formatted while it is off.
TEST(DelegateAccessTest, AceLinesOnlyWhileTheLogIsOn) {
  CLogState& log = GetLogState();
  // The sink and level are shared with the other tests in the process, so both are saved here and
  // put back before the captured lines are checked. An ASSERT between the two points could return
  // early and leave KeepLine installed.
  const LogSink sink = GetLogSink();
  const uint32_t level = log.level.load();
  SetLogSink(&KeepLine);
  const std::string xml = DescriptorDocument(kOwner, {AllowAce("S-1-1-0", "120ea9"), DenyAce("S-1-1-0", "600")});
  HRESULT build = E_FAIL;

  log.level.store(kLogLevelWrite);
  g_lines.clear();
  EXPECT_TRUE(LogEnabled());
  EXPECT_EQ(Evaluate(xml, CDelegateAccess::kEffectiveList, &build), 0x120EA9u);
  // Copied because the second run clears and refills g_lines.
  const std::vector<std::string> on = g_lines;

  log.level.store(0);
  g_lines.clear();
  EXPECT_FALSE(LogEnabled());
  // The granted mask must be the same with the log off: logging may describe the correction of the
  // ACEs but not take part in it.
  EXPECT_EQ(Evaluate(xml, CDelegateAccess::kEffectiveList, &build), 0x120EA9u);
  const std::vector<std::string> off = g_lines;
  log.level.store(level);
  SetLogSink(sink);

  // These lines follow the deny ACE through the build. It is read as 600 at index 1, counted from
  // 0; delete own (0x400) and edit own (0x200) are taken out in turn, and it is appended with mask
  // 0. Other lines may stand between them, but each must match in full.
  const char* expected[] = {
      "[CDelegateAccess::InitializeSecurityDescriptor] Retrieved ace params for index: 1, sid: S-1-1-0, type: deny, mask: 600",
      "[CDelegateAccess::CorrectAndAppendComplementingACEs] correct deny delete own!",
      "[CDelegateAccess::CorrectAndAppendComplementingACEs] correct deny edit own!",
      "[CDelegateAccess::AppendACE] ConvertStringSidToSid success: sid: S-1-1-0, account: Everyone",
      "[CDelegateAccess::AppendACE] append type: deny, mask: 0",
  };
  for (const char* line : expected) EXPECT_NE(std::find(on.begin(), on.end(), line), on.end()) << line;
  EXPECT_TRUE(off.empty());
}

// The two lists give different answers from one document, so mixing them up would show. In the
// subitem list the deny 0x10400 loses its 0x400, the delete-own bit, and only DELETE (0x10000) is
// removed from 0x1F0FBF.
TEST(DelegateAccessTest, SubitemListIsEvaluatedOnItsOwn) {
  std::string xml = DescriptorDocument(kOwner, {AllowAce(kUser, "1208a9")},
                                       {AllowAce(kUser, "1f0fbf"), DenyAce(kUser, "10400")});
  HRESULT build = E_FAIL;
  EXPECT_EQ(Evaluate(xml, CDelegateAccess::kSubitemList, &build), 0x1F0FBFu & ~0x10000u);
  EXPECT_EQ(Evaluate(xml, CDelegateAccess::kEffectiveList, &build), 0x1208A9u);
  // No caller SID: every trustee's entries count.
  EXPECT_EQ(Evaluate(xml, CDelegateAccess::kEffectiveList, &build, ""), 0x1208A9u);
}

// A missing descriptor layout is no build error: the result is S_OK, so a caller must rely on the
// granted mask of 0 and not on the return value.
TEST(DelegateAccessTest, DocumentWithoutDescriptorLayoutFailsNothingGranted) {
  HRESULT build = E_FAIL;
  EXPECT_EQ(Evaluate("<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\"/>", 0, &build), 0u);
  EXPECT_EQ(build, S_OK);
  // A build that fails leaves a descriptor that grants nothing, never one without a DACL.
  CSecurityDescriptor descriptor;
  EXPECT_EQ(CDelegateAccess::InitializeSecurityDescriptor(nullptr, 0, kUser, descriptor), E_POINTER);
  // In the Windows access model a null DACL admits everyone, while an empty one admits no one, so
  // the two must not be confused after a failure.
  EXPECT_FALSE(descriptor.IsNullDacl());
}

// A result of 0 means the question was answered, either way; 1 means the caller's or the owner's
// SID was missing. In that case the flag must still be written as false.
TEST(DelegateAccessTest, OwnershipIgnoresLetterCaseAndNeedsACallerSid) {
  struct {
    std::string owner, caller;
    bool isOwner;
    uint32_t result;
  } cases[] = {
      {kUser, kUser, true, 0},
      {"s-1-5-21-1-2-3-1104", kUser, true, 0},
      {kUser, "s-1-5-21-1-2-3-1104", true, 0},
      {kOther, kUser, false, 0},
      {kUser, "", false, 1},
      {"", kUser, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.owner + " / " + c.caller);
    CXmlDocument document(SecurityDescriptorNamespaces());
    ASSERT_EQ(document.LoadXml(DescriptorDocument(c.owner, {})), S_OK);
    CSecurityDescriptor descriptor;
    CDelegateAccess::InitializeSecurityDescriptor(&document, 0, c.caller, descriptor);
    // Starts as the opposite of the expected answer, so a call that leaves the flag untouched
    // fails.
    bool owner = !c.isOwner;
    EXPECT_EQ(CDelegateAccess::VerifyOwnership(c.caller, descriptor, &owner), c.result);
    EXPECT_EQ(owner, c.isOwner);
  }
}

// Type 0 is an allow and type 1 a deny. A pair needs one of each for the same SID, compared
// without regard to case; a refused pair must leave the DACL unchanged, hence the count of 0.
TEST(DelegateAccessTest, ComplementingAcesMustShareTheSidAndDiffer) {
  CDacl dacl;
  CDelegateAccess::ACE allow, deny, otherAllow;
  allow.sid = kUser, allow.type = 0, allow.mask = 0x1208A9;
  deny.sid = "s-1-5-21-1-2-3-1104", deny.type = 1, deny.mask = 0xDC916;
  otherAllow.sid = kOther, otherAllow.type = 0;
  EXPECT_FALSE(CDelegateAccess::CorrectAndAppendComplementingACEs(dacl, allow, allow));
  EXPECT_FALSE(CDelegateAccess::CorrectAndAppendComplementingACEs(dacl, allow, otherAllow));
  EXPECT_EQ(dacl.GetAceCount(), 0u);
  // The deny is passed first here and must also come first in the ACL, because access checks read
  // entries in order and an earlier allow would win. Its mask shrinks from 0xDC916 to 0x800, the
  // one bit it shares with the allow.
  ASSERT_TRUE(CDelegateAccess::CorrectAndAppendComplementingACEs(dacl, deny, allow));
  CAcl acl = dacl.ToAcl();
  ASSERT_EQ(acl.GetAceCount(), 2u);
  EXPECT_TRUE(acl.Aces()[0].IsDeny());
  EXPECT_EQ(acl.Aces()[0].Mask(), 0x800u);
  EXPECT_EQ(acl.Aces()[1].Mask(), 0x1208A9u);

  // AppendACE refuses a null DACL, an empty SID and a type other than 0 or 1.
  CDacl null = CDacl::Null();
  EXPECT_FALSE(CDelegateAccess::AppendACE(null, 0, kUser, 1));
  EXPECT_FALSE(CDelegateAccess::AppendACE(dacl, 0, "", 1));
  EXPECT_FALSE(CDelegateAccess::AppendACE(dacl, 2, kUser, 1));
}

// A null token gives S_FALSE, which the SUCCEEDED macro counts as success, so callers have to
// compare with S_OK.
TEST(DelegateAccessTest, TokenSid) {
  CAccessToken token = Token();
  std::string sid;
  EXPECT_EQ(CDelegateAccess::GetTokenSid(&token, &sid), S_OK);
  EXPECT_EQ(sid, kUser);
  EXPECT_EQ(CDelegateAccess::GetTokenSid(nullptr, &sid), S_FALSE);
}

// A mask is insufficient when it holds an own right without the matching right over all items.
// 0x120EA9 has 0x400 but not DELETE (0x10000), so it fails; 0x10400 has both and passes. Edit is
// judged separately: adding 0x200 alone to 0x10400 makes it fail, while a mask with neither own
// right passes, even 0.
TEST(DelegateAccessTest, SufficiencyOfASubitemMask) {
  const std::pair<uint32_t, bool> cases[] = {
      {0x1F0FBF, true},   // delete all and edit all
      {0x120EA9, false},  // delete own without DELETE
      {0x1208A9, true},   // neither own right
      {0x1208A9 | 0x200, false},  // edit own only
      {0x10400 | 0x200, false},   // delete all, edit own only
      {0x10400, true},            // delete all, edit none
      {0xC0316, true},            // edit all, delete none
      {0, true},
  };
  for (const auto& [mask, sufficient] : cases) {
    EXPECT_EQ(CDelegateAccess::IsSufficientToResolveMsgAccess(mask), sufficient) << std::hex << mask;
  }
}

// ToHexString writes lower-case digits without prefix or padding; the two formatters add the 0x
// themselves. The script's variable names are part of the contract, as the browser test looks for
// g_qvtr_DgAccessEffective in the page.
TEST(DelegateAccessTest, AnswerTexts) {
  EXPECT_EQ(ToHexString(0), "0");
  EXPECT_EQ(ToHexString(0xFFFFFFFF), "ffffffff");
  EXPECT_EQ(CDelegateAccess::FormatAccessXml(0x1208A9, 0, false),
            "<delegateaccess><effective>0x1208a9</effective><subitem>0x0</subitem><owner>0</owner></delegateaccess>");
  EXPECT_EQ(CDelegateAccess::FormatAccessScript(0x1208A9, 0x1F0FBF, true),
            "\nvar g_qvtr_DgAccessEffective = 0x1208a9;\nvar g_qvtr_DgAccessSubitem = 0x1f0fbf;\nvar g_qvtr_DgOwner = 1;\n");
}

}  // namespace
