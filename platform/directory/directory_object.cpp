#include "platform/directory/directory_object.h"

#include <ldap.h>

#include <cctype>
#include <cstdlib>

#include "platform/directory/directory_identity.h"
#include "platform/directory/ldap_filter.h"
#include "platform/security/security_descriptor.h"

namespace {

// Compares byte by byte; the casts to unsigned char matter because tolower is undefined for the
// negative values that a signed char gives for bytes above 127.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

struct CMessageDeleter {
  void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};
using MessagePtr = std::unique_ptr<LDAPMessage, CMessageDeleter>;

// Reads the limit from the scope current at the time of the call, so an object opened in one scope
// and searched in another waits as long as the second one says. Outside a scope it falls back to
// 10 seconds, the same default the identity has.
timeval Timeout() {
  const CDirectoryIdentity* identity = CDirectoryIdentityScope::Current();
  return timeval{static_cast<time_t>(identity ? identity->timeoutSeconds : 10), 0};
}

// The attribute names of the directory's category forms, shown as DNs of the schema container.
std::string CategoryDn(const std::string& value, const std::string& base) {
  // A value with "=" in it is already a DN and passes through. A short name is built up: "Person"
  // with base "DC=corp,DC=example" becomes
  // "CN=Person,CN=Schema,CN=Configuration,DC=corp,DC=example".
  if (value.find('=') != std::string::npos || value.empty()) return value;
  std::string dn = "CN=" + value + ",CN=Schema,CN=Configuration";
  if (!base.empty()) dn += "," + base;
  return dn;
}

ADSVALUE MakeValue(ADSTYPE type, const berval* raw, const std::string& attribute, const std::string& base) {
  ADSVALUE value;
  value.dwType = type;
  // Copied by length, not as a C string, because SIDs, GUIDs and descriptors can contain NUL
  // bytes.
  std::string bytes(raw->bv_val, raw->bv_len);
  switch (type) {
    case ADSTYPE_OCTET_STRING:
      value.octets = std::move(bytes);
      break;
    case ADSTYPE_INTEGER:
    case ADSTYPE_BOOLEAN:
      value.integer = std::strtoll(bytes.c_str(), nullptr, 10);
      // LDAP spells booleans as words, which strtoll reads as 0, so the text itself decides the
      // value here.
      if (type == ADSTYPE_BOOLEAN) value.integer = EqualsNoCase(bytes, "TRUE") ? 1 : 0;
      break;
    default:
      value.text = EqualsNoCase(attribute, "objectCategory") ? CategoryDn(bytes, base) : std::move(bytes);
      break;
  }
  return value;
}

// Reads every attribute of an entry as typed columns, named as asked for where one was.
std::vector<ADS_SEARCH_COLUMN> ReadEntry(LDAP* ld, LDAPMessage* entry, const std::vector<std::string>& asked,
                                         const std::string& provider, const std::string& base) {
  std::vector<ADS_SEARCH_COLUMN> columns;
  BerElement* ber = nullptr;
  for (char* name = ldap_first_attribute(ld, entry, &ber); name; name = ldap_next_attribute(ld, entry, ber)) {
    ADS_SEARCH_COLUMN column;
    column.pszAttrName = name;
    // The server may answer with its own spelling of a name; the column takes the caller's, so
    // asking for "objectsid" gives a column of that name. An attribute nobody asked for keeps the
    // server's spelling.
    for (const std::string& a : asked)
      if (EqualsNoCase(a, name)) column.pszAttrName = a;
    column.dwADsType = DirectoryAttributeType(name);
    if (berval** values = ldap_get_values_len(ld, entry, name)) {
      for (berval** v = values; *v; ++v) column.values.push_back(MakeValue(column.dwADsType, *v, name, base));
      ldap_value_free_len(values);
    }
    ldap_memfree(name);
    // An attribute without values gives no column, which is how GetColumn comes to report it as
    // not set and Get as not found.
    if (!column.values.empty()) columns.push_back(std::move(column));
  }
  // The 0 frees the BerElement alone; its buffer belongs to the message, which the caller still
  // holds.
  if (ber) ber_free(ber, 0);
  for (const std::string& a : asked) {
    if (!EqualsNoCase(a, "ADsPath")) continue;
    char* dn = ldap_get_dn(ld, entry);
    if (!dn) break;
    ADS_SEARCH_COLUMN column;
    column.pszAttrName = a;
    column.dwADsType = ADSTYPE_CASE_IGNORE_STRING;
    ADSVALUE value;
    value.dwType = ADSTYPE_CASE_IGNORE_STRING;
    value.text = provider + dn;
    column.values.push_back(std::move(value));
    columns.push_back(std::move(column));
    ldap_memfree(dn);
  }
  return columns;
}

}  // namespace

