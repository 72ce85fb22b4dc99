// The handler interface the host calls for one request, and the template that runs a handler's
// steps: T's request check, the parsing of the request, T's validate-and-exchange step, then the
// stencil. A handler object serves exactly one request, so it needs no locking.
#pragma once

#include <string_view>

#include "platform/framework/http_request.h"
#include "platform/framework/http_response.h"
#include "platform/framework/request_info.h"
#include "platform/framework/server_context.h"
#include "platform/framework/service.h"
#include "platform/framework/stencil.h"
#include "platform/framework/status.h"
#include "platform/framework/tag_table.h"

class IRequestHandler {
 public:
  // Runs the request check, the parsing and the validate-and-exchange step. A non-zero result ends
  // the request: with sub-code 27 the answer is complete; otherwise the host answers that status.
  virtual HTTP_CODE InitializeHandler(CRequestInfo* requestInfo, IServiceProvider* provider) = 0;
  // Renders the page's stencil into the response.
  virtual HTTP_CODE HandleRequest(CRequestInfo* requestInfo, IServiceProvider* provider) = 0;
  virtual void UninitializeHandler() = 0;
  // Destroys the handler.
  virtual void Release() = 0;

 protected:
  ~IRequestHandler() = default;
};

// T provides, each optional:
//   HTTP_CODE CheckValidRequest();
//   HTTP_CODE ValidateAndExchange();
//   static const CTagEntry<T>* GetTagTable();   // null-name terminated
template <class T>
class CRequestHandlerT : public IRequestHandler {
 public:
  CRequestHandlerT() = default;
  CRequestHandlerT(const CRequestHandlerT&) = delete;
  CRequestHandlerT& operator=(const CRequestHandlerT&) = delete;
  virtual ~CRequestHandlerT() = default;

  HTTP_CODE InitializeHandler(CRequestInfo* requestInfo, IServiceProvider* provider) override {
    m_pRequestInfo = requestInfo;
    m_spServerContext = requestInfo ? requestInfo->pServerContext : nullptr;
    m_spServiceProvider = provider ? provider : (requestInfo ? requestInfo->pServiceProvider : nullptr);
    m_pResponse = m_spServerContext ? &m_spServerContext->GetResponse() : &m_fallbackResponse;

    T* self = static_cast<T*>(this);
    HTTP_CODE code = self->CheckValidRequest();
    if (code != HTTP_SUCCESS) return code;
    if (!m_HttpRequest.Initialize(m_spServerContext)) return HTTP_FAIL;
    return self->ValidateAndExchange();
  }

  HTTP_CODE HandleRequest(CRequestInfo* requestInfo, IServiceProvider*) override {
    if (!requestInfo || requestInfo->templateText.empty()) return HTTP_SUCCESS;
    auto stencil = GetCachedStencil(requestInfo->templatePath, requestInfo->templateText);
    if (!stencil) return HTTP_FAIL;
    Replacer replacer{static_cast<T*>(this)};
    const size_t start = Response().Body().size();
    HTTP_CODE code = stencil->Render(replacer);
    if (code != HTTP_SUCCESS) Response().Body().resize(start);  // drop the partial page
    return code;
  }

  void UninitializeHandler() override {}
  void Release() override { delete this; }

  // Defaults that T hides with its own.
  HTTP_CODE CheckValidRequest() { return HTTP_SUCCESS; }
  HTTP_CODE ValidateAndExchange() { return HTTP_SUCCESS; }
  static const CTagEntry<T>* GetTagTable() { return nullptr; }

  // The server context of the request, or E_FAIL without one.
  HRESULT GetContext(IHttpServerContext** out) {
    if (!out) return E_POINTER;
    *out = m_spServerContext;
    return m_spServerContext ? S_OK : E_FAIL;
  }

  CHttpResponse& Response() { return *m_pResponse; }

 protected:
  CRequestInfo* m_pRequestInfo = nullptr;
  IHttpServerContext* m_spServerContext = nullptr;
  IServiceProvider* m_spServiceProvider = nullptr;
  CHttpRequest m_HttpRequest;

 private:
  struct Replacer final : ITagReplacer {
    explicit Replacer(T* h) : handler(h) {}
    int FindTag(std::string_view name) override {
      const CTagEntry<T>* table = T::GetTagTable();
      if (!table) return -1;
      for (int i = 0; table[i].name; ++i)
        if (name == table[i].name) return i;
      return -1;
    }
    HTTP_CODE RenderTag(int index, const char* argument) override {
      const CTagEntry<T>& entry = T::GetTagTable()[index];
      if (entry.kind == 1) return (handler->*entry.method1)(argument && *argument ? argument : nullptr);
      return (handler->*entry.method0)();
    }
    bool WriteText(std::string_view text) override { return handler->Response().Write(text); }
    T* handler;
  };

  CHttpResponse* m_pResponse = &m_fallbackResponse;
  CHttpResponse m_fallbackResponse;
};
