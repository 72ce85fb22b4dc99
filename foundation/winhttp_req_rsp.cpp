#include "foundation/winhttp_req_rsp.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "foundation/answer_for_log.h"
#include "foundation/http_engine_log.h"

namespace {

const char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)";

}  // namespace

std::atomic<HttpEngineLogHook>& HttpEngineLogHookSlot() {
  static std::atomic<HttpEngineLogHook> slot{nullptr};
  return slot;
}

void GetWinHttpErrorText(uint32_t code, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  if (size > 512) size = 512;
  std::string text = TransportErrorText(code);
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
}

char* Base64Encode(const unsigned char* bytes, size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (!bytes || bytes[0] == 0) return nullptr;
  char* out = static_cast<char*>(std::malloc((length + 2) / 3 * 4 + 1));
  if (!out) return nullptr;
  char* p = out;
  for (size_t i = 0; i < length; i += 3) {
    uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
    if (i + 1 < length) group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < length) group |= bytes[i + 2];
    *p++ = kAlphabet[(group >> 18) & 63];
    *p++ = kAlphabet[(group >> 12) & 63];
    *p++ = i + 1 < length ? kAlphabet[(group >> 6) & 63] : '=';
    *p++ = i + 2 < length ? kAlphabet[group & 63] : '=';
  }
  *p = 0;
  return out;
}

const char* StrIStr(const char* text, const char* searched) {
  if (!text || !searched) return nullptr;
  if (!*searched) return text;
  const size_t n = std::strlen(searched);
  // Only the first character is folded here, by hand; strncasecmp compares the rest.
  const unsigned char first = static_cast<unsigned char>(*searched);
  const unsigned char lower = first >= 'A' && first <= 'Z' ? first + 32 : first;
  const unsigned char upper = first >= 'a' && first <= 'z' ? first - 32 : first;
  for (const char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if ((c == lower || c == upper) && strncasecmp(p, searched, n) == 0) return p;
  }
  return nullptr;
}

CWinHttpReqRsp::CWinHttpReqRsp() = default;

// Body parts go first, then the request, the connection and the session, in that order.
CWinHttpReqRsp::~CWinHttpReqRsp() {
  m_BodyParts.clear();
  m_pRequest.reset();
  m_pConnection.reset();
  m_pSession.reset();
}

void CWinHttpReqRsp::LogError(const char* message) {
  if (!GetHttpEngineLogHook()) return;
  char text[512];
  GetWinHttpErrorText(m_dwErrorCode, text, sizeof text);
  EngineLog("%s error code is <%x> message='%s'", message, m_dwErrorCode, text);
}

bool CWinHttpReqRsp::InitializeInternetSession() {
  EngineLog("[HttpEngine] InitializeInternetSession start");
  try {
    m_pSession = std::make_unique<CTransportSession>(kUserAgent);
  } catch (...) {
    m_dwErrorCode = 27;  // out of memory
    LogError("[HttpEngine] WinHttpOpen failed, error code is");
    return false;
  }
  CTransportTimeouts timeouts{m_dwTimeOut, m_dwTimeOut, m_dwTimeOut, m_dwTimeOut};
  if (uint32_t rc = m_pSession->SetTimeouts(timeouts)) {
    m_dwErrorCode = rc;
    LogError("[HttpEngine] failed to set timeout");
  }
  EngineLog("[HttpEngine] InitializeInternetSession end");
  return true;
}

bool CWinHttpReqRsp::InitHttpConnection1(const char* url, const char* /*user*/, const char* /*password*/) {
  EngineLog("[HttpEngine] InitHttpConnection1 start");
  if (!url) {
    EngineLog("[HttpEngine] szURL is NULL");
    return false;
  }
  if (!*url) {
    EngineLog("[HttpEngine] szURL is Empty");
    return false;
  }
  bool ok = InitHttpConnection2(url);
  if (!ok) LogError("InitHttpConnection failed");
  EngineLog("[HttpEngine] InitHttpConnection1 end");
  return ok;
}

