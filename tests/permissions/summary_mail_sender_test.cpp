// The mail sender's three requests against a fake back end.
#include <gtest/gtest.h>

#include "foundation/ecb_info.h"
#include "permissions/delegate_access_perms.h"
#include "tests/support/fake_backend.h"

namespace {

const char kMailbox[] = "/exchange/alice/";

class SummaryMailSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_info.m_szInternalHost = "mail.internal";
    m_info.m_szAuthorization = "Basic YWxpY2U6YWxpY2Vwdw==";
    m_info.m_nTimeout = 10;
  }
  // Every item in Drafts gets the same answers.
  void Answer(unsigned put, unsigned proppatch, unsigned move) {
    m_put = put;
    m_proppatch = proppatch;
    m_move = move;
  }
  HRESULT Send(const std::string& bcc, const std::string& subject, const std::string& body) {
    // The item's name is new for each mail, so the replies are set for any path.
    m_backend.On("PUT", "/exchange/alice/Drafts/*", {m_put, {}, "put"});
    m_backend.On("PROPPATCH", "/exchange/alice/Drafts/*", {m_proppatch, {}, "patch"});
    m_backend.On("MOVE", "/exchange/alice/Drafts/*", {m_move, {}, "move"});
    return CDelegateAccessPerms::SendEmail(m_info, m_backend.Url(kMailbox), "Drafts", "bob@example.com", bcc, subject,
                                           body, true);
  }
  std::vector<std::string> Verbs() const {
    std::vector<std::string> verbs;
    for (const FakeRequest& r : m_backend.Requests()) verbs.push_back(r.method);
    return verbs;
  }

  CECBInfo m_info;
  CFakeBackend m_backend;
  unsigned m_put = 201, m_proppatch = 207, m_move = 201;
};

TEST_F(SummaryMailSenderTest, CreatesFillsAndSubmitsTheItem) {
  ASSERT_EQ(Send("  admin@example.com ", "Rights & <news>", "Line one\nA & B <c>"), S_OK);
  const std::vector<FakeRequest> requests = m_backend.Requests();
  ASSERT_EQ(Verbs(), (std::vector<std::string>{"PUT", "PROPPATCH", "MOVE"}));
  const FakeRequest& put = requests[0];
  EXPECT_EQ(put.target.rfind("/exchange/alice/Drafts/{", 0), 0u);
  EXPECT_EQ(put.target.substr(put.target.size() - 5), "}.EML");
  EXPECT_EQ(put.body, "To: bob@example.com\r\nBCC: admin@example.com\r\nContent-Type: text/html\nCharset = \"utf8\"");
  EXPECT_EQ(put.Header("Content-type"), "message/rfc822");
  EXPECT_EQ(put.Header("Host"), "mail.internal");

  const FakeRequest& patch = requests[1];
  EXPECT_EQ(patch.target, put.target);
  EXPECT_NE(patch.body.find("<e:bcc>admin@example.com</e:bcc> <mail:subject>Rights &amp; &lt;news&gt;</mail:subject> "),
            std::string::npos);
  EXPECT_NE(patch.body.find("<mail:htmldescription>&lt;FONT face='Arial' color=#000000 size=2&gt;Line one&lt;br/&gt;A "
                            "&amp; B &lt;c&gt;&lt;/FONT&gt;</mail:htmldescription>"),
            std::string::npos)
      << patch.body;

  const FakeRequest& move = requests[2];
  EXPECT_EQ(move.target, put.target);
  EXPECT_EQ(move.Header("Destination"), m_backend.Url(kMailbox) + "##DavMailSubmissionURI##/");
  EXPECT_EQ(move.Header("Saveinsent"), "f");
  EXPECT_EQ(move.Header("Allow-rename"), "f");
}

TEST_F(SummaryMailSenderTest, ABlankBlindCopyIsLeftOut) {
  ASSERT_EQ(Send("   ", "s", "b"), S_OK);
  const std::vector<FakeRequest> requests = m_backend.Requests();
  EXPECT_EQ(requests[0].body.find("BCC:"), std::string::npos);
  EXPECT_NE(requests[1].body.find("<e:bcc></e:bcc>"), std::string::npos);
}

TEST_F(SummaryMailSenderTest, Outcomes) {
  struct Case {
    unsigned put, proppatch, move;
    HRESULT code;
    std::vector<std::string> verbs;
  } cases[] = {
      {401, 207, 201, 401, {"PUT"}},  // nothing more is sent
      {300, 207, 201, S_OK, {"PUT", "PROPPATCH", "MOVE"}},
      {201, 200, 201, 500, {"PUT", "PROPPATCH", "MOVE"}},  // the item is still sent
      {201, 207, 403, 403, {"PUT", "PROPPATCH", "MOVE"}},
      {201, 500, 403, 403, {"PUT", "PROPPATCH", "MOVE"}},
  };
  for (const Case& c : cases) {
    CFakeBackend backend;
    backend.On("PUT", "/exchange/alice/Drafts/*", {c.put, {}, "x"});
    backend.On("PROPPATCH", "/exchange/alice/Drafts/*", {c.proppatch, {}, "x"});
    backend.On("MOVE", "/exchange/alice/Drafts/*", {c.move, {}, "x"});
    EXPECT_EQ(CDelegateAccessPerms::SendEmail(m_info, backend.Url(kMailbox), "Drafts", "bob@example.com", "", "s", "b", true),
              c.code)
        << c.put << " " << c.proppatch << " " << c.move;
    std::vector<std::string> verbs;
    for (const FakeRequest& r : backend.Requests()) verbs.push_back(r.method);
    EXPECT_EQ(verbs, c.verbs);
  }
  // An address that would add a header of its own to the message is not sent to.
  {
    CFakeBackend backend;
    EXPECT_EQ(CDelegateAccessPerms::SendEmail(m_info, backend.Url(kMailbox), "Drafts", "bob@example.com\r\nBCC: eve@x",
                                              "", "s", "b", true),
              13);
    EXPECT_TRUE(backend.Requests().empty());
  }
  // A back end that is not there: the engine fails on the PUT.
  m_info.m_nTimeout = 2;
  EXPECT_EQ(CDelegateAccessPerms::SendEmail(m_info, "http://127.0.0.1:1/exchange/alice/", "Drafts", "b@x", "", "s", "b", true),
            13);
}

}  // namespace
