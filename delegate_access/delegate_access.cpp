#include "delegate_access/delegate_access.h"

#include <libxml/tree.h>
#include <libxml/xmlstring.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <unordered_map>

#include "delegate_access/security_descriptor_xml.h"
#include "foundation/case_fold.h"
#include "foundation/ecb_info.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"
#include "platform/os/debug_output.h"
#include "platform/security/well_known_sids.h"

namespace {

constexpr uint32_t kFailure = 500;

// An access mask as the descriptor writes it: hexadecimal digits, optionally with 0x, surrounding
// white space ignored. False for anything else, so a garbled mask never reads as a smaller one.
bool ParseAccessMask(const std::string& text, uint32_t* mask) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  size_t end = text.find_last_not_of(" \t\r\n");
  if (begin == std::string::npos) return false;
  std::string_view digits(text.data() + begin, end - begin + 1);
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
  if (digits.empty() || digits.size() > 8) return false;
  uint32_t value = 0;
  for (char c : digits) {
    uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
    else return false;
    value = value << 4 | d;
  }
  *mask = value;
  return true;
}

// Element children matched by local name within the parent's own namespace: what "S:name" selects
// under an ACE that "S:*" selected. Walked on the tree itself: a descriptor holds hundreds of ACEs,
// and an XPath per field of each would dominate the whole computation.
bool IsElementNamed(const xmlNode* node, const char* localName, const xmlNs* ns) {
  if (node->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(node->name), localName) != 0) {
    return false;
  }
  if (ns == nullptr || node->ns == nullptr) return ns == node->ns;
  return node->ns == ns || xmlStrEqual(node->ns->href, ns->href);
}

HRESULT ChildInOwnNamespace(const CXmlNode& parent, const char* localName, CXmlNode& child) {
  child = CXmlNode();
  const xmlNode* p = parent.Get();
  if (p == nullptr) return E_FAIL;
  for (xmlNode* c = p->children; c != nullptr; c = c->next) {
    if (IsElementNamed(c, localName, p->ns)) {
      child = CXmlNode(c);
      return S_OK;
    }
  }
  return S_FALSE;
}

// Whether an S:sid child of the ACE has an S:string_sid child with exactly this text, as the
// predicate [S:sid/S:string_sid="..."] tests it.
bool HasTrustee(const CXmlNode& ace, const std::string& sidText) {
  const xmlNode* a = ace.Get();
  if (a == nullptr) return false;
  for (const xmlNode* sid = a->children; sid != nullptr; sid = sid->next) {
    if (!IsElementNamed(sid, "sid", a->ns)) continue;
    for (xmlNode* text = sid->children; text != nullptr; text = text->next) {
      if (IsElementNamed(text, "string_sid", a->ns) && CXmlNode(text).Text() == sidText) return true;
    }
  }
  return false;
}

// SIDs compared ignoring case, as the descriptor and the token may spell them differently.
bool SameSid(const std::string& a, const std::string& b) {
  return a.size() == b.size() && (a == b || CompareNoCase(a, b) == 0);
}

const char* TypeText(int32_t type) { return type == 0 ? "allow" : "deny"; }

// SID texts hashed and compared as SameSid compares them: equal length, equal ignoring case.
struct CSidHash {
  size_t operator()(const std::string& sid) const {
    const CCaseFold& fold = CaseFold();
    size_t h = 14695981039346656037ull;
    for (char c : sid) h = (h ^ static_cast<unsigned char>(fold.Upper(c))) * 1099511628211ull;
    return h;
  }
};
struct CSidEqual {
  bool operator()(const std::string& a, const std::string& b) const {
    const CCaseFold& fold = CaseFold();
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (fold.Upper(a[i]) != fold.Upper(b[i])) return false;
    return true;
  }
};

// The pending ACEs of one DACL build, in arrival order, with an index by SID and type, so the
// complement of each new ACE is found without walking the list: the first pending ACE of the same
// SID and the other type, as FindComplementingACE finds it.
class CPendingAces {
 public:
  using ACE = CDelegateAccess::ACE;
  using ACEList = CDelegateAccess::ACEList;

  const ACEList& List() const { return m_list; }

