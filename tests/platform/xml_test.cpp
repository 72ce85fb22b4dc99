/*
 * Tests the XML wrapper: loading text, selecting nodes by XPath, reading and building nodes,
 * copying them between documents, and refusing malformed text and entity declarations. A document
 * can be given a table of prefixes when it is created; prefixes in an XPath are looked up first in
 * the loaded document and then in that table. Nodes come from selection, CreateElement or
 * ImportNode, and can be appended only within their own document. Status codes keep a match, no
 * match and a failure apart.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/xml/xml_document.h"

namespace {

const char kDav[] = "DAV:";
const char kSec[] = "http://schemas.microsoft.com/security/";
const char kExSec[] = "http://schemas.microsoft.com/exchange/security/";

// The answer below binds the exchange security namespace to e, not d, so paths with d work on it
// only through this table.
XmlNamespaceTable Defaults() { return {{"a", kDav}, {"d", kExSec}, {"S", kSec}}; }

// A multistatus answer as the back end writes it: its own prefixes for the three namespaces.
const char kAnswer[] =
    "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" xmlns:e=\"http://schemas.microsoft.com/exchange/security/\">"
    "<a:response><a:propstat><a:prop><e:descriptor>"
    "<S:security_descriptor xmlns:S=\"http://schemas.microsoft.com/security/\">"
    "<S:dacl S:protected=\"1\"><S:effective_aces>"
    "<S:access_allowed_ace S:inherited=\"1\"><S:access_mask>1f0fff</S:access_mask>"
    "<S:sid><S:string_sid>S-1-5-7</S:string_sid><S:display_name>R&amp;D \xC3\xA9quipe</S:display_name></S:sid>"
    "</S:access_allowed_ace>"
    "<S:access_denied_ace><S:access_mask>10</S:access_mask><S:sid><S:string_sid>S-1-1-0</S:string_sid></S:sid></S:access_denied_ace>"
    "<S:access_allowed_object_ace/>"
    "</S:effective_aces></S:dacl></S:security_descriptor></e:descriptor></a:prop></a:propstat></a:response>"
    "</a:multistatus>";

const char kDaclPath[] = "a:multistatus/a:response/a:propstat/a:prop/d:descriptor/S:security_descriptor/S:dacl";

struct SelectCase {
  const char* xpath;
  std::vector<std::string> names;  // qualified names of the matches, in order
};

TEST(XmlDocument, PrefixesResolveByDocumentThenTable) {
  const SelectCase cases[] = {
      // "d" is not declared by the answer ("e" is): the table's namespace matches.
      {"a:multistatus/a:response/a:propstat/a:prop/d:descriptor", {"e:descriptor"}},
      {"a:multistatus/a:response/a:propstat/a:prop/d:descriptor/S:security_descriptor/S:dacl/S:effective_aces/S:*",
       {"S:access_allowed_ace", "S:access_denied_ace", "S:access_allowed_object_ace"}},
      {"a:multistatus/a:response/a:propstat/a:prop/d:descriptor/S:security_descriptor/S:dacl/S:effective_aces/S:*[S:*/S:*]",
       {"S:access_allowed_ace", "S:access_denied_ace"}},
      {"//S:effective_aces/S:*[S:sid/S:string_sid=\"S-1-1-0\"]", {"S:access_denied_ace"}},
      // The document's own prefix works too; an unknown prefix matches nothing.
      {"a:multistatus/a:response/a:propstat/a:prop/e:descriptor", {"e:descriptor"}},
      {"a:multistatus/zz:response", {}},
      // Unprefixed names are in no namespace.
      {"multistatus", {}},
  };
  CXmlDocument doc(Defaults());
  ASSERT_EQ(doc.LoadXml(kAnswer), S_OK);
  for (const auto& c : cases) {
    std::vector<CXmlNode> nodes;
    // No match is still S_OK here, with an empty list, unlike SelectSingleNode, which returns
    // S_FALSE.
    ASSERT_EQ(doc.SelectNodes(c.xpath, nodes), S_OK) << c.xpath;
    std::vector<std::string> names;
    for (const auto& node : nodes) names.push_back(node.Name());
    EXPECT_EQ(names, c.names) << c.xpath;
  }
}

TEST(XmlDocument, DocumentDeclarationWinsOverTable) {
  // Table and document bind the prefix a to different namespaces. If the table won, a:r/a:x would
  // look in urn:other and find nothing.
  CXmlDocument doc(XmlNamespaceTable{{"a", "urn:other"}});
  ASSERT_EQ(doc.LoadXml("<a:r xmlns:a=\"DAV:\"><a:x/></a:r>"), S_OK);
  CXmlNode node;
  EXPECT_EQ(doc.SelectSingleNode("a:r/a:x", node), S_OK);
  EXPECT_EQ(node.NamespaceUri(), "DAV:");
  EXPECT_EQ(node.LocalName(), "x");
}

