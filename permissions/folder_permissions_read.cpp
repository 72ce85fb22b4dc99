// Reading a calendar folder's DACL from the back end into permission entries.
#include <cstdlib>

#include "delegate_access/security_descriptor_xml.h"
#include "foundation/backend_request.h"
#include "foundation/ecb_info.h"
#include "foundation/http_session.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"
#include "foundation/xml_utils.h"
#include "permissions/delegate_access_perms.h"
#include "platform/os/debug_output.h"

namespace {

constexpr uint32_t kInternalFailure = 500;
constexpr uint32_t kRequestFailure = 13;
constexpr uint32_t kMultiStatus = 207;

// Keeps three outcomes apart: false when the query itself failed, true with present unset when
// there is no such element, and true with present set when there is one, even if its text is
// empty. After false, present and text are left as they were.
bool ChildText(const CXmlNode& node, const std::string& xpath, bool& present, std::string& text) {
  CXmlNode child;
  const HRESULT hr = node.SelectSingleNode(xpath, child);
  if (FAILED(hr)) return false;
  present = hr == S_OK && child;
  text = present ? child.Text() : std::string();
  return true;
}

// What one ACE element says, when the page can stand for it.
struct AceFields {
  bool deny = false;
  bool inherited = false;
  uint32_t mask = 0;
  std::string sid, type, nt4, display;
  // These flags tell a missing element from an empty one: an entry whose ACE has no type element
  // gets kCategoryNoType, while an empty type is taken over as it is.
  bool hasType = false, hasNt4 = false, hasDisplay = false;
};

// False, with the reason logged, for an ACE that no permission entry can stand for: one of another
// kind (an object ACE), of a deleted account, or without a readable mask or names.
bool ReadAce(const CXmlNode& ace, size_t i, AceFields& out) {
  // This one test divides the ACEs: InitializeSecurityDescriptor turns those that pass into
  // entries, and RetrieveUnlistedAces keeps those that fail so a save can write them back. A
  // change here moves ACEs between the two; if the two callers ever judged differently, an ACE
  // could be lost or written twice.
  const char* kPrefix = "[CDelegateAccessPerms::InitializeSecurityDescriptor]";
  const SecurityDescriptorXPathTexts& paths = SecurityDescriptorXPaths();
  const std::string name = ace.LocalName();
  if (name == "access_allowed_ace") {
    out.deny = false;
  } else if (name == "access_denied_ace") {
    out.deny = true;
  } else {
    Log("[CDelegateAccessPerms::InitializeSecurityDescriptor] Error: unknown ACE type: %s", name.c_str());
    return false;
  }
  CXmlNode sid;
  if (ace.SelectSingleNode(paths.sid, sid) != S_OK || !sid) {
    Log("%s ACE %u has no sid", kPrefix, static_cast<unsigned>(i));
    return false;
  }
  std::string text;
  // Without the attribute the ACE counts as the folder's own, the default of the field.
  if (ace.GetAttribute(paths.inheritedAttribute, text)) out.inherited = std::atoi(text.c_str()) != 0;

  bool present = false;
  if (!ChildText(sid, paths.stringSid, present, out.sid) || !present || out.sid.empty()) {
    // The account no longer exists.
    OutputDebugStringA("[CDelegateAccessPerms::InitializeSecurityDescriptor] ACE of a deleted account skipped\n");
    return false;
  }
  std::string maskText;
  if (!ChildText(ace, paths.accessMask, present, maskText) || !present || maskText.empty()) {
    Log("%s ACE %u has no access mask", kPrefix, static_cast<unsigned>(i));
    return false;
  }
  // A mask that is no 32-bit hexadecimal number stays as read, as an ACE the page does not list.
  if (!ParseAccessMask(maskText, &out.mask)) {
    Log("%s ACE %u has an access mask that cannot be read", kPrefix, static_cast<unsigned>(i));
    return false;
  }
  // The type and both names may be missing; only a query that fails rejects the ACE.
  if (!ChildText(sid, paths.type, out.hasType, out.type) || !ChildText(sid, paths.nt4Name, out.hasNt4, out.nt4) ||
      !ChildText(sid, paths.displayName, out.hasDisplay, out.display)) {
    Log("%s ACE %u has an unreadable name", kPrefix, static_cast<unsigned>(i));
    return false;
  }
  return true;
}

// 0 when the answer holds the descriptor property with a success status; otherwise that status
// (403, 404, ...), or 500 when the answer holds no descriptor property at all.
uint32_t DescriptorPropstatStatus(const CXmlDocument& document) {
  CXmlNode propstat;
  // A WebDAV answer groups properties by status, one propstat for each, so the predicate picks the
  // group that holds the descriptor. The status of another property must not be taken for it.
  if (document.SelectSingleNode("a:multistatus/a:response/a:propstat[a:prop/d:descriptor]", propstat) != S_OK ||
      !propstat) {
    Log("[CDelegateAccessPerms::RetrieveAccessInfo] the answer holds no descriptor");
    return kInternalFailure;
  }
  CXmlNode status;
  // A propstat without a status element counts as success.
  if (propstat.SelectSingleNode("a:status", status) != S_OK || !status) return 0;
  const unsigned code = DavStatusCode(status.Text());
  if (code == 200) return 0;
  Log("[CDelegateAccessPerms::RetrieveAccessInfo] the descriptor could not be read (%u)", code);
  // Error codes pass through, so 403 stays 403. Any other code, such as 302, becomes 500, so a
  // descriptor that was not delivered with 200 never yields 0 here.
  return code >= 400 && code <= 599 ? code : kInternalFailure;
}

}  // namespace