  // The complement of the ACE taken off the list, or false when none is pending.
  bool TakeComplement(const ACE& ace, ACE* complement) {
    Index& other = m_waiting[ace.type == 0 ? 1 : 0];
    auto found = other.find(ace.sid);
    if (found == other.end()) return false;
    Queue& queue = found->second;
    *complement = *queue.items[queue.head];
    m_list.erase(queue.items[queue.head]);
    if (++queue.head == queue.items.size()) other.erase(found);
    return true;
  }

  void Add(ACE ace) {
    Index& own = m_waiting[ace.type == 0 ? 0 : 1];
    m_list.push_back(std::move(ace));
    own[m_list.back().sid].items.push_back(std::prev(m_list.end()));
  }

  void Clear() {
    m_waiting[0].clear();
    m_waiting[1].clear();
    m_list.clear();
  }

 private:
  // Oldest first; the ones before head are taken.
  struct Queue {
    std::vector<ACEList::iterator> items;
    size_t head = 0;
  };
  using Index = std::unordered_map<std::string, Queue, CSidHash, CSidEqual>;
  ACEList m_list;
  Index m_waiting[2];  // allow, deny
};

}  // namespace

std::string ToHexString(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%x", value);
  return buffer;
}

uint32_t CDelegateAccess::RetrieveAccessInfo(const CECBInfo& info, const std::string& url, bool effectiveOnly,
                                             const CAccessToken* token, uint32_t* effective, uint32_t* subitem,
                                             bool* owner) {
  try {
    Log("[CDelegateAccess::RetrieveAccessInfo] start");
    bool isOwner = false;
    if (owner) *owner = false;
    if (url.empty()) {
      Log("[CDelegateAccess::RetrieveAccessInfo] empty target url, return %d", static_cast<int>(kFailure));
      return kFailure;
    }
    CXmlDocument document(SecurityDescriptorNamespaces());
    if (RetrieveSecurityDescriptorXML(info, url, &document) != 0) {
      Log("[CDelegateAccess::RetrieveAccessInfo] failed to retrieve Security Descriptor");
      return kFailure;
    }
    uint32_t effectiveMask = 0;
    if (effective) *effective = 0;
    std::string sidText;
    if (GetTokenSid(token, &sidText) < 0) return kFailure;

    CSecurityDescriptor descriptor;
    if (InitializeSecurityDescriptor(&document, kEffectiveList, sidText, descriptor) < 0) return kFailure;
    VerifyDesiredAccess(descriptor, token, MAXIMUM_ALLOWED, &effectiveMask);
    VerifyOwnership(sidText, descriptor, &isOwner);
    if (effective) *effective = effectiveMask;
    if (owner) *owner = isOwner;

    if (!effectiveOnly) {
      uint32_t subitemMask = 0;
      if (subitem) *subitem = 0;
      CSecurityDescriptor subitemDescriptor;
      if (InitializeSecurityDescriptor(&document, kSubitemList, sidText, subitemDescriptor) < 0) return kFailure;
      if (VerifyDesiredAccess(subitemDescriptor, token, MAXIMUM_ALLOWED, &subitemMask) == 0) {
        OutputDebugStringA("Succesfully verified desired access");
      }
      if (subitem) *subitem = subitemMask;
    }
    return 0;
  } catch (const std::bad_alloc&) {
    Log("[CDelegateAccess::RetrieveAccessInfo] failed to create DOMDocument");
    return kFailure;
  } catch (...) {
    Log("[CDelegateAccess::RetrieveAccessInfo] Unexpected exception");
    return kFailure;
  }
}

HRESULT CDelegateAccess::GetTokenSid(const CAccessToken* token, std::string* sidText) {
  HRESULT result = S_OK;
  try {
    Log("[CDelegateAccess::GetTokenSid] start");
    if (token == nullptr || sidText == nullptr) {
      LogWithSystemError(ERROR_NO_TOKEN, "[CDelegateAccess::GetTokenSid] Error: GetTokenInformation returned unexpected error, %x",
                         ERROR_NO_TOKEN);
      result = S_FALSE;
    } else if (!token->GetUser().IsValid()) {
      Log("[CDelegateAccess::GetTokenSid] Error: invalid token SID");
      result = S_FALSE;
    } else if (!ConvertSidToStringSidA(token->GetUser(), sidText)) {
      LogWithSystemError(ERROR_INVALID_SID, "[CDelegateAccess::GetTokenSid] Error: unexpected error");
      sidText->clear();
    } else {
      Log("[CDelegateAccess::GetTokenSid] Token sid: %s", sidText->c_str());
    }
  } catch (const std::bad_alloc&) {
    result = E_OUTOFMEMORY;
  } catch (...) {
    Log("[CDelegateAccess::GetTokenSid] Exception: Unexpected exception");
    result = S_FALSE;
  }
  Log("[CDelegateAccess::GetTokenSid] method returned: %x", static_cast<unsigned>(result));
  return result;
}

