// What of a back-end answer may be logged. A cookie the back end sets is a credential: a header that
// sets one keeps its name and loses its value, however its lines are ended or folded.
#pragma once

#include <string>
#include <string_view>

// The answer (raw headers, an empty line, the body) with the value of every Set-Cookie and
// Set-Cookie2 header left out, continuation lines included; lines end in CR LF or a bare LF. The
// header section ends at the first empty line; what follows goes on as it came.
std::string AnswerForLog(std::string_view answer);
