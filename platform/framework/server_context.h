// The server context of one request, implemented by the host: the request's method, query string,
// server variables, body and the caller's access token, and the response being built.
#pragma once

#include <cstdint>
#include <string_view>

class CHttpResponse;
class CAccessToken;

class IHttpServerContext {
 public:
  virtual ~IHttpServerContext() = default;

  virtual std::string_view GetRequestMethod() = 0;
  virtual std::string_view GetQueryString() = 0;
  // The request path without the query ("URL" server variable).
  virtual std::string_view GetUrl() = 0;

  // Copies the variable's value and a NUL into the buffer. On entry *size is the buffer's size; on
  // success it is set to the length written including the NUL. When the buffer is too small the call
  // fails with *size set to the size needed (including the NUL). An absent variable fails with *size
  // set to 0.
  virtual bool GetServerVariable(const char* name, char* buffer, uint32_t* size) = 0;

  // The request body as received; empty when there is none.
  virtual std::string_view GetRequestBody() = 0;

  // The caller's access token (user and group SIDs); null when the host has none for this request.
  // It belongs to the context and is never freed by a caller.
  virtual const CAccessToken* GetImpersonationToken() = 0;

  // The response of this request.
  virtual CHttpResponse& GetResponse() = 0;
};
