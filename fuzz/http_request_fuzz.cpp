// Feeds arbitrary requests to the framework's request parser. The input is four lines: the content
// type, the Cookie header, the query string, then the body (which may hold line breaks). Whatever it
// holds, the query and cookies come back the same once written out again, and a url-encoded and a
// multipart body carrying the same fields give the same form.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/framework/http_request.h"
#include "platform/framework/http_response.h"
#include "platform/framework/server_context.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

class CFuzzContext : public IHttpServerContext {
 public:
  std::string method = "POST";
  std::string query;
  std::string contentType;
  std::string cookie;
  std::string body;
  CHttpResponse response;

  std::string_view GetRequestMethod() override { return method; }
  std::string_view GetQueryString() override { return query; }
  std::string_view GetUrl() override { return "/exchange/anna/Calendar/page.srf"; }
  bool GetServerVariable(const char* name, char* buffer, uint32_t* size) override {
    const std::string_view key = name;
    const std::string* value = key == "CONTENT_TYPE" ? &contentType : key == "HTTP_COOKIE" ? &cookie : nullptr;
    if (!value || value->empty()) {
      *size = 0;
      return false;
    }
    if (*size < value->size() + 1) {
      *size = static_cast<uint32_t>(value->size() + 1);
      return false;
    }
    value->copy(buffer, value->size());
    buffer[value->size()] = '\0';
    *size = static_cast<uint32_t>(value->size() + 1);
    return true;
  }
  std::string_view GetRequestBody() override { return body; }
  const CAccessToken* GetImpersonationToken() override { return nullptr; }
  CHttpResponse& GetResponse() override { return response; }
};

std::string NextLine(std::string_view& input) {
  const size_t end = input.find('\n');
  const std::string line(input.substr(0, end));
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return line;
}

std::string Encode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string UrlEncoded(const Pairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) out += (out.empty() ? "" : "&") + Encode(name) + "=" + Encode(value);
  return out;
}

Pairs ParsedUrlEncoded(std::string_view text) {
  CHttpRequestParams params;
  CHttpRequest::ParseUrlEncoded(text, params);
  return params.Items();
}

// The form of a request with that body, parsed as a whole request.
bool ParsedForm(const std::string& contentType, const std::string& body, Pairs& form) {
  CFuzzContext context;
  context.contentType = contentType;
  context.body = body;
  CHttpRequest request;
  const bool ok = request.Initialize(&context);
  form = request.GetFormVars().Items();
  return ok;
}

void CheckRequest(CFuzzContext& context) {
  CHttpRequest request;
  const bool ok = request.Initialize(&context);
  if (!ok) Require(request.GetFormVars().Count() == 0);

  const Pairs query = request.GetQueryParams().Items();
  Require(ParsedUrlEncoded(UrlEncoded(query)) == query);

  // Cookie names and values are trimmed and hold no separator; written out they read back the same.
  std::string cookies;
  for (const auto& [name, value] : request.Cookies()) {
    for (const std::string* text : {&name, &value}) {
      Require(text->find(';') == std::string::npos);
      Require(text->empty() ||
              (text->front() != ' ' && text->front() != '\t' && text->back() != ' ' && text->back() != '\t'));
    }
    Require(name.find('=') == std::string::npos);
    cookies += (cookies.empty() ? "" : "; ") + name + "=" + value;
  }
  std::vector<std::pair<std::string, std::string>> again;
  CHttpRequest::ParseCookieHeader(cookies, again);
  Require(again == request.Cookies());

  // The query's fields, where a multipart part can carry them, posted both ways.
  const std::string boundary = "----fuzzboundary7MA4YWxkTrZu0gW";
  Pairs fields;
  for (const auto& [name, value] : query) {
    if (name.empty() || name.find_first_of("\"\r\n") != std::string::npos ||
        name.find("filename=") != std::string::npos)
      continue;
    if (value.find("\r\n--" + boundary) != std::string::npos) continue;
    fields.emplace_back(name, value);
  }
  std::string multipart = "--" + boundary;
  for (const auto& [name, value] : fields)
    multipart += "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n--" + boundary;
  multipart += "--\r\n";
  const std::string urlEncoded = UrlEncoded(fields);
  Pairs form;
  if (multipart.size() <= CHttpRequest::kMaxFormSize) {
    Require(ParsedForm("multipart/form-data; boundary=" + boundary, multipart, form));
    Require(form == fields);
  }
  if (!urlEncoded.empty() && urlEncoded.size() <= CHttpRequest::kMaxFormSize) {
    Require(ParsedForm("application/x-www-form-urlencoded", urlEncoded, form));
    Require(form == fields);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  CFuzzContext context;
  context.contentType = NextLine(input);
  context.cookie = NextLine(input);
  context.query = NextLine(input);
  context.body = std::string(input);
  CheckRequest(context);
  return 0;
}