bool CWinHttpReqRsp::InitHttpConnection2(const std::string& url) {
  EngineLog("[HttpEngine] InitHttpConnection2 start");
  if (url.empty()) {
    EngineLog("[HttpEngine] szURL is empty");
    return false;
  }
  m_szURL = url;
  CTransportUrl parts;
  if (uint32_t rc = TransportCrackUrl(m_szURL, parts)) {
    m_dwErrorCode = rc;
    EngineLog("[HttpEngine] WinHttpCrackUrl failed %d", static_cast<int>(m_dwErrorCode));
    return false;
  }
  m_bSecure = parts.bSecure;
  m_szHostName = std::move(parts.host);
  m_nPort = parts.port;
  m_szUrlPath = std::move(parts.target);
  if (!m_pSession) {
    m_dwErrorCode = 43;  // no session to connect with
    EngineLog("[HttpEngine] WinHttpConnect failed, error code is %d", static_cast<int>(m_dwErrorCode));
    return false;
  }
  m_pConnection = std::make_unique<CTransportConnection>(*m_pSession, m_szHostName, m_nPort);
  EngineLog("[HttpEngine] WinHttpConnect success");
  EngineLog("[HttpEngine] InitHttpConnection2 end");
  return true;
}

void CWinHttpReqRsp::SetVerb(const char* verb) {
  if (verb) m_szVerb = verb;
}

void CWinHttpReqRsp::AddHeaders(const char* block) {
  if (block && *block) m_HeaderList.emplace_back(block);
}

bool CWinHttpReqRsp::AddBodyPart(const char* data, size_t length, const char* text) {
  if (!data && !text) return false;
  BodyPart part;
  try {
    if (text && *text) part.line = std::string(text) + "\r\n";
    if (data && length) part.data.assign(data, length);
  } catch (...) {
    return true;  // the part is dropped
  }
  m_BodyParts.push_back(std::move(part));
  return true;
}

bool CWinHttpReqRsp::OpenRequest() {
  EngineLog("[HttpEngine] OpenRequest start");
  if (!m_pConnection) {
    m_dwErrorCode = 43;
    LogError("[HttpEngine] WinHttpOpenRequest failed, error code is");
    EngineLog("[HttpEngine] OpenRequest end");
    return false;
  }
  m_pRequest = std::make_unique<CTransportRequest>();
  // No verb means GET, as the platform call does it.
  if (uint32_t rc = m_pRequest->Open(*m_pConnection, m_szVerb.empty() ? "GET" : m_szVerb, m_szUrlPath, m_bSecure)) {
    m_dwErrorCode = rc;
    m_pRequest.reset();
    LogError("[HttpEngine] WinHttpOpenRequest failed, error code is");
    EngineLog("[HttpEngine] OpenRequest end");
    return false;
  }
  EngineLog("[HttpEngine] WinHttpOpenRequest success");
  for (const std::string& entry : m_HeaderList) {
    if (uint32_t rc = m_pRequest->AddHeaders(entry)) {
      m_dwErrorCode = rc;
      LogError("[HttpEngine] WinHttpAddRequestHeaders failed, error code is");
      break;
    }
  }
  // Server certificates are checked by the transport in the standard way; nothing is relaxed.
  if (uint32_t rc = m_pRequest->DisableRedirects()) {
    m_dwErrorCode = rc;
    LogError("[HttpEngine] WinHttpSetOption failed, error code is");
    return false;
  }
  EngineLog("[HttpEngine] OpenRequest end");
  return true;
}

