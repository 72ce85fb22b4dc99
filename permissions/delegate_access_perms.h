// The operations behind the permission pages, all static and stateless: reading a calendar folder's
// DACL into permission entries, writing entries back as a new DACL, the directory searches for people
// and groups with the owner's delegate list, and the summary mail sender.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ci_string.h"
#include "permissions/permission_entry.h"
#include "platform/directory/ads_types.h"
#include "platform/os/hresult.h"
#include "platform/xml/xml_document.h"

class CECBInfo;
class CAcl;
class CDirectoryObject;

// The ACEs of a folder's DACL that no permission entry stands for (object ACEs, ACEs of deleted
// accounts, ACEs without a readable mask), each with its list and its index among the list's ACEs.
// A save writes them back there, so that grants the page cannot show are never lost.
struct CUnlistedAces {
  struct Ace {
    int list;  // 0 effective, 1 subcontainer, 2 subitem
    size_t index;
    CXmlNode node;  // in `document`
  };
  CXmlDocument document;
  std::vector<Ace> aces;
};

// The values of a multi-valued attribute being written: an array of wide strings.
using VariantStringArray = std::vector<std::u16string>;

class CDelegateAccessPerms {
 public:
  // --- entries ---
  // Index of the first entry with that SID (ignoring case) and inherited flag; -1 when none.
  static int32_t FindEntry(const PermissionEntries& entries, const ci_string& sid, bool inherited);

  // --- reading a folder's permissions ---
  // 0; 500 for an empty URL or a list that cannot be read; else RetrieveSecurityDescriptorXML's code.
  static uint32_t RetrieveAccessInfo(const CECBInfo& info, const std::string& url, PermissionEntries& entries,
                                     bool& isProtected);
  // 0 with the document loaded; 13; the answer's status when not 207; 0x8000FFFF after an exception.
  static uint32_t RetrieveSecurityDescriptorXML(const CECBInfo& info, const std::string& url, CXmlDocument* document);
  // Merges the ACEs of one list (0 effective, 1 subcontainer, 2 subitem) into the entries and reads the
  // protected flag. S_OK, or a failure when the list cannot be read.
  static HRESULT InitializeSecurityDescriptor(CXmlDocument* document, int list, PermissionEntries& entries,
                                              bool& isProtected);
  // Reads the folder's descriptor again for a save: 0 with the ACEs no entry stands for; otherwise
  // RetrieveAccessInfo's codes.
  static uint32_t RetrieveUnlistedAces(const CECBInfo& info, const std::string& url, CUnlistedAces& unlisted);
  // The number of nodes selected; 0 when the selection fails.
  static size_t SelectNodes(const std::string& xpath, const CXmlNode& node, std::vector<CXmlNode>& nodes);

  // --- saving a folder's permissions ---
  // 0; 5 unauthorised; 13 other failed requests; -1 an entry with a mask but neither SID nor names;
  // 500 no DACL element; an XML failure code; 0x8000FFFF after an exception in the requests.
  // The unlisted ACEs, when given, are written back at their indexes (or at the end of a shorter list).
  static HRESULT SaveSecurityDescriptor(const CECBInfo& info, const std::string& url, const PermissionEntries& entries,
                                        bool isProtected, const CUnlistedAces* unlisted = nullptr);
  // Appends the ACE of entry i's mask k to its list under the DACL element; 0 also when the mask is 0.
  static HRESULT AppendAceElement(CXmlDocument& document, CXmlNode dacl, const PermissionEntries& entries, size_t i,
                                  int k);

  // --- directory ---
  static std::string BuildAttributeFilter(const std::string& attribute, const std::string& value);
  static std::string BuildNameFilter(const std::string& name, const std::string& email);
  // 0 when at least one object was found; otherwise the directory's code (S_ADS_NOMORE_ROWS when
  // nothing matched).
  static HRESULT RetrieveFindResult(const std::string& piece, PermissionEntries& entries);
  static HRESULT FindUsers(CDirectoryObject* search, const std::u16string& piece, const std::vector<std::string>& attributes,
                           const std::string& domain, PermissionEntries& entries, int32_t scope = ADS_SCOPE_SUBTREE);
  // 0 found; 1 no entry whose own account name is the name, or more than one (also for an empty
  // account); else the search's code. With a SID, the entry must also be the one with that SID: an
  // account of another domain has the same name after its "\\" as one of this directory.
  static HRESULT LookupUserByAccountName(const ci_string& account, PermissionEntry& entry,
                                         const ci_string& sid = ci_string());
  // The person or group with that e-mail address (blanks around it ignored): 0 found; 1 no entry with
  // an account whose own mail value is the address, or more than one (also for an empty address);
  // else the search's code.
  static HRESULT LookupUserByMail(const std::string& email, PermissionEntry& entry);
  // The signed-in user's own entry, read at the DN the request binds as (never found by a name, which
  // another account could share in part): 0 found; 1 when it is no person or group; else the
  // directory's code.
  static HRESULT LookupSignedInUser(PermissionEntry& entry);
  static ci_string ExtractUserName(const ci_string& text);
  static HRESULT GetADArrayProperty(const std::string& adsPath, const std::string& attribute,
                                    std::vector<std::string>& values);
  static HRESULT SetADArrayProperty(const std::string& adsPath, const std::string& attribute,
                                    const VariantStringArray& values);
  static bool IsInAdsPathList(const ci_string& adsPath, const std::vector<std::string>& list);
  static std::string SubstringAfter(const std::string& text, const std::string& token);
  // Whether an object-allow ACE of SELF for that object type grants a bit of the mask.
  static bool CheckSecurityProperty(const CAcl* dacl, uint32_t mask, const std::string& objectType);

  // --- summary mail ---
  // 0 sent; 13; the PUT's status; 500; the MOVE's status; 550; 0x8000FFFF.
  static HRESULT SendEmail(const CECBInfo& info, const std::string& mailboxUrl, const std::string& drafts,
                           const std::string& recipient, const std::string& bcc, const std::string& subject,
                           const std::string& body, bool html);
};

// The requests that write a folder's new DACL.
class CCalPermissions {
 public:
  // 0; 5 unauthorised; 13 failure; 0x8000FFFF after an exception.
  static uint32_t UpdatePreferences(const CECBInfo& info, const std::string& url, const std::string& daclText);
};

// Log lines of a back-end request: that a cookie is passed on and the Authorization scheme, never
// their values.
void LogCredentialHeaders(const char* prefix, const CECBInfo& info);
