/*
 * Gives the extension's interface identifier its one definition, built from text.
 */
#include "platform/framework/service.h"

const GUID IID_IIsapiExtension = GuidFromString("79dd4a27-d820-4fa6-954d-e1dfc2c05978");
