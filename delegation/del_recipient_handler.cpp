/*
 * Serves the recipient page: it checks the posted form, builds the item from the mailbox headers,
 * reads its recipients, applies a posted change and loads the page texts. ValidateAndExchange runs
 * these steps in that order, and the tag methods then write the page from the item and texts it
 * left in the members. The script array, the option values and the posted index share one
 * numbering that runs through To, Cc and Bcc, so these must change together.
 */
#include "delegation/del_recipient_handler.h"

#include <charconv>

#include "delegation/delegate_cmd.h"
#include "delegation/resource_texts.h"
#include "foundation/html_escape.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"

namespace {

// A longer command is ignored, not rejected.
constexpr size_t kMaxCommandLength = 100;

// A whole text that reads as a signed 32-bit decimal.
bool ParseInteger(const std::string* text, int32_t& value) {
  // from_chars takes no leading plus sign, so it is skipped by hand: "+5" gives 5. Text left over
  // fails the end test, yet "12x" has then already stored 12, so the value counts only when the
  // result is true.
  if (!text || text->empty()) return false;
  const char* first = text->data();
  const char* last = first + text->size();
  if (*first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  return error == std::errc() && end == last && first != last;
}

unsigned long U(HTTP_CODE status) { return static_cast<unsigned long>(status); }

}  // namespace

CDelRecipientHandler::CDelRecipientHandler() = default;
CDelRecipientHandler::~CDelRecipientHandler() = default;

bool IsSafeFormValue(const std::string& text) { return text.find_first_of("<>\"") == std::string::npos; }

HTTP_CODE CDelRecipientHandler::ValidateAndExchange() {
  HTTP_CODE status = ValidateFormVars();
  if (status == HTTP_SUCCESS) {
    m_spAppointment = CreateAppointmentInfo();
    if (!m_spAppointment) return HandleError(HTTP_FAIL);
    // Has to come before SaveRecipient, because the posted index refers to the lists that this
    // call fills.
    status = m_spAppointment->UpdateMeetingInfo(m_ECBInfo);
    // The command compares ignoring case. Any other command, or an item without recipients, just
    // shows the page. After a save the page shows the changed lists in memory, without a second
    // read.
    if (status == HTTP_SUCCESS && m_ECBInfo.m_szMethod == "POST" && ToCi(m_szCommand) == "saverecipient" &&
        m_spAppointment->HasRecipients())
      status = SaveRecipient();
    if (status == HTTP_SUCCESS) status = LoadResources();
  }
  if (HTTP_ERROR_CODE(status) < 400) {
    Response().SetContentType("text/html");
    return status;
  }
  return HandleError(status);
}

HTTP_CODE CDelRecipientHandler::SaveRecipient() {
  ApptFormMap properties;
  // A negative index becomes a huge one (-1 gives 4294967295), which lies beyond the lists, so the
  // calls below refuse it and nothing is written.
  const auto index = static_cast<uint32_t>(m_nRecipientIndex);
  int32_t source = kRecipientTo;
  if (m_nRecipientType == 0) {
    if (!m_spAppointment->DeleteRecipient(index, source)) {
      Log("[CDelRecipientHandler::ValidateAndExchange] delete recipient failed");
      return HTTP_FAIL;
    }
  } else if (m_nRecipientType >= 1 && m_nRecipientType <= 3) {
    // Form values are one above the list types. With two To entries and one Cc entry, index 2 and
    // type 1 move the Cc entry to the end of To: target is 0, source comes back as 1, and both
    // lists are saved.
    const int32_t target = m_nRecipientType - 1;
    if (!m_spAppointment->ChangeRecipientType(index, target, source)) {
      Log("[CDelRecipientHandler::ValidateAndExchange] move recipient failed");
      return HTTP_FAIL;
    }
    properties[MailHeaderField(target)] = FormatRecipientList(m_spAppointment->GetRecipientList(target));
  } else {
    return HTTP_FAIL;
  }
  // The source list is written even when its last entry has gone, since an absent key means
  // something different to the property builder than an empty value. If source and target are the
  // same list, this sets the same key again.
  properties[MailHeaderField(source)] = FormatRecipientList(m_spAppointment->GetRecipientList(source));
  return m_spAppointment->UpdateAppointment(m_ECBInfo, properties);
}

HTTP_CODE CDelRecipientHandler::ValidateFormVars() {
  // A GET leaves index and type at -1 and the command empty, so it can only display the page.
  if (m_ECBInfo.m_szMethod == "GET") return HTTP_SUCCESS;
  if (m_ECBInfo.m_szMethod != "POST") return HTTP_FAIL;
  const CHttpRequestParams& form = m_HttpRequest.GetFormVars();
  if (form.Count() == 0) return HTTP_FAIL;
  // An unsuitable command leaves m_szCommand empty without failing the request.
  if (const std::string* command = form.Lookup("cmd"); command && !command->empty() &&
                                                        command->size() <= kMaxCommandLength && IsSafeFormValue(*command))
    m_szCommand = *command;
  // Both numbers are required of every POST, whatever its command.
  if (!ParseInteger(form.Lookup("Index"), m_nRecipientIndex) ||
      !ParseInteger(form.Lookup("RecipientType"), m_nRecipientType))
    return HTTP_FAIL;
  return HTTP_SUCCESS;
}

CountedPtr<CDelegateApptInfo> CDelRecipientHandler::CreateAppointmentInfo() {
  // The constructor throws when a URL part is empty or malformed. The exception ends here as an
  // empty pointer, which ValidateAndExchange reports as HTTP_FAIL.
  try {
    const CECBInfo& info = m_ECBInfo;
    return CountedPtr<CDelegateApptInfo>(new CDelegateApptInfo(info.m_szRoot + info.m_szBase + "/" + info.m_szMailbox + "/",
                                                               info.m_szIntRoot + info.m_szBase + "/" +
                                                                   info.m_szMailbox + "/",
                                                               info.m_szFolder, info.m_szMessage));
  } catch (...) {
    Log("[CDelRecipientHandler::CreateAppointmentInfo] unexpected exception ");
  }
  return CountedPtr<CDelegateApptInfo>();
}

HTTP_CODE CDelRecipientHandler::LoadResources() {
  Log("[CDelRecipientHandler::LoadResources] start");
  HTTP_CODE status = HTTP_SUCCESS;
  // An id written through WriteText belongs in this list, as the texts are looked up in the map
  // filled here.
  if (LoadResourceTexts(m_ECBInfo, {1060, 1061, 1062, 1065, 1040, 1030, 1029, 1032}, m_Resources, &m_wLangId) ==
      ResourceLoad::kFailed) {
    Log("[CDelRecipientHandler::LoadResources] LoadResourceMap failed");
    status = HTTP_FAIL;
  }
  Log("[CDelRecipientHandler::LoadResources] method returned: %lu", U(status));
  return status;
}

HTTP_CODE CDelRecipientHandler::WriteText(int32_t id) { return Write(ResourceText(m_Resources, id)); }

HTTP_CODE CDelRecipientHandler::OnDisplayGlobalVariables() {
  // Without recipients nothing is written, so the script variable is not declared at all.
  if (!m_spAppointment || !m_spAppointment->HasRecipients()) return HTTP_SUCCESS;
  std::string script = "\nvar g_qvtr_arrRecipients = new Array();";
  // Not reset between the lists, so the array keys match the option values from OnListRecipients.
  int32_t n = 0;
  for (int32_t type = kRecipientTo; type <= kRecipientBcc; ++type) {
    for (const Recipient& recipient : m_spAppointment->GetRecipientList(type)) {
      script += "\ng_qvtr_arrRecipients[\"" + IntToString(n++) + "\"] = [\"";
      AppendJsEscaped(script, AsView(recipient.m_szDisplayName));
      script += "\",\"";
      AppendJsEscaped(script, AsView(recipient.m_szAddress));
      script += "\"];";
    }
  }
  return Write(script);
}

HTTP_CODE CDelRecipientHandler::OnListRecipients(const char* list) {
  // A null argument becomes an empty name, which matches no list and fails. The comparison ignores
  // case, so "to" works like "TO".
  const ci_string name = list ? ci_string(list) : ci_string();
  int32_t type;
  if (name == "TO")
    type = kRecipientTo;
  else if (name == "CC")
    type = kRecipientCc;
  else if (name == "BCC")
    type = kRecipientBcc;
  else
    return HTTP_FAIL;
  if (!m_spAppointment) return HTTP_SUCCESS;

  // Numbering starts behind the lists that come earlier: with two To entries and one Cc entry, the
  // first Bcc option has the value 3.
  size_t index = 0;
  for (int32_t before = kRecipientTo; before < type; ++before) index += m_spAppointment->GetRecipientList(before).size();
  std::string options;
  for (const Recipient& recipient : m_spAppointment->GetRecipientList(type)) {
    options += "<OPTION value=" + IntToString(static_cast<int32_t>(index++)) + ">";
    // Names and addresses come from the meeting item, so they are escaped before they go into the
    // markup.
    AppendHtmlEscaped(options, AsView(recipient.m_szDisplayName));
    options += ", ";
    AppendHtmlEscaped(options, AsView(recipient.m_szAddress));
    options += "</OPTION>\n";
  }
  return Write(options);
}

HTTP_CODE CDelRecipientHandler::OnCancelBtnHandle() {
  if (!m_spAppointment) return HTTP_SUCCESS;
  std::string script = "this.location = \"";
  // The browser follows this link, so it needs the external URL; the internal one is for back-end
  // requests.
  AppendJsEscaped(script, AsView(m_spAppointment->GetExternalItemUrl()));
  script += "?cmd=qvtrdgopen&Type=Instance\";";
  return Write(script);
}

const CTagEntry<CDelRecipientHandler>* CDelRecipientHandler::GetTagTable() {
  using H = CDelRecipientHandler;
  // Maps the tag names to their methods. New entries go before TagTableEnd, which closes the
  // table. Being static, it stays valid after the return.
  static const CTagEntry<H> table[] = {
      TagEntry<H>("HtmlTag", &H::OnHtmlTag),
      TagEntry<H>("BgColorTag", &H::OnBgColorTag),
      TagEntry<H>("DisplayGlobalVariables", &H::OnDisplayGlobalVariables),
      TagEntry<H>("ListRecipients", &H::OnListRecipients),
      TagEntry<H>("DisplayRecipientTo", &H::OnDisplayRecipientTo),
      TagEntry<H>("DisplayRecipientCc", &H::OnDisplayRecipientCc),
      TagEntry<H>("DisplayRecipientBcc", &H::OnDisplayRecipientBcc),
      TagEntry<H>("DisplayMoveTo", &H::OnDisplayMoveTo),
      TagEntry<H>("DisplayTitle", &H::OnDisplayTitle),
      TagEntry<H>("DisplayDelete", &H::OnDisplayDelete),
      TagEntry<H>("DisplayCancel", &H::OnDisplayCancel),
      TagEntry<H>("CancelBtnHandle", &H::OnCancelBtnHandle),
      TagTableEnd<H>(),
  };
  return table;
}
