#include "sharing/pellamund_handler.h"

HTTP_CODE CPellamundHandler::ValidateAndExchange() { return HTTP_FAIL; }
