// The host's own log, on stderr: "[host] TIME LINE", the time in UTC to the millisecond. A line
// logged for a request carries the request's number and the client's address after the time, so
// that the failure lines of a request and its request line belong together. Lines go out whole and
// in the order they were logged, whichever thread logged them: logging copies the line into one
// queue, and a thread of the log's own writes what came, every few milliseconds, in one write. So a
// crash of the process loses at most the last few milliseconds of lines; a stop loses none, since
// the host flushes the log before it exits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

void HostLog(std::string_view line);
// Writes every line logged so far before it returns.
void FlushHostLog();

// What the lines logged on this thread while the scope lives are about: "#N ADDRESS".
class CHostLogRequest {
 public:
  explicit CHostLogRequest(const std::string& tag);
  ~CHostLogRequest();
  CHostLogRequest(const CHostLogRequest&) = delete;
  CHostLogRequest& operator=(const CHostLogRequest&) = delete;

  // "#N ADDRESS" for the next request of the process.
  static std::string NewTag(const std::string& address);

 private:
  const std::string* m_pOuter;
};
