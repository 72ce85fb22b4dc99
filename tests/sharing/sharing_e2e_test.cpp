// Adding another person's calendar and listing it, through the real host: signed in against the test
// directory, the mailbox on a fake back end.
#include <gtest/gtest.h>

#include "tests/host/http_client.h"
#include "tests/support/host_harness.h"

namespace {

constexpr char kSettingsPath[] = "/exchange/alice/Inbox/QuorvaneSettings.EML";

CHostHarnessConfig Config() {
  CHostHarnessConfig config;
  config.pages = {"OpenShCal.srf", "SharedCalendars.srf"};
  config.libraries = {{"Pellamund", PELLAMUND_LIB_PELLAMUND}};
  config.extra = {{"commands", {{"qvtraddshcal", "OpenShCal.srf"}, {"qvtropenshcal", "OpenShCal.srf"}}},
                  {"mailbox", {{"frontEndRoot", "http://mail.example"}}}};
  return config;
}

TEST(SharingThroughTheHost, AddACalendarThenListIt) {
  CHostHarness host("pellamund-sharing");
  std::string error;
  ASSERT_TRUE(host.Start(Config(), error)) << error;
  CFakeBackend& backend = host.Backend();

  backend.On("GET", "/exchange/bob/Calendar/", {200, {}, "<html><!--CURRENT FILE==calendarview.htm--></html>"});
  backend.On("PROPFIND", kSettingsPath, {404, {}, ""});
  backend.On("PROPPATCH", kSettingsPath, {207, {}, ""});
  backend.On("PROPFIND", "/exchange/alice/", {404, {}, ""});
  const std::vector<std::pair<std::string, std::string>> alice = {{"Authorization", BasicAuth("alice", "alicepw")}};

  CClientAnswer added = SendRequest(host.Port(), "GET",
                                    "/exchange/alice/Calendar/?cmd=qvtraddshcal&em=bob%40example.com&dn=Bob%20%3CB%3E",
                                    alice);
  EXPECT_EQ(added.status, 200) << added.body;
  EXPECT_NE(added.body.find("href=\"http://mail.example/exchange/bob/Calendar/?cmd=contents\">Bob &lt;B&gt;</a>"),
            std::string::npos)
      << added.body;
  const FakeRequest saved = backend.LastRequest();
  ASSERT_EQ(saved.method, "PROPPATCH");
  EXPECT_EQ(saved.Header("Authorization"), BasicAuth("alice", "alicepw"));

  // The mailbox now holds what was saved.
  const std::string open = "<m:SharedCalendars xmlns:m='urn:schemas-quorvane-com:exchange2000outlookwebaccess'>";
  const size_t from = saved.body.find(open) + open.size();
  backend.On("PROPFIND", kSettingsPath,
             {207, {},
              "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" "
              "xmlns:d=\"urn:schemas-quorvane-com:exchange2000outlookwebaccess\"><d:SharedCalendars>" +
                  saved.body.substr(from, saved.body.find("</m:SharedCalendars>") - from) +
                  "</d:SharedCalendars></a:multistatus>"});
  CClientAnswer list = SendRequest(host.Port(), "GET", "/exchange/alice/Calendar/SharedCalendars.srf", alice);
  EXPECT_EQ(list.status, 200) << list.body;
  EXPECT_NE(list.body.find("var g_oCalendars = [[\"bob/Calendar/\",\"Bob \\x3CB>\",\"\",\"bob@example.com\"]];"),
            std::string::npos)
      << list.body;
  EXPECT_EQ(host.StopHost(), 0);
}

}  // namespace
