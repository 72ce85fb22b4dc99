#include "delegation/delegation_handler.h"

HTTP_CODE CDelegationHandler::ValidateAndExchange() { return HTTP_FAIL; }
