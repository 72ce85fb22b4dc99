/*
 * Drives the template engine from parsing to the finished response. Text is parsed into a
 * CStencil; rendering sends plain text to WriteText, turns tag names into indexes with FindTag and
 * runs them with RenderTag. The fake replacer collects the output and holds the state its tags
 * share, so each checked render gets a fresh one. Further tests share one cached stencil between
 * threads, and run a real handler to see what is left in the response when a tag fails.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "platform/framework/request_handler.h"
#include "platform/framework/stencil.h"
#include "tests/support/fake_server_context.h"

namespace {

// A replacer over named lambdas, writing into a string. "Count" is a loop tag: true three times.
class CFakeReplacer final : public ITagReplacer {
 public:
  // The lambdas capture this, so a copy of the replacer would still write into the original's out
  // and count.
  CFakeReplacer() {
    Add("A", [this](const char*) { out += "a"; return HTTP_SUCCESS; });
    // Tells a tag without parentheses, which gets a null argument, from one with empty
    // parentheses, which gets an empty string: {{Arg}} gives [null] and {{Arg()}} gives [].
    Add("Arg", [this](const char* arg) { out += std::string("[") + (arg ? arg : "null") + "]"; return HTTP_SUCCESS; });
    Add("False", [](const char*) { return HTTP_S_FALSE; });
    // The increment comes before the test, so the call that ends the loop counts too: after three
    // rounds count is 4, which is why the loop row expects |4 at its end.
    Add("Count", [this](const char*) { return ++count <= 3 ? HTTP_SUCCESS : HTTP_S_FALSE; });
    Add("N", [this](const char*) { out += std::to_string(count); return HTTP_SUCCESS; });
    Add("Fail", [this](const char*) { out += "x"; return HTTP_NOT_FOUND; });
    Add("Done", [](const char*) { return HTTP_SUCCESS_NO_PROCESS; });
  }
  int FindTag(std::string_view name) override {
    // The index is a position in names and RenderTag uses it unchecked in tags, so Add must push
    // to both vectors together. With -1 for an unknown name, Render ends with HTTP_FAIL.
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return static_cast<int>(i);
    return -1;
  }
  HTTP_CODE RenderTag(int index, const char* argument) override { return tags[index](argument); }
  bool WriteText(std::string_view text) override {
    if (failWrites) return false;
    out.append(text);
    return true;
  }

  std::string out;
  int count = 0;
  bool failWrites = false;

 private:
  void Add(std::string name, std::function<HTTP_CODE(const char*)> tag) {
    names.push_back(std::move(name));
    tags.push_back(std::move(tag));
  }
  std::vector<std::string> names;
  std::vector<std::function<HTTP_CODE(const char*)>> tags;
};

struct RenderCase {
  const char* text;
  HTTP_CODE code;
  const char* output;  // what the replacer received (the framework drops it on an error)
};

TEST(Stencil, RendersTagsConditionalsAndLoops) {
  // HTTP_S_FALSE steers an if or a while, but in a plain tag rendering just goes on.
  // HTTP_NOT_FOUND and HTTP_SUCCESS_NO_PROCESS stop the render and become its result, and text
  // written before them stays in out.
  const RenderCase cases[] = {
      {"{{handler Lib/Name}}\nplain", HTTP_SUCCESS, "\nplain"},
      {"x{{A}}y{{ A }}z", HTTP_SUCCESS, "xaya" "z"},
      {"{{Arg(IMG)}}{{Arg()}}{{Arg}}{{Arg(a b)}}", HTTP_SUCCESS, "[IMG][][null][a b]"},
      {"{{if A}}T{{else}}F{{endif}}.", HTTP_SUCCESS, "aT."},
      {"{{if False}}T{{else}}F{{endif}}.", HTTP_SUCCESS, "F."},
      {"{{if False}}T{{endif}}.", HTTP_SUCCESS, "."},
      {"{{if A}}{{if False}}1{{else}}2{{endif}}{{endif}}", HTTP_SUCCESS, "a2"},
      {"{{if Arg(q)}}yes{{endif}}", HTTP_SUCCESS, "[q]yes"},
      {"{{while Count}}<{{N}}>{{endwhile}}|{{N}}", HTTP_SUCCESS, "<1><2><3>|4"},
      {"{{while False}}never{{endwhile}}after", HTTP_SUCCESS, "after"},
      {"{{while Count}}{{if False}}-{{else}}{{N}}{{endif}}{{endwhile}}", HTTP_SUCCESS, "123"},
      {"{{False}}kept", HTTP_SUCCESS, "kept"},
      {"before{{Fail}}after", HTTP_NOT_FOUND, "beforex"},
      {"{{if Fail}}body{{endif}}after", HTTP_NOT_FOUND, "x"},
      {"{{while Fail}}body{{endwhile}}", HTTP_NOT_FOUND, "x"},
      {"a{{Done}}b", HTTP_SUCCESS_NO_PROCESS, "a"},
      {"a{{Unknown}}b", HTTP_FAIL, "a"},
      {"{{if Unknown}}b{{endif}}", HTTP_FAIL, ""},
      {"", HTTP_SUCCESS, ""},
  };
  for (const auto& c : cases) {
    std::string error;
    auto stencil = CStencil::Parse(c.text, &error);
    ASSERT_TRUE(stencil) << c.text << ": " << error;
    CFakeReplacer replacer;
    EXPECT_EQ(stencil->Render(replacer), c.code) << c.text;
    EXPECT_EQ(replacer.out, c.output) << c.text;
  }
}

TEST(Stencil, HandlerLineOnlyFirst) {
  // Blanks and a line break may precede the handler tag. After other text it is a syntax error, as
  // the x{{handler A/B}} entry in the next test shows.
  auto stencil = CStencil::Parse("  \n{{handler Pellamund/ErrorDialog}}<p>");
  ASSERT_TRUE(stencil);
  EXPECT_EQ(stencil->HandlerName(), "Pellamund/ErrorDialog");
  auto plain = CStencil::Parse("<p>{{A}}");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->HandlerName(), "");
}

TEST(Stencil, SyntaxErrorsRefused) {
  // Blocks must be closed by their own kind and in nesting order, and an if takes one else at
  // most. A failed parse must also fill in the error text.
  const char* bad[] = {
      "{{A",           "{{if A}}x",         "{{while A}}x{{endif}}", "{{else}}",
      "{{endif}}",     "{{endwhile}}",      "{{if A}}{{else}}{{else}}{{endif}}",
      "{{}}",          "{{Arg(x}}",         "x{{handler A/B}}",      "{{if A}}{{while B}}{{endif}}{{endwhile}}",
      "{{two words}}",
  };
  for (const char* text : bad) {
    std::string error;
    EXPECT_FALSE(CStencil::Parse(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(Stencil, FailedWriteIsRenderError) {
  auto stencil = CStencil::Parse("text{{A}}");
  ASSERT_TRUE(stencil);
  CFakeReplacer replacer;
  replacer.failWrites = true;
  EXPECT_EQ(stencil->Render(replacer), HTTP_FAIL);
}

TEST(Stencil, OneParsedTemplateRenderedConcurrently) {
  const std::string text = "{{handler L/N}}<ul>{{while Count}}<li>{{N}}{{Arg(x)}}</li>{{endwhile}}</ul>";
  const std::string expected = "<ul><li>1[x]</li><li>2[x]</li><li>3[x]</li></ul>";
  std::vector<std::string> outputs(8);
  std::vector<std::thread> threads;
  for (auto& output : outputs) {
    threads.emplace_back([&text, &output, &expected] {
      // Every request asks the cache, as the framework does; all get the one parsed form.
      auto stencil = GetCachedStencil("/t/concurrent.srf", text);
      // An early return leaves output empty, so a failure inside the thread shows up in the
      // comparison after the join.
      if (!stencil) return;
      for (int i = 0; i < 200; ++i) {
        // Compares pointers, so an equal stencil that was parsed a second time would fail here.
        if (GetCachedStencil("/t/concurrent.srf", text) != stencil) return;
        CFakeReplacer replacer;
        if (stencil->Render(replacer) != HTTP_SUCCESS || replacer.out != expected) return;
      }
      CFakeReplacer replacer;
      stencil->Render(replacer);
      output = replacer.out;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& output : outputs) EXPECT_EQ(output, expected);
}

TEST(Stencil, CacheReparsesOnlyWhenTextChanges) {
  // The path is the key, and the text decides whether the entry still holds: the same text gives
  // the same object, a new text gives a new one.
  auto first = GetCachedStencil("/t/cache-test.srf", "one{{A}}");
  auto again = GetCachedStencil("/t/cache-test.srf", "one{{A}}");
  auto changed = GetCachedStencil("/t/cache-test.srf", "two{{A}}");
  ASSERT_TRUE(first && changed);
  EXPECT_EQ(first.get(), again.get());
  EXPECT_NE(first.get(), changed.get());
  EXPECT_FALSE(GetCachedStencil("/t/bad.srf", "{{if A}}"));
}

// Through the framework: a tag's error status drops the page written so far.
class CTaggedHandler : public CRequestHandlerT<CTaggedHandler> {
 public:
  HTTP_CODE OnOk() {
    Response() << "ok";
    return HTTP_SUCCESS;
  }
  HTTP_CODE OnDenied() { return HTTP_UNAUTHORIZED; }
  static const CTagEntry<CTaggedHandler>* GetTagTable() {
    // Static, so the returned pointer stays valid after the call. TagTableEnd marks where the
    // table stops, as no length is passed along.
    static const CTagEntry<CTaggedHandler> table[] = {TagEntry("Ok", &CTaggedHandler::OnOk),
                                                      TagEntry("Denied", &CTaggedHandler::OnDenied),
                                                      TagTableEnd<CTaggedHandler>()};
    return table;
  }
};

TEST(Stencil, TagErrorDropsPartialPageInFramework) {
  const RenderCase cases[] = {
      {"<p>{{Ok}}</p>", HTTP_SUCCESS, "<p>ok</p>"},
      {"<p>{{Ok}}{{Denied}}</p>", HTTP_UNAUTHORIZED, "early:"},
  };
  for (const auto& c : cases) {
    CFakeServerContext context;
    context.response << "early:";
    CRequestInfo info;
    info.pServerContext = &context;
    info.templatePath = std::string("/t/framework-") + c.text;
    info.templateText = c.text;
    auto* handler = new CTaggedHandler;
    ASSERT_EQ(handler->InitializeHandler(&info, nullptr), HTTP_SUCCESS);
    EXPECT_EQ(handler->HandleRequest(&info, nullptr), c.code) << c.text;
    handler->Release();
    // On success output is just the page and follows the early text; on an error it is the whole
    // body. The Denied row shows that only the page is dropped, while what stood in the response
    // before it remains.
    const std::string expected = c.code == HTTP_SUCCESS ? std::string("early:") + c.output : c.output;
    EXPECT_EQ(context.response.Body(), expected) << c.text;
  }
}

}  // namespace
