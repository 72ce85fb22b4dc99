/*
 * Checks the XPath texts used to read a security descriptor and the XML produced to write one. The
 * central test joins both sides: it fills a DACL skeleton with ACEs, serializes it, parses the
 * text in a second document and searches that with the reader's own paths. An element name or
 * nesting changed on one side only therefore fails here. The last test covers the property-update
 * body that carries the finished DACL text.
 */
#include "delegate_access/security_descriptor_xml.h"

#include <gtest/gtest.h>

#include "delegate_access/delegate_access.h"

namespace {

TEST(SecurityDescriptorXmlTest, XPathTexts) {
  const auto& p = SecurityDescriptorXPaths();
  EXPECT_EQ(p.owner, "a:multistatus/a:response/a:propstat/a:prop/d:descriptor/S:security_descriptor/S:owner/S:sid/S:string_sid");
  EXPECT_EQ(p.dacl, "a:multistatus/a:response/a:propstat/a:prop/d:descriptor/S:security_descriptor/S:dacl");
  // The predicate wants an S element inside a child of the ACE, as in S:sid/S:string_sid. An ACE
  // holding nothing but S:access_mask has no such grandchild and is not matched.
  EXPECT_EQ(p.listsWithTrustee[kSubitemInheritableAces], "S:subitem_inheritable_aces/S:*[S:*/S:*]");
  EXPECT_EQ(TrusteeAcesXPath(kEffectiveAces, "S-1-5-21-1-2-3-1104"),
            "S:effective_aces/S:*[S:sid/S:string_sid=\"S-1-5-21-1-2-3-1104\"]");
  // A text that could close the literal never becomes part of a query.
  for (const char* bad : {"S-1-5\"] | //*[\"", "S-1-5'", ""}) EXPECT_EQ(TrusteeAcesXPath(kEffectiveAces, bad), "") << bad;
}

// Writes a DACL with the writer, then reads it back with the readers' paths.
TEST(SecurityDescriptorXmlTest, WrittenDaclReadsBack) {
  for (bool isProtected : {true, false}) {
    CXmlDocument document(SecurityDescriptorNamespaces());
    ASSERT_EQ(document.LoadXml(BuildDaclSkeleton(isProtected)), S_OK);
    CXmlNode dacl;
    ASSERT_EQ(document.SelectSingleNode(kSkeletonDaclXPath, dacl), S_OK);
    CXmlNode effective, subitem;
    ASSERT_EQ(dacl.SelectSingleNode(kSkeletonListNames[kEffectiveAces], effective), S_OK);
    ASSERT_EQ(dacl.SelectSingleNode(kSkeletonListNames[kSubitemInheritableAces], subitem), S_OK);
    // The first flag picks the element, false for access_allowed_ace and true for
    // access_denied_ace; the last one writes S:inherited. The display name holds a space, an
    // ampersand and angle brackets on purpose, to exercise the escaping.
    ASSERT_EQ(AppendAceXmlElement(document, effective, false, 0x1208A9, "S-1-5-21-1-2-3-1104", "DOM\\anna",
                                  "Anna & Co <x>", false),
              S_OK);
    ASSERT_EQ(AppendAceXmlElement(document, effective, true, 0xDC916, "S-1-5-21-1-2-3-1104", "", "", true), S_OK);
    // An empty SID with a name stands for a trustee without S:string_sid; the zero mask must still
    // be written, as "0".
    ASSERT_EQ(AppendAceXmlElement(document, subitem, false, 0, "", "DOM\\gone", "", false), S_OK);

    // dacl was selected before the ACEs were appended, so this also shows that the nodes refer to
    // the document's tree and not to copies.
    const std::string xml = dacl.Xml();
    EXPECT_EQ(xml.rfind("<S:dacl", 0), 0u) << xml;
    EXPECT_NE(xml.find(std::string("S:protected=\"") + (isProtected ? "1" : "0") + "\""), std::string::npos) << xml;

    // Read back through a fresh document in the reader's layout.
    CXmlDocument back(SecurityDescriptorNamespaces());
    // The wrapper declares the S prefix and gives the DACL the parent that the path below expects.
    ASSERT_EQ(back.LoadXml("<?xml version=\"1.0\"?><S:security_descriptor xmlns:S=\"http://schemas.microsoft.com/security/\">" +
                           xml + "</S:security_descriptor>"),
              S_OK)
        << xml;
    CXmlNode readDacl;
    ASSERT_EQ(back.SelectSingleNode("S:security_descriptor/S:dacl", readDacl), S_OK);
    std::string flag;
    ASSERT_TRUE(readDacl.GetAttribute("S:protected", flag));
    EXPECT_EQ(flag, isProtected ? "1" : "0");
    std::vector<CXmlNode> aces;
    ASSERT_EQ(readDacl.SelectNodes(SecurityDescriptorXPaths().lists[kEffectiveAces], aces), S_OK);
    ASSERT_EQ(aces.size(), 2u);
    EXPECT_EQ(aces[0].LocalName(), "access_allowed_ace");
    EXPECT_EQ(aces[1].LocalName(), "access_denied_ace");
    std::string text;
    EXPECT_EQ(CDelegateAccess::SelectNodeText(aces[0], "S:access_mask", &text), S_OK);
    EXPECT_EQ(text, "1208a9");
    EXPECT_EQ(CDelegateAccess::SelectNodeText(aces[0], "S:sid/S:nt4_compatible_name", &text), S_OK);
    // Names are percent-encoded with lower-case hex digits, so the backslash becomes %5c, and in
    // the display name the ampersand becomes %26.
    EXPECT_EQ(text, "DOM%5canna");
    EXPECT_EQ(CDelegateAccess::SelectNodeText(aces[0], "S:sid/S:display_name", &text), S_OK);
    EXPECT_EQ(text, "Anna%20%26%20Co%20%3cx%3e");
    EXPECT_FALSE(aces[0].GetAttribute("S:inherited", text));
    ASSERT_TRUE(aces[1].GetAttribute("S:inherited", text));
    EXPECT_EQ(text, "1");
    // S_FALSE means the element is absent: an empty display name writes none.
    EXPECT_EQ(CDelegateAccess::SelectNodeText(aces[1], "S:sid/S:display_name", &text), S_FALSE);
    ASSERT_EQ(readDacl.SelectNodes(SecurityDescriptorXPaths().lists[kSubitemInheritableAces], aces), S_OK);
    ASSERT_EQ(aces.size(), 1u);
    EXPECT_EQ(CDelegateAccess::SelectNodeText(aces[0], "S:sid/S:string_sid", &text), S_FALSE);
    EXPECT_EQ(CDelegateAccess::SelectNodeText(aces[0], "S:access_mask", &text), S_OK);
    EXPECT_EQ(text, "0");
  }
}

TEST(SecurityDescriptorXmlTest, UpdateBodyWrapsTheDacl) {
  const std::string body = BuildDaclUpdateBody("<S:dacl/>");
  EXPECT_EQ(body.rfind("<?xml version='1.0'?><d:propertyupdate xmlns:d='DAV:' ", 0), 0u);
  EXPECT_NE(body.find("data:dt='microsoft.security_descriptor'><S:dacl/></S:security_descriptor></exsec:descriptor>"),
            std::string::npos);
  // The closing tag is 19 characters long, so this compares the very end of the body.
  EXPECT_EQ(body.substr(body.size() - 19), "</d:propertyupdate>");
}

}  // namespace
