// The caller's effective rights on a folder or item: read its security descriptor from the back end,
// rebuild a DACL from it in which each trustee's paired allow/deny entries are reduced to what the
// access check needs, and ask the access check for the maximum access it grants. Stateless; every
// operation is static and reports status codes, never exceptions.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "platform/os/hresult.h"
#include "platform/security/access_check.h"
#include "platform/xml/xml_document.h"

class CECBInfo;

// Lower-case hexadecimal without prefix or padding ("0" for 0).
std::string ToHexString(uint32_t value);

class CDelegateAccess {
 public:
  // One pending ACE while a DACL is built.
  struct ACE {
    ACE() = default;
    ACE(const ACE&) = default;
    ACE(ACE&&) = default;
    ACE& operator=(const ACE&) = default;
    ACE& operator=(ACE&&) = default;
    virtual ~ACE() = default;
    std::string sid;   // string form
    int32_t type = 0;  // 0 allow, 1 deny
    uint32_t mask = 0;
  };
  using ACEList = std::list<ACE>;

  // Which list of the descriptor's DACL a descriptor is built from.
  static constexpr int kEffectiveList = 0;
  static constexpr int kSubcontainerList = 1;
  static constexpr int kSubitemList = 2;

  static constexpr GENERIC_MAPPING kGenericMapping{0x20089, 0x116, 0x200A0, 0x1F01FF};
  static constexpr uint32_t kDeleteOwnRight = 0x400;
  static constexpr uint32_t kEditOwnRight = 0x200;
  static constexpr uint32_t kDeleteAllRights = 0x10400;
  static constexpr uint32_t kEditAllRights = 0xC0316;

  // 0, or 500. With effectiveOnly the subitem mask is neither computed nor written.
  static uint32_t RetrieveAccessInfo(const CECBInfo& info, const std::string& url, bool effectiveOnly,
                                     const CAccessToken* token, uint32_t* effective, uint32_t* subitem, bool* owner);
  // 0 with the document loaded, or 13.
  static uint32_t RetrieveSecurityDescriptorXML(const CECBInfo& info, const std::string& url, CXmlDocument* document);

  // 0, 1 on failure, E_OUTOFMEMORY. The text is left empty when the SID has no text form.
  static HRESULT GetTokenSid(const CAccessToken* token, std::string* sidText);

  // 0, 1 when some ACEs failed, or the failing query's negative HRESULT.
  static HRESULT InitializeSecurityDescriptor(CXmlDocument* document, int list, const std::string& sidText,
                                              CSecurityDescriptor& descriptor);
  static HRESULT SetSecurityDescriptorOwnerAndGroup(CXmlDocument* document, CSecurityDescriptor& descriptor);

  static bool AppendACE(CDacl& dacl, int32_t type, const std::string& sidText, uint32_t mask);
  static bool CorrectAndAppendComplementingACEs(CDacl& dacl, const ACE& a, const ACE& b);
  static bool AppendNonComplementingACEsList(CDacl& dacl, const ACEList& list, int32_t type);
  // The first ACE of the list with the same SID (ignoring case) and the other type. The DACL build
  // finds the same one through an index, without walking its pending list for every ACE.
  static ACEList::iterator FindComplementingACE(ACEList& list, const ACE& ace);

  // 0 when the access check granted access, 1 when it did not or failed; *granted is what it wrote.
  static uint32_t VerifyDesiredAccess(const CSecurityDescriptor& descriptor, const CAccessToken* token,
                                      uint32_t desired, uint32_t* granted);
  static uint32_t VerifyOwnership(const std::string& sidText, const CSecurityDescriptor& descriptor, bool* owner);
  static bool IsSufficientToResolveMsgAccess(uint32_t subitemMask);

  // The number of matches; 0 when the query fails.
  static size_t SelectNodes(const std::string& xpath, const CXmlNode& node, std::vector<CXmlNode>& nodes);
  // 0 when found, 1 when nothing matches, a negative HRESULT when the query fails.
  static HRESULT SelectNodeText(const CXmlNode& node, const std::string& xpath, std::string* text);

  static std::string FormatAccessScript(uint32_t effective, uint32_t subitem, bool owner);
  static std::string FormatAccessXml(uint32_t effective, uint32_t subitem, bool owner);
};