HRESULT HResultFromLdap(int rc) {
  switch (rc) {
    case LDAP_SUCCESS:
      return S_OK;
    case LDAP_INSUFFICIENT_ACCESS:
    case LDAP_STRONG_AUTH_REQUIRED:
    case LDAP_CONFIDENTIALITY_REQUIRED:
      return E_ACCESSDENIED;
    case LDAP_INVALID_CREDENTIALS:
    case LDAP_INAPPROPRIATE_AUTH:
    case LDAP_UNWILLING_TO_PERFORM:
      return E_DIRECTORY_LOGON_FAILURE;
    case LDAP_SERVER_DOWN:
    case LDAP_CONNECT_ERROR:
    case LDAP_UNAVAILABLE:
    case LDAP_BUSY:
      return E_DIRECTORY_SERVER_DOWN;
    case LDAP_TIMEOUT:
    case LDAP_TIMELIMIT_EXCEEDED:
      return E_DIRECTORY_TIMEOUT;
    case LDAP_SIZELIMIT_EXCEEDED:
      return E_DIRECTORY_SIZE_LIMIT;
    case LDAP_NO_SUCH_OBJECT:
      return E_DIRECTORY_NO_SUCH_OBJECT;
    case LDAP_FILTER_ERROR:
      return E_ADS_INVALID_FILTER;
    case LDAP_INVALID_DN_SYNTAX:
      return E_ADS_BAD_PATHNAME;
    case LDAP_NO_SUCH_ATTRIBUTE:
    case LDAP_UNDEFINED_TYPE:
      return E_ADS_PROPERTY_NOT_FOUND;
    case LDAP_NO_MEMORY:
      return E_OUTOFMEMORY;
    default:
      return E_FAIL;
  }
}

// The type decides which field of ADSVALUE MakeValue fills, so a binary attribute missing from
// kOctet would arrive in text instead of octets. DN and case-ignore strings both land in text.
// Names are matched ignoring case.
ADSTYPE DirectoryAttributeType(std::string_view attribute) {
  static constexpr std::string_view kOctet[] = {"objectSid", "objectGUID", "nTSecurityDescriptor", "sIDHistory",
                                                "tokenGroups", "jpegPhoto", "thumbnailPhoto"};
  static constexpr std::string_view kInteger[] = {"groupType", "userAccountControl", "sAMAccountType",
                                                  "instanceType", "primaryGroupID"};
  static constexpr std::string_view kDn[] = {"objectCategory", "distinguishedName", "member", "memberOf",
                                             "publicDelegates", "delegateDN", "manager", "directReports"};
  for (std::string_view a : kOctet)
    if (EqualsNoCase(a, attribute)) return ADSTYPE_OCTET_STRING;
  for (std::string_view a : kInteger)
    if (EqualsNoCase(a, attribute)) return ADSTYPE_INTEGER;
  for (std::string_view a : kDn)
    if (EqualsNoCase(a, attribute)) return ADSTYPE_DN_STRING;
  return ADSTYPE_CASE_IGNORE_STRING;
}

// The handle is null when Open gave up before ldap_initialize; otherwise the unbind ends the
// session and frees the handle, also after a failed bind.
CDirectoryObject::~CDirectoryObject() {
  if (m_pLdap) ldap_unbind_ext_s(m_pLdap, nullptr, nullptr);
}

