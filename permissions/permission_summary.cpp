// The summary mails of a save: each delegate whose masks the save added or changed is told his
// permission level, one mail per delegate.
#include "foundation/log.h"
#include "foundation/string_utils.h"
#include "permissions/manage_permissions_handler.h"

HRESULT CManagePermissionsHandler::SendSummaryMail(const PermissionEntries& entries) {
  if (!m_pOwnerEntry) return 1;
  const std::string subject = FormatResourceText(Resource(6033), ToStd(m_pOwnerEntry->m_szDisplayName));
  PermissionEntries earlier;
  if (!m_sOriginalSave.empty() && !ParseEntryList(m_sOriginalSave, earlier)) return 1;
  const std::string mailboxUrl =
      ToStd(m_ECBInfo.m_szIntRoot) + ToStd(m_ECBInfo.m_szBase) + "/" + ToStd(m_ECBInfo.m_szMailbox) + "/";

  HRESULT result = S_OK;
  for (const PermissionEntry& entry : entries) {
    if (entry.m_nCategory != kCategoryDelegate) continue;
    bool unchanged = false;
    for (const PermissionEntry& before : earlier) {
      if (before.m_szSID != entry.m_szSID) continue;
      bool same = true;
      for (int k = 0; k < kPermissionMaskCount; ++k) same = same && before.m_dwMask[k] == entry.m_dwMask[k];
      if (same) {
        unchanged = true;
        break;
      }
    }
    if (unchanged) continue;

    // The delegate's own entry, as the delegate list was written: never a look-alike account.
    PermissionEntry delegate;
    const HRESULT hr = CDelegateAccessPerms::LookupUserByAccountName(entry.m_szNT4Name, delegate, entry.m_szSID);
    if (hr != S_OK) return hr;
    if (delegate.m_szEmail.empty()) {
      Log("[CManagePermissionsHandler::SendSummaryMail] %s has no mail address, no summary sent",
          ToStd(CDelegateAccessPerms::ExtractUserName(entry.m_szNT4Name)).c_str());
      continue;
    }

    std::string body = m_sSummaryTemplate;
    ReplaceAll(body, "{{PERMISSIONS}}", Resource(1035) + " : " + GetRoleName(entry.GetPermissionLevel(true)));
    result = CDelegateAccessPerms::SendEmail(m_ECBInfo, mailboxUrl, ToStd(m_ECBInfo.m_szDrafts),
                                             ToStd(delegate.m_szEmail), m_sSummaryBcc, subject, body,
                                             m_bHtmlSummary);
    if (result < 0) return result;
  }
  return result;
}
