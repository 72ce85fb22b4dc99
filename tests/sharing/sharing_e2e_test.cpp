// Adding another person's calendar and listing it, through the real host: signed in against the test
// directory, the mailbox on a fake back end.
#include <gtest/gtest.h>

#include "foundation/string_utils.h"
#include "foundation/xml_utils.h"
#include "tests/host/http_client.h"
#include "tests/support/host_harness.h"

namespace {

// Scripts are looked up by exact method and path after any query is cut off, so this spelling must
// match the path the host asks for. Another spelling would get the fake back end's default 404.
constexpr char kSettingsPath[] = "/exchange/alice/Inbox/QuorvaneSettings.EML";

// Both commands lead to the same page, OpenShCal.srf, so adding a calendar and opening one are
// told apart by the command and its parameters. The frontEndRoot value turns up again as the start
// of the link that the first test looks for.
CHostHarnessConfig Config() {
  CHostHarnessConfig config;
  config.pages = {"OpenShCal.srf", "SharedCalendars.srf", "AddShCal.srf"};
  config.libraries = {{"Pellamund", PELLAMUND_LIB_PELLAMUND}};
  config.extra = {{"commands", {{"qvtraddshcal", "OpenShCal.srf"}, {"qvtropenshcal", "OpenShCal.srf"}}},
                  {"mailbox", {{"frontEndRoot", "http://mail.example"}}}};
  return config;
}

// The host in front of the test directory and the fake back end, for one test.
class SharingThroughTheHost : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a host that
  // did not start. Each test gets a fresh fixture, and so begins with no recorded requests and no
  // scripted replies.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.Start(Config(), error)) << error;
  }

  CHostHarness host{"pellamund-sharing"};
  // Bound from host, so it must stay declared after it: members are initialised in declaration
  // order.
  CFakeBackend& backend = host.Backend();
};

const std::vector<std::pair<std::string, std::string>> kAlice = {{"Authorization", BasicAuth("alice", "alicepw")}};

// alice's headers for a posted form.
std::vector<std::pair<std::string, std::string>> FormHeaders() {
  // Works on a copy, so kAlice stays free of a content type for the GET requests that share it.
  std::vector<std::pair<std::string, std::string>> form = kAlice;
  form.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  return form;
}

TEST_F(SharingThroughTheHost, AddACalendarThenListIt) {

  // Bob's calendar must answer before it can be added. The script also covers requests with a
  // query, such as ?cmd=contents, because the query is not part of the lookup.
  backend.On("GET", "/exchange/bob/Calendar/", {200, {}, "<html><!--CURRENT FILE==calendarview.htm--></html>"});
  // A 404 for the settings message stands for a mailbox with no list yet, so this add starts from
  // an empty one.
  backend.On("PROPFIND", kSettingsPath, {404, {}, ""});
  backend.On("PROPPATCH", kSettingsPath, {207, {}, ""});
  backend.On("PROPFIND", "/exchange/alice/", {404, {}, ""});
  const std::vector<std::pair<std::string, std::string>> alice = {{"Authorization", BasicAuth("alice", "alicepw")}};

  CClientAnswer added = SendRequest(host.Port(), "GET",
                                    "/exchange/alice/Calendar/?cmd=qvtraddshcal&em=bob%40example.com&dn=Bob%20%3CB%3E",
                                    alice);
  EXPECT_EQ(added.status, 200) << added.body;
  // The name must reach the page as Bob &lt;B&gt;, not as a tag, and the link must start with the
  // configured frontEndRoot rather than the fake back end's own address.
  EXPECT_NE(added.body.find("href=\"http://mail.example/exchange/bob/Calendar/?cmd=contents\">Bob &lt;B&gt;</a>"),
            std::string::npos)
      << added.body;
  const FakeRequest saved = backend.LastRequest();
  // Fatal on purpose: the steps below cut the list out of this request's body, which would make no
  // sense for another kind of request.
  ASSERT_EQ(saved.method, "PROPPATCH");
  // The caller's own credentials have to be passed on to the mailbox with the write.
  EXPECT_EQ(saved.Header("Authorization"), BasicAuth("alice", "alicepw"));

  // The mailbox now holds what was saved.
  const std::string open = "<m:SharedCalendars xmlns:m='urn:schemas-quorvane-com:exchange2000outlookwebaccess'>";
  // Points just past the opening tag. What follows, up to the closing tag, is the saved text still
  // in its escaped form, so it can go into the next answer unchanged.
  const size_t from = saved.body.find(open) + open.size();
  // Replaces the 404 scripted above for the same method and path. The property now carries the
  // prefix d instead of m; both are bound to the same namespace, so the host has to match by
  // namespace and not by prefix.
  backend.On("PROPFIND", kSettingsPath,
             {207, {},
              "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" "
              "xmlns:d=\"urn:schemas-quorvane-com:exchange2000outlookwebaccess\"><d:SharedCalendars>" +
                  saved.body.substr(from, saved.body.find("</m:SharedCalendars>") - from) +
                  "</d:SharedCalendars></a:multistatus>"});
  CClientAnswer list = SendRequest(host.Port(), "GET", "/exchange/alice/Calendar/SharedCalendars.srf", alice);
  EXPECT_EQ(list.status, 200) << list.body;
  // In the page's script the name's "<" is written as \x3C while ">" stays as it is, so the stored
  // "Bob <B>" appears as Bob \x3CB> and cannot open a tag inside the script block.
  EXPECT_NE(list.body.find("var g_oCalendars = [[\"bob/Calendar/\",\"Bob \\x3CB>\",\"\",\"bob@example.com\"]];"),
            std::string::npos)
      << list.body;
  EXPECT_EQ(host.StopHost(), 0);
}

