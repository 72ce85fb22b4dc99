#include <gtest/gtest.h>

#include "platform/framework/request_handler.h"
#include "tests/support/fake_server_context.h"

namespace {

class CEchoHandler : public CRequestHandlerT<CEchoHandler> {
 public:
  HTTP_CODE ValidateAndExchange() {
    Response() << "name=" << m_HttpRequest.GetQueryParams().Get("name");
    return HTTP_SUCCESS;
  }
  HTTP_CODE OnHello() {
    Response() << "hello";
    return HTTP_SUCCESS;
  }
  static const CTagEntry<CEchoHandler>* GetTagTable() {
    static const CTagEntry<CEchoHandler> table[] = {TagEntry("Hello", &CEchoHandler::OnHello),
                                                    TagTableEnd<CEchoHandler>()};
    return table;
  }
};

TEST(Framework, RunsStepsAndParsesDecodedQuery) {
  CFakeServerContext context;
  context.queryString = "name=a%20b+c&x=1";
  CRequestInfo info;
  info.pServerContext = &context;
  auto* handler = new CEchoHandler;
  EXPECT_EQ(handler->InitializeHandler(&info, nullptr), HTTP_SUCCESS);
  EXPECT_EQ(context.response.Body(), "name=a b c");
  handler->Release();
}

struct FormCase {
  const char* contentType;
  std::string body;
  size_t fields;
};

TEST(Framework, FormLimitAndUploadedFiles) {
  const std::string multipart =
      "--XX\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
      "--XX\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.txt\"\r\n\r\nfile\r\n--XX--\r\n";
  const FormCase cases[] = {
      {"application/x-www-form-urlencoded", "a=1&b=2", 2},
      {"application/x-www-form-urlencoded", "a=" + std::string(CHttpRequest::kMaxFormSize, 'x'), 0},
      {"multipart/form-data; boundary=XX", multipart, 1},
  };
  for (const auto& c : cases) {
    CFakeServerContext context;
    context.method = "POST";
    context.body = c.body;
    context.variables["CONTENT_TYPE"] = c.contentType;
    CHttpRequest request;
    ASSERT_TRUE(request.Initialize(&context));
    EXPECT_EQ(request.GetFormVars().Count(), c.fields) << c.contentType;
    EXPECT_EQ(request.GetRawBody(), c.body);
  }
}

TEST(Framework, CookiesByName) {
  CFakeServerContext context;
  context.variables["HTTP_COOKIE"] = "QVTRSHCAL=abc; other = 2";
  CHttpRequest request;
  ASSERT_TRUE(request.Initialize(&context));
  EXPECT_EQ(request.GetCookie("QVTRSHCAL").value_or(""), "abc");
  EXPECT_EQ(request.GetCookie("other").value_or(""), "2");
  EXPECT_FALSE(request.GetCookie("qvtrshcal").has_value());
}

TEST(Framework, ResponseRefusesLineBreaksInHeaders) {
  CHttpResponse response;
  EXPECT_FALSE(response.AppendHeader("X-A", "v\r\nSet-Cookie: evil=1"));
  EXPECT_FALSE(response.AppendHeader("X\nB", "v"));
  EXPECT_TRUE(response.AppendHeader("Cache-control", "no-cache"));
  EXPECT_TRUE(response.AppendHeader("Cache-control", "no-store"));
  EXPECT_EQ(response.Headers().size(), 2u);
  EXPECT_FALSE(response.Redirect("a\r\nb"));
  EXPECT_TRUE(response.Redirect("qvtrerror.htm?err=404&serr=0&msg="));
  EXPECT_EQ(response.GetStatusCode(), 303);
  EXPECT_EQ(response.GetHeader("location"), "qvtrerror.htm?err=404&serr=0&msg=");
}

TEST(Framework, LongServerVariableReadInFull) {
  CFakeServerContext context;
  context.variables["HTTP_X"] = std::string(1000, 'v');
  EXPECT_EQ(ReadServerVariable(&context, "HTTP_X").size(), 1000u);
  EXPECT_EQ(ReadServerVariable(&context, "HTTP_MISSING"), "");
}

}  // namespace
