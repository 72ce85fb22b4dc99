/*
 * Looks up a person in the directory by mail address and writes the result as script variables and
 * labels into the calendar permission page. ValidateAndExchange checks the command, loads the
 * texts, confirms the mailbox is the user's own and leaves its outcome in m_NewUser,
 * m_bNewUserIsCaller and m_sErrorText. The tag methods bound in kTags read those members, so they
 * depend on it having run first.
 */
#include "permissions/cal_add_permission_handler.h"

#include "foundation/cal_form.h"
#include "foundation/html_escape.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/string_utils.h"
#include "permissions/delegate_access_perms.h"
#include "permissions/manage_permissions_handler.h"
#include "permissions/own_mailbox.h"
#include "platform/directory/ads_types.h"
#include "platform/directory/directory_identity.h"
#include "platform/directory/directory_lookup.h"

namespace {

using H = CCalAddPermissionHandler;

// The table is handed out as a bare pointer without a length, so the end entry must stay last. The
// tag DisplayGlobalVariables is served by OnFindUserListChanged.
const CTagEntry<H> kTags[] = {
    TagEntry<H>("HtmlTag", &H::OnHtmlTag),
    TagEntry<H>("DisplayPath", &H::OnDisplayPath),
    TagEntry<H>("DisplayGlobalVariables", &H::OnFindUserListChanged),
    TagEntry<H>("DisplayLabel", &H::OnDisplayLabel),
    TagTableEnd<H>(),
};

}  // namespace

const CTagEntry<H>* CCalAddPermissionHandler::GetReplacementMethodMap() { return kTags; }

// An id that was not loaded gives a static empty string, so the returned reference is valid either
// way.
const std::string& CCalAddPermissionHandler::Resource(int32_t id) const {
  static const std::string kEmpty;
  auto it = m_mapResources.find(id);
  return it == m_mapResources.end() ? kEmpty : it->second;
}

void CCalAddPermissionHandler::LogEvent(HTTP_CODE status, std::string text) {
  CPellamundQVCacheHandler<CCalAddPermissionHandler>::LogEvent(status, std::move(text));
}

// Fails unless the URL contains the command text, matched without regard to case; missing user
// data fails too.
HTTP_CODE CCalAddPermissionHandler::VerifyHandler() {
  Log("[CCalAddPermissionHandler::VerifyHandler] Starts");
  HTTP_CODE status = HTTP_FAIL;
  const RequestUserData* userData = UserData();
  if (!userData) {
    Log("[CCalAddPermissionHandler::VerifyHandler] m_pRequestInfo->pUserData is null.");
  } else if (userData->url.find("cmd=qvtradduserprocess") != ci_string::npos) {
    m_nCommand = kAddUserProcess;
    status = HTTP_SUCCESS;
    Log("[CCalAddPermissionHandler::VerifyHandler] Href = %lu", static_cast<unsigned long>(m_nCommand));
  } else {
    Log("[CCalAddPermissionHandler::VerifyHandler] Unknown handler");
  }
  Log("[CCalAddPermissionHandler::VerifyHandler] Ends.  rc=%d", static_cast<int>(status));
  return status;
}

HTTP_CODE CCalAddPermissionHandler::LoadResources() {
  Log("[CCalAddPermissionHandler::LoadResources] start");
  HTTP_CODE result = HTTP_SUCCESS;
  if (!GetSettingsObject()) {
    // These are the ids passed to Resource below: 6055 and 6025 for a failed lookup, 1029 for the
    // close label. An id left out here would show as empty text, not as an error.
    result = HTTP_FAIL;
  } else if (LoadResourceTexts(m_ECBInfo, {6055, 6025, 1029}, m_mapResources, &m_wLangId) == ResourceLoad::kFailed) {
    Log("[CCalAddPermissionHandler::LoadResources] LoadResourceMap failed");
    result = HTTP_FAIL;
  }
  Log("[CCalAddPermissionHandler::LoadResources] method returned: %lu", static_cast<unsigned long>(result));
  return result;
}

HTTP_CODE CCalAddPermissionHandler::ValidateParameters() {
  Log("[CCalAddPermissionHandler::ValidateParameters] Starts");
  if (m_nCommand == kAddUserProcess) (void)m_HttpRequest.GetFormVars().Get("dn");
  Log("[CCalAddPermissionHandler::ValidateParameters] Ends.  rc=%d", 0);
  return HTTP_SUCCESS;
}

