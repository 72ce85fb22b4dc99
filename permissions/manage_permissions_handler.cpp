#include "permissions/manage_permissions_handler.h"

#include <cstdio>
#include <cstdlib>

#include "foundation/cal_form.h"
#include "foundation/html_escape.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/string_utils.h"
#include "permissions/own_mailbox.h"
#include "platform/directory/directory_identity.h"
#include "platform/directory/directory_lookup.h"
#include "platform/directory/directory_object.h"
#include "platform/security/security_descriptor.h"

namespace {

constexpr uint32_t kInternalFailure = 500;
constexpr uint32_t kUnauthorizedCode = 5;
constexpr uint32_t kForbidden = 403;
constexpr size_t kEntryFields = 12;
// A limit in fields, not entries: 8 entries take 96 fields and pass, 9 take 108 and are refused.
constexpr size_t kMaxEntryFields = 100;
constexpr uint32_t kWritePropertyRight = 0x20;  // ADS_RIGHT_DS_WRITE_PROP
constexpr const char* kPersonalInformation = "77b5b886-944a-11d1-aebd-0000f80367c1";

// True for empty text as well, which is what lets ReadMask take an empty field as 0.
bool IsAllDigits(const std::string& text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// A mask field: decimal digits only (empty reads as 0) of a value that fits 32 bits.
bool ReadMask(const std::string& text, uint32_t& mask) {
  if (!IsAllDigits(text)) return false;
  uint64_t value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
    // 4294967295 passes, 4294967296 is refused, and mask is then left unchanged.
    if (value > UINT32_MAX) return false;
  }
  mask = static_cast<uint32_t>(value);
  return true;
}

// The HTTP status sits in the low 16 bits of an HTTP_CODE, with a substatus above it. The callers
// compare the part returned here with 400.
uint32_t LowStatus(uint32_t code) { return code & 0xFFFFu; }

std::string HexCode(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", code);
  return text;
}

}  // namespace

