// People and groups from the directory as permission entries, the owner's delegate list, and the
// small text operations on account names and ADsPaths.
#include "foundation/log.h"
#include "foundation/string_utils.h"
#include "permissions/delegate_access_perms.h"
#include "platform/directory/directory_identity.h"
#include "platform/directory/directory_lookup.h"
#include "platform/directory/directory_object.h"
#include "platform/directory/ldap_filter.h"
#include "platform/os/guid.h"
#include "platform/security/acl.h"
#include "platform/security/well_known_sids.h"

namespace {

// FindUsers puts this condition in front of each piece it gets, so a piece that is empty or
// repeats it still searches people and groups alone. Repeating it inside an "&" does not change
// the result.
constexpr const char* kCategoryPart = "(|(objectCategory=organizationalPerson)(objectCategory=group))";
// Compared with the whole groupType value, not tested bit by bit, so a group whose type has other
// bits as well keeps the domain's name.
constexpr uint32_t kBuiltinLocalGroup = 0x80000005u;

// Blanks are trimmed before escaping, so a value of blanks only comes out empty. Both filter
// builders test for exactly that.
std::string EscapedValue(const std::string& value) {
  ci_string text = ToCi(value);
  return EscapeLdapFilterValue(ToStd(Trim(text, " ")));
}

// ADSTYPE_DN_STRING is deliberately not among these: FindUsers handles the one DN column it wants,
// objectCategory, in a branch of its own.
bool IsStringType(ADSTYPE type) {
  return type == ADSTYPE_CASE_EXACT_STRING || type == ADSTYPE_CASE_IGNORE_STRING || type == ADSTYPE_PRINTABLE_STRING ||
         type == ADSTYPE_NUMERIC_STRING;
}

// The DC= components of a naming context joined with ".".
std::string DomainNameOf(const std::string& namingContext) {
  ci_string rest = ToCi(namingContext);
  std::string domain;
  // "DC=example,DC=com" gives "example" in the first pass and "com" in the second, joined to
  // "example.com". Each pass erases at least the three characters of "DC=", so the loop ends.
  while (!rest.empty()) {
    // Directories differ in the letter case of attribute names, so "dc=" counts too.
    const size_t at = rest.find("DC=");
    if (at == ci_string::npos) break;
    rest.erase(0, at + 3);
    std::string component;
    const size_t comma = rest.find(',');
    if (comma != ci_string::npos) {
      component = ToStd(rest.substr(0, comma));
      rest.erase(0, comma + 1);
    } else {
      component = ToStd(rest);
      rest.clear();
    }
    // An empty component adds neither text nor a dot: "DC=,DC=com" gives "com", not ".com".
    if (component.empty()) continue;
    if (!domain.empty()) domain += ".";
    domain += component;
  }
  return domain;
}

}  // namespace

// The result is a row of conditions, not a complete filter; FindUsers encloses it in "(&...)". For
// "sAMAccountName" and " jdoe " it starts with "(sAMAccountName=jdoe)" followed by the category
// part. A blank value leaves the category part alone, which matches every person and group, so a
// caller looking for one account must reject an empty name first. The attribute name is inserted
// as given.
std::string CDelegateAccessPerms::BuildAttributeFilter(const std::string& attribute, const std::string& value) {
  const std::string escaped = EscapedValue(value);
  if (escaped.empty()) return kCategoryPart;
  return "(" + attribute + "=" + escaped + ")" + kCategoryPart;
}

// The conditions are joined by "and": with both a name and an address given, an object must match
// both. "anr" is the directory's ambiguous name resolution, which compares several name attributes
// and also accepts beginnings of names, so the result can be many rows.
std::string CDelegateAccessPerms::BuildNameFilter(const std::string& name, const std::string& email) {
  const std::string escapedName = EscapedValue(name);
  const std::string escapedMail = EscapedValue(email);
  // Unlike BuildAttributeFilter, this returns an empty string when there is nothing to search for,
  // so a caller can tell that case. Passed on to a search, it would still match every person and
  // group.
  if (escapedName.empty() && escapedMail.empty()) return std::string();
  std::string piece = kCategoryPart;
  if (!escapedName.empty()) piece = "(anr=" + escapedName + ")" + piece;
  if (!escapedMail.empty()) piece += "(mail=" + escapedMail + ")";
  return piece;
}