bool CWinHttpReqRsp::SendRequest() {
  EngineLog("[HttpEngine] SendRequest start");
  uint64_t total = 0;
  for (const BodyPart& part : m_BodyParts) total += part.line.size() + part.data.size();
  EngineLog("[HttpEngine] WinHttpSendRequest start");
  uint32_t rc = m_pRequest ? m_pRequest->Send(total) : 43u;
  if (!rc && total != 0) {
    EngineLog("[HttpEngine] WinHttpSendRequest success");
    for (const BodyPart& part : m_BodyParts) {
      if (!part.line.empty() && (rc = m_pRequest->Write(part.line.data(), part.line.size()))) break;
      if (!part.data.empty() && (rc = m_pRequest->Write(part.data.data(), part.data.size()))) break;
    }
  }
  if (rc) {
    m_dwErrorCode = rc;
    LogError("[HttpEngine] WinHttpSendRequest failed, error code is");
    EngineLog("[HttpEngine] SendRequest end");
    return false;
  }
  EngineLog("[HttpEngine] WinHttpSendRequest end success");
  EngineLog("[HttpEngine] SendRequest end");
  return true;
}

int CWinHttpReqRsp::GetResponse(uint32_t* status, char** headers, char** body, size_t* bodyLength, bool readBody) {
  *status = 0;
  *headers = nullptr;
  *body = nullptr;
  *bodyLength = 0;
  EngineLog("[HttpEngine] GetResponse start");
  if (!m_pRequest) return 7;
  if (uint32_t rc = m_pRequest->ReceiveResponse()) {
    m_dwErrorCode = rc;
    if (rc == TRANSPORT_RESEND_REQUEST) {
      EngineLog("[HttpEngine] force resend");
      return 8;
    }
    LogError("[HttpEngine] GetResponse failed, error code is");
    return 7;
  }
  if (uint32_t rc = m_pRequest->QueryStatus(*status)) {
    m_dwErrorCode = rc;
    LogError("[HttpEngine] WinHttpQueryHeaders failed, error code is");
    return 7;
  }
  EngineLog("[HttpEngine] WinHttpQueryHeaders--Get buffer size start");
  std::string raw;
  if (uint32_t rc = m_pRequest->QueryRawHeaders(raw)) {
    m_dwErrorCode = rc;
    LogError("[HttpEngine] WinHttpQueryHeaders failed, error code is");
  } else if (!raw.empty()) {
    EngineLog("[HttpEngine] WinHttpQueryHeaders--Get buffer size is <%d>", static_cast<int>(raw.size()));
    if (char* text = static_cast<char*>(std::calloc(raw.size() + 1, 1))) {
      std::memcpy(text, raw.data(), raw.size());
      *headers = text;
      if (GetHttpEngineLogHook())
        EngineLog("[HttpEngine] WinHttpQueryHeaders--szHeaders is <%s>", AnswerForLog(text).c_str());
    } else {
      m_dwErrorCode = 27;
      LogError("[HttpEngine] WinHttpQueryHeaders failed, error code is");
    }
  }
  if (readBody) {
    EngineLog("[HttpEngine] read body start");
    char* data = static_cast<char*>(std::calloc(1, 1));
    size_t length = 0;
    auto fail = [&] {
      std::free(data);
      std::free(*headers);
      *headers = nullptr;
      return 7;
    };
    for (;;) {
      size_t available = 0;
      if (uint32_t rc = m_pRequest->QueryDataAvailable(available); rc || !data) {
        m_dwErrorCode = rc ? rc : 27;
        LogError("[HttpEngine] WinHttpQueryDataAvailable failed, error code is");
        return fail();
      }
      EngineLog("[HttpEngine] Available Data size is <%d>", static_cast<int>(available));
      if (available == 0) break;
      char* grown = static_cast<char*>(std::realloc(data, length + available + 1));
      if (!grown) {
        EngineLog("[HttpEngine] allocate memory error");
        return fail();
      }
      data = grown;
      size_t read = 0;
      if (uint32_t rc = m_pRequest->ReadData(data + length, available, read)) {
        m_dwErrorCode = rc;
        EngineLog("[HttpEngine] WinHttpReadData failed, Status Code is <%d> Error %d", static_cast<int>(*status),
                  static_cast<int>(m_dwErrorCode));
        return fail();
      }
      length += read;
      data[length] = 0;
    }
    *body = data;
    *bodyLength = length;
  }
  EngineLog("[HttpEngine] GetResponse end");
  return 0;
}
