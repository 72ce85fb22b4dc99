#include "platform/framework/service.h"

const GUID IID_IIsapiExtension = GuidFromString("6d0b5ebe-0000-4c4b-9b23-000000000001");