// Counts by method alone, over all requests since the back end started. Nothing resets the record,
// so later expectations in a test are running totals.
size_t Count(const CFakeBackend& backend, const std::string& method) {
  size_t n = 0;
  for (const FakeRequest& r : backend.Requests()) n += r.method == method;
  return n;
}

TEST_F(SharingThroughTheHost, PostedTextWithoutTheListTagLeavesTheStoredListAlone) {
  backend.On("PROPPATCH", kSettingsPath, {207, {}, ""});
  const auto form = FormHeaders();

  // The changed flag is set and the command is save, so the missing list tag is what sets this
  // post apart from the accepted one below.
  CClientAnswer refused = SendRequest(host.Port(), "POST", "/exchange/alice/Calendar/SharedCalendars.srf", form,
                                      "QVTRCMD=save&QVTRSHCALCHANGED=1&QVTRSHCALXML=hello+world");
  EXPECT_EQ(refused.status, 303) << refused.body;
  // A position of 0 means that the Location starts with this text; a missing header gives npos and
  // fails. The refusal is thus a redirect to the error page with err=500, not a 500 status.
  EXPECT_EQ(refused.Header("Location").find("qvtrerror.htm?err=500&"), 0u) << refused.Header("Location");
  EXPECT_EQ(Count(backend, "PROPPATCH"), 0u);

  // The bare list tags still empty the list.
  CClientAnswer emptied =
      SendRequest(host.Port(), "POST", "/exchange/alice/Calendar/SharedCalendars.srf", form,
                  "QVTRCMD=save&QVTRSHCALCHANGED=1&QVTRSHCALXML=%3Csharedcalendars%3E%3C%2Fsharedcalendars%3E");
  EXPECT_EQ(emptied.status, 200) << emptied.body;
  // One save reaches the back end as two PROPPATCH requests. The refused post added none, so the
  // total is exactly 2.
  ASSERT_EQ(Count(backend, "PROPPATCH"), 2u);
  // The list is stored as text inside a property, so its own tags arrive escaped in the request
  // body.
  EXPECT_NE(backend.LastRequest().body.find("&lt;sharedcalendars&gt;&lt;/sharedcalendars&gt;"), std::string::npos);
  EXPECT_EQ(host.StopHost(), 0);
}

// The settings message's answer holding the list text (escaped once more, as the mailbox sends it).
FakeReply StoredList(const std::string& text) {
  // Takes the list as plain markup and escapes it here: "<item>" goes out as "&lt;item&gt;". The
  // property sits directly under multistatus, with no propstat or status line around it.
  return {207, {},
          "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" "
          "xmlns:d=\"urn:schemas-quorvane-com:exchange2000outlookwebaccess\"><d:SharedCalendars>" +
              ToStd(XmlEscape(ToCi(text))) + "</d:SharedCalendars></a:multistatus>"};
}

