// The cache layer's part of the handler base; only Pellamund's handlers use it.
#include "foundation/base_handler.h"

#include "foundation/log.h"
#include "foundation/send_error.h"
#include "foundation/settings.h"
#include "platform/os/event_log.h"

// Its address tells the extension which library registers the service.
extern "C" void* __dso_handle;  // this shared object's own handle

namespace {
constexpr uint32_t kEventCacheServiceFailure = 0xE000006E;
constexpr const char* kEnd = nullptr;  // ends a list of event texts
constexpr char kCacheServiceFailure[] = "Failed to load cache service.";
}  // namespace

HRESULT LoadCacheServiceFrom(IServiceProvider* provider, IQVCacheService** service) {
  try {
    if (!provider) return E_FAIL;
    // An existing service is preferred to a new one. Success with a null pointer counts as not
    // found. On S_OK the caller owns the reference.
    if (SUCCEEDED(provider->QueryService(IID_IQVCacheService, IID_IQVCacheService, reinterpret_cast<void**>(service))) &&
        *service)
      return S_OK;
    *service = nullptr;
    CComPtr<IIsapiExtension> extension;
    if (FAILED(provider->QueryService(IID_IIsapiExtension, IID_IIsapiExtension, reinterpret_cast<void**>(&extension))) ||
        !extension)
      return E_FAIL;
    HRESULT hr = extension->CreateInstance(CLSID_QVCacheService, CLSCTX_ALL, IID_IQVCacheService,
                                           reinterpret_cast<void**>(service));
    if (SUCCEEDED(hr) && *service) {
      // Registered under the identifier the first query asks for, so a later request can find this
      // component instead of creating its own.
      hr = extension->AddService(IID_IQVCacheService, IID_IQVCacheService, *service, &__dso_handle);
      if (SUCCEEDED(hr)) return S_OK;
    }
    // Reached when creation or registration failed. The reference is given back and the pointer
    // cleared, so the caller never holds a component that was not registered.
    if (*service) (*service)->Release();
    *service = nullptr;
    return E_FAIL;
  } catch (...) {
    // Exceptions end here as E_FAIL, so the caller has just the HRESULT to test.
    Log("[CPellamundQVCacheHandler::LoadCacheService] Unexpected exception");
    return E_FAIL;
  }
}

HTTP_CODE AnswerCacheServiceFailure(HRESULT hr, CHttpResponse& response) {
  Log("[ValidateAndExchange] Failure Loading Cache Service: %8.8x", static_cast<unsigned>(hr));
  // The event needs the settings object's event source; without it the log line and the error page
  // still report the failure.
  if (CZEBGeneralSettings* settings = GetSettingsObject())
    ReportEventMessage(&settings->m_EventSource, EVENTLOG_ERROR_TYPE, 0, kEventCacheServiceFailure, 0, nullptr,
                       kCacheServiceFailure, kEnd);
  return SendError(response, kCacheServiceFailure, 500);
}
