// Loading a delegation page's or command's resource texts in the request's language.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/resources.h"

class CECBInfo;

enum class ResourceLoad { kLoaded, kNoLanguage, kFailed };

// kNoLanguage (nothing loaded) when no resource language fits the request; kFailed when there is no
// settings object or a text is missing. The language found is written to langId when given.
ResourceLoad LoadResourceTexts(const CECBInfo& info, const std::vector<int32_t>& ids, ResourceMap& map,
                               LANGID* langId = nullptr);

// The text of an ID, or empty when it was not loaded.
inline std::string ResourceText(const ResourceMap& map, int32_t id) {
  auto it = map.find(id);
  return it == map.end() ? std::string() : it->second;
}
