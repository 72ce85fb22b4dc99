#include "platform/directory/directory_lookup.h"

#include <memory>
#include <strings.h>
#include <vector>

#include "platform/directory/ads_types.h"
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

bool EqualsIgnoringAsciiCase(std::string_view value, std::string_view searched) {
  if (value.size() != searched.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < value.size(); ++i)
    if (lower(value[i]) != lower(searched[i])) return false;
  return true;
}

uint32_t DirectoryFailureStatus(HRESULT hr) {
  return hr == E_DIRECTORY_SERVER_DOWN || hr == E_DIRECTORY_TIMEOUT ? 503 : 500;
}
