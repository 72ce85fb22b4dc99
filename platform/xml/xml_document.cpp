#include "platform/xml/xml_document.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <climits>
#include <mutex>

namespace {

// X and C change the pointer type without copying, so the result lives just as long as the text
// passed in.
const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
const char* C(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

// Nothing outside the buffer is ever read: no DTD, no external entity, no network.
xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

// Takes the place of libxml2's default error output; a bad XPath reaches the caller as E_FAIL from
// SelectNodes instead.
void SilentStructuredError(void*, xmlErrorPtr) {}

// The namespace that never matches, for prefixes neither the document nor the table knows.
// libxml2's option "remove redundant declarations" of xmlDOMWrapReconcileNamespaces (not exported).
constexpr int kRemoveRedundantNs = 1;

// The prefix is added at the end, so an unknown "q" is registered as this text followed by "q".
// Without a registration libxml2 would fail the whole expression, where an empty result is wanted.
const char kUnboundPrefixUri[] = "urn:x-pellamund-unbound-prefix:";

// Bytes from 0x80 up count as name characters, which keeps a multi-byte UTF-8 name in one piece.
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || static_cast<unsigned char>(c) >= 0x80; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// The prefixes an XPath uses: names followed by one colon (not the "::" of an axis), outside
// string literals.
std::vector<std::string> XPathPrefixes(std::string_view xpath) {
  // For "S:dacl/child::a:DN[@x='b:c']" the result is S and a: "child" is followed by two colons,
  // and "b:c" lies inside a literal. A prefix used twice is listed twice; XPathContext skips the
  // repeat.
  std::vector<std::string> prefixes;
  size_t i = 0;
  while (i < xpath.size()) {
    char c = xpath[i];
    if (c == '\'' || c == '"') {
      size_t end = xpath.find(c, i + 1);
      // An unterminated literal ends the scan; the evaluation then reports the syntax error.
      i = end == std::string_view::npos ? xpath.size() : end + 1;
      continue;
    }
    if (!IsNameStart(c)) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < xpath.size() && IsNameChar(xpath[i])) ++i;
    if (i + 1 < xpath.size() && xpath[i] == ':' && xpath[i + 1] != ':')
      prefixes.emplace_back(xpath.substr(start, i - start));
  }
  return prefixes;
}

// First declaration of each prefix in document order.
void CollectDeclarations(xmlNodePtr node, XmlNamespaceTable& out) {
  for (; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    for (xmlNsPtr ns = node->nsDef; ns; ns = ns->next) {
      // Default declarations have no prefix and are skipped, since an unprefixed name in XPath 1.0
      // means no namespace at all.
      if (!ns->prefix || !ns->href) continue;
      bool known = false;
      for (const auto& [prefix, uri] : out) known = known || prefix == C(ns->prefix);
      if (!known) out.emplace_back(C(ns->prefix), C(ns->href));
    }
    // Descending before going on to the next sibling gives document order, so an outer declaration
    // wins over an inner one of the same prefix.
    CollectDeclarations(node->children, out);
  }
}

// Walks the given node and its following siblings, so callers pass a first child. Comments and
// processing instructions add nothing.
void AppendText(const xmlNode* node, std::string& out) {
  for (; node; node = node->next) {
    switch (node->type) {
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
        if (node->content) out += C(node->content);
        break;
      case XML_ELEMENT_NODE:
        AppendText(node->children, out);
        break;
      default:
        break;
    }
  }
}

bool HasName(const XmlNamespaceTable& table, const std::string& prefix) {
  for (const auto& entry : table)
    if (entry.first == prefix) return true;
  return false;
}

// Works for the document node too, because libxml2 lets its doc field point to itself. Null for a
// null node.
CXmlDocument* OwnerOf(const xmlNode* node) {
  return node && node->doc ? static_cast<CXmlDocument*>(node->doc->_private) : nullptr;
}

}  // namespace

// The entity loader is global to libxml2, so it also governs other uses of the library in this
// process.
void XmlInitialize() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(RefuseExternalEntity);
  });
}

// ---- CXmlNode

std::string CXmlNode::LocalName() const { return m_pNode && m_pNode->name ? C(m_pNode->name) : std::string(); }

