// Writing permission entries back to a calendar folder as a new DACL.
#include "delegate_access/security_descriptor_xml.h"
#include "foundation/backend_request.h"
#include "foundation/ecb_info.h"
#include "foundation/http_session.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"
#include "permissions/delegate_access_perms.h"
#include "sharing/shared_calendar.h"

namespace {

// UpdatePreferences returns these to Save() through SaveSecurityDescriptor: 5 leads the user to
// the 401 page, 13 to the general failure page with "(0xd)" in its text.
constexpr uint32_t kUnauthorizedCode = 5;
constexpr uint32_t kRequestFailure = 13;
// Negative, so both FAILED() and a comparison with S_OK treat it as an error.
constexpr HRESULT kNoTrustee = -1;

bool IsGroupType(const ci_string& type) { return type == "group" || type == "alias" || type == "well_known_group"; }

ci_string Trimmed(ci_string text) { return Trim(text, " "); }

}  // namespace

// Adds the ACE for one mask of one entry. k carries two choices: k / 2 picks the list and k % 2
// the flag handed to AppendAceXmlElement, so k = 3 means the second list (3 / 2 = 1) with the flag
// set.
HRESULT CDelegateAccessPerms::AppendAceElement(CXmlDocument& document, CXmlNode dacl, const PermissionEntries& entries,
                                               size_t i, int k) {
  if (i >= entries.size() || k < 0 || k >= kPermissionMaskCount) return E_INVALIDARG;
  const PermissionEntry& entry = entries[i];
  const ci_string sid = Trimmed(entry.m_szSID);
  const ci_string nt4 = Trimmed(entry.m_szNT4Name);
  const ci_string display = Trimmed(entry.m_szDisplayName);
  const uint32_t mask = entry.m_dwMask[k];
  // Tested before the names, so an entry without any trustee text is an error only where it has a
  // mask to write.
  if (mask == 0) return S_OK;
  if (sid.empty() && nt4.empty() && display.empty()) return kNoTrustee;
  CXmlNode list;
  const HRESULT hr = dacl.SelectSingleNode(kSkeletonListNames[k / 2], list);
  if (FAILED(hr)) return hr;
  // S_FALSE, a search without a match, is a success code that FAILED() lets through, and there
  // would be no list to append to.
  if (hr != S_OK) return E_FAIL;
  return AppendAceXmlElement(document, list, (k % 2) == 1, mask, ToStd(sid), ToStd(nt4), ToStd(display),
                             entry.m_bInherited);
}

// Builds the whole DACL in memory and sends it in the last statement, so an error on the way
// leaves the folder untouched. Compare the result with S_OK: 500 here and 5 or 13 from
// UpdatePreferences are positive, and SUCCEEDED() would accept them.
HRESULT CDelegateAccessPerms::SaveSecurityDescriptor(const CECBInfo& info, const std::string& url,
                                                     const PermissionEntries& entries, bool isProtected,
                                                     const CUnlistedAces* unlisted) {
  // Declared before the document and its nodes, so it is destroyed after them and COM is still
  // initialised when they are released.
  CComInitializer com(COINIT_MULTITHREADED);
  if (FAILED(com.GetResult())) return com.GetResult();
  CXmlDocument document(SecurityDescriptorNamespaces());
  HRESULT hr = document.LoadXml(BuildDaclSkeleton(isProtected));
  if (FAILED(hr)) return hr;
  CXmlNode dacl;
  if (document.SelectSingleNode(kSkeletonDaclXPath, dacl) != S_OK || !dacl) return 500;

  const size_t n = entries.size();
  // Pairs of entry index and mask index in writing order: the leading users, then the run of
  // groups, then the rest.
  std::vector<std::pair<size_t, int>> order;
  size_t u = 0;
  while (u < n && entries[u].m_szSIDType == "user") ++u;
  for (size_t i = 0; i < u; ++i)
    for (int k = 0; k < kPermissionMaskCount; ++k) order.emplace_back(i, k);
  // The group run also ends at S-1-1-0, the well-known SID of Everyone. From there on entries keep
  // their given order, even if more users or groups follow.
  size_t g = u;
  while (g < n && IsGroupType(entries[g].m_szSIDType) && entries[g].m_szSID != "S-1-1-0") ++g;
  // Groups take two passes, even masks before odd ones. For groups A and B the first list gets A0,
  // B0, A1, B1, where two users would give A0, A1, B0, B1.
  for (size_t i = u; i < g; ++i)
    for (int k : {0, 2, 4}) order.emplace_back(i, k);
  for (size_t i = u; i < g; ++i)
    for (int k : {1, 3, 5}) order.emplace_back(i, k);
  for (size_t i = g; i < n; ++i)
    for (int k = 0; k < kPermissionMaskCount; ++k) order.emplace_back(i, k);

  // List by list: the entries' ACEs in that order, each unlisted ACE put back at its index.
  for (int list = 0; list < 3; ++list) {
    CXmlNode listNode;
    if (dacl.SelectSingleNode(kSkeletonListNames[list], listNode) != S_OK || !listNode) return E_FAIL;
    std::vector<std::pair<size_t, int>> written;
    // Zero masks are dropped here because AppendAceElement writes nothing for them, and count
    // below must advance by one for each ACE really appended.
    for (const auto& [i, k] : order)
      if (k / 2 == list && entries[i].m_dwMask[k] != 0) written.emplace_back(i, k);
    std::vector<const CUnlistedAces::Ace*> kept;
    if (unlisted)
      for (const CUnlistedAces::Ace& ace : unlisted->aces)
        if (ace.list == list) kept.push_back(&ace);
    size_t next = 0, nextKept = 0;
    for (size_t count = 0; next < written.size() || nextKept < kept.size(); ++count) {
      // An unlisted ACE goes in once its old index is reached, or when the entries run out. With a
      // and b to write and one kept at index 1, the result is a, kept, b; an index past the end
      // lands last. This relies on the kept ACEs of a list being in ascending index order.
      if (nextKept < kept.size() && (kept[nextKept]->index <= count || next == written.size())) {
        // The kept node comes from another document, so a copy owned by this one is appended.
        CXmlNode copy = document.ImportNode(kept[nextKept++]->node);
        if (!copy) return E_OUTOFMEMORY;
        hr = listNode.AppendChild(copy);
        if (FAILED(hr)) return hr;
      } else {
        hr = AppendAceElement(document, dacl, entries, written[next].first, written[next].second);
        ++next;
        if (hr != S_OK) return hr;
      }
    }
  }
  return static_cast<HRESULT>(CCalPermissions::UpdatePreferences(info, url, dacl.Xml()));
}

