// The address-list search.
// Its own steps are not there yet: the request is answered with 500.
#pragma once

#include "foundation/base_handler.h"

class CGalFindHandler : public CPellamundBaseHandler<CGalFindHandler> {
 public:
  HTTP_CODE ValidateAndExchange();
};
