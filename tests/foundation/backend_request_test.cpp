#include "foundation/backend_request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct PrepareCase {
  const char* name;
  bool bBrowserHeaders;
  bool bEmptyValues;
  int32_t nTimeout;
  const char* expectedHeaders;  // null: no header at all
  // The input is in seconds and the result in milliseconds: 5 becomes 5000, while 0 and -3 both
  // fall back to 60000.
  uint32_t expectedTimeOut;
};

TEST(BackendRequestTest, PreparedSessionCarriesOnlyPresentValuesInOrder) {
  const PrepareCase cases[] = {
      {"credentials only", false, false, 5,
       "Cookie: a=1\r\nHost: mail.internal\r\nAuthorization: Basic eA==", 5000},
      {"with the browser's headers", true, false, 0,
       "Cookie: a=1\r\nHost: mail.internal\r\nAuthorization: Basic eA==\r\nAccept-Language: de\r\n"
       "User-Agent: Agent/1\r\nAccept-Charset: utf-8",
       60000},
      {"negative time-out, nothing present", true, true, -3, nullptr, 60000},
  };
  for (const PrepareCase& c : cases) {
    SCOPED_TRACE(c.name);
    CECBInfo info;
    if (!c.bEmptyValues) {
      info.m_szCookies = "a=1";
      info.m_szAuthorization = "Basic eA==";
      info.m_szAcceptLanguage = "de";
      info.m_szUserAgent = "Agent/1";
      info.m_szAcceptCharset = "utf-8";
    } else {
      // Cleared explicitly, so the case does not depend on what a new CECBInfo holds in this
      // field.
      info.m_szAcceptLanguage.clear();
    }
    info.m_nTimeout = c.nTimeout;
    CHttpSession session;
    PrepareBackendSession(session, info, c.bEmptyValues ? ci_string() : ci_string("mail.internal"), c.bBrowserHeaders);
    // With nothing present the header pointer must stay null, not point to an empty string, and
    // EXPECT_STREQ could not tell a reader that as plainly.
    if (c.expectedHeaders == nullptr)
      EXPECT_EQ(session.GetHeaders(), nullptr);
    else
      EXPECT_STREQ(session.GetHeaders(), c.expectedHeaders);
    EXPECT_EQ(session.m_dwTimeOut, c.expectedTimeOut);
  }
}

TEST(BackendRequestTest, EngineErrorTextIsCut) {
  EXPECT_EQ(EngineErrorText(0x2EE2, "http://x/"), "HTTP engine error: 0x00002EE2, retrieving the file http://x/.");
  // A URL of 500 characters would exceed the limit, so the text is cut to 199.
  EXPECT_EQ(EngineErrorText(1, std::string(500, 'u')).size(), 199u);
}

// The body of an answer begins after the header section's empty line, however its lines end: a
// header that holds markup is never read as the start of the document.
TEST(BackendRequestTest, AMultistatusSaysWhetherAllWasWritten) {
  const std::string failed =
      "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\"><a:response><a:propstat>"
      "<a:status>HTTP/1.1 403 Forbidden</a:status></a:propstat></a:response></a:multistatus>";
  const std::string written =
      "<a:multistatus xmlns:a=\"DAV:\"><a:response><a:propstat><a:status>HTTP/1.1 200 OK</a:status>"
      "</a:propstat></a:response></a:multistatus>";
  struct Case {
    std::string answer;
    unsigned code;
  } cases[] = {
      {"HTTP/1.1 207 Multi-Status\r\nLink: <http://x/>\r\n\r\n" + failed, 403},
      {"HTTP/1.1 207 Multi-Status\nLink: <http://x/>\n\n" + failed, 403},
      {"HTTP/1.1 207 Multi-Status\r\n\r\n" + written, 0},
      {"HTTP/1.1 207 Multi-Status\r\n\r\n", 0},
      {"HTTP/1.1 207 Multi-Status\r\n\r\nnot markup", 0},
      {"HTTP/1.1 207 Multi-Status\r\n\r\n<a:multistatus xmlns:a=\"DAV:\"><a:response><a:status>none</a:status>"
       "</a:response></a:multistatus>",
       500},
  };
  for (const Case& c : cases) EXPECT_EQ(FailedMultistatusCode(c.answer), c.code) << c.answer;
}

}  // namespace
