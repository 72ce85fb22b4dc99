// The permission page of the user's own calendar: shows the folder's permission entries with the
// owner's delegates marked, takes the edited list back, adds people found in the directory, and on
// "save" writes the folder's DACL, the owner's delegate list and, when asked, the summary mails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base_handler.h"
#include "permissions/delegate_access_perms.h"
#include "permissions/permission_entry.h"

class CManagePermissionsHandler : public CPellamundBaseHandler<CManagePermissionsHandler> {
 public:
  CManagePermissionsHandler() = default;

  HTTP_CODE CheckValidRequest();
  HTTP_CODE ValidateAndExchange();
  static const CTagEntry<CManagePermissionsHandler>* GetTagTable() { return GetReplacementMethodMap(); }
  static const CTagEntry<CManagePermissionsHandler>* GetReplacementMethodMap();

  uint32_t ValidateFormVars();
  uint32_t LoadResources();
  bool GetGeneralSettings();
  uint32_t UpdateFolderAccessInfo();
  HRESULT UpdatePublicDelegates();
  HRESULT SendSummaryMail(const PermissionEntries& entries);

  // The entry list text: twelve fields per entry, each followed by ";". False (error text 6057) for
  // more than 8 entries, an empty SID or a mask field that is not digits.
  bool ParseEntryList(const std::string& text, PermissionEntries& entries);
  static std::string SerializeEntryList(const PermissionEntries& entries);
  static HRESULT ToVariantStringArray(const std::vector<std::string>& list, VariantStringArray& out);

  // The localised name of a level (-1 Custom), with its description where it has one.
  std::string GetRoleName(int32_t level) const;

  // Tags.
  HTTP_CODE OnDisplayGlobalVariables();
  HTTP_CODE OnDisplayLabel(const char* key);
  HTTP_CODE OnOtherCalendarChanged();
  HTTP_CODE OnListOtherCalendarsHeader();
  HTTP_CODE OnListOtherCalendars();
  HTTP_CODE OnOCurSelChanged();
  HTTP_CODE OnCurPermCatSelChanged();
  HTTP_CODE OnErrorMessage();
  HTTP_CODE OnSetSendSummary();
  HTTP_CODE OnSetForceSendSummary();
  HTTP_CODE OnSetOriginalSave();

 private:
  HTTP_CODE AddNewUser();
  HTTP_CODE Save();
  // The folder descriptor's protected flag, for requests that do not post it; RetrieveAccessInfo's code.
  uint32_t ReadProtectedFlag();
  // internal root + base + "/" + mailbox + "/" + calendar folder + "/".
  std::string CalendarFolderUrl() const;
  // The resource text, empty when the map does not hold it.
  const std::string& Resource(int32_t id) const;
  std::string Form(const char* name) const { return m_HttpRequest.GetFormVars().Get(name); }
  HTTP_CODE Write(std::string_view text) { return Response().Write(text) ? HTTP_SUCCESS : HTTP_FAIL; }

  ResourceMap m_mapResources;
  int32_t m_nPageKind = 0;
  ci_string m_sChanged = "0";
  ci_string m_sCmd;
  PermissionEntries m_vEntries;
  std::string m_sCurSel;
  bool m_bIsDelegate = true;
  std::string m_sErrorText;
  std::string m_sParam1;
  std::unique_ptr<PermissionEntry> m_pOwnerEntry;
  int32_t m_nForceSendSummary = 0;
  int32_t m_nSendSummary = 0;
  std::string m_sOriginalSave;
  std::string m_sSummaryBcc;
  bool m_bHtmlSummary = false;
  std::string m_sSummaryTemplate;
  bool m_bCanAssignDelegates = true;
  bool m_bProtected = false;
};

// Replaces the first "%s" of a resource text with the value; other text stays as it is.
std::string FormatResourceText(const std::string& text, const std::string& value);
