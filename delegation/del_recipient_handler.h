// The recipient page of delegate editing.
// Its own steps are not there yet: the request is answered with 500.
#pragma once

#include "foundation/base_handler.h"

class CDelRecipientHandler : public CPellamundBaseHandler<CDelRecipientHandler> {
 public:
  HTTP_CODE ValidateAndExchange();
};
