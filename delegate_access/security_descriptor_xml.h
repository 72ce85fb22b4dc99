// The back end's XML form of a folder's or item's security descriptor: the PROPFIND that reads it,
// the XPaths into the answer, and the writer of a new DACL (skeleton, ACE elements, PROPPATCH body).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/hresult.h"
#include "platform/security/access_mask.h"
#include "platform/xml/xml_document.h"

inline constexpr const char* kDavNamespace = "DAV:";
inline constexpr const char* kExchangeSecurityNamespace = "http://schemas.microsoft.com/exchange/security/";
inline constexpr const char* kSecurityNamespace = "http://schemas.microsoft.com/security/";

// The prefixes a, d and S under which the XPaths name those namespaces.
const XmlNamespaceTable& SecurityDescriptorNamespaces();

inline constexpr const char* kSecurityDescriptorPropfindBody =
    "<?xml version='1.0'?><d:propfind xmlns:d='DAV:' "
    "xmlns:s='http://schemas.microsoft.com/exchange/security/'><d:prop><s:descriptor/><d:isfolder/></d:prop>"
    "</d:propfind>";
inline constexpr const char* kSecurityDescriptorPropfindHeaders[] = {"Content-type: text/xml", "depth: 0"};
// The answer's XML starts at this declaration (searched ignoring case).
inline constexpr const char* kSecurityDescriptorXmlDeclaration = "<?xml version=\"1.0\"?>";

// An ACE's access mask as the descriptor writes it: a 32-bit hexadecimal number (at most eight
// digits, optionally after 0x), surrounding white space ignored. False for anything else ("zz", "-1",
// "1ffffffff"), so a mask that cannot be read never reads as a smaller, a wider or a cut one.
bool ParseAccessMask(std::string_view text, uint32_t* mask);

// Which of the DACL's three lists.
enum SecurityDescriptorAceList { kEffectiveAces = 0, kSubcontainerInheritableAces = 1, kSubitemInheritableAces = 2 };

struct SecurityDescriptorXPathTexts {
  std::string descriptor;  // the S:security_descriptor element
  std::string owner;
  std::string primaryGroup;
  std::string dacl;
  std::string lists[3];            // relative to the DACL: "S:effective_aces/S:*", …
  std::string listsWithTrustee[3]; // the list paths with "[S:*/S:*]"
  std::string accessMask = "S:access_mask";
  std::string sid = "S:sid";
  std::string stringSid = "S:string_sid";
  std::string type = "S:type";
  std::string nt4Name = "S:nt4_compatible_name";
  std::string displayName = "S:display_name";
  std::string inheritedAttribute = "S:inherited";
  std::string protectedAttribute = "S:protected";
};

// Made once per process on first use (safe when requests arrive together), then only read.
const SecurityDescriptorXPathTexts& SecurityDescriptorXPaths();

// The list path restricted to one trustee: list + [S:sid/S:string_sid="<sid>"]. The SID text must be
// the canonical S-1-… form (digits and dashes only), so it can never change the query; any other text
// gives an empty path.
std::string TrusteeAcesXPath(SecurityDescriptorAceList list, const std::string& sidText);

// --- writer ---

// The skeleton document of a new DACL with the protected flag ("1" or "0").
std::string BuildDaclSkeleton(bool isProtected);
// Paths into the loaded skeleton.
inline constexpr const char* kSkeletonDaclXPath = "d:descriptor/S:security_descriptor/S:dacl";
inline constexpr const char* kSkeletonListNames[3] = {"S:effective_aces", "S:subcontainer_inheritable_aces",
                                                      "S:subitem_inheritable_aces"};

// Appends one ACE element to a list element of the skeleton: "S:access_allowed_ace" or
// "S:access_denied_ace", "S:inherited"="1" only when inherited, "S:access_mask" in lower-case hex, and
// "S:sid" with "S:string_sid", "S:nt4_compatible_name" and "S:display_name", each only when non-empty
// (the two names URL-escaped here). S_OK, or the XML layer's failure.
HRESULT AppendAceXmlElement(CXmlDocument& document, CXmlNode list, bool isDeny, ACCESS_MASK mask,
                            const std::string& sidText, const std::string& nt4Name, const std::string& displayName,
                            bool isInherited);

// The PROPPATCH body that writes the DACL element's XML text back.
std::string BuildDaclUpdateBody(const std::string& daclXml);
