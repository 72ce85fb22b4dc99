// The directory layer's value types and result codes, as the directory interfaces of the Windows
// platform number them, so callers can test and log them unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/hresult.h"

enum ADSTYPE : int32_t {
  ADSTYPE_INVALID = 0,
  ADSTYPE_DN_STRING = 1,
  ADSTYPE_CASE_EXACT_STRING = 2,
  ADSTYPE_CASE_IGNORE_STRING = 3,
  ADSTYPE_PRINTABLE_STRING = 4,
  ADSTYPE_NUMERIC_STRING = 5,
  ADSTYPE_BOOLEAN = 6,
  ADSTYPE_INTEGER = 7,
  ADSTYPE_OCTET_STRING = 8,
};

// One value of a column or attribute. Text values are UTF-8; octet strings are raw bytes.
struct ADSVALUE {
  ADSTYPE dwType = ADSTYPE_INVALID;
  std::string text;     // string and DN types
  int64_t integer = 0;  // ADSTYPE_INTEGER and ADSTYPE_BOOLEAN
  std::string octets;   // ADSTYPE_OCTET_STRING
};

// One column of a search row: the attribute name as requested, its type and its values.
struct ADS_SEARCH_COLUMN {
  std::string pszAttrName;
  ADSTYPE dwADsType = ADSTYPE_INVALID;
  std::vector<ADSVALUE> values;
};

constexpr int32_t ADS_SCOPE_BASE = 0;
constexpr int32_t ADS_SCOPE_ONELEVEL = 1;
constexpr int32_t ADS_SCOPE_SUBTREE = 2;

constexpr int32_t ADS_PROPERTY_CLEAR = 1;
constexpr int32_t ADS_PROPERTY_UPDATE = 2;

constexpr uint32_t ADS_SECURE_AUTHENTICATION = 0x1;
constexpr uint32_t ADS_USE_SIGNING = 0x40;

constexpr HRESULT S_ADS_NOMORE_ROWS = 0x00005012;
constexpr HRESULT E_ADS_BAD_PATHNAME = static_cast<HRESULT>(0x80005000u);
constexpr HRESULT E_ADS_PROPERTY_NOT_FOUND = static_cast<HRESULT>(0x8000500Du);
constexpr HRESULT E_ADS_COLUMN_NOT_SET = static_cast<HRESULT>(0x80005010u);
constexpr HRESULT E_ADS_INVALID_FILTER = static_cast<HRESULT>(0x80005014u);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
// Win32 errors of a failed bind.
constexpr HRESULT E_DIRECTORY_LOGON_FAILURE = static_cast<HRESULT>(0x8007052Eu);  // ERROR_LOGON_FAILURE
constexpr HRESULT E_DIRECTORY_SERVER_DOWN = static_cast<HRESULT>(0x8007203Au);    // ERROR_DS_SERVER_DOWN
constexpr HRESULT E_DIRECTORY_NO_SUCH_OBJECT = static_cast<HRESULT>(0x80072030u); // ERROR_DS_NO_SUCH_OBJECT
constexpr HRESULT E_DIRECTORY_TIMEOUT = static_cast<HRESULT>(0x800705B4u);        // ERROR_TIMEOUT
constexpr HRESULT E_DIRECTORY_SIZE_LIMIT = static_cast<HRESULT>(0x80072023u);     // ERROR_DS_SIZELIMIT_EXCEEDED
