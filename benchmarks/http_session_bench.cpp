// Back-end round trips through CHttpSession against the fake back end, beside a bare libcurl handle
// that keeps its connection, at 1 and 32 threads. Times are per request (real time).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "benchmarks/propfind_round_trip.h"

namespace {

CFakeBackend& Backend() {
  static CFakeBackend* backend = [] {
    auto* b = new CFakeBackend;
    AnswerPropfind(*b);
    return b;
  }();
  return *backend;
}

// Formats like the log adapter and drops the text: the cost of the engine's lines without a sink.
void FormatOnly(int, const char* format, ...) {
  char text[2049];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  benchmark::DoNotOptimize(text[0]);
}

void SessionRoundTrip(benchmark::State& state, HttpEngineLogHook hook) {
  SetHttpEngineLogHook(hook);
  const std::string url = Backend().Url(kPropfindPath);
  for (auto _ : state)
    if (!PropfindRoundTrip(url)) state.SkipWithError("exchange failed");
  SetHttpEngineLogHook(nullptr);
}

void BM_Session(benchmark::State& state) { SessionRoundTrip(state, nullptr); }
void BM_SessionFormattingLogLines(benchmark::State& state) { SessionRoundTrip(state, FormatOnly); }

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One handle per thread, set up once, so every request after the first reuses the connection. It
// sends the same header lines as the session, so the difference is the session's own work.
void BM_BareCurl(benchmark::State& state) {
  const std::string url = Backend().Url(kPropfindPath);
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  for (const char* h : {"Cookie: sessionid=abc", "Host: mail.internal", "Content-type: text/xml", "Depth: 0", "Accept: */*",
                        "User-Agent: Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)", "Accept-Language: en",
                        "QVHTTP: 1.0", "Expect:"})
    headers = curl_slist_append(headers, h);
  std::string response;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PROPFIND");
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, kPropfindBody);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(sizeof kPropfindBody - 1));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);
  for (auto _ : state) {
    response.clear();
    long status = 0;
    if (curl_easy_perform(curl) != CURLE_OK || curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
        status != 207)
      state.SkipWithError("exchange failed");
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

}  // namespace

BENCHMARK(BM_BareCurl)->Threads(1)->Threads(32)->UseRealTime();
BENCHMARK(BM_Session)->Threads(1)->Threads(32)->UseRealTime();
BENCHMARK(BM_SessionFormattingLogLines)->Threads(1)->Threads(32)->UseRealTime();

BENCHMARK_MAIN();