TEST_F(SharingThroughTheHost, AStoredListThatCannotBeReadIsNeverOverwritten) {
  backend.On("GET", "/exchange/bob/Calendar/", {200, {}, "<html><!--CURRENT FILE==calendarview.htm--></html>"});
  backend.On("PROPPATCH", kSettingsPath, {207, {}, ""});
  const std::string carol = "<item><href>carol/Calendar/</href><name>Carol</name><email>carol@example.com</email>"
                            "<accesstype></accesstype></item>";
  const std::string add = "/exchange/alice/Calendar/?cmd=qvtraddshcal&em=bob%40example.com&dn=Bob";
  // Four ways to be unreadable: items with no list tag around them, the list tag in capitals (XML
  // names are case-sensitive), a list tag that is never closed, and an unknown element next to a
  // good item. In each of them carol is still visible, so writing a list with bob alone would lose
  // her.
  for (const std::string& stored : {carol, "<SHAREDCALENDARS>" + carol + "</SHAREDCALENDARS>",
                                    "<sharedcalendars>" + carol, "<sharedcalendars>" + carol + "<b>x</b></sharedcalendars>"}) {
    SCOPED_TRACE(stored);
    backend.On("PROPFIND", kSettingsPath, StoredList(stored));
    CClientAnswer added = SendRequest(host.Port(), "GET", add, kAlice);
    EXPECT_EQ(added.status, 200) << added.body;  // the calendar opens, the list is not touched
    // The total must still be 0 after each round, so one write in any round also fails the rounds
    // after it.
    EXPECT_EQ(Count(backend, "PROPPATCH"), 0u);
    CClientAnswer list = SendRequest(host.Port(), "GET", "/exchange/alice/Calendar/SharedCalendars.srf", kAlice);
    // Listing is stricter than adding: with nothing readable to show, the page redirects to the
    // error page instead of showing an empty list that a user might then save.
    EXPECT_EQ(list.status, 303) << list.body;
    EXPECT_EQ(list.Header("Location").find("qvtrerror.htm?err=500&"), 0u) << list.Header("Location");
  }

  // Attributes and blanks are still a list: the add keeps carol and appends bob.
  backend.On("PROPFIND", kSettingsPath, StoredList("<sharedcalendars version=\"1\">\n  " + carol + "\n</sharedcalendars>"));
  CClientAnswer added = SendRequest(host.Port(), "GET", add, kAlice);
  EXPECT_EQ(added.status, 200) << added.body;
  // The rounds above wrote nothing, so both requests come from this one add.
  ASSERT_EQ(Count(backend, "PROPPATCH"), 2u);
  const std::string written = backend.LastRequest().body;
  EXPECT_NE(written.find("&lt;href&gt;carol/Calendar/&lt;/href&gt;"), std::string::npos) << written;
  EXPECT_NE(written.find("&lt;href&gt;bob/Calendar/&lt;/href&gt;"), std::string::npos) << written;
  EXPECT_EQ(host.StopHost(), 0);
}

// The settings message's answer with the property in a propstat of this status line.
FakeReply ListInPropstat(const std::string& property, const std::string& status) {
  // The property goes in as it stands, unlike in StoredList, so callers escape the list text
  // themselves. The HTTP status stays 207 whatever the inner status line says; a reader that looks
  // at the outer status alone would take each of these for a success.
  return {207, {{"Content-Type", "text/xml"}},
          "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" "
          "xmlns:d=\"urn:schemas-quorvane-com:exchange2000outlookwebaccess\"><a:response><a:href>/x</a:href>"
          "<a:propstat><a:prop>" +
              property + "</a:prop><a:status>" + status + "</a:status></a:propstat></a:response></a:multistatus>"};
}

