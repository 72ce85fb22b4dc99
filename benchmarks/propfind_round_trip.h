// One PROPFIND through CHttpSession as the pages make it, against the fake back end: the request
// the engine benchmarks time.
#pragma once

#include <cstdlib>
#include <string>

#include "foundation/http_session.h"
#include "tests/support/fake_backend.h"

inline constexpr char kPropfindPath[] = "/exchange/user/Calendar/";
inline constexpr char kPropfindBody[] =
    "<?xml version='1.0'?><d:propfind xmlns:d='DAV:'><d:prop><d:displayname/></d:prop></d:propfind>";

// Makes the back end answer the PROPFIND with 207.
inline void AnswerPropfind(CFakeBackend& backend) {
  backend.On("PROPFIND", kPropfindPath,
             {207, {{"Content-Type", "text/xml"}}, "<?xml version=\"1.0\"?><a:multistatus xmlns:a=\"DAV:\"/>"});
}

// True when the exchange succeeded with 207.
inline bool PropfindRoundTrip(const std::string& url) {
  CHttpSession session;
  session.AddHeader("Cookie", "sessionid=abc");
  session.AddHeader("Host", "mail.internal");
  session.AddRawHeader("Content-type: text/xml\r\nDepth: 0");
  session.m_dwTimeOut = 60000;
  char* buffer = nullptr;
  uint32_t length = 0;
  const bool ok = session.GetHttpFile("PROPFIND", url.c_str(), kPropfindBody, sizeof kPropfindBody - 1, nullptr, nullptr,
                                      &buffer, &length) &&
                  session.GetStatus() == 207;
  std::free(buffer);
  return ok;
}