void LogCredentialHeaders(const char* prefix, const CECBInfo& info) {
  if (!info.m_szCookies.empty()) Log("%s Cookie is passed", prefix);
  Log("%s Authorization is %s", prefix, ToStd(GetAuthorizationScheme(info.m_szAuthorization)).c_str());
}

// The inherited flag is part of the key: one SID may have two entries, one for the rights
// inherited from above and one for the folder's own, and the two must not be merged.
int32_t CDelegateAccessPerms::FindEntry(const PermissionEntries& entries, const ci_string& sid, bool inherited) {
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].m_szSID == sid && entries[i].m_bInherited == inherited) return static_cast<int32_t>(i);
  return -1;
}

uint32_t CDelegateAccessPerms::RetrieveAccessInfo(const CECBInfo& info, const std::string& url,
                                                  PermissionEntries& entries, bool& isProtected) {
  Log("[CDelegateAccessPerms::RetrieveAccessInfo] start");
  entries.clear();
  isProtected = false;
  if (url.empty()) {
    Log("[CDelegateAccessPerms::RetrieveAccessInfo] empty target url, return 0x%x", kInternalFailure);
    return kInternalFailure;
  }
  CXmlDocument document(SecurityDescriptorNamespaces());
  // Two checks are needed: a 207 says only that the answer as a whole arrived, while the
  // descriptor inside it can still carry a failure status of its own.
  uint32_t code = RetrieveSecurityDescriptorXML(info, url, &document);
  // A descriptor the back end did not give is no empty list: a save from it would drop every grant.
  if (code == 0) code = DescriptorPropstatStatus(document);
  if (code != 0) {
    Log("[CDelegateAccessPerms::RetrieveAccessInfo] failed to retrieve Security Descriptor");
    return code;
  }
  uint32_t result = 0;
  // All three calls fill the same entries, so an account named in several lists ends up as one
  // entry, placed where it first appeared. After a failure the entries may be partly filled; the
  // caller must go by the code.
  const bool effectiveOk = SUCCEEDED(InitializeSecurityDescriptor(&document, 0, entries, isProtected));
  const bool subcontainerOk = SUCCEEDED(InitializeSecurityDescriptor(&document, 1, entries, isProtected));
  if (!effectiveOk || !subcontainerOk) {
    result = kInternalFailure;
  } else if (FAILED(InitializeSecurityDescriptor(&document, 2, entries, isProtected))) {
    result = kInternalFailure;
  }
  return result;
}

