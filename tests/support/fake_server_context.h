// A server context for handler tests: server variables, method, query and body as the test sets
// them, and the response the handler builds.
#pragma once

#include <map>
#include <string>

#include "platform/framework/http_response.h"
#include "platform/framework/server_context.h"

class CFakeServerContext : public IHttpServerContext {
 public:
  std::string method = "GET";
  std::string url = "/exchange/user/Inbox/page.srf";
  std::string queryString;
  std::string body;
  std::map<std::string, std::string> variables;  // names as the host spells them, e.g. "HTTP_HOST"
  const CAccessToken* token = nullptr;
  CHttpResponse response;

  std::string_view GetRequestMethod() override { return method; }
  std::string_view GetQueryString() override { return queryString; }
  std::string_view GetUrl() override { return url; }
  bool GetServerVariable(const char* name, char* buffer, uint32_t* size) override;
  std::string_view GetRequestBody() override { return body; }
  const CAccessToken* GetImpersonationToken() override { return token; }
  CHttpResponse& GetResponse() override { return response; }
};
