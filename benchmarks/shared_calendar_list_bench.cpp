// The list of added calendars with a growing number of entries: reading the stored text as the list
// page does once the back end answered, and the whole list page (back-end request over loopback,
// the handler, the page's template rendered).
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/xml_utils.h"
#include "sharing/pellamund_handler.h"
#include "sharing/shared_calendar.h"
#include "tests/sharing/handler_run.h"
#include "tests/sharing/mailbox_context.h"
#include "tests/support/test_settings.h"

namespace {

void DropMessage(const char*) {}

// The list text of n calendars, names and addresses holding characters that are escaped.
std::string ListText(int n) {
  CSharedCalendarInfo list;
  for (int i = 0; i < n; ++i) {
    const std::string id = std::to_string(i);
    list.AddItem({{"href", ToCi("user" + id + "/Calendar/")},
                  {"name", ToCi("User \"" + id + "\" & <Team>")},
                  {"email", ToCi("user" + id + "@example.com")}});
  }
  return list.GetXML();
}

// The property as the back end holds it: the list text escaped once more.
std::string StoredText(int n) { return ToStd(XmlEscape(ToCi(ListText(n)))); }

void BM_LoadStoredList(benchmark::State& state) {
  SetLogSink(&DropMessage);
  const std::string stored = StoredText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    CSharedCalendarInfo list;
    list.LoadXML(ToStd(XmlUnescape(ToCi(stored))));
    benchmark::DoNotOptimize(list.m_vItems.data());
  }
  state.SetComplexityN(state.range(0));
}
// Sizes doubling from `from` to `to`, both included.
void Doubling(benchmark::internal::Benchmark* b, int64_t from, int64_t to) {
  for (int64_t n = from; n <= to; n *= 2) b->Arg(n);
}

BENCHMARK(BM_LoadStoredList)->Apply([](auto* b) { Doubling(b, 125, 8000); })->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

std::string ReadTemplate() {
  std::ifstream file(PELLAMUND_SOURCE_DIR "/host/templates/SharedCalendars.srf");
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void BM_ListPageRequest(benchmark::State& state) {
  static const std::string kTemplate = ReadTemplate();
  CTestSettings& settings = CTestSettings::Shared();
  settings.SetInt(SETTING_LOG_MODE, 0);
  UseEnglishTexts(settings.settings());
  CFakeBackend backend;
  backend.On("PROPPATCH", "/exchange/anna/Inbox/QuorvaneSettings.EML", {207, {}, ""});
  backend.On("PROPFIND", "/exchange/anna/",
             {207, {}, "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\"></a:multistatus>"});
  backend.On("PROPFIND", "/exchange/anna/Inbox/QuorvaneSettings.EML",
             {207, {},
              "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\" "
              "xmlns:d=\"urn:schemas-quorvane-com:exchange2000outlookwebaccess\"><d:SharedCalendars>" +
                  StoredText(static_cast<int>(state.range(0))) + "</d:SharedCalendars></a:multistatus>"});
  const std::string page = "/exchange/anna/Calendar/SharedCalendars.srf";
  for (auto _ : state) {
    CFakeServerContext context;
    context.variables = MailboxVariables(backend);
    context.method = "GET";
    context.url = page;
    RequestUserData userData = UserDataFor(page);
    const CHandlerRun run = RunHandler<CPellamundHandler>(context, &userData, settings.get(), nullptr, kTemplate);
    if (run.status != HTTP_SUCCESS || run.renderStatus != HTTP_SUCCESS) {
      state.SkipWithError("the list page failed");
      break;
    }
    benchmark::DoNotOptimize(context.response.Body().data());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ListPageRequest)
    ->Apply([](auto* b) { Doubling(b, 250, 4000); })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
