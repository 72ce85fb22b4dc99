// Shows and changes a calendar's permissions.
// Its own steps are not there yet: the request is answered with 500.
#pragma once

#include "foundation/base_handler.h"

class CManagePermissionsHandler : public CPellamundBaseHandler<CManagePermissionsHandler> {
 public:
  HTTP_CODE ValidateAndExchange();
};
