// The server context of one request as the host serves it: method, URL, query, body, the server
// variables (request headers as HTTP_<NAME>, the host's mailbox headers and the verified user), the
// caller's access token and the response the handler builds.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/framework/http_response.h"
#include "platform/framework/server_context.h"
#include "platform/security/access_token.h"

class CHostServerContext final : public IHttpServerContext {
 public:
  CHostServerContext(std::string method, std::string url, std::string query, std::string body);

  // A request header; repeated names are joined with ", " (cookies with "; "). The host's own
  // mailbox header names are refused here: only SetHostVariable sets them.
  void AddRequestHeader(std::string_view name, std::string_view value);
  // A variable the host sets (mailbox headers as "HTTP_x-qvtr...", AUTH_USER, REMOTE_ADDR ...).
  void SetHostVariable(std::string_view name, std::string_view value);
  void SetToken(CAccessToken token) { m_token = std::move(token); }

  std::string_view GetRequestMethod() override { return m_method; }
  std::string_view GetQueryString() override { return m_query; }
  std::string_view GetUrl() override { return m_url; }
  // Names are looked up ignoring case, "-" and "_" alike ("HTTP_x-qvtrroot" = "HTTP_X_QVTRROOT").
  bool GetServerVariable(const char* name, char* buffer, uint32_t* size) override;
  std::string_view GetRequestBody() override { return m_body; }
  const CAccessToken* GetImpersonationToken() override { return m_token ? &*m_token : nullptr; }
  CHttpResponse& GetResponse() override { return m_response; }

  // The variable's value, or null.
  const std::string* Variable(std::string_view name) const;

  static std::string NormalizeName(std::string_view name);

 private:
  std::string m_method, m_url, m_query, m_body;
  std::map<std::string, std::string> m_variables;  // by normalised name
  std::optional<CAccessToken> m_token;
  CHttpResponse m_response;
};
