// Adds another person's calendar to the user's list and opens it.
// Its own steps are not there yet: the request is answered with 500.
#pragma once

#include "foundation/base_handler.h"

class COpenShCalHandler : public CPellamundQVCacheHandler<COpenShCalHandler> {
 public:
  HTTP_CODE ValidateAndExchange();
};
