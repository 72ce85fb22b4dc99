#include "delegate_access/security_descriptor_xml.h"

#include <libxml/tree.h>

#include <cstdio>

#include "foundation/string_utils.h"
#include "platform/os/hex.h"

namespace {

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool ParseAccessMask(std::string_view text, uint32_t* mask) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsXmlSpace(text[begin])) ++begin;
  while (end > begin && IsXmlSpace(text[end - 1])) --end;
  std::string_view digits = text.substr(begin, end - begin);
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
  if (digits.empty() || digits.size() > 8) return false;
  uint32_t value = 0;
  for (char c : digits) {
    const int d = HexDigitValue(c);
    if (d < 0) return false;
    value = value << 4 | static_cast<uint32_t>(d);
  }
  *mask = value;
  return true;
}

const XmlNamespaceTable& SecurityDescriptorNamespaces() {
  // XPath matches elements by namespace URI, so these prefixes need not be the ones in the answer.
  // Here d is the Exchange namespace, while BuildDaclUpdateBody binds d to "DAV:".
  static const XmlNamespaceTable table = {
      {"a", kDavNamespace}, {"d", kExchangeSecurityNamespace}, {"S", kSecurityNamespace}};
  return table;
}

const SecurityDescriptorXPathTexts& SecurityDescriptorXPaths() {
  static const SecurityDescriptorXPathTexts texts = [] {
    SecurityDescriptorXPathTexts t;
    t.descriptor = "a:multistatus/a:response/a:propstat/a:prop/d:descriptor/S:security_descriptor";
    const std::string descriptor = t.descriptor + "/";
    t.owner = descriptor + "S:owner/S:sid/S:string_sid";
    t.primaryGroup = descriptor + "S:primary_group/S:sid/S:string_sid";
    t.dacl = descriptor + "S:dacl";
    // The order must follow SecurityDescriptorAceList, because TrusteeAcesXPath uses that enum as
    // the index.
    const char* names[3] = {"S:effective_aces/S:*", "S:subcontainer_inheritable_aces/S:*",
                            "S:subitem_inheritable_aces/S:*"};
    for (int i = 0; i < 3; ++i) {
      t.lists[i] = names[i];
      // The predicate keeps an ACE only if one of its child elements has a child element itself,
      // as S:sid has with S:string_sid. An S:access_mask holding only text does not meet it.
      t.listsWithTrustee[i] = t.lists[i] + "[S:*/S:*]";
    }
    return t;
  }();
  return texts;
}

std::string TrusteeAcesXPath(SecurityDescriptorAceList list, const std::string& sidText) {
  if (sidText.empty()) return {};
  for (char c : sidText) {
    // The SID is placed between double quotes in the query, so a quote or bracket must not get
    // through. For kEffectiveAces and "S-1-5-18" the result is
    // S:effective_aces/S:*[S:sid/S:string_sid="S-1-5-18"]; a lower-case "s" already gives an empty
    // path.
    if (!(c == 'S' || c == '-' || (c >= '0' && c <= '9') || c == 'x' || (c >= 'A' && c <= 'F'))) return {};
  }
  return SecurityDescriptorXPaths().lists[list] + "[S:sid/S:string_sid=\"" + sidText + "\"]";
}

std::string BuildDaclSkeleton(bool isProtected) {
  std::string text = "<?xml version='1.0'?>";
  text += "<d:descriptor xmlns:d='http://schemas.microsoft.com/exchange/security/' xmlns:a='DAV:'>";
  text += "<S:security_descriptor xmlns:S='http://schemas.microsoft.com/security/'  "
          "xmlns:D='urn:uuid:c2f41010-65b3-11d1-a29f-00aa00c14882/' D:dt='microsoft.security_descriptor'>";
  text += "\t<S:dacl S:defaulted='0' S:protected='";
  text += isProtected ? "1" : "0";
  text += "' S:autoinherited='1'>";
  // The three lists are written even though they hold no ACE, so kSkeletonListNames can find each
  // one as a parent. The tabs are mere text nodes, which element paths pass over.
  text += " \t\t<S:effective_aces>";
  text += "\t\t</S:effective_aces>";
  text += "\t\t<S:subcontainer_inheritable_aces>";
  text += "\t\t</S:subcontainer_inheritable_aces>";
  text += "\t\t<S:subitem_inheritable_aces>";
  text += "\t\t</S:subitem_inheritable_aces>";
  text += "\t</S:dacl>";
  text += "</S:security_descriptor>";
  text += "</d:descriptor>";
  return text;
}

