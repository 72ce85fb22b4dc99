// The request record the host hands to a handler with each request.
#pragma once

#include <string>

class IHttpServerContext;
class IServiceProvider;

struct CRequestInfo {
  // The host's user data: RequestUserData (request URL and parameter map).
  void* pUserData = nullptr;
  // The host's settings object, CZEBGeneralSettings.
  void* pUserData2 = nullptr;
  IHttpServerContext* pServerContext = nullptr;
  IServiceProvider* pServiceProvider = nullptr;
  // The stencil template of the page: its file path (a cache key) and its text. Empty when the
  // request names no template.
  std::string templatePath;
  std::string templateText;
};