HRESULT CDelegateAccess::InitializeSecurityDescriptor(CXmlDocument* document, int list, const std::string& sidText,
                                                      CSecurityDescriptor& descriptor) {
  Log("[CDelegateAccess::InitializeSecurityDescriptor] method start");
  const SecurityDescriptorXPathTexts& paths = SecurityDescriptorXPaths();
  // Until the DACL is built the descriptor grants nothing, also when a failed query ends the build.
  descriptor.SetDacl(CAcl(), false);
  if (document == nullptr) return E_POINTER;
  if (list < kEffectiveList || list > kSubitemList) return E_INVALIDARG;
  SetSecurityDescriptorOwnerAndGroup(document, descriptor);

  HRESULT result = S_OK;
  CDacl dacl;
  CPendingAces pending;
  // Set when an entry that could deny something was not taken into account: the DACL then grants
  // nothing rather than more than the descriptor says.
  bool grantNothing = false;

  CXmlNode daclNode;
  HRESULT hr = document->SelectSingleNode(paths.dacl, daclNode);
  if (FAILED(hr)) return hr;
  if (hr == S_OK) {
    std::vector<CXmlNode> nodes;
    hr = daclNode.SelectNodes(paths.lists[list], nodes);
    if (FAILED(hr)) return hr;
    // The caller's own entries, when there are any, are the only ones evaluated: what the list path
    // with the trustee predicate selects, filtered here in one pass over the list.
    if (!sidText.empty()) {
      std::vector<CXmlNode> own;
      for (const CXmlNode& node : nodes) {
        if (HasTrustee(node, sidText)) own.push_back(node);
      }
      if (!own.empty()) nodes = std::move(own);
    }

    for (size_t i = 0; i < nodes.size(); ++i) {
      const int index = static_cast<int>(i);
      const std::string localName = nodes[i].LocalName();
      ACE ace;
      if (localName == "access_allowed_ace") {
        ace.type = 0;
      } else if (localName == "access_denied_ace") {
        ace.type = 1;
      } else {
        Log("[CDelegateAccess::InitializeSecurityDescriptor] Error: unknown ACE type: %s", localName.c_str());
        result = S_FALSE;
        continue;
      }
      const bool isDeny = ace.type == 1;

      CXmlNode sidNode;
      hr = ChildInOwnNamespace(nodes[i], "sid", sidNode);
      if (FAILED(hr)) {
        Log("[CDelegateAccess::InitializeSecurityDescriptor] Error: unable to retrieve ACE sid for node index: %d, error code: %x",
            index, static_cast<unsigned>(hr));
        result = S_FALSE;
        grantNothing |= isDeny;
        continue;
      }
      std::string text;
      CXmlNode stringSidNode;
      if (hr == S_OK) hr = ChildInOwnNamespace(sidNode, "string_sid", stringSidNode);
      if (hr == S_OK) text = stringSidNode.Text();
      if (hr == S_FALSE) {
        OutputDebugStringA("user might be deleted -cant do anything here");
        continue;
      }
      if (FAILED(hr)) {
        Log("[CDelegateAccess::InitializeSecurityDescriptor] Error: unable to retrieve sid string text for node index: %d, error code: %x",
            index, static_cast<unsigned>(hr));
        result = S_FALSE;
        grantNothing |= isDeny;
        continue;
      }
      if (text.empty()) {
        Log("[CDelegateAccess::InitializeSecurityDescriptor] Error: empty sid string text for node index: %d", index);
        result = S_FALSE;
        grantNothing |= isDeny;
        continue;
      }
      ace.sid = text;

      CXmlNode maskNode;
      hr = ChildInOwnNamespace(nodes[i], "access_mask", maskNode);
      if (hr != S_OK) {
        Log("[CDelegateAccess::InitializeSecurityDescriptor] Error: unable to retrieve ACE mask for node index: %d, error code: %x",
            index, static_cast<unsigned>(hr));
        result = S_FALSE;
        grantNothing |= isDeny;
        continue;
      }
      text = maskNode.Text();
      if (text.empty()) {
        Log("[CDelegateAccess::InitializeSecurityDescriptor] Error: empty mask text for node index: %d", index);
        result = S_FALSE;
        grantNothing |= isDeny;
        continue;
      }
      if (!ParseAccessMask(text, &ace.mask)) {
        Log("[CDelegateAccess::InitializeSecurityDescriptor] Error: unable to retrieve mask text for node index: %d, error code: %x",
            index, static_cast<unsigned>(E_INVALIDARG));
        result = S_FALSE;
        grantNothing |= isDeny;
        continue;
      }
      Log("[CDelegateAccess::InitializeSecurityDescriptor] Retrieved ace params for index: %d, sid: %s, type: %s, mask: %x",
          index, ace.sid.c_str(), TypeText(ace.type), ace.mask);

      ACE complement;
      if (pending.TakeComplement(ace, &complement)) {
        if (!CorrectAndAppendComplementingACEs(dacl, complement, ace)) {
          Log("[CDelegateAccess::InitializeSecurityDescriptor] Error: failed to correct and append ACEs for node index: %d",
              index);
          result = S_FALSE;
          grantNothing = true;  // the entries after this one were never read
          break;
        }
      } else {
        pending.Add(std::move(ace));
      }
    }

    if (result >= 0 && !pending.List().empty() && !AppendNonComplementingACEsList(dacl, pending.List(), 0)) {
      Log("[CDelegateAccess::InitializeSecurityDescriptor] Error: failed to correct and append remaining non complementing ACEs");
      result = S_FALSE;
    }
  }
  pending.Clear();
  if (result >= 0) {
    if (grantNothing) dacl.RemoveAllAces();
    descriptor.SetDacl(std::move(dacl), false);
  }
  Log("[CDelegateAccess::InitializeSecurityDescriptor] method returned: %x", static_cast<unsigned>(result));
  return result;
}

