// Drives one handler through the framework's steps for one request, as the host does: initialise,
// then, when that lets the request go on, render the page's template.
#pragma once

#include <functional>
#include <string>

#include "foundation/request_user_data.h"
#include "platform/framework/request_handler.h"
#include "tests/support/fake_server_context.h"

struct CHandlerRun {
  HTTP_CODE status = 0;       // of the initialisation
  HTTP_CODE renderStatus = 0; // of the render, when it ran
  bool rendered = false;
};

template <class H>
CHandlerRun RunHandler(CFakeServerContext& context, RequestUserData* userData, void* settings,
                       IServiceProvider* provider, const std::string& templateText) {
  CRequestInfo info;
  info.pUserData = userData;
  info.pUserData2 = settings;
  info.pServerContext = &context;
  info.pServiceProvider = provider;
  info.templatePath = "test:" + std::to_string(std::hash<std::string>{}(templateText));
  info.templateText = templateText;
  auto* handler = new H;
  CHandlerRun run;
  run.status = handler->InitializeHandler(&info, provider);
  if (run.status == HTTP_SUCCESS) {
    run.rendered = true;
    run.renderStatus = handler->HandleRequest(&info, provider);
  }
  handler->Release();
  return run;
}

// The parameters of a URL's query as the host's map holds them (values still encoded).
inline RequestUserData UserDataFor(const std::string& url) {
  RequestUserData data;
  data.url = ToCi(url);
  const size_t query = url.find('?');
  if (query == std::string::npos) return data;
  std::string rest = url.substr(query + 1);
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('&', start);
    if (end == std::string::npos) end = rest.size();
    const std::string pair = rest.substr(start, end - start);
    const size_t eq = pair.find('=');
    if (!pair.empty()) data.params.emplace(ToCi(pair.substr(0, eq)), eq == std::string::npos ? ci_string() : ToCi(pair.substr(eq + 1)));
    start = end + 1;
  }
  return data;
}
