// Runs the steps of one HTTP exchange over CWinHttpReqRsp: connect once, then open, send and read,
// and join the raw response headers and the body into the one buffer the session hands back.
#pragma once

#include <cstdint>

#include "foundation/winhttp_req_rsp.h"

class CHttpBridge {
 public:
  CHttpBridge() = default;
  virtual ~CHttpBridge() = default;

  bool CreateHttpSession(const char* url, const char* user, const char* password, uint32_t timeOut);
  // The buffer holds the raw headers, then the body, then a NUL the length does not count; it comes
  // from malloc and belongs to the caller. Set only when the result is true.
  bool GetHttpFile(const char* verb, const char* headers, const char* body, int32_t bodyLength, char** buffer,
                   uint32_t* length);
  // 0 success, 3 out of memory, 7 failure, 8 the server asks for the request to be sent again.
  int ReadResponse(char** buffer, uint32_t* length);

  uint32_t GetStatus() const { return m_dwStatus; }
  uint32_t GetErrorCode() const { return m_WinHttp.m_dwErrorCode; }

  bool m_bHttpInitialed = false;

 private:
  // A server that keeps asking for the request again gets it this many more times, then the
  // exchange fails.
  static constexpr int kMaxResends = 2;

  CWinHttpReqRsp m_WinHttp;
  uint32_t m_dwStatus = 0;
};
