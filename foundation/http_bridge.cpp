/*
 * Sends one HTTP request through the engine object and hands the caller the whole answer, headers
 * and body, as a single block. CreateHttpSession must succeed first, since GetHttpFile refuses to
 * work without a session. GetHttpFile then sets verb, headers and body, opens the request and
 * sends it, and ReadResponse joins the parts of the answer. Code 0 from ReadResponse means success
 * and 8 asks for the request to be sent again.
 */
#include "foundation/http_bridge.h"

#include <cstdlib>
#include <cstring>

#include "foundation/http_engine_log.h"

bool CHttpBridge::CreateHttpSession(const char* url, const char* user, const char* password, uint32_t timeOut) {
  EngineLog("[HttpEngine] /***** CreateHttpSession (Start) ****/");
  m_WinHttp.m_dwTimeOut = timeOut;
  // The connection is attempted only when the internet session could be set up.
  if (m_WinHttp.InitializeInternetSession() && m_WinHttp.InitHttpConnection1(url, user, password)) m_bHttpInitialed = true;
  EngineLog("[HttpEngine] /***** CreateHttpSession (End) <%s>****/", m_bHttpInitialed ? "Success" : "Failed");
  return m_bHttpInitialed;
}

bool CHttpBridge::GetHttpFile(const char* verb, const char* headers, const char* body, int32_t bodyLength, char** buffer,
                              uint32_t* length) {
  EngineLog("[HttpEngine] GetHttpFile start");
  if (!m_bHttpInitialed) {
    EngineLog("[HttpEngine] m_bHttpInitialed is FALSE");
    return false;
  }
  m_WinHttp.SetVerb(verb);
  if (headers) m_WinHttp.AddHeaders(headers);
  // Every request carries a body: one without sends CR LF CR LF.
  if (bodyLength >= 1 && body)
    m_WinHttp.AddBodyPart(body, static_cast<size_t>(bodyLength), "");
  else
    m_WinHttp.AddBodyPart("\r\n\r\n", 4, "");
  bool ok = false;
  EngineLog("[HttpEngine] Opening Request");
  if (m_WinHttp.OpenRequest()) {
    EngineLog("[HttpEngine] Opening Request Successful");
    EngineLog("[HttpEngine] Sending Request");
    // The request is opened once and only the sending repeats. After the first send at most
    // kMaxResends more follow; a code 8 beyond that counts as a failure. No block is lost between
    // rounds, because ReadResponse allocates one only when it returns 0.
    for (int resends = 0;; ++resends) {
      if (!m_WinHttp.SendRequest()) break;
      EngineLog("[HttpEngine] Sending Request Successful");
      int code = ReadResponse(buffer, length);
      if (code == 8 && resends < kMaxResends) {
        EngineLog("[HttpEngine] Response indicates we need to resend");
        EngineLog("[HttpEngine] Sending Request");
        continue;
      }
      if (code == 0) {
        EngineLog("[HttpEngine] Successful Response");
        ok = true;
      } else {
        EngineLog("[HttpEngine] Unsuccessful Response");
      }
      break;
    }
  }
  EngineLog("[HttpEngine] GetHttpFile end <%s>", ok ? "success" : "failed");
  return ok;
}

int CHttpBridge::ReadResponse(char** buffer, uint32_t* length) {
  m_dwStatus = 0;
  *buffer = nullptr;
  *length = 0;
  EngineLog("[HttpEngine] Get WINHTTP Response");
  char* headers = nullptr;
  char* body = nullptr;
  size_t bodyLength = 0;
  int code = m_WinHttp.GetResponse(&m_dwStatus, &headers, &body, &bodyLength, true);
  if (code == 0) {
    EngineLog("[HttpEngine] Get WINHTTP Response Successful");
    if (!headers) {
      EngineLog("[HttpEngine] sHeaders are NULL.");
      code = 7;
    } else {
      EngineLog("[HttpEngine] Allocating memory");
      size_t headerLength = std::strlen(headers);
      // The extra byte is for the terminator, which the reported length leaves out: 200 header
      // bytes and 1000 body bytes take 1201 and report 1200. The block comes from malloc and
      // passes to the caller, who has to release it with free.
      char* joined = static_cast<char*>(std::malloc(headerLength + bodyLength + 1));
      if (!joined) {
        EngineLog("[HttpEngine] Allocation failed");
        code = 3;
      } else {
        EngineLog("[HttpEngine] Do mem copy");
        std::memcpy(joined, headers, headerLength);
        // An empty body may come with a null pointer, which must not reach memcpy.
        if (bodyLength) std::memcpy(joined + headerLength, body, bodyLength);
        EngineLog("[HttpEngine] Null terminate response");
        joined[headerLength + bodyLength] = 0;
        *buffer = joined;
        *length = static_cast<uint32_t>(headerLength + bodyLength);
      }
    }
  }
  // Runs on every path, so parts delivered along with an error code are released too.
  if (headers) {
    EngineLog("[HttpEngine] Free headers");
    std::free(headers);
  }
  if (body) {
    EngineLog("[HttpEngine] Free body");
    std::free(body);
  }
  EngineLog("[HttpEngine] Returning %d", code);
  return code;
}
