// Forwards a request that names no page of the system to the back-end mail server, with the user's
// own headers (Cookie and Authorization among them) but none of the host's mailbox headers, and
// passes its answer back unchanged. Forwarding runs on the network threads over kept-alive
// connections to the back end (backend_pool.h), and an answer is relayed piece by piece as it comes,
// so a large one needs no more memory than one buffer.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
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
  // The same for a body that follows as it comes from the client: chunked when the client's is
  // (its other codings kept), else of the given length.
  void BackendRequestHead(const http::request<http::string_body>& request, uint64_t length, std::string& out) const;

  // Whether a TCP connection to the back end can be made (at start).
  bool Reachable(std::string& reason) const;

 private:
  // The request line and the fields that go on, with the back end's Host; true when the request
  // names transfer codings.
  bool RequestFields(const http::request<http::string_body>& request, std::string& out) const;

  std::string m_url;
  std::string m_host;
  std::string m_port;
  std::string m_hostLine;  // "Host: ...\r\n" as the back end is sent it
  unsigned m_nTimeoutSeconds;
  unsigned m_nMaxConnections;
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