namespace {

// RetrieveFindResult below the naming context, or, with a search root given, at that object only.
HRESULT FindPeople(const std::string& piece, const std::string& searchRoot, PermissionEntries& entries) {
  Log("[CDelegateAccessPerms::RetrieveFindResult] start");
  // Declared before the directory objects because locals are destroyed in reverse order: COM must
  // stay initialised until root and search are released.
  CComInitializer com(COINIT_MULTITHREADED);
  // Cleared before the first possible return, so a failed search never leaves the caller with the
  // entries of an earlier one.
  entries.clear();
  if (FAILED(com.GetResult())) return com.GetResult();

  std::unique_ptr<CDirectoryObject> root;
  // The rootDSE names the domain's naming context, which serves twice below: as the default place
  // to search and as the source of the domain name in front of the accounts.
  HRESULT hr = CDirectoryObject::Open("LDAP://rootDSE", ADS_SECURE_AUTHENTICATION | ADS_USE_SIGNING, root);
  if (FAILED(hr)) {
    Log("[CDelegateAccessPerms::RetrieveFindResult] Cannot execute query. Cannot bind to LDAP://rootDSE. (0x%x)",
        static_cast<unsigned>(hr));
    return hr;
  }
  std::vector<ADSVALUE> values;
  hr = root->Get("defaultNamingContext", values);
  if (FAILED(hr)) return hr;
  const std::string namingContext = values.front().text;

  const std::string adsPath = "LDAP://" + (searchRoot.empty() ? namingContext : searchRoot);
  Log("[CDelegateAccessPerms::RetrieveFindResult] AdsPath. (%s)", adsPath.c_str());
  std::unique_ptr<CDirectoryObject> search;
  hr = CDirectoryObject::Open(adsPath, ADS_SECURE_AUTHENTICATION | ADS_USE_SIGNING, search);
  Log("[CDelegateAccessPerms::RetrieveFindResult] ADsOpenObject returns 0x%x", static_cast<unsigned>(hr));
  if (FAILED(hr)) {
    Log("[CDelegateAccessPerms::RetrieveFindResult] Cannot execute query. Cannot bind to the container. (0x%x)",
        static_cast<unsigned>(hr));
    return hr;
  }
  const std::string domain = DomainNameOf(namingContext);
  Log("[CDelegateAccessPerms::RetrieveFindResult] strDefaultNaming returns %s", namingContext.c_str());
  Log("[CDelegateAccessPerms::RetrieveFindResult] strDomainName returns %s", domain.c_str());
  Log("[CDelegateAccessPerms::RetrieveFindResult] szQuery returns %s", piece.c_str());

  static const std::vector<std::string> kAttributes = {"ADsPath", "cn",   "displayName", "sAMAccountName", "objectSid",
                                                       "mail",    "name", "groupType",   "objectCategory"};
  // With a search root the base scope examines that object alone, so at most one row comes back.
  // Without one, the whole tree below the naming context is searched.
  hr = CDelegateAccessPerms::FindUsers(search.get(), Utf8ToWide(piece.c_str()), kAttributes, domain, entries,
                                       searchRoot.empty() ? ADS_SCOPE_SUBTREE : ADS_SCOPE_BASE);
  // "Nothing found" also arrives here, since S_ADS_NOMORE_ROWS is a success code. Callers
  // therefore compare the result with S_OK; SUCCEEDED would take an empty result for a hit.
  if (hr >= 0) {
    Log("[CDelegateAccessPerms::RetrieveFindResult] FindUsers returns 0x%x", static_cast<unsigned>(hr));
    if (hr == 1) Log("[CDelegateAccessPerms::RetrieveFindResult] User object cannot be found. (0x%x)", static_cast<unsigned>(hr));
  } else if (hr == E_ADS_INVALID_FILTER) {
    Log("[CDelegateAccessPerms::RetrieveFindResult] Cannot execute query. Invalid filter was specified. (0x%x)",
        static_cast<unsigned>(hr));
  } else {
    Log("[CDelegateAccessPerms::RetrieveFindResult] Query failed to run. (0x%x)", static_cast<unsigned>(hr));
  }
  Log("[CDelegateAccessPerms::RetrieveFindResult] end. (0x%x)", static_cast<unsigned>(hr));
  return hr;
}

}  // namespace

HRESULT CDelegateAccessPerms::RetrieveFindResult(const std::string& piece, PermissionEntries& entries) {
  return FindPeople(piece, std::string(), entries);
}