TEST_F(SharingThroughTheHost, AnAnswerThatDoesNotReadablyHoldTheListIsNeverTakenForAnEmptyOne) {
  backend.On("GET", "/exchange/bob/Calendar/", {200, {}, "<html><!--CURRENT FILE==calendarview.htm--></html>"});
  backend.On("PROPPATCH", kSettingsPath, {207, {}, ""});
  // A PUT would succeed if the host tried one, and the count below would show it, since requests
  // are recorded before their reply is looked up.
  backend.On("PUT", "/exchange/*", {201, {}, ""});
  // Escaped here because both cutOff and ListInPropstat insert it unchanged.
  const std::string carol = ToStd(XmlEscape(ToCi(
      "<sharedcalendars><item><href>carol/Calendar/</href><name>Carol</name><email>carol@example.com</email>"
      "<accesstype></accesstype></item></sharedcalendars>")));
  const std::string add = "/exchange/alice/Calendar/?cmd=qvtraddshcal&em=bob%40example.com&dn=Bob";
  // The XML stops inside the property, but Content-Length is taken from this shortened body. HTTP
  // therefore sees a complete answer, and the parser alone can notice the loss.
  const FakeReply cutOff = {207, {{"Content-Type", "text/xml"}},
                            "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" "
                            "xmlns:d=\"urn:schemas-quorvane-com:exchange2000outlookwebaccess\"><a:response>"
                            "<a:propstat><a:prop><d:SharedCalendars>" + carol};
  // Besides the cut-off XML: an empty property under a 500, a full list under a 403, and an empty
  // property under a status line that cannot be parsed. None may count as a list, whether or not
  // the property has content.
  const FakeReply unreadable[] = {
      cutOff,
      ListInPropstat("<d:SharedCalendars/>", "HTTP/1.1 500 Internal Server Error"),
      ListInPropstat("<d:SharedCalendars>" + carol + "</d:SharedCalendars>", "HTTP/1.1 403 Forbidden"),
      ListInPropstat("<d:SharedCalendars/>", "garbage"),
  };
  for (const FakeReply& reply : unreadable) {
    SCOPED_TRACE(reply.body);
    backend.On("PROPFIND", kSettingsPath, reply);
    CClientAnswer added = SendRequest(host.Port(), "GET", add, kAlice);
    EXPECT_EQ(added.status, 200) << added.body;  // the calendar opens, the list is not touched
    CClientAnswer list = SendRequest(host.Port(), "GET", "/exchange/alice/Calendar/SharedCalendars.srf", kAlice);
    EXPECT_EQ(list.status, 303) << list.body;
    EXPECT_EQ(list.Header("Location").find("qvtrerror.htm?err=500&"), 0u) << list.Header("Location");
  }
  EXPECT_EQ(Count(backend, "PROPPATCH"), 0u);
  EXPECT_EQ(Count(backend, "PUT"), 0u);

  // A property the mailbox does not hold is an empty list: the add writes bob alone.
  backend.On("PROPFIND", kSettingsPath, ListInPropstat("<d:SharedCalendars/>", "HTTP/1.1 404 Resource Not Found"));
  // The property element is the same empty one as in the 500 case above; the 404 in its propstat
  // is what makes it a genuine absence.
  CClientAnswer first = SendRequest(host.Port(), "GET", add, kAlice);
  EXPECT_EQ(first.status, 200) << first.body;
  ASSERT_EQ(Count(backend, "PROPPATCH"), 2u);
  const std::string alone = backend.LastRequest().body;
  EXPECT_NE(alone.find("&lt;sharedcalendars&gt;&lt;item&gt;&lt;href&gt;bob/Calendar/&lt;/href&gt;"), std::string::npos)
      << alone;
  // Searches again from just after the first item tag; finding nothing proves that bob is the one
  // entry.
  EXPECT_EQ(alone.find("&lt;item&gt;", alone.find("&lt;item&gt;") + 1), std::string::npos) << alone;

  // One read with success keeps carol and appends bob.
  backend.On("PROPFIND", kSettingsPath, ListInPropstat("<d:SharedCalendars>" + carol + "</d:SharedCalendars>", "HTTP/1.1 200 OK"));
  CClientAnswer second = SendRequest(host.Port(), "GET", add, kAlice);
  EXPECT_EQ(second.status, 200) << second.body;
  // Two requests from the first add and two from this one.
  ASSERT_EQ(Count(backend, "PROPPATCH"), 4u);
  const std::string both = backend.LastRequest().body;
  EXPECT_NE(both.find("&lt;href&gt;carol/Calendar/&lt;/href&gt;"), std::string::npos) << both;
  EXPECT_NE(both.find("&lt;href&gt;bob/Calendar/&lt;/href&gt;"), std::string::npos) << both;
  EXPECT_EQ(host.StopHost(), 0);
}

