// Reading a delegation page's or command's resource texts (loaded with LoadResourceTexts).
#pragma once

#include <cstdint>
#include <string>

#include "foundation/cal_form.h"
#include "foundation/resources.h"

// The text of an ID, or empty when it was not loaded.
inline std::string ResourceText(const ResourceMap& map, int32_t id) {
  auto it = map.find(id);
  return it == map.end() ? std::string() : it->second;
}