std::string CXmlNode::Name() const {
  if (!m_pNode) return {};
  std::string name = LocalName();
  // Uses the prefix stored in the tree, not one from the default table, so the same namespace can
  // show up under different prefixes.
  if ((m_pNode->type == XML_ELEMENT_NODE || m_pNode->type == XML_ATTRIBUTE_NODE) && m_pNode->ns && m_pNode->ns->prefix)
    name = std::string(C(m_pNode->ns->prefix)) + ":" + name;
  return name;
}

std::string CXmlNode::NamespaceUri() const {
  // The type check must come first: the document node is a different struct, with other data where
  // elements and attributes hold ns.
  if (!m_pNode || (m_pNode->type != XML_ELEMENT_NODE && m_pNode->type != XML_ATTRIBUTE_NODE)) return {};
  return m_pNode->ns && m_pNode->ns->href ? C(m_pNode->ns->href) : std::string();
}

std::string CXmlNode::Text() const {
  std::string text;
  if (!m_pNode) return text;
  if (m_pNode->type == XML_TEXT_NODE || m_pNode->type == XML_CDATA_SECTION_NODE) {
    if (m_pNode->content) text = C(m_pNode->content);
  } else {
    AppendText(m_pNode->children, text);
  }
  return text;
}

std::string CXmlNode::OwnText() const {
  std::string text;
  if (!m_pNode) return text;
  for (xmlNodePtr node = m_pNode->children; node; node = node->next)
    if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) && node->content) text += C(node->content);
  return text;
}

bool CXmlNode::GetAttribute(std::string_view name, std::string& value) const {
  value.clear();
  if (!m_pNode || m_pNode->type != XML_ELEMENT_NODE) return false;
  for (xmlAttrPtr attr = m_pNode->properties; attr; attr = attr->next) {
    // The cast is sound for Name(), as libxml2 lays out xmlAttr and xmlNode alike up to and
    // including ns. An attribute that is present but empty returns true with an empty value.
    if (CXmlNode(reinterpret_cast<xmlNodePtr>(attr)).Name() == name) {
      AppendText(attr->children, value);
      return true;
    }
  }
  return false;
}

HRESULT CXmlNode::SetAttribute(std::string_view name, std::string_view value) {
  if (!m_pNode || m_pNode->type != XML_ELEMENT_NODE || name.empty()) return E_INVALIDARG;
  std::string full(name), text(value);
  xmlAttrPtr attr = nullptr;
  size_t colon = full.find(':');
  // If the prefix is not in scope, the attribute is set under its full name, colon included, and
  // GetAttribute still finds it by that spelling.
  xmlNsPtr ns = colon == std::string::npos ? nullptr : xmlSearchNs(m_pNode->doc, m_pNode, X(full.substr(0, colon).c_str()));
  if (ns)
    attr = xmlSetNsProp(m_pNode, ns, X(full.c_str() + colon + 1), X(text.c_str()));
  else
    attr = xmlSetProp(m_pNode, X(full.c_str()), X(text.c_str()));
  if (CXmlDocument* owner = OwnerOf(m_pNode)) owner->Invalidate();
  return attr ? S_OK : E_FAIL;
}

HRESULT CXmlNode::AppendChild(CXmlNode child) {
  xmlNodePtr node = child.m_pNode;
  // A node of another document has to go through ImportNode first, which makes a copy belonging to
  // this one.
  if (!m_pNode || !node || node == m_pNode || node->doc != m_pNode->doc) return E_INVALIDARG;
  if (node->type == XML_DOCUMENT_NODE || node->type == XML_ATTRIBUTE_NODE) return E_INVALIDARG;
  // Climbs from the new parent to the top; meeting the child on the way means the parent lies
  // inside it.
  for (xmlNodePtr up = m_pNode; up; up = up->parent)
    if (up == node) return E_INVALIDARG;  // would make a cycle
  xmlUnlinkNode(node);
  if (!xmlAddChild(m_pNode, node)) return E_FAIL;
  // CreateElement puts a declaration on each element it makes in a namespace, so S:ace under
  // S:dacl would otherwise repeat xmlns:S in the output.
  if (node->type == XML_ELEMENT_NODE) xmlDOMWrapReconcileNamespaces(nullptr, node, kRemoveRedundantNs);
  if (CXmlDocument* owner = OwnerOf(m_pNode)) owner->Invalidate();
  return S_OK;
}

