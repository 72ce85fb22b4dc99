/*
 * Answers one request for the caller's rights by looking in the user's cached table first and
 * asking the back end only for what is missing. ValidateAndExchange loads the table and tries the
 * item's entry, then the folder's; the two Update methods compute a missing entry, add it to that
 * same table and save the table. The values are then read back from the table, so cached and fresh
 * rights reach Answer by the same path. Item rights are computed only after the folder's are
 * known.
 */
#include "delegate_access/verify_dg_access.h"

#include "delegate_access/delegate_access.h"
#include "foundation/log.h"
#include "foundation/send_error.h"
#include "platform/os/debug_output.h"

namespace {
constexpr HTTP_CODE kFailure = 500;
}  // namespace

// The closing slash lets ItemKey append the item name directly: "user/Inbox/" becomes
// "user/Inbox/a.eml". It also keeps folder and item keys apart in the one table.
std::string CVerifyDgAccess::FolderKey() const {
  return ToStd(m_ECBInfo.m_szMailbox) + "/" + ToStd(m_ECBInfo.m_szFolder) + "/";
}

std::string CVerifyDgAccess::ItemKey() const { return FolderKey() + ToStd(m_ECBInfo.m_szMessage); }

std::string CVerifyDgAccess::UrlOf(const std::string& key) const {
  return ToStd(m_ECBInfo.m_szIntRoot) + ToStd(m_ECBInfo.m_szBase) + "/" + key;
}

HTTP_CODE CVerifyDgAccess::ValidateAndExchange() {
  Log("[CVerifyDgAccess::ValidateAndExchange] start");
  const std::string user = ToStd(m_ECBInfo.m_szAuthUser);
  const std::string folderKey = FolderKey();
  CDelegateAccessInfo table;
  // The result is ignored on purpose: a cache that cannot be read only means that the rights are
  // computed below.
  CDelegateAccessCache::LoadFromCache(m_spCacheService, user, table);

  uint32_t effective = 0, subitem = 0;
  bool owner = false;
  HTTP_CODE status = HTTP_SUCCESS;
  // The folder's values, computed when the table does not hold them yet.
  auto folderValues = [&]() -> HTTP_CODE {
    if (table.GetAccessPermissions(folderKey, &effective, &subitem, &owner)) return HTTP_SUCCESS;
    HTTP_CODE code = UpdateFolderAccessInfo(table);
    if (code != HTTP_SUCCESS) return code;
    // UpdateFolderAccessInfo hands back only a status, so the values come from the entry it added;
    // a miss here ends in 500.
    return table.GetAccessPermissions(folderKey, &effective, &subitem, &owner) ? HTTP_SUCCESS : kFailure;
  };

  if (m_ECBInfo.m_szMessage.empty()) {
    status = folderValues();
  } else {
    const std::string itemKey = ItemKey();
    // An item entry exists only if its own rights were computed before; items decided by the
    // folder's subitem rights get none and take the folder path each time.
    if (table.GetAccessPermissions(itemKey, &effective, &subitem, &owner)) {
      Log("[CVerifyDgAccess::ValidateAndExchange] message is cached");
    } else {
      status = folderValues();
      // When the folder's subitem rights decide every item alike, the folder's values are the answer.
      if (status == HTTP_SUCCESS && !CDelegateAccess::IsSufficientToResolveMsgAccess(subitem)) {
        // At this point effective is still the folder's mask. With a folder mask of 0x1 and an
        // item mask of 0x1f0fbf, the new entry holds effective 1 and subitem 1f0fbf, and the
        // lookup below replaces all three variables with the item's entry.
        status = UpdateMessageAccessInfo(table, effective);
        if (status == HTTP_SUCCESS && !table.GetAccessPermissions(itemKey, &effective, &subitem, &owner)) {
          status = kFailure;
        }
      }
    }
  }
  // A failure status goes back without Answer having written a body.
  if (status == HTTP_SUCCESS) status = Answer(effective, subitem, owner);
  Log("[CVerifyDgAccess::ValidateAndExchange] returned %lu", static_cast<unsigned long>(status));
  return status;
}

