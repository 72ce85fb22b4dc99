/*
 * Answers with a script that declares one string variable per message, in the language of the
 * browser's request. The texts are loaded into a local map first and the script is built from the
 * variable table afterwards, so a failed load sends no partial script. Caching headers are set
 * once the texts are there.
 */
#include "foundation/common_strings_handler.h"

#include <vector>

#include "foundation/cal_form.h"
#include "foundation/log.h"
#include "foundation/settings.h"
#include "platform/os/debug_output.h"

namespace {

struct ScriptVariable {
  const char* name;
  int32_t id;
};

// Each ID here must also be in the list ValidateAndExchange loads, or its variable comes out
// empty.
constexpr ScriptVariable kVariables[] = {
    {"L_qvtr_ErrAccessGeneral", 801},    {"L_qvtr_ErrAccessDenied", 800},   {"L_qvtr_ErrScriptGeneral", 802},
    {"L_qvtr_ErrRetrieveResource", 806}, {"L_qvtr_WarnInsufficientRights", 803},
    {"L_qvtr_WarnCalendarOpened", 807},  {"L_qvtr_WarnCalOpenFail", 808},   {"L_qvtr_CancelSubjPrefix", 1071},
    {"L_qvtr_CancelInfo", 1070},         {"L_qvtr_AskNotifyOrganizer", 1076},
    {"L_qvtr_AskNoSendContinue", 1075},
};

constexpr long kExpiresSeconds = 2880L * 60;  // two days

}  // namespace

HTTP_CODE CCommonStringsHandler::ValidateAndExchange() {
  Response().SetContentType("application/x-javascript");
  if (!GetSettingsObject()) return HTTP_FAIL;  // the request check has made sure of one

  static const std::vector<int32_t> ids = {800, 801, 802, 806, 803, 807, 808, 1070, 1071, 1075, 1076};
  ResourceMap texts;
  const ResourceLoad load = LoadResourceTexts(m_ECBInfo, ids, texts, &m_wLangId);
  // The browser gets an empty script and no caching headers, not an error.
  if (load == ResourceLoad::kNoLanguage) return HTTP_SUCCESS;
  if (load == ResourceLoad::kFailed) {
    Log("[CCommonStringsHandler::ValidateAndExchange] LoadResourceMap failed");
    return HTTP_FAIL;
  }
  OutputDebugStringA("Display Error and Warning script");
  Response().SetHeader("Cache-Control", "private");
  Response().SetHeader("Expires", HttpDateNow(kExpiresSeconds));

  // The texts are delivered with " < > as entities, so none can end the string early.
  std::string script;
  for (const ScriptVariable& variable : kVariables) {
    script += "\nvar ";
    script += variable.name;
    script += "=\"";
    // A text that was empty in the resources is absent from the map; its variable is still
    // declared, as "", so scripts using the name find it defined.
    if (auto it = texts.find(variable.id); it != texts.end()) script += it->second;
    script += "\";";
  }
  Response() << script;
  Log("[CCommonStringsHandler::ValidateAndExchange] method returned %d", 0);
  return HTTP_SUCCESS;
}