// Checks path and identity before it touches the network, and sets object only after a successful
// bind, so on failure the caller holds null, whatever it held before.
HRESULT CDirectoryObject::Open(std::string_view adsPath, uint32_t /*flags*/, std::unique_ptr<CDirectoryObject>& object) {
  object.reset();
  std::string provider;
  if (StartsWithNoCase(adsPath, "LDAP://"))
    provider = "LDAP://";
  else if (StartsWithNoCase(adsPath, "GC://"))
    provider = "GC://";
  else
    return E_ADS_BAD_PATHNAME;
  std::string_view rest = adsPath.substr(provider.size());
  // "server/DN": the server part names a host of the same directory.
  const size_t slash = rest.find('/');
  const size_t equals = rest.find('=');
  // A slash counts as the end of a server name only when it stands before the first "=".
  // "dc1/CN=a,DC=b" has the slash at 3 and "=" at 6, so "CN=a,DC=b" remains; in "CN=a/b,DC=x" the
  // slash belongs to the name and stays.
  if (slash != std::string_view::npos && (equals == std::string_view::npos || slash < equals)) rest = rest.substr(slash + 1);

  std::unique_ptr<CDirectoryObject> bound(new CDirectoryObject());
  bound->m_sProvider = provider;
  if (EqualsNoCase(rest, "rootDSE")) {
    bound->m_bRootDse = true;
  } else {
    bound->m_sDn = std::string(rest);
    LDAPDN parsed = nullptr;
    // The parse serves as a syntax check and its result is dropped. An empty DN skips it and is
    // accepted.
    if (!bound->m_sDn.empty() && ldap_str2dn(bound->m_sDn.c_str(), &parsed, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS)
      return E_ADS_BAD_PATHNAME;
    if (parsed) ldap_dnfree(parsed);
  }

  const CDirectoryIdentity* identity = CDirectoryIdentityScope::Current();
  // Binding with an empty password would be an unauthenticated bind, which a server takes as anonymous.
  if (!identity || identity->bindDn.empty() || identity->password.empty()) return E_DIRECTORY_LOGON_FAILURE;
  // The global catalog address applies to GC paths alone; when it is empty they use the ordinary
  // one.
  const std::string& url = provider == "GC://" && !identity->gcUrl.empty() ? identity->gcUrl : identity->url;
  if (url.empty()) return E_DIRECTORY_SERVER_DOWN;

  LDAP* ld = nullptr;
  int rc = ldap_initialize(&ld, url.c_str());
  if (rc != LDAP_SUCCESS || !ld) return E_DIRECTORY_SERVER_DOWN;
  // Handed to bound before anything else can fail, so that its destructor releases the handle on
  // the early return below.
  bound->m_pLdap = ld;
  int version = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  // With referrals on, the library would follow them to other servers by itself; off, the
  // conversation stays with the server bound here.
  ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  timeval timeout = Timeout();
  ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &timeout);
  ldap_set_option(ld, LDAP_OPT_TIMEOUT, &timeout);
  // The berval points into the identity's own password, so no further copy is made here; the cast
  // is needed because the field is not const.
  berval credentials{static_cast<ber_len_t>(identity->password.size()), const_cast<char*>(identity->password.data())};
  rc = ldap_sasl_bind_s(ld, identity->bindDn.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr, nullptr);
  if (rc != LDAP_SUCCESS) return HResultFromLdap(rc);
  object = std::move(bound);
  return S_OK;
}

// Does a base-scope search on the object's own DN, so it asks the server again on each call and
// sees no change still staged by PutEx. The output is cleared first and stays empty on failure.
HRESULT CDirectoryObject::Get(std::string_view attribute, std::vector<ADSVALUE>& values) {
  values.clear();
  if (!m_pLdap) return E_POINTER;
  const std::string name(attribute);
  const bool namingContext = m_bRootDse && EqualsNoCase(name, "defaultNamingContext");
  std::vector<std::string> asked = {name};
  // Both names go out in one request, so the fallback below needs no second round trip. They must
  // be in place before the loop takes pointers into the strings, since growing the vector could
  // move them.
  if (namingContext) asked.push_back("namingContexts");
  std::vector<char*> attrs;
  for (std::string& a : asked) attrs.push_back(a.data());
  attrs.push_back(nullptr);
  // A descriptor is read with its DACL only (the SD flags control, not critical): asked for whole, the
  // mail system's directory leaves the attribute out for a caller who may not read the SACL.
  static const char kSdFlagsValue[] = {0x30, 0x03, 0x02, 0x01, 0x04};
  LDAPControl sdFlags{const_cast<char*>("1.2.840.113556.1.4.801"),
                      berval{sizeof kSdFlagsValue, const_cast<char*>(kSdFlagsValue)}, 0};
  LDAPControl* controls[] = {&sdFlags, nullptr};
  const bool descriptor = EqualsNoCase(name, "nTSecurityDescriptor");
  timeval timeout = Timeout();
  LDAPMessage* raw = nullptr;
  const int rc = ldap_search_ext_s(m_pLdap, m_sDn.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", attrs.data(), 0,
                                   descriptor ? controls : nullptr, nullptr, &timeout, 1, &raw);
  // The library can return a message along with an error code, so it is owned before rc is looked
  // at.
  MessagePtr result(raw);
  if (rc != LDAP_SUCCESS) return HResultFromLdap(rc);
  LDAPMessage* entry = ldap_first_entry(m_pLdap, result.get());
  if (!entry) return E_DIRECTORY_NO_SUCH_OBJECT;
  std::vector<ADS_SEARCH_COLUMN> columns = ReadEntry(m_pLdap, entry, {name}, m_sProvider, m_sDn);
  for (ADS_SEARCH_COLUMN& c : columns)
    if (EqualsNoCase(c.pszAttrName, name)) values = std::move(c.values);
  // Reached when the server did not return defaultNamingContext; the first value of namingContexts
  // then stands in for it.
  if (values.empty() && namingContext) {
    for (ADS_SEARCH_COLUMN& c : columns)
      if (EqualsNoCase(c.pszAttrName, "namingContexts") && !c.values.empty()) values.push_back(c.values.front());
  }
  return values.empty() ? E_ADS_PROPERTY_NOT_FOUND : S_OK;
}