HTTP_CODE CCalAddPermissionHandler::ValidateAndExchange() {
  Log("[CCalAddPermissionHandler::ValidateAndExchange] start");
  HTTP_CODE status = VerifyHandler();
  if (status == HTTP_SUCCESS) status = LoadResources();
  if (status == HTTP_SUCCESS) status = ValidateParameters();
  Response().SetContentType("text/html");
  // Lives until the method returns, so it spans both the mailbox check and the lookup by mail.
  CDirectoryIdentityScope directoryScope(m_spServerContext);
  // The editor this page serves changes the signed-in user's own calendar only.
  if (status == HTTP_SUCCESS) {
    const HRESULT own = CheckOwnMailbox(m_ECBInfo);
    // Failures must be tested first, since they differ from S_OK as well: a failed check gets the
    // directory's status, while a success code other than S_OK means 403.
    if (FAILED(own)) return HandleError(DirectoryFailureStatus(own));
    if (own != S_OK) return HandleError(403);
  }
  // A GET skips the lookup and still succeeds, leaving the result members as they were.
  if (status == HTTP_SUCCESS && m_nCommand == kAddUserProcess && m_ECBInfo.m_szMethod != "GET") {
    const CHttpRequestParams& form = m_HttpRequest.GetFormVars();
    const std::string email = form.Get("em");
    const std::string displayName = form.Get("dn");
    const bool delegate = ToCi(form.Get("delg")) == "1";

    PermissionEntry person;
    const HRESULT hr = CDelegateAccessPerms::LookupUserByMail(email, person);
    // A search that failed is no answer that the person is not there.
    if (FAILED(hr)) return HandleError(DirectoryFailureStatus(hr));
    if (hr == S_OK) {
      m_NewUser = std::move(person);
      // Reads m_NewUser because person has just been moved from.
      m_bNewUserIsCaller = IsSignedInUser(m_NewUser);
    } else {
      Log("[CCalAddPermissionHandler::ValidateAndExchange] Failure Adding new user");
      // The display name comes from the form and OnDisplayLabel writes this text as it stands, so
      // it is escaped here. The delegate flag only selects the message.
      m_sErrorText = delegate ? FormatResourceText(Resource(6055), HtmlEscape(displayName)) : Resource(6025);
    }
    // A person who was not found still counts as success: the page is rendered and carries the
    // error text.
    status = HTTP_SUCCESS;
  }
  Log("[CCalAddPermissionHandler::ValidateAndExchange] method returned %d.", static_cast<int>(status));
  return status;
}

HTTP_CODE CCalAddPermissionHandler::OnFindUserListChanged() {
  Log("[CCalAddPermissionHandler::OnFindUserListChanged] start");
  std::string out;
  // When the person found is the signed-in user, newDacl is not declared at all and only g_bError
  // is written. Otherwise the array is read by position: type, SID, NT4 name, display name,
  // inherited flag, then the masks. An entry that is not inherited, with masks 1 and 2, ends in
  // 0,1,2.
  if (!m_bNewUserIsCaller) {
    // Type and SID come from the directory in their plain forms; they are escaped for the
    // string literal all the same, which leaves such texts unchanged.
    out += "var newDacl = [\"";
    AppendJsEscaped(out, AsView(m_NewUser.m_szSIDType));
    out += "\",\"";
    AppendJsEscaped(out, AsView(m_NewUser.m_szSID));
    out += "\",\"" + ToStd(EscapeUrlString(m_NewUser.m_szNT4Name));
    out += "\",\"" + ToStd(EscapeUrlString(m_NewUser.m_szDisplayName)) + "\",";
    out += m_NewUser.m_bInherited ? "1" : "0";
    for (uint32_t mask : m_NewUser.m_dwMask) out += "," + std::to_string(mask);
    out += "];\n";
  }
  out += "var g_bError=";
  out += m_sErrorText.empty() ? "false" : "true";
  out += ";";
  return Write(out);
}

// Keys match without regard to case; a null or unknown key writes nothing and still succeeds.
HTTP_CODE CCalAddPermissionHandler::OnDisplayLabel(const char* key) {
  if (!key) return HTTP_SUCCESS;
  const ci_string name = ToCi(key);
  if (name == "CLOSE") return Write(Resource(1029));
  if (name == "ERROR_MESSAGE") return Write(m_sErrorText);
  return HTTP_SUCCESS;
}
