// Runs the delegation library's handlers through the framework's steps against a fake back end, the
// way the host does: the mailbox headers point at the back end, the settings object comes with the
// request, and the page is rendered from a small template when asked.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "foundation/request_user_data.h"
#include "foundation/settings.h"
#include "platform/framework/request_handler.h"
#include "tests/delegation/appt_test_support.h"
#include "tests/support/fake_backend.h"
#include "tests/support/fake_server_context.h"
#include "tests/support/test_settings.h"

// The default user agent in SetUp; a test calls Rich() to switch to the other one.
inline constexpr const char* kBasicBrowser = "Mozilla/5.0 (X11; Linux x86_64) Gecko/20100101 Firefox/115.0";
inline constexpr const char* kRichBrowser = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)";
// The item every request names unless it says otherwise.
inline constexpr const char* kItemPath = "/exchange/anna/Calendar/item1.EML";
// Sent as x-qvtrroot, while x-qvtrintroot carries the fake back end's address, so the two roots
// can be told apart in what a handler produces.
inline constexpr const char* kExternalRoot = "https://mail.example";

// What a run leaves behind. status is the handler's own return code, whereas the HTTP status for
// the client is in response, which is a copy and stays usable when the context is reset for
// another run.
struct HandlerReply {
  HTTP_CODE status = 0;
  CHttpResponse response;
  std::string Location() const { return response.GetHeader("Location"); }
};

// Base for handler tests. A test describes the request with Header, Get or Post, sets the back
// end's answers and then calls Run, which passes context, userData and settings to the handler in
// a CRequestInfo.
class HandlerTest : public ::testing::Test {
 protected:
  // Tests may call this again to begin another request. It replaces the whole variables map, so
  // values from earlier Header and Post calls vanish and overrides must follow it. It does not
  // reset the method, the body, userData or the back end.
  void SetUp() override {
    settings.SetInt(SETTING_LOG_MODE, 0);
    settings.settings().m_Prefixes = {{"en", "en"}};
    // settings is a reference obtained from Shared(), while resources belongs to this fixture
    // object, so the pointer has to be set again for each test.
    settings.settings().m_Resources.m_hModule = &resources;
    settings.settings().m_Resources.m_Languages = {{"en", kFallbackLangId}};
    resources.LoadText(kFallbackLangId, kTexts);
    context.variables = {{"AUTH_USER", "DOM\\bert"},
                         {"HTTP_USER_AGENT", kBasicBrowser},
                         {"HTTP_HOST", "mail.example"},
                         {"HTTP_ACCEPT_LANGUAGE", "en"},
                         {"HTTP_Authorization", kTestAuthorization},
                         {"HTTP_COOKIE", kTestCookie},
                         {"HTTP_x-qvtrroot", kExternalRoot},
                         {"HTTP_x-qvtrintroot", backend.Url("")},
                         {"HTTP_x-qvtrbase", "/exchange"},
                         {"HTTP_x-qvtrmbx", "anna"},
                         {"HTTP_x-qvtrfolder", "Calendar"},
                         {"HTTP_x-qvtrmsg", "item1.EML"}};
  }

  void Rich() { context.variables["HTTP_USER_AGENT"] = kRichBrowser; }
  // name is the server variable, not the bare header: a request header needs the HTTP_ prefix, as
  // in HTTP_COOKIE.
  void Header(const std::string& name, const std::string& value) { context.variables[name] = value; }

  // A GET with the host's parameter map.
  void Get(const std::map<std::string, std::string>& params) {
    // Parameters are added to those already in userData, and a repeated name takes the new value.
    // A second request in the same test has to clear them first.
    context.method = "GET";
    for (const auto& [name, value] : params) userData.params[ToCi(name)] = ToCi(value);
  }
  // A POST of a url-encoded form or of any other body.
  void Post(const std::string& body, const std::string& contentType = "application/x-www-form-urlencoded") {
    // Nothing goes into userData.params here; the handler has to decode the fields from the body
    // itself.
    context.method = "POST";
    context.body = body;
    context.variables["CONTENT_TYPE"] = contentType;
  }

