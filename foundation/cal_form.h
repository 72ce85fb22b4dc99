// Choosing a request's resource language from its Accept-Language header, and filling a handler's
// ResourceMap from the settings object's string tables. Reads the settings object only; each handler
// fills its own map, so no lock is taken.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ci_string.h"
#include "foundation/resources.h"

class CECBInfo;
class CZEBGeneralSettings;

class CCalForm {
 public:
  explicit CCalForm(const CZEBGeneralSettings& settings) : m_settings(settings) {}

  // The language name of the first ";"-separated piece of the header that begins with a prefix of
  // the settings' prefix table (pieces and prefixes in order, case ignored). "en" and false when
  // nothing matches or the name is empty.
  bool SelectAcceptedLanguage(const ci_string& acceptedLanguages, std::string& name) const;
  // The LANGID of that language. No matching prefix: 0x1009 and true. A language the resource object
  // does not list: 0x1009 and false.
  bool SelectResourceLanguage(const ci_string& acceptedLanguages, LANGID& langId) const;
  // Fills the map with the texts of the IDs in the request's language, HTML-escaped in UTF-8 whatever
  // the mode and charsets. False for an empty ID list, an unknown language or any missing text.
  bool LoadResourceMap(ResourceMap& map, const std::vector<int32_t>& ids, int mode, const ci_string& acceptedLanguages,
                       const ci_string& acceptedCharsets) const;
  // Tries every ID in order; one that fails is logged and left out, and the result is then false.
  // An ID already in the map keeps its text.
  bool GetResources(const std::vector<int32_t>& ids, ResourceMap& map, LANGID langId) const;

 private:
  const CZEBGeneralSettings& m_settings;
};

enum class ResourceLoad { kLoaded, kNoLanguage, kFailed };

// A handler's texts in its request's language, from the process's settings object. kNoLanguage
// (nothing loaded) when no resource language fits the request; kFailed when there is no settings
// object or a text is missing. When given, langId is written whenever a settings object is found:
// the language chosen, or the fallback when none fits.
ResourceLoad LoadResourceTexts(const CECBInfo& info, const std::vector<int32_t>& ids, ResourceMap& map,
                               LANGID* langId = nullptr);
