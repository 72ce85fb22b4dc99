/*
 * Decides whether a request addresses the caller's own mailbox by opening the directory entry
 * named in the thread's current identity. A CDirectoryIdentityScope must therefore be alive on the
 * calling thread; without one, or with an empty bindDn, the answer is false before the directory
 * is asked.
 */
#include "permissions/own_mailbox.h"

#include <memory>
#include <vector>

#include "foundation/log.h"
#include "foundation/string_utils.h"
#include "permissions/delegate_access_perms.h"
#include "platform/directory/directory_identity.h"
#include "platform/directory/directory_object.h"

bool IsOwnMailbox(const CECBInfo& info) {
  const ci_string mailbox = ToCi(UrlDecode(ToStd(info.m_szMailbox)));
  const CDirectoryIdentity* identity = CDirectoryIdentityScope::Current();
  if (mailbox.empty() || !identity || identity->bindDn.empty()) return false;

  std::unique_ptr<CDirectoryObject> entry;
  HRESULT hr = CDirectoryObject::Open("LDAP://" + identity->bindDn, ADS_SECURE_AUTHENTICATION, entry);
  std::vector<ADSVALUE> values;
  if (SUCCEEDED(hr)) hr = entry->Get("mailNickname", values);
  ci_string own;
  if (SUCCEEDED(hr) && !values.empty() && !values.front().text.empty()) {
    own = ToCi(values.front().text);
  } else if (hr == E_ADS_PROPERTY_NOT_FOUND || SUCCEEDED(hr)) {
    // Reached when the attribute is absent, whether reported as an error or as success without
    // text. Any other failure must not fall back to the account name, as the entry's real nickname
    // is then unknown.
    own = CDelegateAccessPerms::ExtractUserName(info.m_szAuthUser);
  } else {
    Log("[IsOwnMailbox] the signed-in user's directory entry cannot be read (0x%x)", static_cast<unsigned>(hr));
    return false;
  }
  if (own == mailbox) return true;
  Log("[IsOwnMailbox] the mailbox of the request is not the signed-in user's");
  return false;
}