TEST(XmlDocument, NodeTextAttributesAndFailures) {
  CXmlDocument doc(Defaults());
  ASSERT_EQ(doc.LoadXml(kAnswer), S_OK);
  CXmlNode dacl, ace, text;
  ASSERT_EQ(doc.SelectSingleNode(kDaclPath, dacl), S_OK);
  std::string value;
  EXPECT_TRUE(dacl.GetAttribute("S:protected", value));
  EXPECT_EQ(value, "1");
  EXPECT_FALSE(dacl.GetAttribute("S:autoinherited", value));
  ASSERT_EQ(dacl.SelectSingleNode("S:effective_aces/S:*", ace), S_OK);
  EXPECT_EQ(ace.LocalName(), "access_allowed_ace");
  ASSERT_EQ(ace.SelectSingleNode("S:sid/S:display_name", text), S_OK);
  EXPECT_EQ(text.Text(), "R&D \xC3\xA9quipe");
  ASSERT_EQ(ace.SelectSingleNode("@S:inherited", text), S_OK);
  EXPECT_EQ(text.Text(), "1");
  // The variable still holds the attribute selected before, so the check after this one proves
  // that a miss clears the output node.
  EXPECT_EQ(ace.SelectSingleNode("S:type", text), S_FALSE);
  EXPECT_FALSE(text);
  std::vector<CXmlNode> nodes;
  // A broken XPath is E_FAIL, as is a selection on an empty node, so neither can be mistaken for
  // no match.
  EXPECT_EQ(ace.SelectNodes("S:sid[", nodes), E_FAIL);
  EXPECT_EQ(CXmlNode().SelectNodes("a:x", nodes), E_FAIL);
}

TEST(XmlDocument, RefusesMalformedAndEntityDocuments) {
  // Entities declared by the document are refused in each form tried: an external file, nested
  // ones that grow to 10 * 10 * 10 = 1000 letters, and one holding markup. An external DTD is
  // refused even though nothing refers to it. The predefined &amp; still works, as the display
  // name in kAnswer shows.
  const char* bad[] = {
      "",
      "<a:multistatus xmlns:a=\"DAV:\">",
      "not xml",
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>",
      "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"http://127.0.0.1:9/r.dtd\"><r/>",
      "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><r>&c;</r>",
      "<!DOCTYPE r [<!ENTITY m \"<x>injected</x>\">]><r>&m;</r>",
  };
  for (const char* text : bad) {
    CXmlDocument doc;
    EXPECT_LT(doc.LoadXml(text), 0) << text;
    EXPECT_FALSE(doc.IsLoaded());
  }
  CXmlDocument doc;
  EXPECT_EQ(doc.LoadFromBuffer(nullptr, 3), E_INVALIDARG);
}