  // Takes one handler of class H from creation to release and hands it to inspect while it still
  // exists. inspect runs even when initialization failed, so a callback must cope with that state.
  template <class H, class Inspect>
  HandlerReply Run(const std::string& templateText, Inspect inspect) {
    CRequestInfo info;
    info.pUserData = &userData;
    info.pUserData2 = settings.get();
    info.pServerContext = &context;
    // The fixture's address makes the path differ between fixture objects that exist at the same
    // time.
    info.templatePath = "test/" + std::to_string(reinterpret_cast<uintptr_t>(this)) + ".srf";
    info.templateText = templateText;
    auto* handler = new H;
    HandlerReply reply;
    reply.status = handler->InitializeHandler(&info, nullptr);
    // Rendering needs both a successful initialization and a template. With an empty template the
    // status from InitializeHandler is the result.
    if (reply.status == HTTP_SUCCESS && !templateText.empty()) reply.status = handler->HandleRequest(&info, nullptr);
    inspect(*handler);
    // The handler is given up through Release, not delete, and must not be used after this. The
    // response is copied only afterwards, so it would include anything written during the release.
    handler->Release();
    reply.response = context.response;
    return reply;
  }

  template <class H>
  HandlerReply Run(const std::string& templateText = "") {
    return Run<H>(templateText, [](H&) {});
  }

  std::vector<FakeRequest> RequestsTo(const std::string& method, const std::string& path = kItemPath) const {
    std::vector<FakeRequest> found;
    // The query is cut off before the comparison, so a request for item1.EML?cmd=x counts as one
    // for item1.EML. Without a question mark find returns npos and substr keeps the whole target.
    for (const FakeRequest& r : backend.Requests())
      if (r.method == method && r.target.substr(0, r.target.find('?')) == path) found.push_back(r);
    return found;
  }

  // One text per line: the number, a tab, then the text. The blank at the end of text 1071 is part
  // of it.
  static constexpr const char* kTexts =
      "803\tNo rights\n1003\tTracking\n1004\tAccepted\n1005\tDeclined\n1006\tTentative\n1007\tNo answer\n"
      "1008\tOrganizer\n1009\tRequired\n1010\tOptional\n1011\tResource\n1012\tHeader\n1013\tName\n"
      "1014\tAttendance\n1015\tResponse\n1029\tClose\n1030\tRemove\n1032\tMove\n1040\tRecipients\n"
      "1060\tTo\n1061\tCc\n1062\tBcc\n1065\tMove to\n1071\tCancelled: \n";

  CTestSettings& settings = CTestSettings::Shared();
  CResourceModule resources;
  CFakeBackend backend;
  CFakeServerContext context;
  RequestUserData userData;
};

// The item's meeting values as the back end answers a PROPFIND.
struct MeetingValues {
  std::string to, cc, bcc, organizer, stateFlags = "1", subject = "Budget", dtstart;
};

// Values go into the XML as they are, so the caller must escape markup: the angle brackets around
// an address have to come as entities. Fields left at their defaults still produce elements, so an
// unset cc arrives as an empty element, not as a missing one.
inline FakeReply MeetingReply(const MeetingValues& v) {
  std::string xml = "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" xmlns:e=\"urn:schemas:mailheader:\" "
                    "xmlns:c=\"urn:schemas:calendar:\" xmlns:m=\"http://schemas.microsoft.com/mapi/\" "
                    "xmlns:h=\"urn:schemas:httpmail:\"><a:response><a:propstat><a:prop>";
  xml += "<e:to>" + v.to + "</e:to><e:cc>" + v.cc + "</e:cc><e:bcc>" + v.bcc + "</e:bcc>";
  xml += "<c:organizer>" + v.organizer + "</c:organizer><c:dtstart>" + v.dtstart + "</c:dtstart>";
  xml += "<m:apptstateflags>" + v.stateFlags + "</m:apptstateflags><h:subject>" + v.subject + "</h:subject>";
  xml += "</a:prop></a:propstat></a:response></a:multistatus>";
  return {207, {{"Content-Type", "text/xml"}}, xml};
}

// Short form for an answer without headers, for steps where just the status or a plain body
// matters.
inline FakeReply Status(unsigned status, std::string body = "") { return {status, {}, std::move(body)}; }