uint32_t CDelegateAccessPerms::RetrieveSecurityDescriptorXML(const CECBInfo& info, const std::string& url,
                                                             CXmlDocument* document) {
  const char* kPrefix = "[CDelegateAccessPerms::RetrieveSecurityDescriptorXML]";
  // The result for each path below that sets no other: no buffer, no XML declaration, or XML that
  // cannot be loaded.
  uint32_t result = kRequestFailure;
  if (!document) return result;
  try {
    SetHttpEngineLogHook(HttpEngineLog);
    CHttpSession session;
    PrepareBackendSession(session, info, info.m_szInternalHost, true);
    for (const char* header : kSecurityDescriptorPropfindHeaders) session.AddRawHeader(header);
    LogCredentialHeaders(kPrefix, info);
    Log("[CDelegateAccessPerms::RetrieveSecurityDescriptorXML] Target path is %s, hostname is %s", url.c_str(),
        ToStd(info.m_szInternalHost).c_str());
    const CBackendAnswer answer = SendBackendRequest(session, "PROPFIND", url, kSecurityDescriptorPropfindBody);
    if (!answer.bEngineOk) {
      result = kRequestFailure;
    } else if (!answer.bHasBuffer) {
      Log("[CDelegateAccessPerms::RetrieveSecurityDescriptorXML] HTTP Engine buffer is Empty");
    } else if (answer.dwStatus != kMultiStatus) {
      Log("[CDelegateAccessPerms::RetrieveSecurityDescriptorXML] Invalid HTTP status(0x%x)", answer.dwStatus);
      // The status itself goes back, so a caller can tell a 401 from a 404.
      result = answer.dwStatus;
    } else if (const char* xml = StrNIStr(answer.text.c_str(), kSecurityDescriptorXmlDeclaration, answer.text.size());
               xml == nullptr) {
      Log("[CDelegateAccessPerms::RetrieveSecurityDescriptorXML] no xml header");
    } else {
      // Whatever stands before the XML declaration is skipped. With 120 characters and the
      // declaration at 20, the remaining 100 are loaded.
      const size_t length = answer.text.size() - static_cast<size_t>(xml - answer.text.c_str());
      if (SUCCEEDED(LoadXmlFromBuffer(document, xml, length))) result = 0;
    }
  } catch (...) {
    // No exception leaves this method; callers see 0x8000FFFF as one more code that is not 0.
    Log("[CDelegateAccessPerms::RetrieveSecurityDescriptorXML] Unexpected Exception");
    result = static_cast<uint32_t>(E_UNEXPECTED);
  }
  Log("[CDelegateAccessPerms::RetrieveSecurityDescriptorXML] method returned: %lu", static_cast<unsigned long>(result));
  return result;
}

// A failed selection and one that finds nothing both give 0 and an empty list. Callers that must
// tell them apart, such as RetrieveUnlistedAces, call the node's own SelectNodes.
size_t CDelegateAccessPerms::SelectNodes(const std::string& xpath, const CXmlNode& node, std::vector<CXmlNode>& nodes) {
  nodes.clear();
  HRESULT hr = E_POINTER;
  size_t count = 0;
  if (node) {
    hr = node.SelectNodes(xpath, nodes);
    if (FAILED(hr)) {
      Log("[CDelegateAccessPerms::SelectNodes] Error: selectNodes failed with code: %x", static_cast<unsigned>(hr));
      nodes.clear();
    } else {
      count = nodes.size();
    }
  } else {
    Log("[CDelegateAccessPerms::SelectNodes] Error: node list not initialized");
  }
  Log("[CDelegateAccessPerms::SelectNodes] method returned: %x", static_cast<unsigned>(hr));
  return count;
}

