// Forwards a request that names no page of the system to the back-end mail server, with the user's
// own headers (Cookie and Authorization among them) but none of the host's mailbox headers, and
// hands its answer back unchanged.
#pragma once

#include <string>
#include <string_view>

#include <boost/beast/http.hpp>

namespace http = boost::beast::http;

// Beast's own string view as the standard one.
inline std::string_view Sv(boost::beast::string_view s) { return {s.data(), s.size()}; }

enum class ForwardResult { Ok, Unreachable, Timeout, BadAnswer };

class CBackendForwarder {
 public:
  // url: "http://host[:port]" (no path). An empty url forwards nothing.
  CBackendForwarder(const std::string& url, unsigned timeoutSeconds, uint64_t maxAnswerBytes);

  bool Configured() const { return !m_host.empty(); }
  const std::string& Url() const { return m_url; }

  ForwardResult Forward(const http::request<http::string_body>& request, http::response<http::string_body>& answer,
                        std::string& reason) const;

  // Whether a TCP connection to the back end can be made.
  bool Reachable(std::string& reason) const;

 private:
  std::string m_url;
  std::string m_host;
  std::string m_port;
  unsigned m_nTimeoutSeconds;
  uint64_t m_nMaxAnswerBytes;
};

// The transfer codings of a request's body other than chunked, as one list ("gzip"); empty when none.
std::string CodingsUnderChunked(const http::request<http::string_body>& request);

// Hop-by-hop headers, which belong to one connection and are never passed on.
bool IsHopByHopHeader(std::string_view name);
