// Back-end answers written into the log whole (raw headers, a blank line, the body): a cookie the
// back end sets is a credential, so every Set-Cookie header keeps its name and loses its value.
#pragma once

#include <string>
#include <string_view>

std::string AnswerForLog(std::string_view answer);
