// Directory objects as ADsPaths name them, over LDAP: "LDAP://rootDSE", "LDAP://<DN>" and "GC://<DN>"
// (the global catalog is the same server unless the host names another). Each object holds its own
// connection, bound as the request's identity (platform/directory/directory_identity.h); without one
// no bind is made. Reads, replacement of an attribute's values, the object's security descriptor, and
// subtree searches below it with typed columns.
//
//   std::unique_ptr<CDirectoryObject> root;
//   HRESULT hr = CDirectoryObject::Open("LDAP://DC=corp,DC=example", ADS_SECURE_AUTHENTICATION, root);
//   std::unique_ptr<CDirectorySearchResult> rows;
//   hr = root->ExecuteSearch("(mail=a\\2ab@x)", {"ADsPath", "objectSid"}, rows);
//   for (hr = rows->GetFirstRow(); hr == S_OK; hr = rows->GetNextRow()) { ... rows->GetColumn(...) ... }
//
// An object belongs to one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory/ads_types.h"

struct ldap;
class CSecurityDescriptor;
class CDirectorySearchResult;

class CDirectoryObject {
 public:
  ~CDirectoryObject();
  CDirectoryObject(const CDirectoryObject&) = delete;
  CDirectoryObject& operator=(const CDirectoryObject&) = delete;

  // Binds the object with the thread's identity. E_ADS_BAD_PATHNAME for a path of another provider
  // or a DN that does not parse; a logon, server-down or time-out code when the bind fails. A server
  // named in the path ("LDAP://dc1/CN=...") is not contacted: the request's directory is used.
  static HRESULT Open(std::string_view adsPath, uint32_t flags, std::unique_ptr<CDirectoryObject>& object);

  const std::string& Dn() const { return m_sDn; }
  bool IsRootDse() const { return m_bRootDse; }

  // Reads the attribute's values from the directory. E_ADS_PROPERTY_NOT_FOUND when it has none. On
  // the rootDSE, "defaultNamingContext" falls back to the first naming context the server lists.
  HRESULT Get(std::string_view attribute, std::vector<ADSVALUE>& values);

  // Stages a change, written by SetInfo: ADS_PROPERTY_UPDATE replaces all values (none removes the
  // attribute), ADS_PROPERTY_CLEAR removes it.
  HRESULT PutEx(int32_t control, std::string_view attribute, const std::vector<std::string>& values);
  // Writes the staged changes; E_ACCESSDENIED when the identity may not.
  HRESULT SetInfo();

  // The object's security descriptor from its binary self-relative form.
  HRESULT GetSecurityDescriptor(CSecurityDescriptor& descriptor);

  HRESULT SetSearchScope(int32_t scope);
  // Searches below (or at) the object. The filter is taken as LDAP filter text with the mail
  // system's "(anr=X)" and category forms expanded; the values in it must already be escaped.
  // "ADsPath" may be asked for like an attribute. E_ADS_INVALID_FILTER for a filter that does not
  // parse; E_DIRECTORY_SIZE_LIMIT, with no rows, when the directory stopped at its size limit.
  HRESULT ExecuteSearch(std::string_view filter, const std::vector<std::string>& attributes,
                        std::unique_ptr<CDirectorySearchResult>& result);

 private:
  CDirectoryObject() = default;

  ldap* m_pLdap = nullptr;
  std::string m_sProvider;  // "LDAP://" or "GC://"
  std::string m_sDn;
  bool m_bRootDse = false;
  int32_t m_nScope = ADS_SCOPE_SUBTREE;
  struct Change {
    int32_t control;
    std::string attribute;
    std::vector<std::string> values;
  };
  std::vector<Change> m_changes;
};

class CDirectorySearchResult {
 public:
  // S_OK on a row, S_ADS_NOMORE_ROWS past the last.
  HRESULT GetFirstRow();
  HRESULT GetNextRow();
  // The columns of the current row, in the order the directory returned them.
  std::vector<std::string> GetColumnNames() const;
  // The column as asked for (names compared ignoring case); E_ADS_COLUMN_NOT_SET when the row has
  // no value for it.
  HRESULT GetColumn(std::string_view name, ADS_SEARCH_COLUMN& column) const;

 private:
  friend class CDirectoryObject;
  std::vector<std::vector<ADS_SEARCH_COLUMN>> m_rows;
  size_t m_nRow = 0;
};

// The type a column of that attribute has: octet string for SIDs, GUIDs and descriptors, integer for
// flag words, DN for references, case-ignore string otherwise.
ADSTYPE DirectoryAttributeType(std::string_view attribute);

// The security descriptor of the object that a DN or an ADsPath names.
HRESULT GetDirectoryObjectSecurityDescriptor(std::string_view name, CSecurityDescriptor& descriptor);

// The code of an LDAP result.
HRESULT HResultFromLdap(int ldapResult);