HRESULT CDelegateAccessPerms::InitializeSecurityDescriptor(CXmlDocument* document, int list, PermissionEntries& entries,
                                                           bool& isProtected) {
  // The range matters because list indexes the XPath tables and, below, the entry's masks.
  if (!document || list < 0 || list > 2) return E_INVALIDARG;
  const SecurityDescriptorXPathTexts& paths = SecurityDescriptorXPaths();
  CXmlNode dacl;
  const HRESULT hr = document->SelectSingleNode(paths.dacl, dacl);
  if (FAILED(hr)) return hr;
  // A descriptor without a DACL element is no failure: the entries and the protected flag stay as
  // they are.
  if (hr != S_OK || !dacl) return S_OK;

  std::string text;
  // Each of the three calls reads the same attribute of the same element. If it is missing, the
  // flag keeps the value the caller set.
  if (dacl.GetAttribute(paths.protectedAttribute, text)) isProtected = std::atoi(text.c_str()) != 0;

  std::vector<CXmlNode> aces;
  // When the narrower selection finds nothing, all ACEs of the list are taken, and ReadAce sorts
  // out those that cannot be shown.
  if (SelectNodes(paths.listsWithTrustee[list], dacl, aces) == 0) SelectNodes(paths.lists[list], dacl, aces);
  for (size_t i = 0; i < aces.size(); ++i) {
    AceFields ace;
    if (!ReadAce(aces[i], i, ace)) continue;
    // An account already known from an earlier ACE or list only gets another mask; its names and
    // type stay those of the first ACE.
    int32_t at = FindEntry(entries, ToCi(ace.sid), ace.inherited);
    if (at < 0) {
      PermissionEntry entry;
      entry.m_bInherited = ace.inherited;
      entry.m_szSID = ToCi(ace.sid);
      if (ace.hasType)
        entry.m_szSIDType = ToCi(ace.type);
      else
        entry.m_nCategory = kCategoryNoType;
      // The names come URL-encoded in the XML and are decoded here. The SID is used as read.
      if (ace.hasNt4) entry.m_szNT4Name = ToCi(UrlDecode(ace.nt4));
      // Without a display name the account name stands in, less its domain: "DOM\jdoe" is shown as
      // "jdoe".
      entry.m_szDisplayName =
          ace.hasDisplay && !ace.display.empty() ? ToCi(UrlDecode(ace.display)) : ExtractUserName(entry.m_szNT4Name);
      entries.push_back(std::move(entry));
      at = static_cast<int32_t>(entries.size() - 1);
    }
    // Each list has two neighbouring masks, allow at the even index and deny at the odd one. A
    // deny in the subcontainer list (1) goes to 2 * 1 + 1 = 3, and the highest index is 5.
    entries[static_cast<size_t>(at)].m_dwMask[2 * list + (ace.deny ? 1 : 0)] = ace.mask;
  }
  return S_OK;
}

uint32_t CDelegateAccessPerms::RetrieveUnlistedAces(const CECBInfo& info, const std::string& url, CUnlistedAces& unlisted) {
  // Emptied before the document is loaded again, because the nodes kept in the list belong to the
  // document's earlier content.
  unlisted.aces.clear();
  if (url.empty()) return kInternalFailure;
  // Must come before the queries, whose paths use the namespace prefixes declared here.
  unlisted.document.SetDefaultNamespaces(SecurityDescriptorNamespaces());
  uint32_t code = RetrieveSecurityDescriptorXML(info, url, &unlisted.document);
  if (code == 0) code = DescriptorPropstatStatus(unlisted.document);
  if (code != 0) return code;
  const SecurityDescriptorXPathTexts& paths = SecurityDescriptorXPaths();
  CXmlNode dacl;
  const HRESULT hr = unlisted.document.SelectSingleNode(paths.dacl, dacl);
  if (FAILED(hr)) return kInternalFailure;
  if (hr != S_OK || !dacl) return 0;
  for (int list = 0; list < 3; ++list) {
    std::vector<CXmlNode> aces;
    // Selects from the full list, never the narrower one with trustees, because the index must
    // count every ACE. A failure has to end the call: taken for an empty list, it would make a
    // save drop the ACEs.
    if (FAILED(dacl.SelectNodes(paths.lists[list], aces))) return kInternalFailure;
    for (size_t i = 0; i < aces.size(); ++i) {
      AceFields ace;
      // The index counts the listed ACEs too: if the second of three effective ACEs is an object
      // ACE, it is kept as list 0, index 1, and goes back between its neighbours.
      if (!ReadAce(aces[i], i, ace)) unlisted.aces.push_back({list, i, aces[i]});
    }
  }
  return 0;
}
