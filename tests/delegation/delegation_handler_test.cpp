/*
 * Tests how a request becomes a form map and what happens when its command is unknown. Lines()
 * exercises the line parser by itself, while the fixture's Decoded() runs the whole handler and
 * copies its map. The two body formats differ on a repeated name: the UTF8-encoded body keeps the
 * first value, the url-encoded form the last.
 */
#include "delegation/delegation_handler.h"

#include <gtest/gtest.h>

#include "tests/delegation/handler_fixture.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs Lines(const std::string& text) {
  Pairs pairs;
  // The separator is a bare line feed, so in the row with CRLF line ends the value of a is 1
  // followed by a carriage return.
  ParseNameValueLines(ToCi(text), "\n",
                      [&pairs](const ci_string& n, const ci_string& v) { pairs.emplace_back(ToStd(n), ToStd(v)); });
  return pairs;
}

// A line splits at its first equals sign, so a=x=y gives a and x=y; a line without one serves as
// both name and value. An empty line after a pair ends the parse, which drops SENDUPDATE=1, but a
// leading empty line is passed over.
TEST(ParseNameValueLinesTest, SplitsLinesIntoPairs) {
  const struct {
    const char* text;
    Pairs pairs;
  } cases[] = {
      {"", {}},
      {"a=1", {{"a", "1"}}},
      {"a=1\nb=2\nc=", {{"a", "1"}, {"b", "2"}, {"c", ""}}},
      {"DATACHANGED=1\n\nSENDUPDATE=1", {{"DATACHANGED", "1"}}},
      {"Required", {{"Required", "Required"}}},
      {"a=x=y\n=v\n", {{"a", "x=y"}, {"", "v"}}},
      {"\na=1", {{"a", "1"}}},
      {"a=1\r\nb=2\r\n", {{"a", "1\r"}, {"b", "2\r"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Lines(c.text), c.pairs) << c.text;
}

class DelegationHandlerTest : public HandlerTest {
 protected:
  // The form map the handler decoded from the request.
  ApptFormMap Decoded(HandlerReply* reply = nullptr) {
    ApptFormMap map;
    // The map has to be copied inside the callback, because Run releases the handler before it
    // returns. The empty template text leaves out the rendering step.
    HandlerReply r = Run<CDelegationHandler>("", [&map](CDelegationHandler& h) { map = h.FormMap(); });
    if (reply) *reply = r;
    return map;
  }
};

TEST_F(DelegationHandlerTest, Utf8BodyKeepsTheDescriptionWhole) {
  // The description takes the rest of the body, including line breaks and the later equals sign,
  // so it has to be the last field.
  Post("cmd=saveappt\nMsgID=Calendar/item1.EML\nurn:schemas:httpmail:textdescription=first line\nsecond = line\n",
       "application/x-www-UTF8-encoded");
  const ApptFormMap map = Decoded();
  const ApptFormMap expected = {{"cmd", "saveappt"},
                                {"MsgID", "Calendar/item1.EML"},
                                {"urn:schemas:httpmail:textdescription", "first line\nsecond = line\n"}};
  EXPECT_EQ(map, expected);
}

TEST_F(DelegationHandlerTest, Utf8BodyHtmlDescriptionAndFirstValueWins) {
  Post("cmd=bogus\nSubject=one\nsubject=two\nURN:schemas:httpmail:HTMLdescription=<b>x</b>",
       "application/x-www-UTF8-encoded");
  const ApptFormMap map = Decoded();
  const ApptFormMap expected = {
      {"cmd", "bogus"}, {"Subject", "one"}, {"urn:schemas:httpmail:htmldescription", "<b>x</b>"}};
  EXPECT_EQ(map, expected);
}

TEST_F(DelegationHandlerTest, UrlEncodedFormLastValueWinsEmptyNameDropped) {
  Post("cmd=bogus&a=1&a=2&=x&empty=&text=%C3%A9+b");
  const ApptFormMap map = Decoded();
  const ApptFormMap expected = {{"cmd", "bogus"}, {"a", "2"}, {"empty", ""}, {"text", "\xC3\xA9 b"}};
  EXPECT_EQ(map, expected);
}

TEST_F(DelegationHandlerTest, CommandsThatMatchNoRowEndWith500WithoutABackEndRequest) {
  struct Case {
    const char* method;
    const char* body;  // GET: the cmd value
    const char* contentType;
  };
  const Case cases[] = {
      {"GET", "saveappt", ""},
      {"GET", "", ""},
      {"POST", "cmd=new", "application/x-www-form-urlencoded"},
      {"POST", "cmd=saveappt", "text/plain"},
      {"POST", "cmd=qvtrdgnewx", "application/x-www-form-urlencoded"},
      {"PUT", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.body + " " + c.contentType);
    // The request state must start afresh for each row, and SetUp leaves params alone, so they are
    // cleared separately. The back end is kept, which lets the check after the loop cover all
    // rows.
    context = CFakeServerContext();
    SetUp();
    userData.params.clear();
    if (std::string(c.method) == "GET") {
      // An empty body here means a GET with no cmd parameter at all, not one with an empty value.
      if (*c.body) Get({{"cmd", c.body}});
    } else {
      Post(c.body, c.contentType);
      // Post sets the method to POST, so the PUT row needs it overwritten afterwards.
      context.method = c.method;
    }
    HandlerReply reply = Run<CDelegationHandler>();
    EXPECT_EQ(reply.status, HTTP_FAIL);
    EXPECT_TRUE(reply.Location().empty());
  }
  EXPECT_TRUE(backend.Requests().empty());
}

}  // namespace