std::string FormatResourceText(const std::string& text, const std::string& value) {
  std::string out = text;
  // The text is searched, not used as a printf format, so percent signs in the value or elsewhere
  // in the text do no harm.
  const size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

const std::string& CManagePermissionsHandler::Resource(int32_t id) const {
  // Static because the function returns a reference, which must outlive the call when the id is
  // not in the map.
  static const std::string kEmpty;
  auto it = m_mapResources.find(id);
  return it == m_mapResources.end() ? kEmpty : it->second;
}

// Must run before ValidateAndExchange, since LoadResources and the choice of the permission page
// depend on the kind set here.
HTTP_CODE CManagePermissionsHandler::CheckValidRequest() {
  HTTP_CODE status = CPellamundBaseHandler<CManagePermissionsHandler>::CheckValidRequest();
  if (status == HTTP_SUCCESS) {
    const RequestUserData* userData = UserData();
    if (!userData) {
      Log("[CManagePermissionsHandler::CheckValidRequest] m_pRequestInfo->pUserData is null.");
      status = HTTP_FAIL;
    } else {
      static const std::pair<const char*, int32_t> kPages[] = {
          {"Pellamund.srf", 1}, {"SharedCalendars.srf", 2}, {"ManagePermissions.srf", 5}, {"AddShCal.srf", 3}};
      // Back to failure until a page name matches: a request that passed the base check is still
      // refused when its URL holds none of the four names.
      status = HTTP_FAIL;
      for (const auto& [page, kind] : kPages) {
        if (userData->url.find(page) != ci_string::npos) {
          m_nPageKind = kind;
          status = HTTP_SUCCESS;
          break;
        }
      }
    }
  }
  Log("[CManagePermissionsHandler::CheckValidRequest] Ends.  rc=0x%x", static_cast<unsigned>(status));
  return status;
}

// The one caller tests for non-zero and answers 500, so the value 232 itself does not reach the
// user.
uint32_t CManagePermissionsHandler::ValidateFormVars() {
  Log("[CManagePermissionsHandler::ValidateFormVars] start");
  return m_HttpRequest.GetFormVars().Count() == 0 ? 232 : 0;
}

uint32_t CManagePermissionsHandler::LoadResources() {
  Log("[CManagePermissionsHandler::LoadResources] start");
  std::vector<int32_t> ids;
  switch (m_nPageKind) {
    case 1:
      ids = {1048, 1050, 1051, 1028};
      break;
    case 3:
      ids = {1025};
      break;
    case 5:
      ids = {6000, 6001, 1013, 6002, 1054, 1028, 6030, 6031, 1022, 1023, 1024, 1033, 1018, 1021, 1031, 1025, 802,
             803,  805,  6004, 6005, 6006, 6007, 6008, 6009, 6010, 6011, 6012, 6013, 6014, 6015, 6016, 6017, 6018,
             6019, 6020, 6049, 6052, 6047, 6021, 6022, 6023, 6024, 6025, 6026, 6027, 6028, 6029, 6032, 6034, 6035,
             6036, 6037, 6038, 6039, 6040, 6041, 6033, 1035, 6042, 6043, 6046, 6044, 6045, 5999, 6048, 6050, 6051,
             6053, 6054, 6055, 6056, 6057};
      break;
    default:
      break;
  }
  uint32_t result = 0;
  // A page kind without an id list fails in the same way as missing settings.
  if (ids.empty() || !GetSettingsObject()) {
    result = kInternalFailure;
  } else if (LoadResourceTexts(m_ECBInfo, ids, m_mapResources, &m_wLangId) == ResourceLoad::kFailed) {
    Log("[CManagePermissionsHandler::LoadResources] LoadResourceMap failed");
    result = kInternalFailure;
  }
  Log("[CManagePermissionsHandler::LoadResources] method returned: %lu", static_cast<unsigned long>(result));
  return result;
}

// Reads three independent settings. One that cannot be read is logged and its member keeps its
// value; the result is false only when there is no settings object or all three fail.
bool CManagePermissionsHandler::GetGeneralSettings() {
  Log("CManagePermissionsHandler::GetGeneralSettings] start");
  CZEBGeneralSettings* settings = GetSettingsObject();
  if (!settings) return false;
  bool any = false;
  if (settings->GetSettingFromID(SETTING_FORCE_SEND_SUMMARY, m_nForceSendSummary, m_nCriteria))
    any = true;
  else
    Log("GetSettingFromID int failed ID %d, Criteria %d", SETTING_FORCE_SEND_SUMMARY, m_nCriteria);
  if (settings->GetSettingFromID(SETTING_SUMMARY_MAIL_PARAMETER, m_sSummaryBcc, m_nCriteria))
    any = true;
  else
    Log("GetSettingFromID string failed ID %d, Criteria %d", SETTING_SUMMARY_MAIL_PARAMETER, m_nCriteria);
  m_bHtmlSummary = true;
  if (settings->GetSettingFromID(SETTING_SUMMARY_TEMPLATE, m_sSummaryTemplate, m_nCriteria))
    any = true;
  else
    Log("GetSettingFromID string failed ID %d, Criteria %d", SETTING_SUMMARY_TEMPLATE, m_nCriteria);
  // The fallback text comes from the resource map, so LoadResources has to run first; otherwise
  // the template stays empty.
  if (m_sSummaryTemplate.empty()) m_sSummaryTemplate = Resource(6053);
  return any;
}

std::string CManagePermissionsHandler::CalendarFolderUrl() const {
  return ToStd(m_ECBInfo.m_szIntRoot) + ToStd(m_ECBInfo.m_szBase) + "/" + ToStd(m_ECBInfo.m_szMailbox) + "/" +
         ToStd(m_ECBInfo.m_szCalendarFolder) + "/";
}

HTTP_CODE CManagePermissionsHandler::ValidateAndExchange() {
  Log("[CManagePermissionsHandler::ValidateAndExchange] start");
  // Every directory call of this request binds as the signed-in user.
  CDirectoryIdentityScope directoryScope(m_spServerContext);

  const bool post = m_ECBInfo.m_szMethod == "POST";
  uint32_t status = post && ValidateFormVars() != 0 ? kInternalFailure : LoadResources();
  if (!GetGeneralSettings()) return HandleError(HTTP_FAIL);

  if (status != 0) {
    if (LowStatus(status) >= 400) return HandleError(status);
  } else if (m_nPageKind == 5) {
    // The folder comes from the path and the delegate list from the signed-in user: both must be
    // the same person's, or a save would mix two mailboxes.
    const HRESULT own = CheckOwnMailbox(m_ECBInfo);
    if (FAILED(own)) return HandleError(DirectoryFailureStatus(own));
    if (own != S_OK) return HandleError(kForbidden);
    if (m_ECBInfo.m_szMethod == "GET") {
      status = UpdateFolderAccessInfo();
      if (LowStatus(status) >= 400) return HandleError(status);
    } else {
      const std::string changed = Form("QVTRSHCALCHANGED");
      if (!changed.empty()) m_sChanged = ToCi(changed);
      m_sOriginalSave = Form("QVORIGINALSAVE");
      m_nSendSummary = std::atoi(Form("QVSENDSUMMARY").c_str());
      const std::string command = Form("QVTRCMD");
      if (!command.empty()) m_sCmd = ToCi(command);
      m_sCurSel = Form("QVTRCURSEL");

      if (m_sCmd == "add") {
        std::string url = ToStd(m_ECBInfo.m_szRoot) + ToStd(m_ECBInfo.m_szBase) + "/" + ToStd(m_ECBInfo.m_szMailbox) +
                          "/" + ToStd(m_ECBInfo.m_szFolder) + "/?cmd=qvaddpermgaldlg";
        if (const RequestUserData* userData = UserData()) url += "&qvtrexver=" + ToStd(userData->Param("qvtrexver"));
        Response().Redirect(url);
        return HTTP_SUCCESS_NO_PROCESS;
      }
      HTTP_CODE code = HTTP_SUCCESS;
      if (m_sCmd == "addnewuser") {
        code = AddNewUser();
      } else if (m_sCmd == "save") {
        code = Save();
      } else if (m_sCmd == "postback") {
        code = HTTP_SUCCESS;
      } else if (m_sCmd == "setpermissionlevel") {
        m_sParam1 = Form("QVTRPARAM1");
        if (!ParseEntryList(Form("QVTRSHCALXML"), m_vEntries)) return HandleError(HTTP_FAIL);
      } else {
        return HandleError(HTTP_FAIL);
      }
      if (code != HTTP_SUCCESS) return code;
      // The page posts the protected flag back only with "save": the other commands show the
      // folder's own flag, so that a later save keeps it. A page that could not learn the flag is
      // not shown, since its next save would change the folder's protection unasked.
      if (m_sCmd != "save") {
        const uint32_t read = ReadProtectedFlag();
        if (read != 0) return HandleError(LowStatus(read) >= 400 ? read : kInternalFailure);
      }
    }
  }
  Response().SetContentType("text/html");
  if (m_sCmd == "save" && m_sErrorText.empty()) m_sErrorText = "0";
  return status;
}

uint32_t CManagePermissionsHandler::ReadProtectedFlag() {
  // The entries go into a local list, because m_vEntries may already hold the user's unsaved
  // edits. The flag is taken over only on success.
  PermissionEntries entries;
  bool isProtected = false;
  const uint32_t code = CDelegateAccessPerms::RetrieveAccessInfo(m_ECBInfo, CalendarFolderUrl(), entries, isProtected);
  if (code == 0) m_bProtected = isProtected;
  return code;
}

HTTP_CODE CManagePermissionsHandler::AddNewUser() {
  const std::string list = Form("QVTRSHCALXML");
  const std::string param = Form("QVTRPARAM1");
  m_bIsDelegate = ToCi(Form("QVTRISDELEGATE")) == "1";
  m_bCanAssignDelegates = ToCi(Form("QVCANASSIGNDELEGATES")) == "1";
  std::string displayName, email;
  if (const size_t semicolon = param.find(';'); semicolon != std::string::npos) {
    displayName = param.substr(0, semicolon);
    email = param.substr(semicolon + 1);
  }
  if (!ParseEntryList(list, m_vEntries)) return HandleError(HTTP_FAIL);

  PermissionEntry user;
  const HRESULT hr = CDelegateAccessPerms::LookupUserByMail(email, user);
  // A search that failed found nobody, nor did it find that nobody matches.
  if (FAILED(hr)) return HandleError(DirectoryFailureStatus(hr));
  if (hr != S_OK) {
    Log("[CManagePermissionsHandler::ValidateAndExchange] Failure Adding new user");
    m_sErrorText = m_bIsDelegate ? FormatResourceText(Resource(6055), HtmlEscape(displayName)) : Resource(6025);
    return HTTP_SUCCESS;
  }
  if (IsSignedInUser(user)) return HTTP_SUCCESS;
  const int32_t at = CDelegateAccessPerms::FindEntry(m_vEntries, user.m_szSID, user.m_bInherited);
  if (at < 0) {
    if (m_bIsDelegate) user.m_nCategory = kCategoryDelegate;
    m_sCurSel = ToStd(user.m_szNT4Name);
    Log("[CManagePermissionsHandler::ValidateAndExchange] user NT4Name %s,category 0x%x", m_sCurSel.c_str(),
        static_cast<unsigned>(user.m_nCategory));
    m_vEntries.push_back(std::move(user));
  } else {
    if (m_bIsDelegate) m_vEntries[static_cast<size_t>(at)].m_nCategory = kCategoryDelegate;
    m_sCurSel = ToStd(user.m_szNT4Name);
  }
  return HTTP_SUCCESS;
}

HTTP_CODE CManagePermissionsHandler::Save() {
  const std::string list = Form("QVTRSHCALXML");
  m_bProtected = std::atoi(Form("QVTRPARAM1").c_str()) != 0;
  m_nSendSummary = std::atoi(Form("QVSENDSUMMARY").c_str());
  m_bIsDelegate = std::atoi(Form("QVTRISDELEGATE").c_str()) != 0;
  const std::string url = CalendarFolderUrl();
  if (!ParseEntryList(list, m_vEntries)) return HTTP_SUCCESS;

  // The owner is the signed-in user's own entry, read before anything is written, so that a save
  // either goes through or leaves the folder as it was.
  m_pOwnerEntry = std::make_unique<PermissionEntry>();
  HRESULT code = CDelegateAccessPerms::LookupSignedInUser(*m_pOwnerEntry);
  if (code != S_OK) m_pOwnerEntry.reset();
  // The grants the page does not show are read again and written back in their places.
  CUnlistedAces unlisted;
  if (code == S_OK) {
    const uint32_t read = CDelegateAccessPerms::RetrieveUnlistedAces(m_ECBInfo, url, unlisted);
    code = static_cast<HRESULT>(read == 401 ? kUnauthorizedCode : read);
  }
  bool written = false;
  if (code == S_OK) {
    code = CDelegateAccessPerms::SaveSecurityDescriptor(m_ECBInfo, url, m_vEntries, m_bProtected, &unlisted);
    written = code == S_OK;
  }
  if (code == S_OK) code = UpdatePublicDelegates();
  if (code == S_OK && (m_nForceSendSummary != 0 || m_nSendSummary != 0)) code = SendSummaryMail(m_vEntries);
  if (code == S_OK) return HTTP_SUCCESS;

  Log("[CManagePermissionsHandler::ValidateAndExchange] Failure Saving Shared Calendar");
  // A directory that refuses the delegate list leaves a completed save of the folder; nothing
  // refused before the folder was written counts as saved.
  if (code == E_ACCESSDENIED && written) return HTTP_SUCCESS;
  const uint32_t value = static_cast<uint32_t>(code);
  return RedirectToErrorPage(value == kUnauthorizedCode ? 401 : DirectoryFailureStatus(code),
                             Resource(6051) + " (" + HexCode(value) + ")");
}

uint32_t CManagePermissionsHandler::UpdateFolderAccessInfo() {
  Log("[CManagePermissionsHandler::UpdateFolderAccessInfo] start");
  uint32_t code = 0;
  IHttpServerContext* context = nullptr;
  const HRESULT hr = GetContext(&context);
  if (FAILED(hr) || !context) {
    code = static_cast<uint32_t>(FAILED(hr) ? hr : E_FAIL);
    LogWithSystemError(code, "[CManagePermissionsHandler::UpdateFolderAccessInfo] GetContext unexpected error");
  } else if (!context->GetImpersonationToken()) {
    code = ERROR_NO_TOKEN;
    LogWithSystemError(code, "[CManagePermissionsHandler::UpdateFolderAccessInfo] OpenThreadToken unexpected error");
  } else {
    code = CDelegateAccessPerms::RetrieveAccessInfo(m_ECBInfo, CalendarFolderUrl(), m_vEntries, m_bProtected);
    PermissionEntry owner;
    const HRESULT lookup = code == 0 ? CDelegateAccessPerms::LookupSignedInUser(owner) : S_OK;
    // A directory that failed is an error page, never a page whose delegates are not marked: a save
    // from it would post them back as plain trustees.
    if (FAILED(lookup)) code = DirectoryFailureStatus(lookup);
    if (code == 0 && !m_vEntries.empty()) {
      std::vector<std::string> delegates;
      HRESULT hr = owner.m_szAdsPath.empty()
                       ? E_ADS_BAD_PATHNAME
                       : CDelegateAccessPerms::GetADArrayProperty(ToStd(owner.m_szAdsPath), "publicDelegates", delegates);
      if (hr == E_ADS_PROPERTY_NOT_FOUND) hr = S_OK;  // no delegates
      for (PermissionEntry& entry : m_vEntries) {
        if (FAILED(hr)) break;
        if (entry.m_nCategory == kCategoryNoType) continue;
        PermissionEntry found;
        hr = CDelegateAccessPerms::LookupUserByAccountName(entry.m_szNT4Name, found, entry.m_szSID);
        if (!found.m_szAdsPath.empty() && CDelegateAccessPerms::IsInAdsPathList(found.m_szAdsPath, delegates))
          entry.m_nCategory = kCategoryDelegate;
      }
      if (FAILED(hr)) code = DirectoryFailureStatus(hr);
    }
    if (code == 0) {
      CSecurityDescriptor descriptor;
      const std::string ownerDn = CDelegateAccessPerms::SubstringAfter(ToStd(owner.m_szAdsPath), "//");
      const HRESULT read = owner.m_szAdsPath.empty() ? E_ADS_BAD_PATHNAME
                                                      : GetDirectoryObjectSecurityDescriptor(ownerDn, descriptor);
      if (FAILED(read)) {
        code = DirectoryFailureStatus(read);
        Log("[CManagePermissionsHandler::UpdateFolderAccessInfo] AtlGetSecurityDescriptor failed.(%d)", static_cast<int>(read));
      } else {
        // A present null DACL stays null; an absent one counts as empty. Neither grants the right here.
        const CAcl* dacl = descriptor.IsDaclPresent() ? descriptor.GetDacl() : nullptr;
        m_bCanAssignDelegates = CDelegateAccessPerms::CheckSecurityProperty(dacl, kWritePropertyRight, kPersonalInformation);
      }
    }
  }
  m_sOriginalSave = SerializeEntryList(m_vEntries);
  Log("[CManagePermissionsHandler::UpdateFolderAccessInfo] method returned %lu", static_cast<unsigned long>(code));
  return code;
}

HRESULT CManagePermissionsHandler::UpdatePublicDelegates() {
  if (!m_pOwnerEntry) return 1;
  // Only the people the page lists change: those marked are added, the others removed; delegates
  // set elsewhere for people the page does not list stay. Someone listed twice (inherited and not)
  // stays a delegate when either entry is marked.
  std::vector<std::string> list;
  HRESULT hr = CDelegateAccessPerms::GetADArrayProperty(ToStd(m_pOwnerEntry->m_szAdsPath), "publicDelegates", list);
  if (FAILED(hr) && hr != E_ADS_PROPERTY_NOT_FOUND) return hr;
  std::vector<std::string> marked, unmarked;
  for (const PermissionEntry& entry : m_vEntries) {
    const bool delegate = entry.m_nCategory == kCategoryDelegate;
    PermissionEntry found;
    hr = CDelegateAccessPerms::LookupUserByAccountName(entry.m_szNT4Name, found, entry.m_szSID);
    if (hr != S_OK) {
      // Someone who is no delegate and whom the directory does not know is in no list.
      if (delegate || FAILED(hr)) return hr;
      continue;
    }
    ci_string path = found.m_szAdsPath;
    if (const size_t at = path.find("LDAP://"); at != ci_string::npos) path.erase(0, at + 7);
    (delegate ? marked : unmarked).push_back(ToStd(path));
  }
  for (const std::string& path : unmarked)
    if (!CDelegateAccessPerms::IsInAdsPathList(ToCi(path), marked))
      std::erase_if(list, [&](const std::string& value) { return ToCi(value) == ToCi(path); });
  for (const std::string& path : marked)
    if (!CDelegateAccessPerms::IsInAdsPathList(ToCi(path), list)) list.push_back(path);
  VariantStringArray values;
  hr = ToVariantStringArray(list, values);
  if (FAILED(hr)) return hr;
  return CDelegateAccessPerms::SetADArrayProperty(ToStd(m_pOwnerEntry->m_szAdsPath), "publicDelegates", values);
}

// Converts the UTF-8 names to the wide strings used for directory values. The old content of out
// is dropped, and the result is S_OK in all cases.
HRESULT CManagePermissionsHandler::ToVariantStringArray(const std::vector<std::string>& list, VariantStringArray& out) {
  out.clear();
  for (const std::string& text : list) out.push_back(Utf8ToWide(text.c_str()));
  return S_OK;
}

bool CManagePermissionsHandler::ParseEntryList(const std::string& text, PermissionEntries& entries) {
  // Cleared first, so the list is replaced and not extended. After a refusal it may still hold the
  // entries read before the bad one.
  entries.clear();
  std::vector<std::string> fields;
  size_t start = 0;
  // A field counts once its semicolon is seen, so text after the last semicolon is dropped.
  for (size_t semicolon = text.find(';'); semicolon != std::string::npos; semicolon = text.find(';', start)) {
    fields.push_back(text.substr(start, semicolon - start));
    start = semicolon + 1;
  }
  if (fields.empty() && !text.empty()) fields.push_back(text);
  // Integer division rounds down to whole entries: 25 fields give 24, so two entries are read and
  // the last field is ignored. Empty text gives 0 and a valid empty list.
  const size_t count = fields.size() / kEntryFields * kEntryFields;
  if (count > kMaxEntryFields) {
    m_sErrorText = Resource(6057);
    return false;
  }
  for (size_t at = 0; at < count; at += kEntryFields) {
    const std::string* f = &fields[at];
    PermissionEntry entry;
    entry.m_szSIDType = ToCi(UrlDecode(f[0]));
    entry.m_szSID = ToCi(UrlDecode(f[1]));
    entry.m_szNT4Name = ToCi(UrlDecode(f[2]));
    entry.m_szDisplayName = ToCi(UrlDecode(f[3]));
    // Decoded twice; the plain "1" or "0" from SerializeEntryList passes through both steps
    // unchanged.
    entry.m_bInherited = ToCi(UrlDecode(UrlDecode(f[4]))) == "1";
    // The SID must be present because entries are matched by it, as in AddNewUser.
    bool valid = !entry.m_szSID.empty();
    // Masks are unsigned 32-bit: a wider number would otherwise be cut to other rights.
    for (int k = 0; k < kPermissionMaskCount && valid; ++k) valid = ReadMask(f[5 + k], entry.m_dwMask[k]);
    if (!valid) {
      m_sErrorText = Resource(6057);
      return false;
    }
    // Unlike the masks this is not checked: text that is not a number reads as 0.
    entry.m_nCategory = std::atoi(UrlDecode(f[11]).c_str());
    entries.push_back(std::move(entry));
  }
  return true;
}

// The counterpart of ParseEntryList: four text fields, the inherited flag, six masks and the
// category make the twelve fields it expects. A change of order or number here must be made there
// too, along with kEntryFields.
std::string CManagePermissionsHandler::SerializeEntryList(const PermissionEntries& entries) {
  std::string text;
  for (const PermissionEntry& e : entries) {
    for (const ci_string* field : {&e.m_szSIDType, &e.m_szSID, &e.m_szNT4Name, &e.m_szDisplayName}) {
      // Escaped because ParseEntryList decodes these fields; the numbers go out as plain digits,
      // which ReadMask requires.
      text += ToStd(EscapeUrlString(*field));
      text += ';';
    }
    text += e.m_bInherited ? "1;" : "0;";
    for (uint32_t mask : e.m_dwMask) text += std::to_string(mask) + ";";
    text += std::to_string(e.m_nCategory) + ";";
  }
  return text;
}
