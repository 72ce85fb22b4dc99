#include "permissions/own_mailbox.h"

#include <memory>
#include <vector>

#include "foundation/log.h"
#include "foundation/string_utils.h"
#include "permissions/delegate_access_perms.h"
#include "platform/directory/directory_identity.h"
#include "platform/directory/directory_object.h"

HRESULT CheckOwnMailbox(const CECBInfo& info) {
  const ci_string mailbox = ToCi(UrlDecode(ToStd(info.m_szMailbox)));
  const CDirectoryIdentity* identity = CDirectoryIdentityScope::Current();
  if (mailbox.empty() || !identity || identity->bindDn.empty()) return S_FALSE;

  std::unique_ptr<CDirectoryObject> entry;
  HRESULT hr = CDirectoryObject::Open("LDAP://" + identity->bindDn, ADS_SECURE_AUTHENTICATION, entry);
  std::vector<ADSVALUE> values;
  if (SUCCEEDED(hr)) hr = entry->Get("mailNickname", values);
  ci_string own;
  if (SUCCEEDED(hr) && !values.empty() && !values.front().text.empty()) {
    own = ToCi(values.front().text);
  } else if (hr == E_ADS_PROPERTY_NOT_FOUND || SUCCEEDED(hr)) {
    // The account name as the directory holds it: "alice@mallory.test" is not alice's.
    own = info.m_szAuthUser;
  } else {
    Log("[CheckOwnMailbox] the signed-in user's directory entry cannot be read (0x%x)", static_cast<unsigned>(hr));
    return hr;
  }
  if (!own.empty() && own == mailbox) return S_OK;
  Log("[CheckOwnMailbox] the mailbox of the request is not the signed-in user's");
  return S_FALSE;
}

bool IsSignedInUser(const PermissionEntry& entry) {
  const CDirectoryIdentity* identity = CDirectoryIdentityScope::Current();
  if (!identity || identity->bindDn.empty() || entry.m_szAdsPath.empty()) return false;
  ci_string dn = entry.m_szAdsPath;
  if (const size_t at = dn.find("://"); at != ci_string::npos) dn.erase(0, at + 3);
  return dn == ToCi(identity->bindDn);
}
