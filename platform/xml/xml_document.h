// A small XML DOM over libxml2: load from a buffer, XPath selection, node text, attributes, elements
// created in a namespace, appending and the XML text of a node.
//
// XPaths name elements by the prefixes that the back end's answers use ("a:", "d:", "S:"). A prefix in
// an XPath resolves to the namespace that the document itself declares under it (the first
// declaration in document order); a prefix the document does not declare takes the namespace of the
// document's default table; a prefix found in neither matches nothing.
//
// Parsing never loads a DTD or an external entity and never touches the network; a document with a
// document type declaration is refused, so no entity can expand into new markup.
//
// A document belongs to one thread at a time. Node handles are plain pointers into their document
// and are valid as long as it lives.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/hresult.h"

struct _xmlDoc;
struct _xmlNode;
struct _xmlXPathContext;

// prefix -> namespace URI
using XmlNamespaceTable = std::vector<std::pair<std::string, std::string>>;

// Sets libxml2 up once per process; safe when threads call it together. Every document calls it.
void XmlInitialize();

class CXmlDocument;

class CXmlNode {
 public:
  CXmlNode() = default;
  explicit CXmlNode(_xmlNode* node) : m_pNode(node) {}

  explicit operator bool() const { return m_pNode != nullptr; }
  _xmlNode* Get() const { return m_pNode; }

  // Name as written, with its prefix ("S:dacl"), and the name without it ("dacl").
  std::string Name() const;
  std::string LocalName() const;
  std::string NamespaceUri() const;
  // The concatenated character data of the node and its descendants, UTF-8.
  std::string Text() const;
  // The character data of the node's own text and CDATA children, without its child elements'.
  std::string OwnText() const;
  // The attribute of that name as written ("S:inherited" or "protected"); false when absent.
  bool GetAttribute(std::string_view name, std::string& value) const;
  // Sets an attribute; a prefixed name takes the namespace in scope under that prefix.
  HRESULT SetAttribute(std::string_view name, std::string_view value);
  // Moves the child (a node of the same document) to the end of this node's children. Namespace
  // declarations that the new parent already makes are dropped from the child.
  HRESULT AppendChild(CXmlNode child);
  // The node serialised as it stands, without the declarations of its ancestors.
  std::string Xml() const;
  // Child elements in document order.
  std::vector<CXmlNode> ChildElements() const;

  // S_OK with the matches (possibly none), E_FAIL when the XPath is not valid or the node is null.
  HRESULT SelectNodes(std::string_view xpath, std::vector<CXmlNode>& nodes) const;
  // S_OK with the first match, S_FALSE when none matches, E_FAIL as above.
  HRESULT SelectSingleNode(std::string_view xpath, CXmlNode& node) const;

 private:
  _xmlNode* m_pNode = nullptr;
};

class CXmlDocument {
 public:
  explicit CXmlDocument(XmlNamespaceTable defaults = {});
  ~CXmlDocument();
  CXmlDocument(const CXmlDocument&) = delete;
  CXmlDocument& operator=(const CXmlDocument&) = delete;

  // Replaces the document with the parsed bytes. E_INVALIDARG for a null buffer, E_FAIL when the
  // bytes are not a well-formed document (the old content is then gone too).
  HRESULT LoadFromBuffer(const char* data, size_t length);
  HRESULT LoadXml(std::string_view text) { return LoadFromBuffer(text.data(), text.size()); }
  bool IsLoaded() const { return m_pDoc != nullptr; }

  void SetDefaultNamespaces(XmlNamespaceTable defaults);

  // The document node: XPaths from it start with the root element's name.
  CXmlNode Root() const;
  CXmlNode DocumentElement() const;
  HRESULT SelectNodes(std::string_view xpath, std::vector<CXmlNode>& nodes) const { return Root().SelectNodes(xpath, nodes); }
  HRESULT SelectSingleNode(std::string_view xpath, CXmlNode& node) const { return Root().SelectSingleNode(xpath, node); }

  // A new element, not yet in the tree, named "prefix:local" (or "local") in the namespace.
  CXmlNode CreateElement(std::string_view qualifiedName, std::string_view namespaceUri);
  // A deep copy of a node of another document, not yet in the tree, carrying the namespace
  // declarations it uses.
  CXmlNode ImportNode(CXmlNode node);
  std::string Xml() const;

 private:
  friend class CXmlNode;
  // The XPath context with every prefix of the document and the table registered, made on first use
  // and again after the tree changed.
  _xmlXPathContext* XPathContext(std::string_view xpath);
  void Invalidate();
  void Clear();
  // An empty document to create nodes in when none was loaded.
  bool EnsureDocument();

  _xmlDoc* m_pDoc = nullptr;
  _xmlXPathContext* m_pXPath = nullptr;
  XmlNamespaceTable m_defaults;
  XmlNamespaceTable m_resolved;  // what the context holds
  std::vector<_xmlNode*> m_created;
};
