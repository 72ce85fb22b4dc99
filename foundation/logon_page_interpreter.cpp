// Kept apart from the rest of the request context: only Pellamund asks for logon pages, and the
// delegation library then links none of it (nor the text settings it reads).
#include "foundation/logon_page_interpreter.h"

#include <algorithm>

#include "foundation/ecb_info.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "foundation/string_utils.h"

namespace {
constexpr char kOwaLogon[] = "owalogon.asp";
}

CLogonPageInterpreter::CLogonPageInterpreter(const ci_string& pages) {
  if (!pages.empty()) SplitStringNoCase(pages, "|", m_vLogonPages);
  // A list that already has the page, in whatever letter case, is left alone:
  // "Login.asp|OWALOGON.ASP" stays at two names, while "login.asp" alone grows to two.
  const bool listed = std::any_of(m_vLogonPages.begin(), m_vLogonPages.end(),
                                  [](const ci_string& page) { return !page.empty() && page == kOwaLogon; });
  if (!listed) m_vLogonPages.emplace_back(kOwaLogon);
}

CLogonPageInterpreter::~CLogonPageInterpreter() = default;

bool CLogonPageInterpreter::IsLogonPage(const ci_string& url) const {
  if (url.empty()) return false;
  // Empty names are passed over because a search for empty text succeeds at position 0 and would
  // turn every non-empty URL into a logon page.
  return std::any_of(m_vLogonPages.begin(), m_vLogonPages.end(),
                     [&](const ci_string& page) { return !page.empty() && url.find(page) != ci_string::npos; });
}

// Builds the interpreter on the first call and keeps it in this object, so later calls neither
// read the setting nor log again. The result is an empty pointer when building it threw; the
// member then stays unset and the next call tries again.
CountedPtr<CLogonPageInterpreter> CECBInfo::GetLogonPageInterpreter() {
  if (m_spLogonPageInterpreter) return m_spLogonPageInterpreter;
  try {
    std::string pages;
    CZEBGeneralSettings* settings = GetSettingsObject();
    if (!settings || !settings->GetSettingFromID(SETTING_LOGON_PAGES, pages, m_nCriteria)) {
      Log("GetSettingFromID string failed ID %d, Criteria %d", SETTING_LOGON_PAGES, m_nCriteria);
      Log("[CECBInfo::GetLogonPageInterpreter] method can not get the Logon Page List from Settings, default is empty ");
      // An empty list is usable, since the constructor adds its built-in name.
      pages.clear();
    } else {
      Log("[CECBInfo::GetLogonPageInterpreter] initialize CLogonPageInterpreter with the following settings: %s ",
          pages.c_str());
    }
    m_spLogonPageInterpreter = CountedPtr<CLogonPageInterpreter>(new CLogonPageInterpreter(ToCi(pages)));
    return m_spLogonPageInterpreter;
  } catch (...) {
    Log("[CECBInfo::GetLogonPageInterpreter] Unexpected exception ");
    return CountedPtr<CLogonPageInterpreter>();
  }
}
