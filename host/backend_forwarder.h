// Forwards a request that names no page of the system to the back-end mail server, with the user's
// own headers (Cookie and Authorization among them) but none of the host's mailbox headers, and
// passes its answer back unchanged. Forwarding runs on the network threads: each has a bounded pool
// of kept-alive connections to the back end, and an answer is relayed piece by piece as it comes,
// so a large one needs no more memory than one buffer.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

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

  // Writes the request as it goes to the back end into out: the user's headers without the hop-by-hop
  // ones and the host's own, the back end's Host, the body's framing (its transfer codings other than
  // chunked kept). A chunked body is written into out as well; a body with its length is left to
  // follow, and true says that it does.
  bool BackendRequest(const http::request<http::string_body>& request, std::string& out) const;

  // Whether a TCP connection to the back end can be made (at start).
  bool Reachable(std::string& reason) const;

 private:
  std::string m_url;
  std::string m_host;
  std::string m_port;
  std::string m_hostLine;  // "Host: ...\r\n" as the back end is sent it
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
  std::string request;                                     // the request's header as it goes out
  std::string answer;                                      // the answer's header as it goes to the client
  std::vector<char> body = std::vector<char>(64 * 1024);  // one piece of an answer's body
  std::chrono::steady_clock::time_point idleSince;         // while idle
  std::chrono::steady_clock::time_point usableUntil;       // while idle
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();  // while lent
  bool timedOut = false;
};

// What waits for a connection of the pool.
class CBackendClient {
 public:
  virtual ~CBackendClient() = default;
  // The connection (reused: one kept from an earlier exchange), or the error that left none.
  virtual void OnConnection(std::unique_ptr<CBackendConnection> connection, bool reused,
                            boost::beast::error_code ec) = 0;
};

// The connections of one network thread; used on that thread only.
class CBackendPool : public std::enable_shared_from_this<CBackendPool> {
 public:
  using Handler = std::shared_ptr<CBackendClient>;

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

// The transfer codings of a request's body other than chunked, as one list ("gzip"); empty when none.
std::string CodingsUnderChunked(const http::request<http::string_body>& request);

// Hop-by-hop headers, which belong to one connection and are never passed on.
bool IsHopByHopHeader(std::string_view name);
// The same by Beast's name of the field.
inline bool IsHopByHopField(http::field name) {
  switch (name) {
    case http::field::connection:
    case http::field::keep_alive:
    case http::field::proxy_connection:
    case http::field::proxy_authenticate:
    case http::field::proxy_authorization:
    case http::field::te:
    case http::field::trailer:
    case http::field::transfer_encoding:
    case http::field::upgrade:
      return true;
    default:
      return false;
  }
}
