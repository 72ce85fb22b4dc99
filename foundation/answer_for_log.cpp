#include "foundation/answer_for_log.h"

#include <strings.h>

std::string AnswerForLog(std::string_view answer) {
  std::string out;
  out.reserve(answer.size());
  bool bHiding = false;  // the header line before set a cookie
  size_t position = 0;
  while (position < answer.size()) {
    const size_t lf = answer.find('\n', position);
    const size_t next = lf == std::string_view::npos ? answer.size() : lf + 1;
    size_t end = lf == std::string_view::npos ? next : lf;
    if (end > position && answer[end - 1] == '\r') --end;
    const std::string_view line = answer.substr(position, end - position);
    if (line.empty()) break;
    // A line that begins with a blank or a tab continues the one before.
    if (line[0] == ' ' || line[0] == '\t') {
      if (!bHiding) out.append(answer.substr(position, next - position));
      position = next;
      continue;
    }
    const size_t colon = line.find(':');
    size_t nameLength = colon == std::string_view::npos ? 0 : colon;
    while (nameLength && (line[nameLength - 1] == ' ' || line[nameLength - 1] == '\t')) --nameLength;
    bHiding = nameLength != 0 && (nameLength == 10 || nameLength == 11) &&
              strncasecmp(line.data(), "Set-Cookie2", nameLength) == 0;
    out.append(bHiding ? line.substr(0, colon + 1) : line);
    out.append(answer.substr(position + line.size(), next - position - line.size()));
    position = next;
  }
  out.append(answer.substr(position));
  return out;
}
