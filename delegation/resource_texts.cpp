/*
 * Picks a page language from the request's language list and fills the caller's map with the texts
 * for the given IDs, reporting a missing language apart from other failures.
 */
#include "delegation/resource_texts.h"

#include "foundation/cal_form.h"
#include "foundation/ecb_info.h"
#include "foundation/settings.h"

ResourceLoad LoadResourceTexts(const CECBInfo& info, const std::vector<int32_t>& ids, ResourceMap& map,
                               LANGID* langId) {
  const CZEBGeneralSettings* settings = GetSettingsObject();
  if (!settings) return ResourceLoad::kFailed;
  const CCalForm form(*settings);
  LANGID found = kFallbackLangId;
  if (!form.SelectResourceLanguage(info.m_szAcceptLanguage, found)) return ResourceLoad::kNoLanguage;
  // Set before the load, so the caller has the language even when loading the texts then fails.
  if (langId) *langId = found;
  return form.LoadResourceMap(map, ids, 2, info.m_szAcceptLanguage, info.m_szAcceptCharset) ? ResourceLoad::kLoaded
                                                                                             : ResourceLoad::kFailed;
}
