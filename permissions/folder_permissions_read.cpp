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

bool ChildText(const CXmlNode& node, const std::string& xpath, bool& present, std::string& text) {
  CXmlNode child;
  const HRESULT hr = node.SelectSingleNode(xpath, child);
  if (FAILED(hr)) return false;
  present = hr == S_OK && child;
  text = present ? child.Text() : std::string();
  return true;
}

}  // namespace

void LogCredentialHeaders(const char* prefix, const CECBInfo& info) {
  if (!info.m_szCookies.empty()) Log("%s Cookie is passed", prefix);
  Log("%s Authorization is %s", prefix, ToStd(GetAuthorizationScheme(info.m_szAuthorization)).c_str());
}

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
  const uint32_t code = RetrieveSecurityDescriptorXML(info, url, &document);
  if (code != 0) {
    Log("[CDelegateAccessPerms::RetrieveAccessInfo] failed to retrieve Security Descriptor");
    return code;
  }
  uint32_t result = 0;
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
      result = answer.dwStatus;
    } else if (const char* xml = StrNIStr(answer.text.c_str(), kSecurityDescriptorXmlDeclaration, answer.text.size());
               xml == nullptr) {
      Log("[CDelegateAccessPerms::RetrieveSecurityDescriptorXML] no xml header");
    } else {
      const size_t length = answer.text.size() - static_cast<size_t>(xml - answer.text.c_str());
      if (SUCCEEDED(LoadXmlFromBuffer(document, xml, length))) result = 0;
    }
  } catch (...) {
    Log("[CDelegateAccessPerms::RetrieveSecurityDescriptorXML] Unexpected Exception");
    result = static_cast<uint32_t>(E_UNEXPECTED);
  }
  Log("[CDelegateAccessPerms::RetrieveSecurityDescriptorXML] method returned: %lu", static_cast<unsigned long>(result));
  return result;
}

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
  const char* kPrefix = "[CDelegateAccessPerms::InitializeSecurityDescriptor]";
  if (!document || list < 0 || list > 2) return E_INVALIDARG;
  const SecurityDescriptorXPathTexts& paths = SecurityDescriptorXPaths();
  CXmlNode dacl;
  const HRESULT hr = document->SelectSingleNode(paths.dacl, dacl);
  if (FAILED(hr)) return hr;
  if (hr != S_OK || !dacl) return S_OK;

  std::string text;
  if (dacl.GetAttribute(paths.protectedAttribute, text)) isProtected = std::atoi(text.c_str()) != 0;

  std::vector<CXmlNode> aces;
  if (SelectNodes(paths.listsWithTrustee[list], dacl, aces) == 0) SelectNodes(paths.lists[list], dacl, aces);
  const int base = 2 * list;
  for (size_t i = 0; i < aces.size(); ++i) {
    const CXmlNode& ace = aces[i];
    const std::string name = ace.LocalName();
    int index;
    if (name == "access_allowed_ace") {
      index = base;
    } else if (name == "access_denied_ace") {
      index = base + 1;
    } else {
      Log("[CDelegateAccessPerms::InitializeSecurityDescriptor] Error: unknown ACE type: %s", name.c_str());
      continue;
    }
    CXmlNode sid;
    if (ace.SelectSingleNode(paths.sid, sid) != S_OK || !sid) {
      Log("%s ACE %u has no sid", kPrefix, static_cast<unsigned>(i));
      continue;
    }
    bool inherited = false;
    if (ace.GetAttribute(paths.inheritedAttribute, text)) inherited = std::atoi(text.c_str()) != 0;

    bool present = false;
    std::string sidText;
    if (!ChildText(sid, paths.stringSid, present, sidText) || !present || sidText.empty()) {
      // The account no longer exists.
      OutputDebugStringA("[CDelegateAccessPerms::InitializeSecurityDescriptor] ACE of a deleted account skipped\n");
      continue;
    }
    std::string maskText;
    if (!ChildText(ace, paths.accessMask, present, maskText) || !present || maskText.empty()) {
      Log("%s ACE %u has no access mask", kPrefix, static_cast<unsigned>(i));
      continue;
    }
    const uint32_t mask = static_cast<uint32_t>(std::strtoul(maskText.c_str(), nullptr, 16));
    bool hasType = false, hasNt4 = false, hasDisplay = false;
    std::string type, nt4, display;
    if (!ChildText(sid, paths.type, hasType, type) || !ChildText(sid, paths.nt4Name, hasNt4, nt4) ||
        !ChildText(sid, paths.displayName, hasDisplay, display)) {
      Log("%s ACE %u has an unreadable name", kPrefix, static_cast<unsigned>(i));
      continue;
    }

    int32_t at = FindEntry(entries, ToCi(sidText), inherited);
    if (at < 0) {
      PermissionEntry entry;
      entry.m_bInherited = inherited;
      entry.m_szSID = ToCi(sidText);
      if (hasType)
        entry.m_szSIDType = ToCi(type);
      else
        entry.m_nCategory = kCategoryNoType;
      if (hasNt4) entry.m_szNT4Name = ToCi(UrlDecode(nt4));
      entry.m_szDisplayName = hasDisplay && !display.empty() ? ToCi(UrlDecode(display)) : ExtractUserName(entry.m_szNT4Name);
      entries.push_back(std::move(entry));
      at = static_cast<int32_t>(entries.size() - 1);
    }
    entries[static_cast<size_t>(at)].m_dwMask[index] = mask;
  }
  return S_OK;
}
