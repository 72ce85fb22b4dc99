#include "delegation/appt_operations.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <functional>
#include <stdexcept>

#include "delegation/rfc822_header.h"
#include "tests/delegation/appt_test_support.h"
#include "tests/host/refused_port.h"

namespace {

class DavOperationsTest : public ::testing::Test {
 protected:
  DavOperationsTest() { FillContext(m_info, Authority(m_backend)); }
  ci_string Url(const std::string& path) const { return ToCi(m_backend.Url(path)); }

  CFakeBackend m_backend;
  CECBInfo m_info;
};

// The headers of a request from the first one of that name on.
std::vector<std::string> HeaderNamesFrom(const FakeRequest& request, const std::string& first) {
  std::vector<std::string> names;
  bool bStarted = false;
  for (const auto& [name, value] : request.headers) {
    if (strcasecmp(name.c_str(), first.c_str()) == 0) bStarted = true;
    if (bStarted) names.push_back(name + ": " + value);
  }
  return names;
}

TEST_F(DavOperationsTest, EachRequestKind) {
  using Call = std::function<uint32_t(const CECBInfo&, const ci_string&)>;
  struct Case {
    const char* name;
    Call call;
    const char* verb;
    const char* contentType;
    const char* body;
    unsigned status;
    uint32_t expected;
  };
  const Call del = [](const CECBInfo& i, const ci_string& u) { return CDelegateAppt::DeleteResource(i, u); };
  const Call save = [](const CECBInfo& i, const ci_string& u) {
    return CDelegateAppt::SaveAppointment(i, u, "<?xml version=\"1.0\"?><g:propertyupdate/>");
  };
  const Call recur = [](const CECBInfo& i, const ci_string& u) {
    return CDelegateAppt::SaveRecurrence(i, u, "recur_type=2&Cmd=saverecurrence");
  };
  const Call put = [](const CECBInfo& i, const ci_string& u) {
    return CDelegateAppt::WriteUriStream(i, u, "From: a\r\n\r\nbody");
  };
  const Call read = [](const CECBInfo& i, const ci_string& u) {
    std::string text;
    return ReadUriStream(i, u, text);
  };
  const Case cases[] = {
      {"delete 204", del, "DELETE", "text/xml", "", 204, 0},
      {"delete 404", del, "DELETE", "text/xml", "", 404, 404},
      {"proppatch 207", save, "PROPPATCH", "text/xml; charset=utf-8", "<?xml version=\"1.0\"?><g:propertyupdate/>", 207, 0},
      {"proppatch 401", save, "PROPPATCH", "text/xml; charset=utf-8", "<?xml version=\"1.0\"?><g:propertyupdate/>", 401, 401},
      {"proppatch 409", save, "PROPPATCH", "text/xml; charset=utf-8", "<?xml version=\"1.0\"?><g:propertyupdate/>", 409, 409},
      {"post 200", recur, "POST", "application/x-www-form-urlencoded", "recur_type=2&Cmd=saverecurrence", 200, 0},
      {"post 302", recur, "POST", "application/x-www-form-urlencoded", "recur_type=2&Cmd=saverecurrence", 302, 0},
      {"post 204", recur, "POST", "application/x-www-form-urlencoded", "recur_type=2&Cmd=saverecurrence", 204, 204},
      {"post 500", recur, "POST", "application/x-www-form-urlencoded", "recur_type=2&Cmd=saverecurrence", 500, 500},
      {"put 201", put, "PUT", "message/rfc822", "From: a\r\n\r\nbody", 201, 0},
      {"put 403", put, "PUT", "message/rfc822", "From: a\r\n\r\nbody", 403, 403},
      {"get 200", read, "GET", "", "", 200, 0},
      {"get 404", read, "GET", "", "", 404, 404},
  };
  for (const Case& c : cases) {
    m_backend.On(c.verb, "/mbx/Calendar/a.EML", {c.status, {}, ""});
    EXPECT_EQ(c.call(m_info, Url("/mbx/Calendar/a.EML")), c.expected) << c.name;
    const FakeRequest request = m_backend.LastRequest();
    EXPECT_EQ(request.method, c.verb) << c.name;
    EXPECT_EQ(request.target, "/mbx/Calendar/a.EML") << c.name;
    EXPECT_EQ(request.Header("Content-type"), c.contentType) << c.name;
    // A request without a body carries CR LF CR LF.
    EXPECT_EQ(request.body, *c.body ? c.body : "\r\n\r\n") << c.name;
    EXPECT_EQ(request.Header("Cookie"), kTestCookie) << c.name;
    EXPECT_EQ(request.Header("Authorization"), kTestAuthorization) << c.name;
    EXPECT_EQ(request.Header("Host"), Authority(m_backend)) << c.name;
    // The browser's own language and agent are not forwarded.
    EXPECT_EQ(request.Header("Accept-Language"), "en") << c.name;
    EXPECT_EQ(request.Header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)") << c.name;
    EXPECT_EQ(request.Header("translate"), std::string(c.verb) == "GET" ? "f" : "") << c.name;
  }
}

// A PROPPATCH answered 207 wrote nothing when its propstat says so: the item was not saved, and the
// message the command would send next must not go out.
TEST_F(DavOperationsTest, ASaveTheMultistatusRefusesIsNotSaved) {
  const auto answer = [](const std::string& status) {
    return "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\"><a:response><a:href>/mbx/Calendar/a.EML</a:href>"
           "<a:propstat><a:status>" +
           status + "</a:status><a:prop><cal:dtstart xmlns:cal=\"urn:schemas:calendar:\"/></a:prop></a:propstat>"
                    "</a:response></a:multistatus>";
  };
  const std::pair<const char*, uint32_t> cases[] = {{"HTTP/1.1 403 Forbidden", 403},
                                                    {"HTTP/1.1 409 Conflict", 409},
                                                    {"HTTP/1.1 200 OK", 0}};
  for (const auto& [status, expected] : cases) {
    m_backend.On("PROPPATCH", "/mbx/Calendar/a.EML", {207, {{"Content-Type", "text/xml"}}, answer(status)});
    EXPECT_EQ(CDelegateAppt::SaveAppointment(m_info, Url("/mbx/Calendar/a.EML"), "<x/>"), expected) << status;
  }
}

TEST_F(DavOperationsTest, MoveCarriesDestinationAndItsFourLinesInOrder) {
  m_backend.On("MOVE", "/mbx/Calendar/a_mtgreq.EML", {201, {}, ""});
  const ci_string destination = Url("/mbx/##DavMailSubmissionURI##/");
  EXPECT_EQ(CDelegateAppt::SubmitRequest(m_info, Url("/mbx/Calendar/a_mtgreq.EML"), destination), 0u);
  const std::vector<std::string> expected = {"Content-type: message/rfc822", "Destination: " + ToStd(destination),
                                             "Saveinsent: f",  "Depth: infinity", "Overwrite: T", "Allow-rename: f"};
  const std::vector<std::string> sent = HeaderNamesFrom(m_backend.LastRequest(), "Content-type");
  ASSERT_GE(sent.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 6), expected);
}

