// Creates, changes and answers appointments on the calendar owner's behalf.
// Its own steps are not there yet: the request is answered with 500.
#pragma once

#include "foundation/base_handler.h"

class CDelegationHandler : public CPellamundBaseHandler<CDelegationHandler> {
 public:
  HTTP_CODE ValidateAndExchange();
};