HTTP_CODE CVerifyDgAccess::Answer(uint32_t effective, uint32_t subitem, bool owner) {
  CHttpResponse& response = Response();
  AddNoCacheHeaders(response);
  if (IsRichClient(m_ECBInfo.m_szUserAgent)) {
    response.SetContentType("text/xml");
    response.Write(CDelegateAccess::FormatAccessXml(effective, subitem, owner));
  } else {
    response.SetContentType("application/x-javascript");
    response.Write(CDelegateAccess::FormatAccessScript(effective, subitem, owner));
  }
  return HTTP_SUCCESS;
}

const CAccessToken* CVerifyDgAccess::CallerToken(const char* contextFailure, const char* tokenFailure) {
  IHttpServerContext* context = nullptr;
  const HRESULT hr = GetContext(&context);
  // A null context counts as a failure even if the call reported success, since it is used right
  // below.
  if (FAILED(hr) || context == nullptr) {
    LogWithSystemError(static_cast<uint32_t>(hr), "%s", contextFailure);
    return nullptr;
  }
  const CAccessToken* token = context->GetImpersonationToken();
  // The text is passed as an argument, not as the format, so a percent sign in it has no effect.
  if (token == nullptr) LogWithSystemError(ERROR_NO_TOKEN, "%s", tokenFailure);
  return token;
}

HTTP_CODE CVerifyDgAccess::UpdateFolderAccessInfo(CDelegateAccessInfo& table) {
  Log("[CVerifyDgAccess::UpdateFolderAccessInfo] start");
  // This stays the result when there is no token, since CallerToken returns null and has already
  // logged why.
  HTTP_CODE result = kFailure;
  if (const CAccessToken* token = CallerToken("[CVerifyDgAccess::UpdateFolderAccessInfo] GetContext unexpected error",
                                              "[CVerifyDgAccess::UpdateFolderAccessInfo] OpenThreadToken unexpected error")) {
    const std::string folderKey = FolderKey();
    uint32_t effective = 0, subitem = 0;
    bool owner = false;
    result = CDelegateAccess::RetrieveAccessInfo(m_ECBInfo, UrlOf(folderKey), false, token, &effective, &subitem, &owner);
    if (result == HTTP_SUCCESS && !folderKey.empty()) {
      OutputDebugStringA("Save in cache");
      // The entry must be in the table before the save, because SaveInCache writes out the table
      // as a whole. A failed save does not change the status: this request can still be answered.
      table.AddAccessPermissions(folderKey, effective, subitem, owner);
      CDelegateAccessCache::SaveInCache(m_spCacheService, ToStd(m_ECBInfo.m_szAuthUser), table);
    }
  }
  Log("[CVerifyDgAccess::UpdateFolderAccessInfo] method returned %lu", static_cast<unsigned long>(result));
  return result;
}

HTTP_CODE CVerifyDgAccess::UpdateMessageAccessInfo(CDelegateAccessInfo& table, uint32_t parentEffective) {
  Log("[CVerifyDgAccess::UpdateMessageAccessInfo] start, dwParentEffectiveAccess:= %lu",
      static_cast<unsigned long>(parentEffective));
  HTTP_CODE result = kFailure;
  if (const CAccessToken* token = CallerToken("[CVerifyDgAccess::UpdateMessageAccessInfo] GetContext unexpected error",
                                              "[CVerifyDgAccess::UpdateMessageAccessInfo] OpenThreadToken unexpected error")) {
    const std::string itemKey = ItemKey();
    uint32_t effective = 0;
    bool owner = false;
    // The item's own mask is the only one asked for, so null is passed for the subitem mask.
    result = CDelegateAccess::RetrieveAccessInfo(m_ECBInfo, UrlOf(itemKey), true, token, &effective, nullptr, &owner);
    // Only successful results are kept; after a failure the next request asks the back end again.
    if (result == HTTP_SUCCESS && !itemKey.empty()) {
      OutputDebugStringA("Save in cache");
      table.AddAccessPermissions(itemKey, parentEffective, effective, owner);
      CDelegateAccessCache::SaveInCache(m_spCacheService, ToStd(m_ECBInfo.m_szAuthUser), table);
    }
  }
  Log("[CVerifyDgAccess::UpdateMessageAccessInfo] returned %lu", static_cast<unsigned long>(result));
  return result;
}