std::string CXmlNode::Xml() const {
  if (!m_pNode) return {};
  std::string out;
  xmlBufferPtr buffer = xmlBufferCreate();
  if (!buffer) return out;
  if (m_pNode->type == XML_DOCUMENT_NODE) {
    // Dumping the children one by one leaves out the XML declaration; the two zeros ask for no
    // indentation, so no white space is added.
    for (xmlNodePtr node = m_pNode->children; node; node = node->next) xmlNodeDump(buffer, m_pNode->doc, node, 0, 0);
  } else {
    xmlNodeDump(buffer, m_pNode->doc, m_pNode, 0, 0);
  }
  out.assign(C(xmlBufferContent(buffer)), static_cast<size_t>(xmlBufferLength(buffer)));
  xmlBufferFree(buffer);
  return out;
}

std::vector<CXmlNode> CXmlNode::ChildElements() const {
  std::vector<CXmlNode> children;
  if (!m_pNode) return children;
  for (xmlNodePtr node = m_pNode->children; node; node = node->next)
    if (node->type == XML_ELEMENT_NODE) children.emplace_back(node);
  return children;
}

HRESULT CXmlNode::SelectNodes(std::string_view xpath, std::vector<CXmlNode>& nodes) const {
  nodes.clear();
  CXmlDocument* owner = OwnerOf(m_pNode);
  if (!owner || xpath.empty()) return E_FAIL;
  xmlXPathContextPtr context = owner->XPathContext(xpath);
  if (!context) return E_FAIL;
  // The context is shared by the whole document, so the start node is set before each evaluation;
  // relative paths begin here.
  context->node = m_pNode;
  std::string text(xpath);
  xmlXPathObjectPtr result = xmlXPathEvalExpression(X(text.c_str()), context);
  if (!result) return E_FAIL;
  HRESULT hr = S_OK;
  // An expression such as count(a:item) yields a number, which cannot be returned as nodes and
  // counts as a failure. A null node set is simply an empty result.
  if (result->type != XPATH_NODESET) {
    hr = E_FAIL;
  } else if (result->nodesetval) {
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) nodes.emplace_back(result->nodesetval->nodeTab[i]);
  }
  xmlXPathFreeObject(result);
  return hr;
}

HRESULT CXmlNode::SelectSingleNode(std::string_view xpath, CXmlNode& node) const {
  node = CXmlNode();
  std::vector<CXmlNode> nodes;
  HRESULT hr = SelectNodes(xpath, nodes);
  if (FAILED(hr)) return hr;
  // S_FALSE passes SUCCEEDED, so a caller that needs a node must compare with S_OK.
  if (nodes.empty()) return S_FALSE;
  node = nodes.front();
  return S_OK;
}

// ---- CXmlDocument

CXmlDocument::CXmlDocument(XmlNamespaceTable defaults) : m_defaults(std::move(defaults)) { XmlInitialize(); }

CXmlDocument::~CXmlDocument() { Clear(); }

void CXmlDocument::Invalidate() {
  if (m_pXPath) xmlXPathFreeContext(m_pXPath);
  m_pXPath = nullptr;
  m_resolved.clear();
}

void CXmlDocument::Clear() {
  Invalidate();
  // Only the created nodes that are still outside any tree; all are checked before any is freed.
  std::vector<xmlNodePtr> loose;
  // If A and B were created and B was appended to A, just A is loose, and freeing it frees B as
  // well. Testing B afterwards would read freed memory.
  for (xmlNodePtr node : m_created)
    if (!node->parent) loose.push_back(node);
  // Must precede xmlFreeDoc, because xmlFreeNode consults the node's document for its string
  // dictionary.
  for (xmlNodePtr node : loose) xmlFreeNode(node);
  m_created.clear();
  if (m_pDoc) xmlFreeDoc(m_pDoc);
  m_pDoc = nullptr;
}

void CXmlDocument::SetDefaultNamespaces(XmlNamespaceTable defaults) {
  m_defaults = std::move(defaults);
  Invalidate();
}

