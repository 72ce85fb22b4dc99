#include "sharing/answer_for_log.h"

#include <strings.h>

std::string AnswerForLog(std::string_view answer) {
  constexpr std::string_view kSetCookie = "Set-Cookie:";
  std::string out;
  size_t position = 0;
  // The header section ends at the first empty line; the body goes on as it came.
  while (position < answer.size()) {
    const size_t end = answer.find('\n', position);
    const std::string_view line = answer.substr(position, end == std::string_view::npos ? end : end - position);
    if (line.empty() || line == "\r") break;
    if (line.size() >= kSetCookie.size() && strncasecmp(line.data(), kSetCookie.data(), kSetCookie.size()) == 0) {
      out += kSetCookie;
      if (line.back() == '\r') out += '\r';
    } else {
      out += line;
    }
    if (end == std::string_view::npos) return out;
    out += '\n';
    position = end + 1;
  }
  out += answer.substr(position);
  return out;
}