// Appends one entry per row and does not clear the list first; FindPeople does that. The domain is
// only text for the account names and does not limit the search.
HRESULT CDelegateAccessPerms::FindUsers(CDirectoryObject* search, const std::u16string& piece,
                                        const std::vector<std::string>& attributes, const std::string& domain,
                                        PermissionEntries& entries, int32_t scope) {
  Log("[CDelegateAccessPerms::FindUsers] starts");
  if (!search) return E_POINTER;
  std::string pieceText;
  WideToUtf8(piece, pieceText);
  const std::string filter = std::string("(&") + kCategoryPart + pieceText + ")";
  search->SetSearchScope(scope);
  std::unique_ptr<CDirectorySearchResult> rows;
  HRESULT hr = search->ExecuteSearch(filter, attributes, rows);
  Log("[CDelegateAccessPerms::FindUsers] ExecuteSearch return 0x%x", static_cast<unsigned>(hr));
  if (FAILED(hr)) return hr;

  int count = 0;
  hr = rows->GetFirstRow();
  Log("[CDelegateAccessPerms::FindUsers] GetFirstRow return 0x%x", static_cast<unsigned>(hr));
  // No rows (S_ADS_NOMORE_ROWS) is no failure: nothing was found.
  if (FAILED(hr)) Log("[CDelegateAccessPerms::FindUsers] GetFirstRow failed. (0x%x)", static_cast<unsigned>(hr));
  // Ends at the first code other than S_OK, be it the end of the rows or a failure. That code
  // matters below only if no row was read.
  for (; hr == S_OK; hr = rows->GetNextRow()) {
    ++count;
    PermissionEntry entry;
    // A fresh copy for each row, so that "Builtin" set for one group does not carry over to the
    // rows after it.
    std::string rowDomain = domain;
    // Kept aside until all columns are read: groupType can still change the domain part, and the
    // columns may come in any order.
    std::string account;
    for (const std::string& name : rows->GetColumnNames()) {
      ADS_SEARCH_COLUMN column;
      if (rows->GetColumn(name, column) != S_OK) continue;
      // The comparison must ignore case, because the spellings differ: the attributes are
      // requested as "ADsPath" and "objectSid" but compared below with "AdsPath" and "objectSID".
      const ci_string columnName = ToCi(name);
      // Only the first value of a column is used; a column without values gives null, which the
      // branches below check before reading it.
      const ADSVALUE* value = column.values.empty() ? nullptr : &column.values.front();
      if (column.dwADsType == ADSTYPE_DN_STRING && columnName == "objectCategory") {
        // The category is the DN of a schema object: "CN=Person,CN=Schema,..." makes a user.
        // Anything else, a missing value included, makes a group.
        entry.m_szSIDType = value && ToCi(value->text).find("=Person") != ci_string::npos ? "user" : "group";
      } else if (IsStringType(column.dwADsType) && value) {
        if (columnName == "name") entry.m_szName = ToCi(value->text);
        else if (columnName == "displayName") entry.m_szDisplayName = ToCi(value->text);
        else if (columnName == "mail") entry.m_szEmail = ToCi(value->text);
        else if (columnName == "sAMAccountName") account = value->text;
        else if (columnName == "AdsPath") entry.m_szAdsPath = ToCi(value->text);
      } else if (column.dwADsType == ADSTYPE_INTEGER && columnName == "groupType" && value) {
        // The directory delivers groupType as a signed integer, and this constant has the top bit
        // set, so the value is made unsigned before comparing.
        if (static_cast<uint32_t>(value->integer) == kBuiltinLocalGroup) rowDomain = "Builtin";
      } else if (column.dwADsType == ADSTYPE_OCTET_STRING && columnName == "objectSID" && value) {
        // A SID that cannot be converted does not drop the row: the entry is added with an empty
        // m_szSID.
        std::optional<CSid> sid = CSid::FromBinary(value->octets);
        std::string text;
        if (!sid || !ConvertSidToStringSidA(*sid, &text))
          Log("[CDelegateAccessPerms::FindUsers] Failed to convert SID to string");
        else if (text.empty())
          Log("[CDelegateAccessPerms::FindUsers] SID is emtpy");
        else
          entry.m_szSID = ToCi(text);
      }
    }
    // Gives for example "example.com\jdoe". Without an account the name stays empty rather than
    // becoming "example.com\", and the lookups by account and by mail use that to pass over the
    // row.
    if (!account.empty()) entry.m_szNT4Name = ToCi(rowDomain + "\\" + account);
    // The directory knows nothing of folder rights, so each person found starts with the masks of
    // the first permission level.
    for (int k = 0; k < kPermissionMaskCount; ++k) entry.m_dwMask[k] = PermissionLevelMasks[0][k];
    Log("[CDelegateAccessPerms::FindUsers] add user(Name=%s, NT4Name=%s, DisplayName=%s, SIDType=%s, Email=%s, AdsPath=%s)",
        ToStd(entry.m_szName).c_str(), ToStd(entry.m_szNT4Name).c_str(), ToStd(entry.m_szDisplayName).c_str(),
        ToStd(entry.m_szSIDType).c_str(), ToStd(entry.m_szEmail).c_str(), ToStd(entry.m_szAdsPath).c_str());
    entries.push_back(std::move(entry));
  }
  // One row is enough for S_OK. With none, the code that ended the loop goes back, so the caller
  // can tell "nothing matched" from a failure.
  const HRESULT result = count > 0 ? S_OK : hr;
  Log("[CDelegateAccessPerms::FindUsers] count found returns %d", count);
  Log("[CDelegateAccessPerms::FindUsers] end.(0x%x)", static_cast<unsigned>(result));
  return result;
}