TEST_F(DavOperationsTest, LocalAndEngineFailures) {
  EXPECT_EQ(CDelegateAppt::DeleteResource(m_info, ""), 500u);
  EXPECT_TRUE(m_backend.Requests().empty());

  CRefusedPort refused;
  EXPECT_EQ(CDelegateAppt::SaveAppointment(m_info, ToCi("http://" + refused.Authority() + "/mbx/a.EML"), "<x/>"), 550u);

  // A back end that does not answer within the time-out.
  m_info.m_nTimeout = 1;
  FakeReply slow{207, {}, ""};
  slow.delay = std::chrono::milliseconds(4000);
  m_backend.On("PROPPATCH", "/mbx/slow.EML", slow);
  EXPECT_EQ(CDelegateAppt::SaveAppointment(m_info, Url("/mbx/slow.EML"), "<x/>"), 550u);

  FakeReply cut{200, {}, "From: a\r\n\r\nbody"};
  cut.bCloseWithoutAnswer = true;
  m_backend.On("PUT", "/mbx/cut.EML", cut);
  EXPECT_EQ(CDelegateAppt::WriteUriStream(m_info, Url("/mbx/cut.EML"), "m"), 550u);
}

TEST_F(DavOperationsTest, LogNeverShowsCredentialsOrSetCookieValues) {
  m_backend.On("PROPPATCH", "/mbx/a.EML", {207, {{"Set-Cookie", "owa=SETCOOKIE-SECRET-3; path=/"}}, "<multistatus/>"});
  m_backend.On("GET", "/mbx/a.EML", {200, {{"Set-Cookie", "owa=SETCOOKIE-SECRET-3"}}, "From: a\r\n\r\nbody"});
  CLogCapture log;
  EXPECT_EQ(CDelegateAppt::SaveAppointment(m_info, Url("/mbx/a.EML"), "<x/>"), 0u);
  std::string text;
  EXPECT_EQ(ReadUriStream(m_info, Url("/mbx/a.EML"), text), 0u);
  const std::string logged = log.Text();
  EXPECT_NE(logged.find("[CDelegateAppt::SaveAppointment] Response: "), std::string::npos);
  EXPECT_NE(logged.find("<multistatus/>"), std::string::npos);
  for (const char* secret : {"SETCOOKIE-SECRET", "COOKIE-SECRET-1", "QVVUSC1TRUNSRVQtMg"})
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
  // The caller still gets the answer as it came.
  EXPECT_NE(text.find("SETCOOKIE-SECRET-3"), std::string::npos);
}

TEST_F(DavOperationsTest, ReadKeepsTextBeforeANulByte) {
  m_backend.On("GET", "/mbx/a.EML", {200, {}, std::string("From: a\r\n\r\nbefore\0after", 22)});
  std::string text;
  ASSERT_EQ(ReadUriStream(m_info, Url("/mbx/a.EML"), text), 0u);
  EXPECT_TRUE(text.ends_with("\r\n\r\nFrom: a\r\n\r\nbefore")) << text;
}

