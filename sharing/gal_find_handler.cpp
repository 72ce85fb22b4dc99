#include "sharing/gal_find_handler.h"

HTTP_CODE CGalFindHandler::ValidateAndExchange() { return HTTP_FAIL; }