namespace {

// The one row that holds what was searched for: 0 with it in entry; 1 when no row or more than one does.
template <class F>
HRESULT TakeTheOneRow(const PermissionEntries& rows, PermissionEntry& entry, F&& holdsTheValue) {
  const PermissionEntry* person = nullptr;
  for (const PermissionEntry& row : rows) {
    if (!holdsTheValue(row)) continue;
    // Two matches are as bad as none: picking either could hand permissions to the wrong account.
    // The caller's entry is written only once the match is known to be the only one.
    if (person) return 1;
    person = &row;
  }
  if (!person) return 1;
  entry = *person;
  return S_OK;
}

}  // namespace

HRESULT CDelegateAccessPerms::LookupUserByAccountName(const ci_string& account, PermissionEntry& entry,
                                                      const ci_string& sid) {
  const ci_string name = ExtractUserName(account);
  // An empty name would match the first person of the directory.
  if (name.empty()) return 1;
  PermissionEntries found;
  const HRESULT hr = RetrieveFindResult(BuildAttributeFilter("sAMAccountName", ToStd(name)), found);
  if (hr != S_OK) return hr;
  // The directory's matching also takes accounts differing in case beyond ASCII, in character width
  // or in blanks for the name: the person is the one row whose own account name it is.
  return TakeTheOneRow(found, entry, [&name, &sid](const PermissionEntry& row) {
    // In "example.com\jdoe" the backslash is at 11 and "jdoe" is compared. A row without an
    // account has no backslash and never matches.
    const size_t slash = row.m_szNT4Name.find('\\');  // the row's domain holds none
    return slash != ci_string::npos && EqualsIgnoringAsciiCase(AsView(row.m_szNT4Name).substr(slash + 1), AsView(name)) &&
           (sid.empty() || EqualsIgnoringAsciiCase(AsView(row.m_szSID), AsView(sid)));
  });
}

HRESULT CDelegateAccessPerms::LookupUserByMail(const std::string& email, PermissionEntry& entry) {
  ci_string given = ToCi(email);
  const ci_string address = Trim(given, " ");  // as the filter searches it
  // An empty address would match everyone.
  if (address.empty()) return 1;
  PermissionEntries found;
  const HRESULT hr = RetrieveFindResult(BuildNameFilter(std::string(), email), found);
  if (hr != S_OK) return hr;
  // The directory's matching folds blanks in the address too: the person is the one row whose own
  // mail value it is, and who has an account.
  return TakeTheOneRow(found, entry, [&address](const PermissionEntry& row) {
    return !row.m_szNT4Name.empty() && EqualsIgnoringAsciiCase(AsView(row.m_szEmail), AsView(address));
  });
}

// Works only while a directory identity scope is open on the request; outside one, or with no bind
// DN, it reports a logon failure instead of searching.
HRESULT CDelegateAccessPerms::LookupSignedInUser(PermissionEntry& entry) {
  const CDirectoryIdentity* identity = CDirectoryIdentityScope::Current();
  if (!identity || identity->bindDn.empty()) return E_DIRECTORY_LOGON_FAILURE;
  PermissionEntries found;
  // The empty piece adds no condition, so the object at the DN need only be a person or a group.
  const HRESULT hr = FindPeople(std::string(), identity->bindDn, found);
  if (hr != S_OK) return hr;
  if (found.empty()) return 1;
  entry = found.front();
  return S_OK;
}

