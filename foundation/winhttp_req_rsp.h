// The HTTP calls of one exchange: a client session with its time-outs, the connection to the URL's
// host and port, one request with the verb, the header list and the body parts, and the answer's
// status, raw headers and body. The calls themselves go to platform/transport.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "platform/transport/transport.h"

class CWinHttpReqRsp {
 public:
  CWinHttpReqRsp();
  virtual ~CWinHttpReqRsp();
  CWinHttpReqRsp(const CWinHttpReqRsp&) = delete;
  CWinHttpReqRsp& operator=(const CWinHttpReqRsp&) = delete;

  bool InitializeInternetSession();
  // Checks the URL, then cracks it and connects (InitHttpConnection2). User and password are not
  // used: the transport hands no credentials to the server.
  bool InitHttpConnection1(const char* url, const char* user, const char* password);
  bool InitHttpConnection2(const std::string& url);
  void SetVerb(const char* verb);
  void AddHeaders(const char* block);
  bool AddBodyPart(const char* data, size_t length, const char* text);
  bool OpenRequest();
  bool SendRequest();
  // 0 success, 7 failure, 8 the server asks for the request to be sent again. The header text and
  // the body come from malloc and belong to the caller; the body exists (empty) on success.
  int GetResponse(uint32_t* status, char** headers, char** body, size_t* bodyLength, bool readBody);
  void LogError(const char* message);

  uint32_t m_dwErrorCode = 0;
  uint32_t m_dwTimeOut = 60000;

 private:
  struct BodyPart {
    std::string line;  // sent followed by CR LF when not empty
    std::string data;
  };

  bool m_bSecure = false;
  std::string m_szHostName;
  uint16_t m_nPort = 0;
  std::string m_szUrlPath;  // path with query
  std::string m_szVerb;
  std::string m_szURL;
  std::list<std::string> m_HeaderList;
  std::list<BodyPart> m_BodyParts;
  std::unique_ptr<CTransportSession> m_pSession;
  std::unique_ptr<CTransportConnection> m_pConnection;
  std::unique_ptr<CTransportRequest> m_pRequest;
};

// The message text of a transport error code; at most size - 1 characters (511 at most) and a NUL.
void GetWinHttpErrorText(uint32_t code, char* buffer, size_t size);

// Standard padded Base64 of the bytes, from malloc; null for null input or a first byte of 0.
char* Base64Encode(const unsigned char* bytes, size_t length);

// Case-insensitive substring search; a pointer into the text, or null.
const char* StrIStr(const char* text, const char* searched);
