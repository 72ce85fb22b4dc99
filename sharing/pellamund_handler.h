// The calendar list pages.
// Its own steps are not there yet: the request is answered with 500.
#pragma once

#include "foundation/base_handler.h"

class CPellamundHandler : public CPellamundBaseHandler<CPellamundHandler> {
 public:
  HTTP_CODE ValidateAndExchange();
};