namespace {

// A new element in the security namespace with the text as its only child, appended to the parent.
HRESULT AppendTextElement(CXmlDocument& document, CXmlNode parent, const char* name, const std::string& text) {
  CXmlNode element = document.CreateElement(name, kSecurityNamespace);
  if (!element) return E_OUTOFMEMORY;
  HRESULT hr = parent.AppendChild(element);
  if (FAILED(hr)) return hr;
  // Character data, escaped when the document is written.
  xmlNodeAddContentLen(element.Get(), reinterpret_cast<const xmlChar*>(text.data()), static_cast<int>(text.size()));
  return S_OK;
}

}  // namespace

// Each element is attached before it is filled, so a failure part-way leaves an incomplete ACE in
// the list, and the document must then not be sent.
HRESULT AppendAceXmlElement(CXmlDocument& document, CXmlNode list, bool isDeny, ACCESS_MASK mask,
                            const std::string& sidText, const std::string& nt4Name, const std::string& displayName,
                            bool isInherited) {
  if (!list) return E_POINTER;
  CXmlNode ace = document.CreateElement(isDeny ? "S:access_denied_ace" : "S:access_allowed_ace", kSecurityNamespace);
  if (!ace) return E_OUTOFMEMORY;
  HRESULT hr = list.AppendChild(ace);
  if (FAILED(hr)) return hr;
  if (isInherited) {
    hr = ace.SetAttribute("S:inherited", "1");
    if (FAILED(hr)) return hr;
  }
  char hex[16];
  // A 32-bit mask needs at most eight digits and the terminator, so 16 bytes are enough; 0x1F0FBF
  // becomes "1f0fbf".
  std::snprintf(hex, sizeof hex, "%x", mask);
  hr = AppendTextElement(document, ace, "S:access_mask", hex);
  if (FAILED(hr)) return hr;
  CXmlNode sid = document.CreateElement("S:sid", kSecurityNamespace);
  if (!sid) return E_OUTOFMEMORY;
  hr = ace.AppendChild(sid);
  if (FAILED(hr)) return hr;
  // S:sid itself is already attached and stays, without children, when all three texts are empty.
  if (!sidText.empty()) {
    hr = AppendTextElement(document, sid, "S:string_sid", sidText);
    if (FAILED(hr)) return hr;
  }
  if (!nt4Name.empty()) {
    hr = AppendTextElement(document, sid, "S:nt4_compatible_name", ToStd(EscapeUrlString(ToCi(nt4Name))));
    if (FAILED(hr)) return hr;
  }
  if (!displayName.empty()) {
    hr = AppendTextElement(document, sid, "S:display_name", ToStd(EscapeUrlString(ToCi(displayName))));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

std::string BuildDaclUpdateBody(const std::string& daclXml) {
  std::string body =
      "<?xml version='1.0'?><d:propertyupdate xmlns:d='DAV:' xmlns:S='http://schemas.microsoft.com/security/' "
      "xmlns:exsec='http://schemas.microsoft.com/exchange/security/'><d:set><d:prop><exsec:descriptor>"
      "<S:security_descriptor xmlns:data='urn:uuid:c2f41010-65b3-11d1-a29f-00aa00c14882/' "
      "data:dt='microsoft.security_descriptor'>";
  // The text goes in unescaped, so it must be a well-formed element without an XML declaration.
  // Its S prefix is bound on the root above.
  body += daclXml;
  body += "</S:security_descriptor></exsec:descriptor></d:prop></d:set></d:propertyupdate>";
  return body;
}