HRESULT CXmlDocument::LoadFromBuffer(const char* data, size_t length) {
  // Runs before the argument checks, so even a refused call empties the document and leaves
  // earlier node handles dangling.
  Clear();
  // xmlReadMemory takes the length as an int, hence the upper limit.
  if (!data || length > static_cast<size_t>(INT_MAX)) return E_INVALIDARG;
  constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  xmlDocPtr doc = xmlReadMemory(data, static_cast<int>(length), nullptr, nullptr, kOptions);
  if (!doc) return E_FAIL;
  if (doc->intSubset || doc->extSubset) {  // the back end never sends one; entities stay out
    xmlFreeDoc(doc);
    return E_FAIL;
  }
  // Without this link OwnerOf returns null, and selections on the tree's nodes fail.
  doc->_private = this;
  m_pDoc = doc;
  return S_OK;
}

// The document struct starts with the same fields as a node, which allows the cast. With nothing
// loaded the handle is null and selections return E_FAIL.
CXmlNode CXmlDocument::Root() const { return CXmlNode(reinterpret_cast<xmlNodePtr>(m_pDoc)); }

CXmlNode CXmlDocument::DocumentElement() const { return CXmlNode(m_pDoc ? xmlDocGetRootElement(m_pDoc) : nullptr); }

bool CXmlDocument::EnsureDocument() {
  if (!m_pDoc) {
    m_pDoc = xmlNewDoc(X("1.0"));
    if (m_pDoc) m_pDoc->_private = this;
  }
  return m_pDoc != nullptr;
}

CXmlNode CXmlDocument::CreateElement(std::string_view qualifiedName, std::string_view namespaceUri) {
  if (qualifiedName.empty()) return {};
  if (!EnsureDocument()) return {};
  std::string name(qualifiedName), uri(namespaceUri), prefix;
  size_t colon = name.find(':');
  // "S:dacl" splits into prefix "S" and name "dacl"; a name without a colon gets the namespace as
  // its default one.
  if (colon != std::string::npos) {
    prefix = name.substr(0, colon);
    name.erase(0, colon + 1);
  }
  xmlNodePtr node = xmlNewDocNode(m_pDoc, nullptr, X(name.c_str()), nullptr);
  if (!node) return {};
  if (!uri.empty()) {
    // The element is still outside the tree and has no ancestor to supply the declaration, so it
    // carries its own.
    xmlNsPtr ns = xmlNewNs(node, X(uri.c_str()), prefix.empty() ? nullptr : X(prefix.c_str()));
    if (ns) xmlSetNs(node, ns);
  }
  m_created.push_back(node);  // freed by the document when it is never appended
  Invalidate();
  return CXmlNode(node);
}

CXmlNode CXmlDocument::ImportNode(CXmlNode node) {
  if (!node || node.Get()->type != XML_ELEMENT_NODE) return {};
  if (!EnsureDocument()) return {};
  // The last argument asks for a recursive copy; the source node and its document stay as they
  // were.
  xmlNodePtr copy = xmlDocCopyNode(node.Get(), m_pDoc, 1);
  if (!copy) return {};
  m_created.push_back(copy);  // freed by the document when it is never appended
  Invalidate();
  return CXmlNode(copy);
}

std::string CXmlDocument::Xml() const { return Root().Xml(); }

xmlXPathContextPtr CXmlDocument::XPathContext(std::string_view xpath) {
  if (!m_pDoc) return nullptr;
  if (!m_pXPath) {
    m_pXPath = xmlXPathNewContext(m_pDoc);
    if (!m_pXPath) return nullptr;
    m_pXPath->error = SilentStructuredError;
    // The document's declarations go in before the defaults, which therefore fill gaps and never
    // override.
    CollectDeclarations(m_pDoc->children, m_resolved);
    for (const auto& entry : m_defaults)
      if (!HasName(m_resolved, entry.first)) m_resolved.push_back(entry);
    for (const auto& [prefix, uri] : m_resolved) xmlXPathRegisterNs(m_pXPath, X(prefix.c_str()), X(uri.c_str()));
  }
  for (const std::string& prefix : XPathPrefixes(xpath)) {
    if (HasName(m_resolved, prefix)) continue;
    std::string uri = kUnboundPrefixUri + prefix;
    // Remembered so that later XPaths do not register it again; Invalidate forgets it, so a
    // declaration added afterwards can take over the prefix.
    m_resolved.emplace_back(prefix, uri);
    xmlXPathRegisterNs(m_pXPath, X(prefix.c_str()), X(uri.c_str()));
  }
  return m_pXPath;
}
