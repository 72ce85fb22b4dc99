/*
 * Answers server variables from the fields the test set: three names have fields of their own,
 * others come from the map.
 */
#include "tests/support/fake_server_context.h"

#include <cstring>

bool CFakeServerContext::GetServerVariable(const char* name, char* buffer, uint32_t* size) {
  if (name == nullptr || size == nullptr) return false;
  std::string value;
  if (std::strcmp(name, "URL") == 0) {
    value = url;
  } else if (std::strcmp(name, "QUERY_STRING") == 0) {
    value = queryString;
  } else if (std::strcmp(name, "REQUEST_METHOD") == 0) {
    value = method;
  } else {
    auto it = variables.find(name);
    if (it == variables.end()) {
      *size = 0;
      return false;
    }
    value = it->second;
  }
  // The size includes the closing NUL. For "GET" a null or short buffer yields false with size 4,
  // so the caller can retry.
  if (buffer == nullptr || *size < value.size() + 1) {
    *size = static_cast<uint32_t>(value.size() + 1);
    return false;
  }
  std::memcpy(buffer, value.data(), value.size());
  buffer[value.size()] = '\0';
  *size = static_cast<uint32_t>(value.size() + 1);
  return true;
}
