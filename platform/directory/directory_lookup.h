// Small lookups that several directory readers share: where the directory's own entries begin, and
// which values of a proxyAddresses attribute are SMTP addresses.
#pragma once

#include <string>
#include <string_view>

#include "platform/os/hresult.h"

// The DN of the default naming context from the rootDSE, bound with the thread's identity; the
// bind's or the read's failure code otherwise.
HRESULT GetDefaultNamingContext(std::string& dn);

// A proxyAddresses value of the SMTP kind ("SMTP:" for the primary address, "smtp:" for the others,
// the prefix compared ignoring case) gives its address; false for any other kind.
bool SmtpProxyAddress(std::string_view value, std::string& address);