// Sends nothing. Changes keep the order in which they were staged, so of two updates to one
// attribute the later one decides. Values passed with a clear are dropped, which makes it the same
// as an update with no values.
HRESULT CDirectoryObject::PutEx(int32_t control, std::string_view attribute, const std::vector<std::string>& values) {
  if (control != ADS_PROPERTY_UPDATE && control != ADS_PROPERTY_CLEAR) return E_INVALIDARG;
  if (attribute.empty()) return E_INVALIDARG;
  m_changes.push_back(Change{control, std::string(attribute), control == ADS_PROPERTY_CLEAR ? std::vector<std::string>{} : values});
  return S_OK;
}

// Sends the staged changes as one LDAP modify, which a server applies as a whole or not at all.
// With nothing staged it succeeds without a request; the rootDSE is refused.
HRESULT CDirectoryObject::SetInfo() {
  if (!m_pLdap || m_bRootDse) return E_POINTER;
  if (m_changes.empty()) return S_OK;
  std::vector<LDAPMod> mods(m_changes.size());
  // The LDAPMod entries hold raw pointers into these vectors and into m_changes, so all of them
  // have to stay alive and unmoved until the modify returns.
  std::vector<std::vector<berval>> bervals(m_changes.size());
  std::vector<std::vector<berval*>> pointers(m_changes.size());
  std::vector<LDAPMod*> list;
  for (size_t i = 0; i < m_changes.size(); ++i) {
    Change& c = m_changes[i];
    for (std::string& v : c.values) bervals[i].push_back(berval{static_cast<ber_len_t>(v.size()), v.data()});
    // A second loop, because push_back may move the bervals; their addresses are taken once the
    // vector has its final size.
    for (berval& b : bervals[i]) pointers[i].push_back(&b);
    pointers[i].push_back(nullptr);
    // A replace with no values removes the attribute, and so does a clear.
    mods[i].mod_op = LDAP_MOD_REPLACE | LDAP_MOD_BVALUES;
    mods[i].mod_type = c.attribute.data();
    mods[i].mod_vals.modv_bvals = pointers[i].data();
    list.push_back(&mods[i]);
  }
  list.push_back(nullptr);
  const int rc = ldap_modify_ext_s(m_pLdap, m_sDn.c_str(), list.data(), nullptr, nullptr);
  // Cleared whatever the result, so after a failure the caller has to stage the changes again
  // before another SetInfo.
  m_changes.clear();
  return HResultFromLdap(rc);
}

HRESULT CDirectoryObject::GetSecurityDescriptor(CSecurityDescriptor& descriptor) {
  std::vector<ADSVALUE> values;
  const HRESULT hr = Get("nTSecurityDescriptor", values);
  if (FAILED(hr)) return hr;
  // Get reports success only with at least one value, so front() is valid here.
  const std::string& bytes = values.front().octets;
  auto parsed = CSecurityDescriptor::FromSelfRelative(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!parsed) return HRESULT_FROM_WIN32(1338);  // ERROR_INVALID_SECURITY_DESCR
  descriptor = std::move(*parsed);
  return S_OK;
}

