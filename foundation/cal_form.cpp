/*
 * Turns an Accept-Language header into a LANGID and loads string resources in that language as
 * escaped UTF-8. LoadResourceTexts is the entry for handlers: it wraps the shared settings object
 * in a short-lived CCalForm, settles the language, then has the caller's map filled. The settings
 * are read and never changed here.
 */
#include "foundation/cal_form.h"

#include "foundation/ecb_info.h"
#include "foundation/html_escape.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/string_utils.h"

bool CCalForm::SelectAcceptedLanguage(const ci_string& acceptedLanguages, std::string& name) const {
  name = "en";
  std::vector<ci_string> pieces;
  // Commas do not split: "fr,de;q=0.5" gives "fr,de" and "q=0.5", so a prefix "fr" matches the
  // first piece while "de" is never at the start of one.
  if (!SplitStringNoCase(acceptedLanguages, ";", pieces)) return false;
  for (const ci_string& piece : pieces) {
    for (const auto& [prefix, language] : m_settings.m_Prefixes) {
      // The table's order decides between prefixes that both fit, so a longer one such as "de-AT"
      // has to stand before "de". The size test keeps the comparison inside the piece.
      if (piece.size() >= prefix.size() && ci_char_traits::compare(piece.data(), prefix.data(), prefix.size()) == 0) {
        name = language;
        return !name.empty();
      }
    }
  }
  return false;
}

bool CCalForm::SelectResourceLanguage(const ci_string& acceptedLanguages, LANGID& langId) const {
  std::string name;
  if (!SelectAcceptedLanguage(acceptedLanguages, name)) {
    // No match counts as success with the fallback, so a false result comes from a matched
    // language that the resources lack.
    langId = kFallbackLangId;
    return true;
  }
  return m_settings.m_Resources.FindLanguage(name, langId);
}

bool CCalForm::LoadResourceMap(ResourceMap& map, const std::vector<int32_t>& ids, int /*mode*/,
                               const ci_string& acceptedLanguages, const ci_string& /*acceptedCharsets*/) const {
  if (ids.empty()) {
    Log("[LoadResourceMap] Vector of resource ids is empty, do nothing");
    return false;
  }
  const std::string languages = ToStd(acceptedLanguages);
  Log("[CCalForm::LoadResourceMap] Select language for accepted-languages: %s", languages.c_str());
  bool result = false;
  LANGID langId = kFallbackLangId;
  if (!SelectResourceLanguage(acceptedLanguages, langId)) {
    Log("[CCalForm::LoadResourceMap] Unable to detect resource language");
  } else if (!GetResources(ids, map, langId)) {
    Log("[CCalForm::LoadResourceMap] Unable to load resources");
  } else {
    result = true;
  }
  Log("[CCalForm::LoadResourceMap] method returned: %s", result ? "true" : "false");
  return result;
}

bool CCalForm::GetResources(const std::vector<int32_t>& ids, ResourceMap& map, LANGID langId) const {
  bool result = true;
  std::u16string wide;
  std::string text;
  for (const int32_t id : ids) {
    // Negative IDs are refused before the cast, which would turn -1 into 4294967295.
    if (id < 0 || !m_settings.m_Resources.LoadString(static_cast<uint32_t>(id), wide, langId)) {
      Log("GetResources can not get res ID %d for LANGID %d.", id, langId);
      result = false;
      continue;
    }
    HtmlEscapeToUtf8(wide, text);
    // An empty text is left out without making the result false, so callers must expect a missing
    // key even after success.
    if (!text.empty()) map.emplace(id, text);
  }
  return result;
}

ResourceLoad LoadResourceTexts(const CECBInfo& info, const std::vector<int32_t>& ids, ResourceMap& map,
                               LANGID* langId) {
  const CZEBGeneralSettings* settings = GetSettingsObject();
  if (!settings) return ResourceLoad::kFailed;
  const CCalForm form(*settings);
  LANGID found = kFallbackLangId;
  // LoadResourceMap chooses the language again; choosing it here first is what separates
  // kNoLanguage from kFailed.
  const bool fits = form.SelectResourceLanguage(info.m_szAcceptLanguage, found);
  // Written before the early return, so the caller has a LANGID even when nothing is loaded.
  if (langId) *langId = found;
  if (!fits) return ResourceLoad::kNoLanguage;
  return form.LoadResourceMap(map, ids, 2, info.m_szAcceptLanguage, info.m_szAcceptCharset) ? ResourceLoad::kLoaded
                                                                                             : ResourceLoad::kFailed;
}