uint32_t CCalPermissions::UpdatePreferences(const CECBInfo& info, const std::string& url, const std::string& daclText) {
  const char* kPrefix = "[CCalPermissions::UpdatePreferences]";
  uint32_t result = 0;
  try {
    SetHttpEngineLogHook(HttpEngineLog);
    CHttpSession session;
    PrepareBackendSession(session, info, info.m_szInternalHost, false);
    session.AddRawHeader("Content-type: text/xml");
    session.AddRawHeader("translate: f");
    LogCredentialHeaders(kPrefix, info);
    Log("[CCalPermissions::UpdatePreferences] Target path is %s, hostname is %s", url.c_str(),
        ToStd(info.m_szInternalHost).c_str());
    const std::string body = BuildDaclUpdateBody(daclText);

    Log("[CCalPermissions::UpdatePreferences] Create hidden message");
    const uint32_t hidden = CSharedCalendar::CreateHiddenMessage(info, url);
    if (hidden == 401) {
      result = kUnauthorizedCode;
    } else if (hidden < 200 || hidden > 299) {
      result = kRequestFailure;
    } else {
      Log("[CCalPermissions::UpdatePreferences] Update shared calendar attribute");
      const CBackendAnswer answer = SendBackendRequest(session, "PROPPATCH", url, body);
      if (!answer.bEngineOk) {
        Log("[CCalPermissions::UpdatePreferences] HTTP engine failed to retrieve the file %s error 0x%x", url.c_str(),
            answer.dwError);
        result = kRequestFailure;
      } else if (answer.dwStatus == 401) {
        result = kUnauthorizedCode;
      } else if (answer.dwStatus >= 200 && answer.dwStatus <= 299) {
        // A multi-status answer may say that nothing was written; the delegate list and the mails
        // that follow a save must not tell of rights the folder does not grant.
        const unsigned failed = FailedMultistatusCode(answer.text);
        if (failed != 0)
          Log("[CCalPermissions::UpdatePreferences] the back end did not write the descriptor (%u)", failed);
        result = failed == 0 ? 0 : failed == 401 ? kUnauthorizedCode : kRequestFailure;
      } else {
        result = kRequestFailure;
      }
    }
  } catch (...) {
    result = static_cast<uint32_t>(E_UNEXPECTED);
    LogWithSystemError(result, "[CCalPermissions::UpdatePreferences] Unexpected exception");
  }
  Log("[CCalPermissions::UpdatePreferences] method returned: %lu", static_cast<unsigned long>(result));
  return result;
}
