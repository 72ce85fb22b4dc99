#include "delegate_access/verify_dg_access.h"

HTTP_CODE CVerifyDgAccess::ValidateAndExchange() { return HTTP_FAIL; }
