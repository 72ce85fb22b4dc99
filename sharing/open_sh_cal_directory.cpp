// The owner's SMTP addresses in the second mail domain, from the directory's global catalog, bound
// with the identity of the request being served (the system holds no directory credentials).
#include <memory>

#include "foundation/log.h"
#include "foundation/settings.h"
#include "platform/directory/directory_identity.h"
#include "platform/directory/directory_lookup.h"
#include "platform/directory/directory_object.h"
#include "platform/directory/ldap_filter.h"
#include "sharing/open_sh_cal_handler.h"

namespace {

// The step through uint32_t keeps a negative HRESULT from being sign-extended where long has 64
// bits. E_UNEXPECTED, 0x8000FFFF, is logged as 2147549183.
unsigned long Code(HRESULT hr) { return static_cast<unsigned long>(static_cast<uint32_t>(hr)); }

}  // namespace

// Succeeds only when both settings can be read. useSecondDomain may already be filled when the
// result is false, so the caller must not rely on it then.
bool COpenShCalHandler::GetSecondDomainSettings(int32_t& useSecondDomain, std::string& domain) {
  Log("COpenShCalHandler::GetSecondDomainSettings] start");
  bool result = false;
  CZEBGeneralSettings* settings = GetSettingsObject();
  if (!settings || !settings->GetSettingFromID(SETTING_USE_SECOND_DOMAIN, useSecondDomain, m_nCriteria)) {
    Log("GetSettingFromID int failed ID %d, Criteria %d", SETTING_USE_SECOND_DOMAIN, static_cast<int>(m_nCriteria));
  } else if (!settings->GetSettingFromID(SETTING_SECOND_DOMAIN, domain, m_nCriteria)) {
    Log("GetSettingFromID string failed ID %d, Criteria %d", SETTING_SECOND_DOMAIN, static_cast<int>(m_nCriteria));
  } else {
    result = true;
  }
  Log("COpenShCalHandler::GetSecondDomainSettings] returned: %s, params: iUseSecondDomain: %d, csDomain: %s",
      result ? "OK" : "FAILED", static_cast<int>(useSecondDomain), domain.c_str());
  return result;
}