// The permission writer's way: load a skeleton, append new elements in a namespace, take the
// XML text of one node.
TEST(XmlDocument, BuildsElementsInNamespaceWithoutRedundantDeclarations) {
  CXmlDocument doc(Defaults());
  ASSERT_EQ(doc.LoadXml("<?xml version='1.0'?><d:descriptor xmlns:d='http://schemas.microsoft.com/exchange/security/'>"
                        "<S:security_descriptor xmlns:S='http://schemas.microsoft.com/security/'>"
                        "<S:dacl S:protected='0'><S:effective_aces></S:effective_aces></S:dacl>"
                        "</S:security_descriptor></d:descriptor>"),
            S_OK);
  CXmlNode list;
  ASSERT_EQ(doc.SelectSingleNode("d:descriptor/S:security_descriptor/S:dacl/S:effective_aces", list), S_OK);
  // Created elements belong to doc but have no place in its tree until AppendChild. The entry is
  // put together first and goes into the list last.
  CXmlNode ace = doc.CreateElement("S:access_denied_ace", kSec);
  CXmlNode mask = doc.CreateElement("S:access_mask", kSec);
  CXmlNode sid = doc.CreateElement("S:sid", kSec);
  CXmlNode stringSid = doc.CreateElement("S:string_sid", kSec);
  CXmlDocument scratch;
  ASSERT_TRUE(ace && mask && sid && stringSid);
  ASSERT_EQ(ace.SetAttribute("S:inherited", "1"), S_OK);
  ASSERT_EQ(mask.AppendChild(doc.CreateElement("unused", "")), S_OK);
  doc.CreateElement("S:never_appended", kSec);  // must not leak
  ASSERT_EQ(ace.AppendChild(mask), S_OK);
  ASSERT_EQ(sid.AppendChild(stringSid), S_OK);
  ASSERT_EQ(ace.AppendChild(sid), S_OK);
  ASSERT_EQ(list.AppendChild(ace), S_OK);
  // A node placed under itself would make a cycle.
  EXPECT_EQ(list.AppendChild(list), E_INVALIDARG);
  EXPECT_EQ(ace.AppendChild(scratch.CreateElement("x", "")), E_INVALIDARG);  // another document's node

  CXmlNode dacl;
  ASSERT_EQ(doc.SelectSingleNode("d:descriptor/S:security_descriptor/S:dacl", dacl), S_OK);
  // The S prefix is declared on an ancestor outside the selected node, and neither dacl nor the
  // new elements repeat it, so this text can't be parsed by itself as namespaced XML. Attribute
  // quotes come out double although the input had single ones.
  EXPECT_EQ(dacl.Xml(),
            "<S:dacl S:protected=\"0\"><S:effective_aces><S:access_denied_ace S:inherited=\"1\">"
            "<S:access_mask><unused/></S:access_mask><S:sid><S:string_sid/></S:sid>"
            "</S:access_denied_ace></S:effective_aces></S:dacl>");
  // The new nodes are found by XPath once appended.
  std::vector<CXmlNode> nodes;
  ASSERT_EQ(dacl.SelectNodes("S:effective_aces/S:*[S:*/S:*]", nodes), S_OK);
  EXPECT_EQ(nodes.size(), 1u);
}

TEST(XmlDocument, ImportsNodesOfAnotherDocumentWithTheirNamespaces) {
  const char* kSec = "http://schemas.microsoft.com/security/";
  CXmlDocument source;
  // Both prefixes are declared on r, outside the element to be imported, so the import must bring
  // the declarations along. The source writes s where the target writes S for the same namespace.
  ASSERT_EQ(source.LoadXml("<r xmlns:s='http://schemas.microsoft.com/security/' xmlns:o='urn:other'><s:list>"
                           "<s:object_ace s:flag='1'><s:mask>20</s:mask><o:extra>x</o:extra></s:object_ace>"
                           "</s:list></r>"),
            S_OK);
  CXmlNode ace;
  ASSERT_EQ(source.SelectSingleNode("r/s:list/s:object_ace", ace), S_OK);

  CXmlDocument target;
  ASSERT_EQ(target.LoadXml("<S:dacl xmlns:S='http://schemas.microsoft.com/security/'><S:list/></S:dacl>"), S_OK);
  CXmlNode list;
  ASSERT_EQ(target.SelectSingleNode("S:dacl/S:list", list), S_OK);
  CXmlNode copy = target.ImportNode(ace);
  ASSERT_TRUE(copy);
  target.ImportNode(ace);  // never appended: must not leak
  ASSERT_EQ(list.AppendChild(copy), S_OK);
  // The copy keeps its names in their namespaces; the source is unchanged.
  std::vector<CXmlNode> found;
  // The path says S and the copy was written with s; they match because XPath compares namespaces,
  // not prefixes.
  ASSERT_EQ(target.SelectNodes("S:dacl/S:list/S:object_ace/S:mask", found), S_OK);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Text(), "20");
  EXPECT_EQ(copy.NamespaceUri(), kSec);
  std::string flag;
  EXPECT_TRUE(copy.GetAttribute("s:flag", flag));
  EXPECT_EQ(flag, "1");
  EXPECT_NE(target.Xml().find("urn:other"), std::string::npos) << target.Xml();
  EXPECT_EQ(source.SelectSingleNode("r/s:list/s:object_ace", ace), S_OK);
  EXPECT_FALSE(target.ImportNode(CXmlNode()));
}

TEST(XmlDocument, ParsesOnManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  // One slot for each thread, so the counts need no lock; they are read after the join.
  std::vector<int> found(8, 0);
  for (size_t t = 0; t < found.size(); ++t) {
    threads.emplace_back([&found, t] {
      for (int i = 0; i < 50; ++i) {
        CXmlDocument doc(Defaults());
        std::vector<CXmlNode> nodes;
        // kAnswer holds two string_sid elements. A round counts only when loading and selecting
        // both succeed, so a single failure leaves its slot below 50.
        if (doc.LoadXml(kAnswer) == S_OK && doc.SelectNodes("//S:string_sid", nodes) == S_OK && nodes.size() == 2) ++found[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int count : found) EXPECT_EQ(count, 50);
}

}  // namespace
