// Small lookups that several directory readers share: where the directory's own entries begin,
// which values of a proxyAddresses attribute are SMTP addresses, which rows of a search hold the
// value searched for, and the status a failed lookup answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/hresult.h"

// The DN of the default naming context from the rootDSE, bound with the thread's identity; the
// bind's or the read's failure code otherwise.
HRESULT GetDefaultNamingContext(std::string& dn);

// A proxyAddresses value of the SMTP kind ("SMTP:" for the primary address, "smtp:" for the others,
// the prefix compared ignoring case) gives its address; false for any other kind.
bool SmtpProxyAddress(std::string_view value, std::string& address);

// Whether a value a row of a search holds is the value searched for: equal byte for byte or when
// ASCII letters are compared without case, nothing more. The directory's own matching also takes
// values that differ in case beyond ASCII, in character width or in blanks, so the rows it returns
// are judged by this, never taken as they come.
bool EqualsIgnoringAsciiCase(std::string_view value, std::string_view searched);

// The error status a page answers for a directory failure code: 503 when the directory cannot be
// reached or did not answer in time, as the host answers then; 500 for any other.
uint32_t DirectoryFailureStatus(HRESULT hr);