ci_string CDelegateAccessPerms::ExtractUserName(const ci_string& text) {
  if (text.empty()) {
    Log("[CDelegateAccessPerms::ExtractUserName] Username is empty.");
    return text;
  }
  ci_string result = text;
  const size_t slash = text.find('\\');
  if (slash != ci_string::npos) {
    // Nothing follows the backslash, so the text goes back whole instead of as an empty name.
    if (slash + 1 == text.size()) {
      Log("[CDelegateAccessPerms::ExtractUserName] invalid Username format %s", ToStd(text).c_str());
      return text;
    }
    result = text.substr(slash + 1);
  } else if (const size_t at = text.find('@'); at != ci_string::npos) {
    // A text that starts with "@" gives an empty name; LookupUserByAccountName answers that with
    // 1.
    result = text.substr(0, at);
  }
  Log("[CDelegateAccessPerms::ExtractUserName] Username is: %s", ToStd(result).c_str());
  return result;
}

HRESULT CDelegateAccessPerms::GetADArrayProperty(const std::string& adsPath, const std::string& attribute,
                                                 std::vector<std::string>& values) {
  CComInitializer com(COINIT_MULTITHREADED);
  if (FAILED(com.GetResult())) return com.GetResult();
  std::unique_ptr<CDirectoryObject> object;
  HRESULT hr = CDirectoryObject::Open(adsPath, ADS_SECURE_AUTHENTICATION, object);
  if (FAILED(hr)) return hr;
  std::vector<ADSVALUE> read;
  hr = object->Get(attribute, read);
  if (FAILED(hr)) return hr;
  // Values are added to what the list already holds, and values without text are left out.
  for (const ADSVALUE& v : read)
    if (!v.text.empty()) values.push_back(v.text);
  return hr;
}

// Replaces the attribute rather than adding to it, so the caller must pass the complete list,
// including the values that are to stay.
HRESULT CDelegateAccessPerms::SetADArrayProperty(const std::string& adsPath, const std::string& attribute,
                                                 const VariantStringArray& values) {
  CComInitializer com(COINIT_MULTITHREADED);
  if (FAILED(com.GetResult())) return com.GetResult();
  std::unique_ptr<CDirectoryObject> object;
  HRESULT hr = CDirectoryObject::Open(adsPath, ADS_SECURE_AUTHENTICATION, object);
  if (FAILED(hr)) return hr;
  std::vector<std::string> texts;
  for (const std::u16string& v : values) {
    std::string text;
    WideToUtf8(v, text);
    texts.push_back(std::move(text));
  }
  // PutEx changes only the local property cache. Nothing reaches the directory until SetInfo
  // succeeds, so its code is the one returned.
  hr = object->PutEx(ADS_PROPERTY_UPDATE, attribute, texts);
  if (SUCCEEDED(hr)) {
    hr = object->SetInfo();
    Log("CDelegateAccessPerms::SetADArrayProperty] SetInfo returns 0x%x", static_cast<unsigned>(hr));
  }
  return hr;
}

bool CDelegateAccessPerms::IsInAdsPathList(const ci_string& adsPath, const std::vector<std::string>& list) {
  ci_string dn = adsPath;
  const size_t at = dn.find("LDAP://");
  if (at != ci_string::npos) dn.erase(0, at + 7);
  for (const std::string& item : list)
    if (ToCi(item) == dn) return true;
  return false;
}

// Cuts after the first occurrence, so "a=b=c" with "=" gives "b=c". The search heeds case, and a
// text without the token comes back whole.
std::string CDelegateAccessPerms::SubstringAfter(const std::string& text, const std::string& token) {
  const size_t at = text.find(token);
  return at == std::string::npos ? text : text.substr(at + token.size());
}

bool CDelegateAccessPerms::CheckSecurityProperty(const CAcl* dacl, uint32_t mask, const std::string& objectType) {
  if (!dacl) return false;
  for (const CAce& ace : dacl->Aces()) {
    // Null for a SID that is not well known; the account then stays empty and the ACE cannot pass
    // for SELF.
    const char* known = LookupWellKnownAccountName(ace.Sid());
    const std::string account = known ? known : "";
    // The types are compared as text, so objectType must be written the way GuidToString writes a
    // GUID. An ACE without an object type gives an empty text here.
    const std::string type = ace.ObjectType() ? GuidToString(*ace.ObjectType()) : std::string();
    Log("[CDelegateAccessPerms::CheckSecurityProperty] strAccount=%s, pMask=%d,  pType=%d, pObjectType=%s",
        account.empty() ? ace.Sid().ToString().c_str() : account.c_str(), static_cast<int>(ace.Mask()),
        static_cast<int>(ace.Type()), type.c_str());
    // Only an allow counts: a deny of the right never lets the owner change the list.
    if (account == "SELF" && CompareNoCase(type, objectType) == 0 && ace.Type() == ACCESS_ALLOWED_OBJECT_ACE_TYPE &&
        (ace.Mask() & mask) != 0)
      return true;
  }
  return false;
}
