// One forwarded request: sent to the back end over a connection of the network thread's pool, its
// answer relayed to the client as it comes. The answer's header goes out as one text the host
// writes itself, together with the first piece of the body; later pieces follow one by one, so a
// large answer needs no more memory than one buffer.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "host/answer_parser.h"
#include "host/bounded_parser.h"
#include "host/backend_forwarder.h"
#include "host/backend_pool.h"
#include "host/parser_read.h"

// How a forwarded request ended.
struct CForwardOutcome {
  bool answered = false;    // the answer (or part of it) went to the client
  unsigned status = 0;      // the back end's status when answered; else 502, 503 or 504 for the client
  bool clientOpen = false;  // answered and the client connection may take the next request
  std::string reason;       // why it failed
  bool cut = false;         // answered, but the answer did not reach the client whole
  bool closeClient = false; // the client connection cannot take another request: part of its body is unread
};

// What learns how a forwarded request ended.
class CForwardClient {
 public:
  virtual ~CForwardClient() = default;
  virtual void OnForwarded(const CForwardOutcome& outcome) = 0;
  // Of a request whose body is passed on as it comes: a piece went (last: nothing more of the body
  // is read), or reading it failed, which ends the exchange (OnForwarded does not follow).
  virtual void OnBodyPiece(bool last) = 0;
  virtual void OnBodyFailed(boost::beast::error_code ec) = 0;
};

// A request body still to be read from the client: its parser with the bytes read past the header,
// and room for one piece. The client connection's, lent to the exchange.
struct CRequestBody {
  CBoundedParser<true, http::string_body>& parser;
  boost::beast::flat_buffer& buffer;
  std::vector<char>& piece;
};

// Relays one request to the back end and its answer to the client. The request stays the caller's
// and must live until the outcome is told. Its body is either the request's own or, with body, read
// from the client and sent on piece by piece before the answer is read.
class CForwardExchange : public CBackendClient, public std::enable_shared_from_this<CForwardExchange> {
 public:
  CForwardExchange(std::shared_ptr<CBackendPool> pool, boost::beast::tcp_stream& client,
                   const http::request<http::string_body>& request, std::chrono::seconds clientTimeout,
                   std::shared_ptr<CForwardClient> owner, CRequestBody* body = nullptr);
  ~CForwardExchange() override;
  void Start();

  void OnConnection(std::unique_ptr<CBackendConnection> connection, bool reused, boost::beast::error_code ec) override;

 private:
  using CParts = std::array<boost::asio::const_buffer, 4>;

  void OnWritten(boost::beast::error_code ec);
  // The request is with the back end: its answer's header is read, within the time-out.
  void ReadHeader();
  // The next piece of a body read from the client, and its way to the back end.
  void ReadRequestPiece();
  void ReadRequestMore();
  void OnRequestPiece(boost::beast::error_code ec);
  // Writes m_parts to the back end, then OnWritten.
  void WriteToBackend();
  // Puts a piece of a body into m_parts from i on, framed as a chunk when chunked (the last one
  // with the end of the chunks); the index after it.
  size_t FramePiece(size_t i, const char* data, size_t size, bool chunked, bool last);
  // Parses what the back end sent until the parser has its header (header) or a piece of the body,
  // reading more as needed: at once when now (while the socket has bytes), else through the loop.
  // Whether a read first takes what the socket already holds, or goes through the loop at once.
  enum class SocketRead { kThroughTheLoop, kWhatIsThereFirst };
  void Read(ParseUntil until, SocketRead how);
  void Parsed(ParseUntil until, boost::beast::error_code ec);
  void OnHeader(boost::beast::error_code ec);
  // The framing lines and the blank line that end the header for the client.
  void FinishHeader();
  // One piece of the answer's body; first: right after the header.
  enum class BodyPiece { kFirst, kNext };
  void ReadBody(BodyPiece piece);
  void OnBody(boost::beast::error_code ec);
  // Writes the piece of the body just read (with the header before the first), framed for the client.
  void WriteToClient();
  // The rest of a piece the client's socket did not take at once, and the watch that ends it when
  // the client makes no progress for the client time-out.
  void WriteRest();
  void WatchWrite();
  void Written(boost::beast::error_code ec);
  void Finish(bool clientOpen);
  // status and reason: what the client is told, when not what ec says.
  void Fail(boost::beast::error_code ec, unsigned status = 0, const char* reason = nullptr);
  void Close(std::unique_ptr<CBackendConnection>& connection);

  std::shared_ptr<CBackendPool> m_pool;
  boost::beast::tcp_stream& m_client;
  const http::request<http::string_body>& m_request;
  std::chrono::seconds m_clientTimeout;
  std::shared_ptr<CForwardClient> m_owner;
  CRequestBody* m_pBody;
  unsigned m_nClientVersion;
  bool m_bClientKeepAlive;
  bool m_bHead;
  bool m_bIdempotent;
  bool m_bBodyDone;            // the whole body is with the back end (or will never be)
  bool m_bBodyCut = false;     // the back end stopped taking it
  bool m_bChunkedUp = false;   // the body goes to the back end in chunks
  bool m_bRetried = false;
  bool m_bReused = false;
  bool m_bChunked = false;    // the client gets the body in chunks
  bool m_bHeaderOut = false;  // the answer's header went to the client
  // By when the answer's header must be in, interim answers and all: each of them would otherwise
  // give the back end its time anew.
  std::chrono::steady_clock::time_point m_headerDue;
  std::unique_ptr<CBackendConnection> m_connection;
  std::optional<CAnswerParser> m_parser;
  std::chrono::seconds m_keep{0};
  CParts m_parts;              // what is still to be written, on either side
  std::optional<boost::asio::steady_timer> m_writeWatch;  // made when the client first reads slowly
  bool m_bWriting = false;
  bool m_bWriteTimedOut = false;
  uint64_t m_nWritten = 0;  // to the client after the first wait
  uint64_t m_nWrittenAtWatch = 0;
  size_t m_nQueuedAtWatch = 0;
  char m_chunkHead[20] = {};  // a chunk's size line
};
