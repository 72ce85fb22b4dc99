// Forwards a request that names no page of the system to the back-end mail server, with the user's
// own headers (Cookie and Authorization among them) but none of the host's mailbox headers, and
// passes its answer back unchanged. Forwarding runs on the network threads: each has a bounded pool
// of kept-alive connections to the back end, and an answer is relayed piece by piece as it comes,
// so a large one needs no more memory than one buffer.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "host/bounded_parser.h"

namespace http = boost::beast::http;

// Beast's own string view as the standard one.
inline std::string_view Sv(boost::beast::string_view s) { return {s.data(), s.size()}; }

class CBackendForwarder {
 public:
  // url: "http://host[:port]" (no path). An empty url forwards nothing. At most maxConnections are
  // open to the back end at once.
  CBackendForwarder(const std::string& url, unsigned timeoutSeconds, unsigned maxConnections);

  bool Configured() const { return !m_host.empty(); }
  const std::string& Url() const { return m_url; }
  const std::string& Host() const { return m_host; }
  const std::string& Port() const { return m_port; }
  std::chrono::seconds Timeout() const { return std::chrono::seconds(m_nTimeoutSeconds); }
  unsigned MaxConnections() const { return m_nMaxConnections; }

  // The request as it goes to the back end: the user's headers without the hop-by-hop ones and the
  // host's own, the back end's Host, the body (its transfer codings other than chunked kept).
  http::request<http::string_body> BackendRequest(http::request<http::string_body>& request) const;

  // Whether a TCP connection to the back end can be made (at start).
  bool Reachable(std::string& reason) const;

 private:
  std::string m_url;
  std::string m_host;
  std::string m_port;
  unsigned m_nTimeoutSeconds;
  unsigned m_nMaxConnections;
};

// One connection to the back end with its read buffers. Its reads and writes have no timer each:
// the pool's beat ends an operation that passed its deadline.
struct CBackendConnection {
  explicit CBackendConnection(boost::asio::io_context& ioc) : stream(ioc) { buffer.reserve(16 * 1024); }
  // The operation about to start must end within the time-out.
  void StartOperation(std::chrono::seconds timeout) {
    deadline = std::chrono::steady_clock::now() + timeout;
    timedOut = false;
  }
  // The operation ended with ec; one ended because its deadline passed reads as a time-out.
  boost::beast::error_code EndOperation(boost::beast::error_code ec) {
    deadline = std::chrono::steady_clock::time_point::max();
    return ec && timedOut ? boost::beast::error::timeout : ec;
  }

  boost::beast::tcp_stream stream;
  boost::beast::flat_buffer buffer;                        // an answer's header is read in one go
  std::vector<char> body = std::vector<char>(64 * 1024);  // one piece of an answer's body
  std::chrono::steady_clock::time_point idleSince;         // while idle
  std::chrono::steady_clock::time_point usableUntil;       // while idle
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();  // while lent
  bool timedOut = false;
};

// The connections of one network thread; used on that thread only.
class CBackendPool : public std::enable_shared_from_this<CBackendPool> {
 public:
  using Handler = std::function<void(std::unique_ptr<CBackendConnection>, bool reused, boost::beast::error_code)>;

  CBackendPool(const CBackendForwarder& forwarder, boost::asio::io_context& ioc, unsigned maxConnections);

  // An idle connection the back end still holds open, else a new one, else the first to be freed.
  // fresh: a new connection only.
  void Acquire(Handler handler, bool fresh);
  // Takes a connection back; kept for reuse when the exchange on it ended cleanly and the back end
  // keeps it open (for keepSeconds, when its answer said so).
  void Release(std::unique_ptr<CBackendConnection> connection, bool reusable, std::chrono::seconds keep);
  // Ends the operations of lent connections whose deadline has passed (called about once a second).
  void Expire();
  // Drops every idle connection and waiter (the loop is ending).
  void Shutdown();

  const CBackendForwarder& Forwarder() const { return m_forwarder; }

 private:
  struct CWaiter {
    Handler handler;
    bool fresh;
  };
  void Connect(Handler handler);
  void Lend(std::unique_ptr<CBackendConnection> connection, bool reused, Handler& handler);
  void Freed();

  const CBackendForwarder& m_forwarder;
  boost::asio::io_context& m_ioc;
  unsigned m_nMax;
  unsigned m_nOpen = 0;
  bool m_bShutdown = false;
  std::vector<std::unique_ptr<CBackendConnection>> m_idle;  // the most recently used last
  std::vector<CBackendConnection*> m_lent;                  // in use by an exchange
  std::deque<CWaiter> m_waiting;
};

// How a forwarded request ended.
struct CForwardOutcome {
  bool answered = false;    // the answer (or part of it) went to the client
  unsigned status = 0;      // the back end's status when answered; else 502 or 504 for the client
  bool clientOpen = false;  // answered and the client connection may take the next request
  std::string reason;       // why it failed
};

// Relays one request to the back end and its answer to the client.
class CForwardExchange : public std::enable_shared_from_this<CForwardExchange> {
 public:
  using Done = std::function<void(const CForwardOutcome&)>;

  CForwardExchange(std::shared_ptr<CBackendPool> pool, boost::beast::tcp_stream& client,
                   http::request<http::string_body>& request, std::chrono::seconds clientTimeout, Done done);
  ~CForwardExchange();
  void Start();

 private:
  void OnConnection(std::unique_ptr<CBackendConnection> connection, bool reused, boost::beast::error_code ec);
  void OnWritten(boost::beast::error_code ec);
  void OnHeader(boost::beast::error_code ec);
  // One piece of the answer's body; first: right after the header.
  void ReadBody(bool first);
  void OnBody(boost::beast::error_code ec);
  // Writes what the serializer holds to the client: at once when the socket takes it, else when it can.
  void WriteToClient();
  void WriteBody(boost::beast::error_code ec);
  void Finish(bool clientOpen);
  void Fail(boost::beast::error_code ec);
  void Close(std::unique_ptr<CBackendConnection>& connection);

  std::shared_ptr<CBackendPool> m_pool;
  boost::beast::tcp_stream& m_client;
  std::chrono::seconds m_clientTimeout;
  Done m_done;
  http::request<http::string_body> m_out;
  std::optional<http::request_serializer<http::string_body>> m_outWriter;  // per attempt
  unsigned m_nClientVersion;
  bool m_bClientKeepAlive;
  bool m_bHead;
  bool m_bIdempotent;
  bool m_bRetried = false;
  bool m_bReused = false;
  std::unique_ptr<CBackendConnection> m_connection;
  std::unique_ptr<CBoundedParser<false, http::buffer_body>> m_parser;
  std::unique_ptr<http::response_serializer<http::buffer_body>> m_serializer;
  std::chrono::seconds m_keep{0};
};

// The transfer codings of a request's body other than chunked, as one list ("gzip"); empty when none.
std::string CodingsUnderChunked(const http::request<http::string_body>& request);

// Hop-by-hop headers, which belong to one connection and are never passed on.
bool IsHopByHopHeader(std::string_view name);
