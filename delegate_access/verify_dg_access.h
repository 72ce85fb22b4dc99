// Answers the caller's effective delegate rights on a folder or item.
// Its own steps are not there yet: the request is answered with 500.
#pragma once

#include "foundation/base_handler.h"

class CVerifyDgAccess : public CPellamundQVCacheHandler<CVerifyDgAccess> {
 public:
  HTTP_CODE ValidateAndExchange();
};
