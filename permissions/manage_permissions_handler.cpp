#include "permissions/manage_permissions_handler.h"

HTTP_CODE CManagePermissionsHandler::ValidateAndExchange() { return HTTP_FAIL; }