TEST_F(SharingThroughTheHost, PostedListsThatAreNoStorableListsReplaceNothing) {
  backend.On("PROPPATCH", kSettingsPath, {207, {}, ""});
  const auto form = FormHeaders();
  // Puts href and name in without escaping, so each case below decides itself whether a character
  // is sent raw or as a character reference.
  const auto list = [](const std::string& href, const std::string& name) {
    return "<sharedcalendars><item><href>" + href + "</href><name>" + name +
           "</name><email>bob@example.com</email><accesstype></accesstype></item></sharedcalendars>";
  };
  // Covers text that is no item, a missing and an empty href, and forbidden characters both raw
  // and as references. The literal "\x01" "b" is split because "\x01b" would be read as the single
  // character 0x1B. The bytes EF BF BE are U+FFFE in UTF-8, which XML 1.0 does not allow, just
  // like &#xFFFE;.
  const std::string posted[] = {
      "<sharedcalendars>garbage</sharedcalendars>",
      "<sharedcalendars><item><name>Bob</name></item></sharedcalendars>",  // no href
      list("", "Bob"),
      list("bob/Calendar/", "Bo\x01" "b"),
      list("bob/Calendar/", "Bo&#x1;b"),
      list("bob/Calendar/", "Bob\r\nX-Injected: 1"),
      list("bob/Calendar/", "Bob&#13;&#10;Smith"),
      list("bob/Calendar/", "Bob\xEF\xBF\xBE"),
      list("bob/Calendar/", "Bob&#xFFFE;"),
      list("bob/Cal%0d%0aendar/", "Bob"),
      list("bob/Cal\tendar/", "Bob"),
  };
  for (const std::string& text : posted) {
    SCOPED_TRACE(text);
    // Both commands carry the posted list, so both must refuse it.
    for (const char* command : {"save", "postback"}) {
      CClientAnswer answer = SendRequest(host.Port(), "POST", "/exchange/alice/Calendar/SharedCalendars.srf", form,
                                         std::string("QVTRCMD=") + command + "&QVTRSHCALCHANGED=1&QVTRSHCALXML=" + EscapeUrl(text));
      EXPECT_EQ(answer.status, 303) << answer.body;
      EXPECT_EQ(answer.Header("Location").find("qvtrerror.htm?err=500&"), 0u) << answer.Header("Location");
    }
  }
  EXPECT_EQ(Count(backend, "PROPPATCH"), 0u);

  // A list of calendars is saved.
  CClientAnswer saved = SendRequest(host.Port(), "POST", "/exchange/alice/Calendar/SharedCalendars.srf", form,
                                    "QVTRCMD=save&QVTRSHCALCHANGED=1&QVTRSHCALXML=" + EscapeUrl(list("bob/Calendar/", "Bob &amp; Co")));
  EXPECT_EQ(saved.status, 200) << saved.body;
  // The 22 refused posts wrote nothing, so these two belong to the accepted list, whose name holds
  // a properly escaped ampersand.
  EXPECT_EQ(Count(backend, "PROPPATCH"), 2u);
  EXPECT_EQ(host.StopHost(), 0);
}

TEST_F(SharingThroughTheHost, AddressesNamesAndHrefsWithControlCharactersAreRefused) {
  // Opens a calendar for any mailbox name, so an address that slipped through would end in a 200
  // and not be hidden by a default 404.
  backend.On("GET", "/exchange/*", {200, {}, "<html><!--CURRENT FILE==calendarview.htm--></html>"});
  backend.On("PROPFIND", kSettingsPath, {404, {}, ""});
  backend.On("PROPPATCH", kSettingsPath, {207, {}, ""});
  // The characters are percent-encoded and become real NUL, CR or LF once the query is decoded.
  // They are tried on both sides of the @, after the address, in the name and in the href.
  const char* queries[] = {
      "cmd=qvtraddshcal&em=a%00b%40y&dn=A",
      "cmd=qvtraddshcal&em=a%40b%00y&dn=A",
      "cmd=qvtraddshcal&em=bob%40example.com%0D%0AX-Injected%3A%201&dn=Bob",
      "cmd=qvtraddshcal&em=bob%40example.com&dn=Bo%00b",
      "cmd=qvtropenshcal&href=bob/Calendar%00/",
      "cmd=qvtropenshcal&href=bob/Calendar%0D%0A/",
  };
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    CClientAnswer answer = SendRequest(host.Port(), "GET", std::string("/exchange/alice/Calendar/?") + query, kAlice);
    EXPECT_EQ(answer.status, 303) << answer.body;
    EXPECT_EQ(answer.Header("Location").find("qvtrerror.htm?err=500&"), 0u) << answer.Header("Location");
  }
  // The refusal must come before the mailbox is contacted at all, so not even a read may be
  // recorded.
  EXPECT_TRUE(backend.Requests().empty());
  EXPECT_EQ(host.StopHost(), 0);
}

TEST_F(SharingThroughTheHost, AddPageButtonCarriesALoadedLabel) {
  // Nothing is scripted here; the page has to render without any help from the back end.
  CClientAnswer page = SendRequest(host.Port(), "GET", "/exchange/alice/Calendar/AddShCal.srf", kAlice);
  EXPECT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find("<input type=\"submit\" value=\"Add people to the list\">"), std::string::npos) << page.body;
  EXPECT_EQ(host.StopHost(), 0);
}

}  // namespace
