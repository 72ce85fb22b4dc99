// The one HTTP client through which every WebDAV and OWA request reaches the back end. A caller
// builds a session for one request, adds its headers, sets the time-out (and, when wanted, the
// no-marker flag), calls GetHttpFile once, reads the status, frees the buffer and drops the session.
// The engine log hook (foundation/http_engine_log.h) must hold HttpEngineLog before a session is
// built, or the session logs nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "foundation/ci_string.h"
#include "foundation/http_bridge.h"
#include "foundation/http_engine_log.h"

using BOOL = int;

class CHttpSession {
 public:
  CHttpSession();
  virtual ~CHttpSession();
  CHttpSession(const CHttpSession&) = delete;
  CHttpSession& operator=(const CHttpSession&) = delete;

  // Appends CR LF separated header lines as given, less any "Content-Length:" line (the transport
  // writes the length). False for a null or empty text, when nothing remains, or out of memory.
  bool AddRawHeader(const char* text);
  // "name: value", unless a line of the block already has that name: the first value wins. A name
  // or value holding CR or LF is refused, so that a value taken from a request cannot add lines.
  void AddHeader(const char* name, const char* value);
  bool ClearHeaders();

  // Sends the request and returns 1 with the buffer (raw headers, body, then a NUL the length does
  // not count; from malloc, the caller frees it) whenever a complete response came back, whatever
  // its status; 0 with a null buffer and length 0 otherwise.
  BOOL GetHttpFile(const char* verb, const char* url, const char* body, int32_t bodyLength, const char* user,
                   const char* password, char** buffer, uint32_t* length);

  uint32_t GetStatus() const { return m_HttpBridge.GetStatus(); }
  uint32_t GetErrorCode() const { return m_HttpBridge.GetErrorCode(); }
  // The header block; null until a header is added.
  const char* GetHeaders() const { return m_pszHeaders; }

  uint32_t m_dwTimeOut = 30000;  // milliseconds
  bool m_bNoMarker = false;      // no "QVHTTP" header

 private:
  // Appends the pieces as one text to the header block, with a CR LF before it unless it begins
  // with one.
  bool Append(std::initializer_list<std::string_view> pieces);

  char* m_pszHeaders = nullptr;
  size_t m_nHeadersLength = 0, m_nHeadersCapacity = 0;
  CHttpBridge m_HttpBridge;
};

// Finds a response header in the raw header text. The name ends in ":"; the value runs from right
// behind it to the next CR LF, leading blanks included.
BOOL GetHttpFileResponseHeader(const ci_string& response, const std::string& name, std::string& value);
