// What the appointment-model tests share: a request context aimed at a fake back end, and a log
// capture to check what the log may and may not hold.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "foundation/ecb_info.h"
#include "foundation/log.h"
#include "tests/support/fake_backend.h"

// The user's own credentials, replayed to the back end and never logged.
inline constexpr const char* kTestCookie = "sessionid=COOKIE-SECRET-1";
inline constexpr const char* kTestAuthorization = "Basic QVVUSC1TRUNSRVQtMg==";

inline void FillContext(CECBInfo& info, const std::string& authority) {
  info.m_szInternalHost = ToCi(authority);
  info.m_szHost = "owa.example.test";
  info.m_szCookies = kTestCookie;
  info.m_szAuthorization = kTestAuthorization;
  info.m_szUserAgent = "Browser/1.0";
  info.m_szAcceptLanguage = "de";
  info.m_nTimeout = 5;
}

inline std::string Authority(const CFakeBackend& backend) { return "127.0.0.1:" + std::to_string(backend.Port()); }

// Collects every log line while it lives.
class CLogCapture {
 public:
  CLogCapture() {
    Lines().clear();
    SetLogSink(&CLogCapture::Sink);
  }
  ~CLogCapture() { SetLogSink(&CLogCapture::Quiet); }
  CLogCapture(const CLogCapture&) = delete;
  CLogCapture& operator=(const CLogCapture&) = delete;

  std::string Text() const {
    std::lock_guard lock(Mutex());
    std::string all;
    for (const std::string& line : Lines()) all += line + "\n";
    return all;
  }
  bool Has(const std::string& line) const {
    std::lock_guard lock(Mutex());
    for (const std::string& logged : Lines())
      if (logged == line) return true;
    return false;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Quiet(const char*) {}
  static void Sink(const char* message) {
    std::lock_guard lock(Mutex());
    Lines().emplace_back(message);
  }
};