TEST(GetMessageBody, FindsTheBodyBehindTheHeaderSection) {
  struct Case {
    const char* text;
    bool bFound;
    const char* body;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nA: b\r\n\r\nFrom: x\r\n\r\nbody", true, "From: x\r\n\r\nbody"},
      {"HTTP/1.1 200 OK\r\n\r\n\r\n\nFrom: x", true, "From: x"},
      {"HTTP/1.1 200 OK\r\nA: b\r\n", false, "unchanged"},
  };
  for (const Case& c : cases) {
    std::string body = "unchanged";
    EXPECT_EQ(GetMessageBody(c.text, body), c.bFound) << c.text;
    EXPECT_EQ(body, c.body) << c.text;
  }
  std::string body;
  EXPECT_THROW(GetMessageBody("HTTP/1.1 200 OK\r\n\r\n\r\n", body), std::out_of_range);
}

class FailingRewrite : public CMsgBodyRw {
 public:
  bool Update(std::string&) override { return false; }
};

TEST_F(DavOperationsTest, CopyResourceStream) {
  const std::string message = "Subject: s\r\nFrom: delegate@x\r\nTo: a@x\r\n\r\nbody";
  m_backend.On("GET", "/mbx/Calendar/a.EML", {200, {{"Content-Type", "message/rfc822"}}, message});
  m_backend.On("PUT", "/mbx/Calendar/a_mtgreq.EML", {201, {}, ""});
  m_backend.On("GET", "/mbx/Calendar/missing.EML", {404, {}, "gone"});
  m_backend.On("GET", "/mbx/Calendar/empty.EML", {200, {}, ""});
  m_backend.On("GET", "/mbx/Calendar/noblank.EML", {200, {}, "From: d@x\r\nTo: a@x\r\n"});
  const ci_string source = Url("/mbx/Calendar/a.EML");
  const ci_string target = Url("/mbx/Calendar/a_mtgreq.EML");

  EXPECT_EQ(CDelegateAppt::CopyResourceStream(m_info, source, target, CountedPtr<CMsgBodyRw>()), 0u);
  EXPECT_EQ(m_backend.LastRequest().method, "PUT");
  EXPECT_EQ(m_backend.LastRequest().body, message);

  EXPECT_EQ(CDelegateAppt::CopyResourceStream(m_info, source, target,
                                              CountedPtr<CMsgBodyRw>(new CMsgBodyRwFrom("owner@x"))),
            0u);
  EXPECT_EQ(m_backend.LastRequest().body, "Subject: s\r\nFrom:owner@x\r\nTo: a@x\r\n\r\nbody");

  struct Case {
    const char* name;
    const char* source;
    CountedPtr<CMsgBodyRw> rewriter;
    uint32_t expected;
  };
  const Case failures[] = {
      {"rewrite fails", "/mbx/Calendar/a.EML", CountedPtr<CMsgBodyRw>(new FailingRewrite), 500},
      {"no empty line behind the headers", "/mbx/Calendar/noblank.EML",
       CountedPtr<CMsgBodyRw>(new CMsgBodyRwFrom("owner@x")), 500},
      {"source missing", "/mbx/Calendar/missing.EML", CountedPtr<CMsgBodyRw>(), 404},
  };
  for (const Case& c : failures) {
    const size_t before = m_backend.Requests().size();
    EXPECT_EQ(CDelegateAppt::CopyResourceStream(m_info, Url(c.source), target, c.rewriter), c.expected) << c.name;
    const std::vector<FakeRequest> requests = m_backend.Requests();
    ASSERT_EQ(requests.size(), before + 1) << c.name;
    EXPECT_EQ(requests.back().method, "GET") << c.name;
  }
  // Nothing but line ends behind the header section: the caller's handler answers for it.
  EXPECT_THROW(CDelegateAppt::CopyResourceStream(m_info, Url("/mbx/Calendar/empty.EML"), target, CountedPtr<CMsgBodyRw>()),
               std::out_of_range);
}

TEST(FormMapParameters, KeysIgnoreCase) {
  ApptFormMap map{{"urn:schemas:calendar:dtstart", "old"}};
  EXPECT_EQ(CDelegateAppt::UpdateParameter(map, "URN:SCHEMAS:CALENDAR:DTSTART", "new"), 0u);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.begin()->first, "urn:schemas:calendar:dtstart");
  EXPECT_EQ(ToStd(map.begin()->second), "new");
  EXPECT_EQ(CDelegateAppt::UpdateParameter(map, "cmd", ""), 0u);
  EXPECT_TRUE(map.count("CMD"));
  EXPECT_EQ(CDelegateAppt::GetParameter(map, "Urn:Schemas:Calendar:DtStart"), "new");
  EXPECT_EQ(CDelegateAppt::GetParameter(map, "absent"), "");
}

}  // namespace
