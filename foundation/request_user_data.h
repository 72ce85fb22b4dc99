// The host's per-request user data: the request URL text (path and query), searched for page names
// and commands, and the query parameters by case-insensitive name, with their values as they stand
// in the URL (still percent-encoded).
#pragma once

#include <map>

#include "foundation/ci_string.h"

struct RequestUserData {
  ci_string url;
  std::map<ci_string, ci_string> params;

  // The parameter's value, or empty text when absent.
  ci_string Param(const ci_string& name) const {
    auto it = params.find(name);
    return it == params.end() ? ci_string() : it->second;
  }
};