bool COpenShCalHandler::GetSecondSmtpProxyAddresses(const std::string& email, SmtpAddressSet& addresses,
                                                    HRESULT* searchResult) {
  Log("[COpenShCalHandler::GetSecondSmtpProxyAddresses] Begins");
  bool found = false;
  HRESULT hr = S_OK;
  const std::string filter = "(&(ProxyAddresses=SMTP:" + EscapeLdapFilterValue(email) + ")(objectClass=user))";

  // Directory binds use the identity of this request for as long as the scope lives.
  IHttpServerContext* context = nullptr;
  CDirectoryIdentity identity;
  std::unique_ptr<CDirectoryIdentityScope> scope;
  if (SUCCEEDED(GetContext(&context)) && context && DirectoryIdentityFromRequest(context, identity))
    scope = std::make_unique<CDirectoryIdentityScope>(identity);
  identity.Wipe();

  Log("[LDAPDirectoryQueryEngine] Constructing an ADsPath to the Current Domain with rootDSE ");
  std::unique_ptr<CDirectoryObject> rootDse;
  std::vector<ADSVALUE> namingContext;
  HRESULT hrRoot = CDirectoryObject::Open("LDAP://rootDSE", ADS_SECURE_AUTHENTICATION, rootDse);
  HRESULT hrContext = FAILED(hrRoot) ? hrRoot : rootDse->Get("defaultNamingContext", namingContext);
  Log("[COpenShCalHandler::GetSecondSmtpProxyAddresses] Get defaultNamingContext hrRet: %lu.  The correct value is 0. "
      "Anything else is error.",
      Code(hrContext));
  Log("[COpenShCalHandler::GetSecondSmtpProxyAddresses] Get rootDSE hrRet: %lu.  The correct value is 0. Anything else "
      "is error.",
      Code(hrRoot));
  hr = FAILED(hrRoot) ? hrRoot : hrContext;

  std::unique_ptr<CDirectoryObject> catalog;
  std::unique_ptr<CDirectorySearchResult> rows;
  if (SUCCEEDED(hr)) {
    try {
      std::string path = "GC://";
      if (!namingContext.empty() && (namingContext.front().dwType == ADSTYPE_DN_STRING ||
                                     namingContext.front().dwType == ADSTYPE_CASE_IGNORE_STRING ||
                                     namingContext.front().dwType == ADSTYPE_CASE_EXACT_STRING))
        path += namingContext.front().text;
      Log("[COpenShCalHandler::GetSecondSmtpProxyAddresses] Bind to catalog ");
      hr = CDirectoryObject::Open(path, ADS_SECURE_AUTHENTICATION, catalog);
      if (FAILED(hr)) hr = CDirectoryObject::Open(path, ADS_SECURE_AUTHENTICATION, catalog);
      Log("[COpenShCalHandler::GetSecondSmtpProxyAddresses] Bind to catalog hrRet: %lu.  The correct value is 0. "
          "Anything else is error.",
          Code(hr));
      if (SUCCEEDED(hr)) {
        hr = catalog->SetSearchScope(ADS_SCOPE_SUBTREE);
        Log("[COpenShCalHandler::GetSecondSmtpProxyAddresses] Set the search preference to SearchDirectory returns: "
            "%lu.The correct value is 0. Anything else is error.",
            Code(hr));
      }
      if (SUCCEEDED(hr)) {
        Log("[COpenShCalHandler::GetSecondSmtpProxyAddresses] Execute the search");
        hr = catalog->ExecuteSearch(filter, {"ProxyAddresses"}, rows);
        if (SUCCEEDED(hr) && !rows) hr = E_UNEXPECTED;
        Log("[COpenShCalHandler::GetSecondSmtpProxyAddresses] ExecuteSearch: %lu.  The correct value is 0. Anything "
            "else is error.",
            Code(hr));
        Log("[COpenShCalHandler::GetSecondSmtpProxyAddresses] Search returns: %lu.  The correct value is 0. Anything "
            "else is error.",
            Code(hr));
      }
      if (SUCCEEDED(hr)) {
        Log("[COpenShCalHandler::GetSecondSmtpProxyAddresses] Getting items ");
        unsigned long count = 0;
        HRESULT hrRow = rows->GetFirstRow();
        Log("[COpenShCalHandler::GetSecondSmtpProxyAddresses] GetFirstRow: %lu. The correct value is 0. Anything else "
            "is error.",
            Code(hrRow));
        // The directory's matching also returns entries whose address differs from the one searched in
        // case beyond ASCII, in character width or in blanks: only the entry whose own value it is
        // counts, and two such entries name no one person.
        const std::string searched = "SMTP:" + email;
        SmtpAddressSet owners;
        size_t holders = 0;
        for (; hrRow == S_OK; hrRow = rows->GetNextRow()) {
          ++count;
          ADS_SEARCH_COLUMN column;
          if (FAILED(rows->GetColumn("ProxyAddresses", column))) continue;
          if (column.dwADsType != ADSTYPE_DN_STRING && column.dwADsType != ADSTYPE_CASE_IGNORE_STRING) {
            Log("[COpenShCalHandler::GetSecondSmtpProxyAddresses] Different type # %d", static_cast<int>(column.dwADsType));
            continue;
          }
          SmtpAddressSet own;
          bool holdsSearched = false;
          for (size_t i = 0; i < column.values.size(); ++i) {
            const std::string& value = column.values[i].text;
            Log("[LDAPDirectoryQueryEngine] Attribute: %s, No Values: %d", value.c_str(), static_cast<int>(i));
            holdsSearched = holdsSearched || EqualsIgnoringAsciiCase(value, searched);
            if (std::string address; SmtpProxyAddress(value, address)) own.insert(address);
          }
          if (!holdsSearched) continue;
          ++holders;
          owners = std::move(own);
        }
        if (holders > 1) Log("[COpenShCalHandler::GetSecondSmtpProxyAddresses] %zu entries hold the address", holders);
        if (holders == 1 && !owners.empty()) {
          addresses.insert(owners.begin(), owners.end());
          found = true;
        }
        Log("[COpenShCalHandler::GetSecondSmtpProxyAddresses] Total Elements found: %lu", count);
        Log("[COpenShCalHandler::GetSecondSmtpProxyAddresses] Getting item finished (return values: 20498 or 5012 or 0 "
            "are valid) : %lu",
            Code(hrRow));
        hr = S_OK;
      }
    } catch (...) {
      hr = E_UNEXPECTED;
    }
  }
  if (rows) {
    Log("[COpenShCalHandler::GetSecondSmtpProxyAddresses] Closing the handle (SearchDirectory)");
    rows.reset();
  }
  Log("[COpenShCalHandler::GetSecondSmtpProxyAddresses] Finished, hrRet: %lu. The correct value is 0. Anything else is "
      "error.",
      Code(hr));
  if (searchResult) *searchResult = hr;
  return found;
}

bool COpenShCalHandler::FindSecondSmtpAddress(const std::string& email, const std::string& domain,
                                              SmtpAddressSet& addresses, HRESULT* searchResult) {
  Log("COpenShCalHandler::FindSecondSmtpAddress] Find secondary smtp address for domain: %s, for mailbox: %s",
      domain.c_str(), email.c_str());
  bool result = false;
  SmtpAddressSet all;
  if (GetSecondSmtpProxyAddresses(email, all, searchResult)) {
    for (const std::string& address : all) {
      const size_t at = address.find('@');
      if (at == std::string::npos) continue;
      if (ToCi(address.substr(at + 1)) == ToCi(domain)) {
        Log("COpenShCalHandler::FindSecondSmtpAddress] Found matching smtp address: %s", address.c_str());
        addresses.insert(address);
        result = true;
      }
    }
  }
  Log("COpenShCalHandler::FindSecondSmtpAddress] method returned: %s", result ? "SUCCESS" : "FAILURE");
  return result;
}
