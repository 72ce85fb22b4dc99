/*
 * Defines the identifiers used to query and create the cache service.
 */
#include "foundation/cache_service.h"

const GUID IID_IQVCacheService = GuidFromString("dbba762c-7d6e-4cc0-805b-c22928da1891");
const GUID CLSID_QVCacheService = GuidFromString("67ea23e7-c621-4890-827d-72111d82417c");
