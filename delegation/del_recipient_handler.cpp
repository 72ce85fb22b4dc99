#include "delegation/del_recipient_handler.h"

HTTP_CODE CDelRecipientHandler::ValidateAndExchange() { return HTTP_FAIL; }
