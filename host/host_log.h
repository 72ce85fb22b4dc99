// The host's own log, on stderr: "[host] TIME LINE", the time in UTC to the millisecond. A line
// logged for a request carries the request's number and the client's address after the time, so
// that the failure lines of a request and its request line belong together. Lines go out whole and
// in the order they were logged, whichever thread logged them: a thread that logs while another one
// writes leaves its line to that one, which writes what came meanwhile with one write. A line is in
// the kernel's hands before its logging thread or the writer it left it to goes on to anything
// else, so no stop of the host loses one; a line left over when a writer hands over (at most a few
// rounds of lines under load) is written by the next line or flush, at the latest a second later.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

void HostLog(std::string_view line);
// Writes every line logged so far before it returns.
void FlushHostLog();
// Writes lines a writer left, unless another thread is writing; never waits for one.
void WriteLeftHostLog();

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
