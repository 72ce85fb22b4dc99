#include "delegation/mailbox_owner.h"

#include <memory>
#include <string_view>
#include <vector>

#include "foundation/ci_string.h"
#include "foundation/log.h"
#include "platform/directory/directory_identity.h"
#include "platform/directory/directory_lookup.h"
#include "platform/directory/directory_object.h"
#include "platform/directory/ldap_filter.h"

namespace {

unsigned Code(HRESULT hr) { return static_cast<unsigned>(hr); }

// Whether the row's own mailbox name is the mailbox. The directory's matching found the row, but it
// also ignores case beyond ASCII, character width and outer or repeated blanks, while the back end
// takes the mailbox as it is written: only the same name, or one that differs in ASCII case, is it.
bool NamesTheMailbox(const CDirectorySearchResult& rows, const std::string& mailbox) {
  ADS_SEARCH_COLUMN column;
  if (FAILED(rows.GetColumn("mailNickname", column)) && FAILED(rows.GetColumn("sAMAccountName", column)))
    return false;
  for (const ADSVALUE& value : column.values)
    if (EqualsIgnoringAsciiCase(value.text, mailbox)) return true;
  return false;
}

// The owner's addresses of one search row: mail and the SMTP proxy addresses.
std::vector<std::string> AddressesOf(const CDirectorySearchResult& rows) {
  std::vector<std::string> addresses;
  ADS_SEARCH_COLUMN column;
  if (SUCCEEDED(rows.GetColumn("mail", column)))
    for (const ADSVALUE& value : column.values) addresses.push_back(value.text);
  if (SUCCEEDED(rows.GetColumn("proxyAddresses", column)))
    for (const ADSVALUE& value : column.values)
      if (std::string address; SmtpProxyAddress(value.text, address)) addresses.push_back(address);
  return addresses;
}

}  // namespace

// Accepts one "@" with text on both sides, and refuses blanks, control characters and the
// punctuation used in address lists and display names.
bool CMailboxOwner::IsSingleAddress(const std::string& address) {
  const size_t at = address.find('@');
  if (at == std::string::npos || at == 0 || at + 1 == address.size() || address.find('@', at + 1) != std::string::npos)
    return false;
  for (const char c : address) {
    // Without the cast, bytes from 0x80 up could be negative where char is signed, and would be
    // refused as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  return address.find_first_of(",;:<>\"()[]\\") == std::string::npos;
}

CMailboxOwner::Verdict CMailboxOwner::HoldsAddress(IHttpServerContext* context, const std::string& mailbox,
                                                   const std::string& address) {
  if (mailbox.empty() || !IsSingleAddress(address)) return Verdict::kNotHeld;
  CDirectoryIdentityScope scope(context);
  std::string namingContext;
  HRESULT hr = GetDefaultNamingContext(namingContext);
  std::unique_ptr<CDirectoryObject> base;
  if (SUCCEEDED(hr)) hr = CDirectoryObject::Open("LDAP://" + namingContext, ADS_SECURE_AUTHENTICATION, base);
  if (SUCCEEDED(hr)) hr = base->SetSearchScope(ADS_SCOPE_SUBTREE);
  std::unique_ptr<CDirectorySearchResult> rows;
  const std::string name = EscapeLdapFilterValue(mailbox);
  const std::string filter =
      "(&(objectClass=user)(|(mailNickname=" + name + ")(&(!(mailNickname=*))(sAMAccountName=" + name + "))))";
  if (SUCCEEDED(hr)) hr = base->ExecuteSearch(filter, {"mail", "proxyAddresses", "mailNickname", "sAMAccountName"}, rows);
  if (SUCCEEDED(hr) && !rows) hr = E_UNEXPECTED;
  if (FAILED(hr)) {
    Log("[CMailboxOwner::HoldsAddress] directory search failed (0x%x)", Code(hr));
    return Verdict::kUnreachable;
  }
  std::vector<std::string> addresses;
  int owners = 0;
  for (HRESULT row = rows->GetFirstRow(); row == S_OK; row = rows->GetNextRow()) {
    if (!NamesTheMailbox(*rows, mailbox)) continue;
    if (++owners == 1) addresses = AddressesOf(*rows);
  }
  if (owners == 0) {
    Log("[CMailboxOwner::HoldsAddress] no directory entry for the mailbox");
    return Verdict::kNotHeld;
  }
  if (owners > 1) {
    Log("[CMailboxOwner::HoldsAddress] more than one directory entry for the mailbox");
    return Verdict::kNotHeld;
  }
  for (const std::string& held : addresses)
    if (ToCi(held) == ToCi(address)) return Verdict::kHeld;
  Log("[CMailboxOwner::HoldsAddress] the address is not one of the owner's");
  return Verdict::kNotHeld;
}
