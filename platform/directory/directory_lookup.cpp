/*
 * Reads the naming context through a short-lived CDirectoryObject, whose connection closes on
 * return, and tests address values by prefix alone; both functions leave their output string
 * untouched when they fail.
 */
#include "platform/directory/directory_lookup.h"

#include <memory>
#include <strings.h>
#include <vector>

#include "platform/directory/directory_object.h"

HRESULT GetDefaultNamingContext(std::string& dn) {
  std::unique_ptr<CDirectoryObject> rootDse;
  HRESULT hr = CDirectoryObject::Open("LDAP://rootDSE", ADS_SECURE_AUTHENTICATION, rootDse);
  if (FAILED(hr)) return hr;
  std::vector<ADSVALUE> values;
  hr = rootDse->Get("defaultNamingContext", values);
  if (FAILED(hr)) return hr;
  if (values.empty() || values.front().text.empty()) return E_ADS_PROPERTY_NOT_FOUND;
  dn = values.front().text;
  return S_OK;
}

bool SmtpProxyAddress(std::string_view value, std::string& address) {
  constexpr std::string_view kPrefix = "smtp:";
  // The length test comes first because a string_view need not end in NUL.
  if (value.size() < kPrefix.size() || strncasecmp(value.data(), kPrefix.data(), kPrefix.size()) != 0) return false;
  address.assign(value.substr(kPrefix.size()));
  return true;
}
