// The attendee tracking page.
// Its own steps are not there yet: the request is answered with 500.
#pragma once

#include "foundation/base_handler.h"

class CTrackingHandler : public CPellamundBaseHandler<CTrackingHandler> {
 public:
  HTTP_CODE ValidateAndExchange();
};
