#include "permissions/cal_add_permission_handler.h"

HTTP_CODE CCalAddPermissionHandler::ValidateAndExchange() { return HTTP_FAIL; }
