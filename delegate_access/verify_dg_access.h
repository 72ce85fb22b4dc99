// The "VerDgAcc" handler: answers the caller's delegate rights on the folder, or the item, that the
// request's mailbox headers name, from the per-user cache when it can, else computed from the
// back end's descriptor and then cached. Rich clients get XML, other browsers JavaScript.
#pragma once

#include <string>

#include "delegate_access/delegate_access_info.h"
#include "foundation/base_handler.h"

class CVerifyDgAccess : public CPellamundQVCacheHandler<CVerifyDgAccess> {
 public:
  HTTP_CODE ValidateAndExchange();
  // Computes the folder's rights and adds them to the table (and the cache). 0 or a failure status.
  HTTP_CODE UpdateFolderAccessInfo(CDelegateAccessInfo& table);
  // Computes the item's own rights; its entry holds the parent's effective mask, the item's effective
  // mask as the subitem mask, and the item's owner flag.
  HTTP_CODE UpdateMessageAccessInfo(CDelegateAccessInfo& table, uint32_t parentEffective);

 private:
  // mailbox "/" folder "/"
  std::string FolderKey() const;
  // the folder key followed by the item name
  std::string ItemKey() const;
  std::string UrlOf(const std::string& key) const;
  HTTP_CODE Answer(uint32_t effective, uint32_t subitem, bool owner);
  // The caller's token from the server context (which keeps it); null after logging the failure.
  const CAccessToken* CallerToken(const char* contextFailure, const char* tokenFailure);
};
