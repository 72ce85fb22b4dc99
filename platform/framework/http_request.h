// The parsed request: decoded query parameters and form fields in request order, cookies by name,
// and the raw body for handlers that decode it themselves.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class IHttpServerContext;

// Name/value pairs in request order. Lookups compare names exactly, the first pair wins.
class CHttpRequestParams {
 public:
  void Add(std::string name, std::string value) { m_items.emplace_back(std::move(name), std::move(value)); }
  const std::string* Lookup(std::string_view name) const;
  // The value, or empty text when absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const { return Lookup(name) != nullptr; }
  const std::vector<std::pair<std::string, std::string>>& Items() const { return m_items; }
  size_t Count() const { return m_items.size(); }
  void Clear() { m_items.clear(); }

 private:
  std::vector<std::pair<std::string, std::string>> m_items;
};

class CHttpRequest {
 public:
  // The largest form body that is parsed; a larger one leaves the form empty.
  static constexpr size_t kMaxFormSize = 49152;

  // Parses query string, cookies and (for url-encoded and multipart bodies within the limit) the
  // form. Uploaded files in a multipart form are ignored. Returns false when the request cannot be
  // parsed at all (a malformed multipart body).
  bool Initialize(IHttpServerContext* context, size_t maxFormSize = kMaxFormSize);

  const CHttpRequestParams& GetQueryParams() const { return m_query; }
  const CHttpRequestParams& GetFormVars() const { return m_form; }
  // The value of the cookie of that name (exact match), or nothing.
  std::optional<std::string> GetCookie(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& Cookies() const { return m_cookies; }
  std::string_view GetRawBody() const { return m_body; }
  const std::string& GetMethod() const { return m_method; }
  const std::string& GetQueryString() const { return m_queryString; }

  // Decodes application/x-www-form-urlencoded text ("+" is a blank) into pairs.
  static void ParseUrlEncoded(std::string_view text, CHttpRequestParams& out);
  static std::string DecodeComponent(std::string_view text);
  // Splits a Cookie header into name/value pairs.
  static void ParseCookieHeader(std::string_view header, std::vector<std::pair<std::string, std::string>>& out);

 private:
  bool ParseMultipart(std::string_view contentType, std::string_view body);

  std::string m_method;
  std::string m_queryString;
  std::string m_body;
  CHttpRequestParams m_query;
  CHttpRequestParams m_form;
  std::vector<std::pair<std::string, std::string>> m_cookies;
};

// Reads a server variable of any length; empty when absent.
std::string ReadServerVariable(IHttpServerContext* context, const char* name);
