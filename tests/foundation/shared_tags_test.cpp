/*
 * Compares the exact text that the shared page tags write into a response. Each call gets a fresh
 * response through a lambda, so no case leaves output for the next. Request parameters are built
 * by hand; a null user data pointer must give the default output, not an error.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/shared_tags.h"

namespace {

// Adjacent literals join into one string. The tabs are part of the expected output, so
// reformatting the text would break the comparison.
constexpr char kChangeBackground[] =
    "try{if(!window.opener.closed)\twindow.document.body.style.backgroundColor = "
    "window.opener.document.body.currentStyle.backgroundColor;} \tcatch(e){window.document.body.style."
    "backgroundColor = \"#C3DAF9\";}";

RequestUserData WithExtVer(const char* value) {
  RequestUserData data;
  if (value) data.params["qvtrexver"] = value;
  return data;
}

std::string Out(const std::function<HTTP_CODE(CHttpResponse&)>& tag) {
  // EXPECT rather than ASSERT below, since gtest's ASSERT macros need a function that returns
  // void.
  CHttpResponse response;
  EXPECT_EQ(tag(response), HTTP_SUCCESS);
  return response.Body();
}

TEST(SharedTags, HtmlTag) {
  // The low ten bits of a LANGID are the primary language: 0x0401 and 0x0801 both give 1, Arabic,
  // and 0x040D gives 0x0D, Hebrew.
  const std::pair<LANGID, const char*> cases[] = {
      {0x0401, "<html dir=\"rtl\">"}, {0x040D, "<html dir=\"rtl\">"}, {0x0801, "<html dir=\"rtl\">"},
      {0x0409, "<html>"},             {0x1009, "<html>"},             {0, "<html>"},
  };
  for (const auto& [langId, html] : cases)
    EXPECT_EQ(Out([&](CHttpResponse& r) { return WriteHtmlTag(r, langId); }), html) << langId;
}

TEST(SharedTags, BackgroundTags) {
  struct Case {
    const char* extVer;  // null: parameter absent
    bool hasUserData;
    int browserKind;
    const char* bgColor;
    const char* change;
  };
  // Silver needs both user data and the value 1. The script needs user data, the value 2 and
  // browser kind 1 together.
  const Case cases[] = {
      {nullptr, true, 1, "bgColor=\"#C3DAF9\"", ""},
      {"2", true, 1, "bgColor=\"#C3DAF9\"", kChangeBackground},
      {"2", true, 2, "bgColor=\"#C3DAF9\"", ""},
      {"1", true, 1, "bgColor=\"silver\"", ""},
      {"1", false, 1, "bgColor=\"#C3DAF9\"", ""},
      {"2", false, 1, "bgColor=\"#C3DAF9\"", ""},
  };
  for (const auto& c : cases) {
    const RequestUserData data = WithExtVer(c.extVer);
    const RequestUserData* userData = c.hasUserData ? &data : nullptr;
    EXPECT_EQ(Out([&](CHttpResponse& r) { return WriteBgColorTag(r, userData); }), c.bgColor);
    EXPECT_EQ(Out([&](CHttpResponse& r) { return WriteDisplayChangeBackground(r, userData, c.browserKind); }), c.change);
  }
  // The parameter's name is found ignoring case.
  RequestUserData upper;
  upper.params["QVTREXVER"] = "1";
  EXPECT_EQ(Out([&](CHttpResponse& r) { return WriteBgColorTag(r, &upper); }), "bgColor=\"silver\"");
}

TEST(SharedTags, DisplayPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"img", "https://f/ex/exchweb/img/"}, {"IMG", "https://f/ex/exchweb/img/"},
      {"Control", "https://f/ex/exchweb/controls/"}, {"other", "https://f/ex/exchweb/"}, {nullptr, "https://f/ex/exchweb/"},
  };
  for (const auto& [argument, path] : cases)
    EXPECT_EQ(Out([&](CHttpResponse& r) { return WriteDisplayPath(r, "https://f/ex/", argument); }), path);
}

TEST(SharedTags, HelloEscapesParameters) {
  RequestUserData data;
  // Name and value are both escaped, while the line breaks and spacing that the tag adds itself go
  // out raw.
  data.params["a<b"] = "x<script>\"&'";
  data.params["cmd"] = "open";
  EXPECT_EQ(Out([&](CHttpResponse& r) { return WriteHello(r, &data); }),
            "Hello World!<BR>a&lt;b&nbsp = &nbsp x&lt;script&gt;&quot;&amp;&#39;<BR>cmd&nbsp = &nbsp open");
  EXPECT_EQ(Out([&](CHttpResponse& r) { return WriteHello(r, nullptr); }), "Hello World!");
}

}  // namespace
