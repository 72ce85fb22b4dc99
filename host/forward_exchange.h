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

#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "host/answer_parser.h"
#include "host/backend_forwarder.h"
#include "host/backend_pool.h"

// How a forwarded request ended.
struct CForwardOutcome {
  bool answered = false;    // the answer (or part of it) went to the client
  unsigned status = 0;      // the back end's status when answered; else 502, 503 or 504 for the client
  bool clientOpen = false;  // answered and the client connection may take the next request
  std::string reason;       // why it failed
  bool cut = false;         // answered, but the answer did not reach the client whole
};

// What learns how a forwarded request ended.
class CForwardClient {
 public:
  virtual ~CForwardClient() = default;
  virtual void OnForwarded(const CForwardOutcome& outcome) = 0;
};

// Relays one request to the back end and its answer to the client. The request stays the caller's
// and must live until the outcome is told.
class CForwardExchange : public CBackendClient, public std::enable_shared_from_this<CForwardExchange> {
 public:
  CForwardExchange(std::shared_ptr<CBackendPool> pool, boost::beast::tcp_stream& client,
                   const http::request<http::string_body>& request, std::chrono::seconds clientTimeout,
                   std::shared_ptr<CForwardClient> owner);
  ~CForwardExchange() override;
  void Start();

  void OnConnection(std::unique_ptr<CBackendConnection> connection, bool reused, boost::beast::error_code ec) override;

 private:
  using CParts = std::array<boost::asio::const_buffer, 4>;

  void OnWritten(boost::beast::error_code ec);
  // Parses what the back end sent until the parser has its header (header) or a piece of the body,
  // reading more as needed: at once when now (while the socket has bytes), else through the loop.
  void Read(bool header, bool now);
  void Parsed(bool header, boost::beast::error_code ec);
  void OnHeader(boost::beast::error_code ec);
  // The framing lines and the blank line that end the header for the client.
  void FinishHeader();
  // One piece of the answer's body; first: right after the header.
  void ReadBody(bool first);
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
  unsigned m_nClientVersion;
  bool m_bClientKeepAlive;
  bool m_bHead;
  bool m_bIdempotent;
  bool m_bRetried = false;
  bool m_bReused = false;
  bool m_bChunked = false;    // the client gets the body in chunks
  bool m_bHeaderOut = false;  // the answer's header went to the client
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