HRESULT CDelegateAccess::SetSecurityDescriptorOwnerAndGroup(CXmlDocument* document, CSecurityDescriptor& descriptor) {
  HRESULT result = S_OK;
  try {
    Log("[CDelegateAccess::SetSecurityDescriptorOwnerAndGroup] start");
    if (document == nullptr) {
      Log("[CDelegateAccess::SetSecurityDescriptorOwnerAndGroup] pDoc is null");
      return S_FALSE;
    }
    const SecurityDescriptorXPathTexts& paths = SecurityDescriptorXPaths();
    const std::string* parts[2] = {&paths.owner, &paths.primaryGroup};
    for (int part = 0; part < 2 && result >= 0; ++part) {
      std::string text;
      HRESULT hr = SelectNodeText(document->Root(), *parts[part], &text);
      if (FAILED(hr)) {
        result = hr;
        break;
      }
      if (hr != S_OK) continue;
      CSid sid;
      if (!ConvertStringSidToSidA(text.c_str(), &sid)) {
        Log("[CDelegateAccess::SetSecurityDescriptorOwnerAndGroup] ConvertStringSidToSid failed");
        result = S_FALSE;
        continue;
      }
      if (part == 0) {
        descriptor.SetOwner(sid, false);
      } else {
        descriptor.SetGroup(sid, false);
      }
    }
  } catch (...) {
    Log("[CDelegateAccess::SetSecurityDescriptorOwnerAndGroup] Unexpected exception");
    result = S_FALSE;
  }
  Log("[CDelegateAccess::SetSecurityDescriptorOwnerAndGroup] method returned: %lu",
      static_cast<unsigned long>(static_cast<uint32_t>(result)));
  return result;
}

