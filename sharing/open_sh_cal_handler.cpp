#include "sharing/open_sh_cal_handler.h"

HTTP_CODE COpenShCalHandler::ValidateAndExchange() { return HTTP_FAIL; }
