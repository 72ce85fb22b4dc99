// The handler base every handler class (but the error page's) derives from: it takes over the host's
// settings object, sets logging up once per handler class, fills the request context, offers the
// shared replacement tags and the error operations that log an event and send the browser to the
// error page. CPellamundQVCacheHandler adds the host's cache service for the handlers that need it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/cache_service.h"
#include "foundation/ecb_info.h"
#include "foundation/request_user_data.h"
#include "foundation/resources.h"
#include "foundation/shared_tags.h"
#include "platform/framework/request_handler.h"

class CZEBGeneralSettings;

// The base request check, kept out of the template: takes the settings object of the request when
// the library holds none, sets logging up when the class's flag is false, then fills the request
// context. A missing settings object answers the fixed error page.
HTTP_CODE CheckRequestAndFillContext(CRequestInfo* requestInfo, IHttpServerContext* context, CHttpResponse& response,
                                     CECBInfo& info, int32_t& criteria, std::atomic<bool>& loggingReady);

// ConfigureLogging of the library's settings object; false when there is none or it failed.
bool InitLoggingFromSettings();

// "qvtrerror.htm?err=<status>&serr=<sub-status>&msg=<escaped text>".
std::string BuildErrorPageUrl(HTTP_CODE status, const std::string& text);

// The extended event-log entry of a failed request, when setting 103 is on.
void WriteExtendedEvent(HTTP_CODE status, const std::string& text, const CECBInfo& info, IHttpServerContext* context,
                        int32_t criteria);

// Finds the cache service through the request's service provider; when the host has none yet,
// creates the component and registers it with the extension.
HRESULT LoadCacheServiceFrom(IServiceProvider* provider, IQVCacheService** service);

// The answer to a request whose cache service could not be had: event entry and fixed error page.
HTTP_CODE AnswerCacheServiceFailure(HRESULT hr, CHttpResponse& response);

template <class T>
class CPellamundBaseHandler : public CRequestHandlerT<T> {
 public:
  HTTP_CODE CheckValidRequest() {
    return CheckRequestAndFillContext(this->m_pRequestInfo, this->m_spServerContext, this->Response(), m_ECBInfo,
                                      m_nCriteria, s_bLoggingInitialized);
  }

  bool InitLogging() {
    const bool ok = InitLoggingFromSettings();
    s_bLoggingInitialized = ok;
    return ok;
  }

  // The error operations, in this slot order; handlers override some of them.
  virtual HTTP_CODE HandleError(HTTP_CODE status) {
    if (status == HTTP_SUCCESS) return HTTP_SUCCESS;
    LogEventNoText(status);
    return RedirectToErrorPageNoText(status);
  }
  virtual HTTP_CODE RedirectToErrorPage(HTTP_CODE status, const std::string& text) {
    this->Response().Redirect(BuildErrorPageUrl(status, text));
    return HTTP_SUCCESS_NO_PROCESS;
  }
  virtual HTTP_CODE RedirectToErrorPageNoText(HTTP_CODE status) { return RedirectToErrorPage(status, std::string()); }
  virtual void LogEvent(HTTP_CODE status, std::string text) {
    WriteExtendedEvent(status, text, m_ECBInfo, this->m_spServerContext, m_nCriteria);
  }
  virtual void LogEventNoText(HTTP_CODE status) { LogEvent(status, std::string()); }

  // The shared replacement tags.
  HTTP_CODE OnHtmlTag() { return WriteHtmlTag(this->Response(), m_wLangId); }
  HTTP_CODE OnBgColorTag() { return WriteBgColorTag(this->Response(), UserData()); }
  HTTP_CODE OnDisplayPath(const char* argument) { return WriteDisplayPath(this->Response(), m_ECBInfo.m_szRoot, argument); }
  HTTP_CODE OnDisplayChangeBackground() {
    return WriteDisplayChangeBackground(this->Response(), UserData(), m_ECBInfo.m_nBrowserKind);
  }

  const CECBInfo& ECBInfo() const { return m_ECBInfo; }

 protected:
  // The host's per-request user data, or null.
  const RequestUserData* UserData() const {
    return this->m_pRequestInfo ? static_cast<const RequestUserData*>(this->m_pRequestInfo->pUserData) : nullptr;
  }

  CECBInfo m_ECBInfo;
  int32_t m_nCriteria = 0;
  // Set by the handler's resource-loading step; the shared tags read it.
  LANGID m_wLangId = 0;

 private:
  // Whether logging has been set up for this handler class in this library.
  static inline std::atomic<bool> s_bLoggingInitialized{false};
};

template <class T>
class CPellamundQVCacheHandler : public CPellamundBaseHandler<T> {
 public:
  HTTP_CODE CheckValidRequest() {
    const HTTP_CODE code = CPellamundBaseHandler<T>::CheckValidRequest();
    if (code != HTTP_SUCCESS) return code;
    const HRESULT hr = LoadCacheService();
    if (FAILED(hr)) return AnswerCacheServiceFailure(hr, this->Response());
    return HTTP_SUCCESS;
  }

  HRESULT LoadCacheService() { return LoadCacheServiceFrom(this->m_spServiceProvider, &m_spCacheService); }

 protected:
  CComPtr<IQVCacheService> m_spCacheService;
};
