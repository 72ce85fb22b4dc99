// A small blocking HTTP/1.1 client for the host's end-to-end tests and its load run.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct CClientAnswer {
  int status = 0;  // 0: no answer
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string Header(const std::string& name) const;  // first of that name, ignoring case; "" when absent
  size_t HeaderCount(const std::string& name) const;
};

// One request on a new connection to 127.0.0.1:port.
CClientAnswer SendRequest(uint16_t port, const std::string& method, const std::string& target,
                          const std::vector<std::pair<std::string, std::string>>& headers = {},
                          const std::string& body = "");

// Writes raw bytes on a new connection and returns the status of the answer's first line (0 when the
// connection closed without one).
int SendRaw(uint16_t port, const std::string& bytes);
// The same, the bytes written in pieces of that size, each sent on its own.
int SendRawInPieces(uint16_t port, const std::string& bytes, size_t piece);
// The same, giving the answer's status line and header lines as they came (up to the empty line).
std::string SendRawHead(uint16_t port, const std::string& bytes);

struct CLoadResult {
  uint64_t ok = 0;      // answers with status 200
  uint64_t failed = 0;  // other statuses and connection errors
  double seconds = 0;
};

// GETs the target `total` times over `connections` keep-alive connections, one thread each.
CLoadResult RunLoad(uint16_t port, const std::string& target, unsigned total, unsigned connections);

// "Basic " + base64(user:password).
std::string BasicAuth(const std::string& user, const std::string& password);