// The scope stays in force for later searches on this object; a refused value leaves the earlier
// one in place.
HRESULT CDirectoryObject::SetSearchScope(int32_t scope) {
  if (scope != ADS_SCOPE_BASE && scope != ADS_SCOPE_ONELEVEL && scope != ADS_SCOPE_SUBTREE) return E_INVALIDARG;
  m_nScope = scope;
  return S_OK;
}

HRESULT CDirectoryObject::ExecuteSearch(std::string_view filter, const std::vector<std::string>& attributes,
                                        std::unique_ptr<CDirectorySearchResult>& result) {
  result.reset();
  if (!m_pLdap) return E_POINTER;
  const std::string expanded = ExpandDirectoryFilter(filter);
  std::vector<std::string> asked;
  for (const std::string& a : attributes)
    if (!EqualsNoCase(a, "ADsPath")) asked.push_back(a);
  if (asked.empty()) asked.push_back("1.1");  // no attributes, the DN only
  std::vector<char*> attrs;
  for (std::string& a : asked) attrs.push_back(a.data());
  attrs.push_back(nullptr);
  const int scope = m_nScope == ADS_SCOPE_BASE ? LDAP_SCOPE_BASE
                    : m_nScope == ADS_SCOPE_ONELEVEL ? LDAP_SCOPE_ONELEVEL
                                                     : LDAP_SCOPE_SUBTREE;
  timeval timeout = Timeout();
  LDAPMessage* raw = nullptr;
  const int rc = ldap_search_ext_s(m_pLdap, m_sDn.c_str(), scope, expanded.c_str(), attrs.data(), 0, nullptr, nullptr,
                                   &timeout, 0, &raw);
  MessagePtr message(raw);
  // Rows cut off at a size limit are not what matched: a second entry holding the value may be
  // among those left out, so such an answer fails like any other.
  if (rc != LDAP_SUCCESS) return HResultFromLdap(rc);
  auto rows = std::make_unique<CDirectorySearchResult>();
  for (LDAPMessage* e = ldap_first_entry(m_pLdap, message.get()); e; e = ldap_next_entry(m_pLdap, e))
    rows->m_rows.push_back(ReadEntry(m_pLdap, e, attributes, m_sProvider, m_sDn));
  result = std::move(rows);
  return S_OK;
}

HRESULT CDirectorySearchResult::GetFirstRow() {
  m_nRow = 0;
  return m_rows.empty() ? S_ADS_NOMORE_ROWS : S_OK;
}

// Advances before it tests, so a loop has to begin with GetFirstRow; starting here would skip row
// 0. At the end the cursor stays at m_rows.size(), and repeated calls keep answering
// S_ADS_NOMORE_ROWS.
HRESULT CDirectorySearchResult::GetNextRow() {
  if (m_nRow < m_rows.size()) ++m_nRow;
  return m_nRow < m_rows.size() ? S_OK : S_ADS_NOMORE_ROWS;
}

std::vector<std::string> CDirectorySearchResult::GetColumnNames() const {
  std::vector<std::string> names;
  if (m_nRow < m_rows.size())
    for (const ADS_SEARCH_COLUMN& c : m_rows[m_nRow]) names.push_back(c.pszAttrName);
  return names;
}

// Copies the column out, so the caller may keep it after the cursor moves. Past the last row the
// answer is the same as for a missing column.
HRESULT CDirectorySearchResult::GetColumn(std::string_view name, ADS_SEARCH_COLUMN& column) const {
  if (m_nRow >= m_rows.size()) return E_ADS_COLUMN_NOT_SET;
  for (const ADS_SEARCH_COLUMN& c : m_rows[m_nRow])
    if (EqualsNoCase(c.pszAttrName, name)) {
      column = c;
      return S_OK;
    }
  return E_ADS_COLUMN_NOT_SET;
}

HRESULT GetDirectoryObjectSecurityDescriptor(std::string_view name, CSecurityDescriptor& descriptor) {
  std::string path(name);
  if (!StartsWithNoCase(path, "LDAP://") && !StartsWithNoCase(path, "GC://")) path = "LDAP://" + path;
  std::unique_ptr<CDirectoryObject> object;
  const HRESULT hr = CDirectoryObject::Open(path, ADS_SECURE_AUTHENTICATION, object);
  if (FAILED(hr)) return hr;
  return object->GetSecurityDescriptor(descriptor);
}
