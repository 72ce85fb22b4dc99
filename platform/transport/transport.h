// The HTTP client calls under the engine's transport, over libcurl: a session with its user agent and
// time-outs, URL cracking, a connection (host and port), and one request at a time on it: verb,
// target, secure flag, the header lines as given, the body, then the status, the raw response
// headers in the order received and the body in the pieces in which it arrived.
//
// Every call returns 0 or an error code: a libcurl code, whose text TransportErrorText gives.
// Connections are kept alive and reused across requests process-wide (a small pool of handles, each
// keeping at most one connection to a server); each request still sends exactly its own headers
// and body. A request that finds its kept connection closed before any answer is sent once more,
// on a new one. A request whose method may change something on the server (anything but GET, HEAD,
// OPTIONS, PROPFIND and SEARCH) goes out on a new connection, closed after it, so that it is never
// sent twice without the caller asking. The connection of a HEAD is closed after its answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct curl_slist;

constexpr uint32_t TRANSPORT_OK = 0;
// The server asks for the request to be sent again (ReceiveResponse). libcurl resends by itself where
// that is needed, so this transport never reports it; the engine still handles it.
constexpr uint32_t TRANSPORT_RESEND_REQUEST = 12032;

struct CTransportUrl {
  bool bSecure = false;  // https
  std::string host;      // without brackets; at most 255 bytes
  uint16_t port = 0;
  std::string target;    // the rest of the URL from the path on, query included
};

// Splits an absolute http or https URL. CURLE_URL_MALFORMAT for anything else.
uint32_t TransportCrackUrl(const std::string& url, CTransportUrl& out);

// The text of an error code, as short as libcurl words it.
std::string TransportErrorText(uint32_t code);

// Time-outs in milliseconds; 0 means none.
struct CTransportTimeouts {
  uint32_t resolve = 0, connect = 60000, send = 30000, receive = 30000;
};

class CTransportSession {
 public:
  explicit CTransportSession(std::string userAgent);
  uint32_t SetTimeouts(const CTransportTimeouts& timeouts);
  const std::string& UserAgent() const { return m_userAgent; }
  const CTransportTimeouts& Timeouts() const { return m_timeouts; }

 private:
  std::string m_userAgent;
  CTransportTimeouts m_timeouts;
};

// Names the server; like the platform call it stands for, it opens no socket yet.
class CTransportConnection {
 public:
  CTransportConnection(const CTransportSession& session, std::string host, uint16_t port);
  const CTransportSession& Session() const { return m_session; }
  const std::string& Host() const { return m_host; }
  uint16_t Port() const { return m_port; }

 private:
  const CTransportSession& m_session;
  std::string m_host;
  uint16_t m_port;
};

class CTransportRequest {
 public:
  CTransportRequest();
  ~CTransportRequest();
  CTransportRequest(const CTransportRequest&) = delete;
  CTransportRequest& operator=(const CTransportRequest&) = delete;

  uint32_t Open(const CTransportConnection& connection, const std::string& verb, const std::string& target, bool bSecure);
  // CR LF separated "Name: value" lines; a line without a name, or holding a lone CR or LF, refuses
  // the whole block (nothing of it is added).
  uint32_t AddHeaders(const std::string& block);
  // Redirects are never followed; kept as a call so the steps read like the platform's.
  uint32_t DisableRedirects();
  // Announces the body's length; the exchange takes place when the last byte is written (at once
  // for an empty body). Connection, TLS and send failures are reported here. Called again after an
  // exchange, it starts a new one with the same headers.
  uint32_t Send(uint64_t totalLength);
  uint32_t Write(const void* data, size_t length);
  // The outcome of waiting for and reading the answer: time-out, cut-off body, no valid status line.
  uint32_t ReceiveResponse();
  uint32_t QueryStatus(uint32_t& status) const;
  // The status line and every header line, each ended by CR LF, then the empty line.
  uint32_t QueryRawHeaders(std::string& headers) const;
  // The size of the next piece of the body; 0 at the end.
  uint32_t QueryDataAvailable(size_t& size) const;
  uint32_t ReadData(void* buffer, size_t size, size_t& read);

 private:
  static int OnConnected(void* self, char* primaryIp, char* localIp, int primaryPort, int localPort);
  static int OnProgress(void* self, int64_t downloadTotal, int64_t downloaded, int64_t uploadTotal, int64_t uploaded);
  static size_t OnHeader(char* buffer, size_t size, size_t count, void* self);
  static size_t OnWrite(char* buffer, size_t size, size_t count, void* self);
  uint32_t Perform();

  void* m_pCurl = nullptr;
  curl_slist* LinkHeaders();

  std::string m_headerText;               // the header lines, each ended by a NUL
  std::vector<size_t> m_headerStarts;     // where each line begins in the text
  std::vector<curl_slist> m_headerNodes;  // the list handed to libcurl
  bool m_bHasContentType = false, m_bHasAccept = false, m_bHasExpect = false;
  uint64_t m_total = 0;
  bool m_bSending = false;
  std::string m_body;
  bool m_bConnected = false;  // later failures belong to the answer
  bool m_bPerformed = false;
  uint32_t m_receiveError = 0;
  std::chrono::milliseconds m_waitLimit{0};
  std::chrono::steady_clock::time_point m_lastMove;
  int64_t m_lastDownloaded = 0, m_lastUploaded = 0;
  bool m_bIdle = false;
  bool m_bHead = false;       // the request is a HEAD
  bool m_bHeadEnded = false;  // its answer ended with the headers
  bool m_bHeadersEnded = false;  // the final answer's headers are complete
  uint32_t m_status = 0;
  std::string m_headers;
  std::vector<std::string> m_pieces;
  size_t m_piece = 0;  // the next piece to read
  size_t m_pieceOffset = 0;
};