namespace {

// AppendACE once the SID text is known to parse, so a pair is parsed once for both of its ACEs.
bool AppendParsedACE(CDacl& dacl, int32_t type, const CSid& sid, const std::string& sidText, uint32_t mask) {
  if (LogEnabled()) {  // the account name is looked up for the log only
    Log("[CDelegateAccess::AppendACE] ConvertStringSidToSid success: sid: %s, account: %s", sidText.c_str(),
        LookupWellKnownAccountName(sid));
  }
  Log("[CDelegateAccess::AppendACE] append type: %s, mask: %x", TypeText(type), mask);
  bool ok = false;
  if (type == 0) {
    ok = dacl.AddAllowedAce(sid, mask, 0);
  } else if (type == 1) {
    ok = dacl.AddDeniedAce(sid, mask, 0);
  }
  Log("[CDelegateAccess::AppendACE] method returned: %s", ok ? "SUCCESS" : "FAILURE");
  return ok;
}

// The SID of an ACE to append; false (logged as AppendACE does) for a null DACL, an empty text or a
// text that does not parse.
bool ParseAceSid(const CDacl& dacl, const std::string& sidText, CSid* sid) {
  if (dacl.IsNull() || sidText.empty()) {
    Log("[CDelegateAccess::AppendACE] method returned: %s", "FAILURE");
    return false;
  }
  if (!ConvertStringSidToSidA(sidText.c_str(), sid)) {
    Log("[CDelegateAccess::AppendACE] ConvertStringSidToSid failed");
    Log("[CDelegateAccess::AppendACE] method returned: %s", "FAILURE");
    return false;
  }
  return true;
}

}  // namespace

bool CDelegateAccess::AppendACE(CDacl& dacl, int32_t type, const std::string& sidText, uint32_t mask) {
  try {
    CSid sid;
    return ParseAceSid(dacl, sidText, &sid) && AppendParsedACE(dacl, type, sid, sidText, mask);
  } catch (...) {
    Log("[CDelegateAccess::AppendACE] Unexpected exception");
    Log("[CDelegateAccess::AppendACE] method returned: %s", "FAILURE");
    return false;
  }
}

bool CDelegateAccess::CorrectAndAppendComplementingACEs(CDacl& dacl, const ACE& a, const ACE& b) {
  if (a.type == b.type || !SameSid(a.sid, b.sid)) {
    Log("[CDelegateAccess::CorrectAndAppendComplementingACEs] Error:parameter ACEs are not complement!");
    return false;
  }
  const ACE& allowAce = a.type == 0 ? a : b;
  const ACE& denyAce = a.type == 0 ? b : a;
  const uint32_t allow = allowAce.mask;
  // A trustee's deny only counts for bits its own allow names.
  uint32_t deny = denyAce.mask & allow;
  if ((deny & kDeleteOwnRight) && (allow & kDeleteOwnRight)) {
    deny &= ~kDeleteOwnRight;
    Log("[CDelegateAccess::CorrectAndAppendComplementingACEs] correct deny delete own!");
  }
  if ((deny & kEditOwnRight) && (allow & kEditOwnRight)) {
    deny &= ~kEditOwnRight;
    Log("[CDelegateAccess::CorrectAndAppendComplementingACEs] correct deny edit own!");
  }
  try {
    CSid sid;
    if (!ParseAceSid(dacl, allowAce.sid, &sid)) return false;
    return AppendParsedACE(dacl, 0, sid, allowAce.sid, allow) && AppendParsedACE(dacl, 1, sid, denyAce.sid, deny);
  } catch (...) {
    Log("[CDelegateAccess::AppendACE] Unexpected exception");
    return false;
  }
}

bool CDelegateAccess::AppendNonComplementingACEsList(CDacl& dacl, const ACEList& list, int32_t type) {
  Log("[CDelegateAccess::AppendNonComplementingACEsList] start, list size: %d, append %s only",
      static_cast<int>(list.size()), TypeText(type));
  bool ok = true;
  for (const ACE& ace : list) {
    if (ace.type == type) ok = AppendACE(dacl, ace.type, ace.sid, ace.mask);
  }
  Log("[CDelegateAccess::AppendNonComplementingACEsList] method returned: %s", ok ? "TRUE" : "FALSE");
  return ok;
}

CDelegateAccess::ACEList::iterator CDelegateAccess::FindComplementingACE(ACEList& list, const ACE& ace) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->type != ace.type && SameSid(it->sid, ace.sid)) return it;
  }
  return list.end();
}

uint32_t CDelegateAccess::VerifyDesiredAccess(const CSecurityDescriptor& descriptor, const CAccessToken* token,
                                              uint32_t desired, uint32_t* granted) {
  Log("[CDelegateAccess::VerifyDesiredAccess] start, desired access: 0x%x", desired);
  uint32_t result = 1;
  ACCESS_MASK grantedMask = 0;
  bool status = false;
  uint32_t error = ERROR_NO_TOKEN;
  if (token != nullptr && AccessCheck(descriptor, *token, desired, kGenericMapping, &grantedMask, &status, &error)) {
    if (status) {
      result = 0;
    } else {
      error = ERROR_ACCESS_DENIED;
    }
  }
  if (granted) *granted = grantedMask;
  if (result != 0) LogWithSystemError(error, "[CDelegateAccess::VerifyDesiredAccess] GetThreadUser unexpected error");
  Log("[CDelegateAccess::VerifyDesiredAccess] method returned: %lu, granted access: %x",
      static_cast<unsigned long>(result), grantedMask);
  return result;
}

