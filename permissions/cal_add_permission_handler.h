// Looks up the person chosen in the address book for the permission editor and hands the editor
// that person's permission entry as script, or an error text. Changes nothing itself.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/base_handler.h"
#include "permissions/permission_entry.h"

class CCalAddPermissionHandler : public CPellamundQVCacheHandler<CCalAddPermissionHandler> {
 public:
  static constexpr int32_t kAddUserProcess = 6;

  HTTP_CODE ValidateAndExchange();
  HTTP_CODE VerifyHandler();
  HTTP_CODE LoadResources();
  HTTP_CODE ValidateParameters();

  void LogEvent(HTTP_CODE status, std::string text) override;

  static const CTagEntry<CCalAddPermissionHandler>* GetTagTable() { return GetReplacementMethodMap(); }
  static const CTagEntry<CCalAddPermissionHandler>* GetReplacementMethodMap();
  HTTP_CODE OnFindUserListChanged();
  HTTP_CODE OnDisplayLabel(const char* key);

 private:
  const std::string& Resource(int32_t id) const;
  HTTP_CODE Write(std::string_view text) { return Response().Write(text) ? HTTP_SUCCESS : HTTP_FAIL; }

  int32_t m_nCommand = 0;
  ResourceMap m_mapResources;
  std::string m_sErrorText;
  PermissionEntry m_NewUser;
  // The person found is the signed-in user (known only while the request's directory scope lasts).
  bool m_bNewUserIsCaller = false;
};
