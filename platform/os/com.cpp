/*
 * Both apartment calls are stateless, so nothing counts or checks their pairing.
 */
#include "platform/os/com.h"

HRESULT CoInitializeEx(void*, uint32_t) { return S_OK; }
void CoUninitialize() {}