uint32_t CDelegateAccess::VerifyOwnership(const std::string& sidText, const CSecurityDescriptor& descriptor,
                                          bool* owner) {
  Log("[CDelegateAccess::VerifyOwnership] start, for token sid: %s", sidText.c_str());
  uint32_t result = 0;
  bool isOwner = false;
  CSid ownerSid;
  if (sidText.empty()) {
    Log("[CDelegateAccess::VerifyOwnership] Error: empty token string parameter");
    result = 1;
  } else if (!descriptor.GetOwner(&ownerSid)) {
    Log("[CDelegateAccess::VerifyOwnership] VerifyOwnership Get Security Descriptor owner failed");
    result = 1;
  } else {
    const std::string ownerText = ownerSid.ToString();
    Log("[CDelegateAccess::VerifyOwnership] VerifyOwnership owner sid: %s", ownerText.c_str());
    isOwner = SameSid(ownerText, sidText);
  }
  if (owner) *owner = isOwner;
  Log("[CDelegateAccess::VerifyOwnership] isOwner = %s, method returned: %lu", isOwner ? "TRUE" : "FALSE",
      static_cast<unsigned long>(result));
  return result;
}

bool CDelegateAccess::IsSufficientToResolveMsgAccess(uint32_t m) {
  Log("[CDelegateAccess::IsSufficientToResolveMsgAccess] - start, check subitem %lx", static_cast<unsigned long>(m));
  bool sufficient = false;
  bool decided = false;
  if ((m & kDeleteAllRights) == kDeleteAllRights) {
    Log("[CDelegateAccess::IsSufficientToResolveMsgAccess] - DELETE ALL: %lx",
        static_cast<unsigned long>(m & kDeleteAllRights));
  } else if (m & kDeleteOwnRight) {
    decided = true;  // may delete own items only
  } else {
    Log("[CDelegateAccess::IsSufficientToResolveMsgAccess] - DELETE NONE");
  }
  if (!decided) {
    if ((m & kEditAllRights) == kEditAllRights) {
      Log("[CDelegateAccess::IsSufficientToResolveMsgAccess] - EDIT ALL: %lx", static_cast<unsigned long>(m & kEditAllRights));
      sufficient = true;
    } else if (!(m & kEditOwnRight)) {
      Log("[CDelegateAccess::IsSufficientToResolveMsgAccess] - EDIT NONE");
      sufficient = true;
    }
  }
  Log("[CDelegateAccess::IsSufficientToResolveMsgAccess] - access is %s", sufficient ? "SUFFICIENT" : "INSUFFICIENT");
  return sufficient;
}

size_t CDelegateAccess::SelectNodes(const std::string& xpath, const CXmlNode& node, std::vector<CXmlNode>& nodes) {
  nodes.clear();
  if (FAILED(node.SelectNodes(xpath, nodes))) nodes.clear();
  return nodes.size();
}

HRESULT CDelegateAccess::SelectNodeText(const CXmlNode& node, const std::string& xpath, std::string* text) {
  CXmlNode found;
  HRESULT hr = node.SelectSingleNode(xpath, found);
  if (FAILED(hr)) return hr;
  if (hr != S_OK || !found) return S_FALSE;
  if (text) *text = found.Text();
  return S_OK;
}

std::string CDelegateAccess::FormatAccessScript(uint32_t effective, uint32_t subitem, bool owner) {
  return "\nvar g_qvtr_DgAccessEffective = 0x" + ToHexString(effective) + ";\nvar g_qvtr_DgAccessSubitem = 0x" +
         ToHexString(subitem) + ";\nvar g_qvtr_DgOwner = " + (owner ? "1" : "0") + ";\n";
}

std::string CDelegateAccess::FormatAccessXml(uint32_t effective, uint32_t subitem, bool owner) {
  return "<delegateaccess><effective>0x" + ToHexString(effective) + "</effective><subitem>0x" + ToHexString(subitem) +
         "</subitem><owner>" + (owner ? "1" : "0") + "</owner></delegateaccess>";
}
