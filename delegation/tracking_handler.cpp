#include "delegation/tracking_handler.h"

HTTP_CODE CTrackingHandler::ValidateAndExchange() { return HTTP_FAIL; }
