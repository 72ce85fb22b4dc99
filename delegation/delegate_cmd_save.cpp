/*
 * Runs the commands that save a delegate's appointment form and then decide where the client goes
 * next. The base Process reads the meeting, writes the changed form and sends the update, and a
 * failed step stops the ones after it. The derived commands mostly keep that sequence and replace
 * the answer, while the single-recipient command has a Process of its own. The steps share the
 * appointment object and the request's form map, which is edited in place before UpdateAppointment
 * is given it. HandleResponse relies on Process having run first, since the free/busy address is
 * built there.
 */
#include "delegation/delegate_cmd_save.h"

#include "delegation/appt_operations.h"
#include "delegation/delegation_handler.h"
#include "delegation/parsers.h"
#include "foundation/log.h"
#include "foundation/send_error.h"
#include "foundation/string_utils.h"
#include "platform/os/debug_output.h"

namespace {

// The item page's error code for an update asked for an appointment that is no meeting.
constexpr uint32_t kErrorNotAMeeting = 5545;

unsigned long U(HTTP_CODE status) { return static_cast<unsigned long>(status); }

}  // namespace

HTTP_CODE CDelegateCmdSave::Process() {
  Log("[CDelegateCmdSave::Process] start");
  // Only the exact text "0" means unchanged, so an empty value still leads to a save.
  const bool changed = FormValue("DATACHANGED") != "0";
  // The form can raise this flag but not lower it: a command whose constructor set it sends the
  // update whatever SENDUPDATE says.
  if (FormValue("SENDUPDATE") == "1") m_bSendUpdate = true;
  // Attendee fields force the read only when the form is to be written; with DATACHANGED at "0"
  // they are ignored.
  if (!m_bReadMeetingFirst && changed &&
      (!FormValue("Required").empty() || !FormValue("Optional").empty() || !FormValue("Resource").empty()))
    m_bReadMeetingFirst = true;

  HTTP_CODE s = HTTP_SUCCESS;
  if (m_bReadMeetingFirst) s = m_spAppointment->UpdateMeetingInfo(Info());
  // DATACHANGED "0" with SENDUPDATE "1" skips this write and still reaches the send below.
  if (s == HTTP_SUCCESS && changed) s = UpdateAppointmentFromForm();
  if (s == HTTP_SUCCESS && m_bSendUpdate) {
    if (m_spAppointment->HasRecipients()) {
      const ci_string owner = OwnerOrDelegate(
          "[CDelegateCmdSave::Process] Empty delegate cookie, unable to send on behalf, instead use delegate account");
      s = m_spAppointment->SendMeetingUpdate(Info(), owner);
    } else if (IsRichClient()) {
      // A rich client gets the conflict as a failing status instead of the error page that a basic
      // client is sent to.
      Log("[CDelegateCmdSave::Process] Conflict: cannot send update : message is not a meeting");
      s = HTTP_FAIL;
    } else {
      // Back to the item page with the error; the command gives no second answer.
      s = SendReachError(kErrorNotAMeeting);
    }
  }
  Log("[CDelegateCmdSave::Process] return %lu", U(s));
  return s;
}

// Applies the form in a fixed order: dates, recipients, appointment, recurrence. Anything thrown
// on the way, for instance while a date is converted, comes back as HTTP_FAIL, so Process does not
// go on to send an update.
HTTP_CODE CDelegateCmdSave::UpdateAppointmentFromForm() {
  try {
    if (!IsRichClient()) {
      // The converted times replace the typed ones in the form map, so this must come before
      // UpdateAppointment receives the map. An empty date is left alone, and a rich client's dates
      // are passed on as they came.
      for (const char* key : {"urn:schemas:calendar:dtstart", "urn:schemas:calendar:dtend"}) {
        const ci_string value = FormValue(key);
        if (!value.empty())
          CDelegateAppt::UpdateParameter(Form(), key, CISODateTimeParser::Convert2UTCDateTime(value));
      }
    }
    HTTP_CODE s = UpdateRecipientsFromForm();
    if (s == HTTP_SUCCESS) s = m_spAppointment->UpdateAppointment(Info(), Form());
    // The recurrence is a separate write, tried only after the appointment itself was saved.
    if (s == HTTP_SUCCESS && IsRichClient() && !FormValue("recur_type").empty())
      s = m_spAppointment->UpdateRecurrence(Info(), Form());
    return s;
  } catch (...) {
    return HTTP_FAIL;
  }
}

HTTP_CODE CDelegateCmdSave::HandleResponse() {
  HTTP_CODE result;
  if (!IsRichClient()) {
    result = RedirectToContentPage();
  } else {
    // Clearing comes first, because it would otherwise wipe the content type and the no-cache
    // headers set next.
    Response().ClearBody();
    Response().ClearHeaders();
    Response().SetContentType("text/html");
    AddNoCacheHeaders(Response());
    std::string page;
    result = GetRecipientsHtml(GetRefererType(), page);
    if (result == HTTP_SUCCESS) {
      // The length is the page's size in bytes, and it is set before the body is written.
      Response().SetHeader("Content-Length", IntToString(static_cast<int32_t>(page.size())));
      Response() << page;
      result = HTTP_SUCCESS_NO_PROCESS;
    }
  }
  Log("[CDelegateCmdSave::HandleResponse] return %lu", U(result));
  return result;
}

// Fills the index and type that Process works with, and refuses the request unless both are
// present and readable.
HTTP_CODE CDelegateCmdSaveRecip::ValidateFormVars() {
  OutputDebugStringA("Exchange parameters");
  if (!m_pHandler) {
    Log("[CCDelegateCmdSaveRecip::ValidateFormVars] receiver is not initialized");
    return HTTP_FAIL;
  }
  const ci_string index = FormValue("Index");
  const ci_string type = FormValue("RecipientType");
  if (index.empty() || type.empty()) {
    Log("[CDelegateCmdSaveRecip::ValidateFormVars] missing parameters");
    return HTTP_FAIL;
  }
  // A number too big for an int would wrap into another recipient's index: refused instead.
  const bool inRange = ReadDecimalInt(index.c_str(), m_nRecipientIndex) && ReadDecimalInt(type.c_str(), m_nRecipientType);
  OutputDebugStringA("Validate saverecipients parameters");
  // Types 0 to 3 pass and 4 is refused. The index gets only a lower bound here, because the
  // meeting's recipients are not read until Process.
  if (!inRange || m_nRecipientIndex < 0 || m_nRecipientType < 0 || m_nRecipientType > 3) {
    Log("[CDelegateCmdSaveRecip::ValidateFormVars] invalid parameters");
    return HTTP_FAIL;
  }
  return HTTP_SUCCESS;
}

// Replaces the inherited sequence: it reads the meeting, changes one recipient and saves the
// affected header fields, without sending an update.
HTTP_CODE CDelegateCmdSaveRecip::Process() {
  OutputDebugStringA("Read meeting properties");
  if (!m_spAppointment) return HTTP_FAIL;
  HTTP_CODE s = m_spAppointment->UpdateMeetingInfo(Info());
  if (s != HTTP_SUCCESS) return s;
  // With no recipients there is nothing to move or delete, which counts as success and writes
  // nothing.
  if (!m_spAppointment->HasRecipients()) return HTTP_SUCCESS;

  // ValidateFormVars has refused negative numbers, so the cast keeps the value; without that
  // check, -1 would turn into 4294967295.
  const auto index = static_cast<uint32_t>(m_nRecipientIndex);
  // Handed to the delete or move call, then used to pick the list that the recipient left and that
  // is rewritten at the end.
  int32_t source = kRecipientTo;
  if (m_nRecipientType == 0) {
    if (!m_spAppointment->DeleteRecipient(index, source)) {
      Log("[CDelegateCmdSaveRecip::Process] delete recipient failed");
      return HTTP_FAIL;
    }
  } else {
    // The form's types are one higher than the list types because 0 means delete: type 2, a move
    // to Cc, gives target 1.
    const int32_t target = m_nRecipientType - 1;
    if (!m_spAppointment->ChangeRecipientType(index, target, source)) {
      Log("[CDelegateCmdSaveRecip::Process] move recipient failed");
      return HTTP_FAIL;
    }
    CDelegateAppt::UpdateParameter(Form(), MailHeaderField(target),
                                   FormatRecipientList(m_spAppointment->GetRecipientList(target)));
  }
  CDelegateAppt::UpdateParameter(Form(), MailHeaderField(source),
                                 FormatRecipientList(m_spAppointment->GetRecipientList(source)));
  s = m_spAppointment->UpdateAppointment(Info(), Form());
  Log("[CDelegateCmdSaveRecip::Process] return %lu", U(s));
  return s;
}

HTTP_CODE CDelegateCmdSaveRecip::HandleResponse() {
  // Basic clients change recipients through the recipient page.
  const HTTP_CODE result = IsRichClient() ? CDelegateCmdSave::HandleResponse() : HTTP_FAIL;
  Log("[CDelegateCmdSaveRecip::HandleResponse] return %lu", U(result));
  return result;
}

// The address is built only after a successful save and kept in a member for HandleResponse to
// redirect to.
HTTP_CODE CDelegateCmdResolveFB::Process() {
  const HTTP_CODE s = CDelegateCmdSave::Process();
  if (s == HTTP_SUCCESS) m_szFreeBusyUrl = GetFBUrl();
  Log("[CDelegateCmdResolveFB::Process] return %lu", U(s));
  return s;
}

// The "u" parameter repeats once per recipient, and an empty list adds nothing.
ci_string CDelegateCmdResolveFB::GetUserParams(const RecipientList& list) {
  ci_string params;
  // Addresses come from the meeting: escaped, so that none adds a parameter of its own.
  for (const Recipient& recipient : list) params += "&u=" + EscapeUrlString(recipient.m_szAddress);
  return params;
}

ci_string CDelegateCmdResolveFB::GetFBUrl() {
  ci_string url = m_spAppointment->GetExternalFolderUrl() + "?cmd=qvtrdgfreebusy";
  // Only the day is kept, so a start at 09:30 asks for the view from 00:00:00Z of that day. A
  // start without "T" is taken whole, and an empty one leaves the parameter out.
  if (const ci_string start = m_spAppointment->GetDtStart(); !start.empty())
    url += "&start=" + EscapeUrlString(start.substr(0, start.find('T'))) + "T00:00:00Z";
  url += GetUserParams(m_spAppointment->GetOrganizers());
  // Counting through the types works because the list constants are consecutive from To to Bcc.
  for (int32_t type = kRecipientTo; type <= kRecipientBcc; ++type)
    url += GetUserParams(m_spAppointment->GetRecipientList(type));
  url += "&Ref=" + m_spAppointment->GetExternalItemUrl();
  Log("[CDelegateCmdResolveFB::GetFBUrl] success - redirect to %s ...", url.c_str());
  return url;
}

HTTP_CODE CDelegateCmdResolveFB::HandleResponse() {
  return RedirectLogged(m_szFreeBusyUrl, "[CDelegateCmdResolveFB::Process] success - redirect to %s ...",
                        "[CDelegateCmdResolveFB::Process] return %lu");
}

// The update has already gone out in Process, through the flag set in the constructor; only the
// form of the answer is chosen here.
HTTP_CODE CDelegateCmdSendAppt::HandleResponse() {
  const HTTP_CODE result = IsRichClient() ? SendRichResponse("") : CDelegateCmdSave::HandleResponse();
  Log("[CDelegateCmdSendAppt::HandleResponse] return %lu", U(result));
  return result;
}

// The typed names must be in the recipient fields before the base Process runs, because it tests
// those fields to decide whether to read the meeting first. A field left blank does not touch its
// counterpart.
HTTP_CODE CDelegateCmdCheckNames::Process() {
  static constexpr const char* kPairs[][2] = {{"MsgTo", "Required"}, {"MsgCc", "Optional"}, {"MsgBcc", "Resource"}};
  for (const auto& pair : kPairs)
    if (const ci_string typed = FormValue(pair[0]); !typed.empty()) CDelegateAppt::UpdateParameter(Form(), pair[1], typed);
  const HTTP_CODE s = CDelegateCmdSave::Process();
  Log("[CDelegateCmdCheckNames::Process] return %lu", U(s));
  return s;
}

HTTP_CODE CDelegateCmdEditAttach::HandleResponse() {
  if (IsRichClient()) return CDelegateCmdSave::HandleResponse();
  return RedirectLogged(m_spAppointment->GetExternalItemUrl() + "?cmd=qvtrdgeditattach" + ReturnParams(),
                        "[CDelegateCmdEditAttach::HandleResponse] success - redirect to %s ...",
                        "[CDelegateCmdEditAttach::HandleResponse] return %lu");
}

HTTP_CODE CDelegateCmdEditRecur::HandleResponse() {
  if (IsRichClient()) return CDelegateCmdSave::HandleResponse();
  return RedirectLogged(
      m_spAppointment->GetExternalItemUrl() + "?cmd=qvtrdgeditrecurrence&Type=Master" + ReturnParams(),
      "[CDelegateCmdEditRecur::HandleResponse] success - redirect to %s ...",
      "[CDelegateCmdEditRecur::HandleResponse] return %lu");
}

// No recipient is removed here: the inherited Process has saved the form, and a basic client is
// passed on to the recipient page. Unlike the attachment and recurrence redirects, this address is
// put together from its parts, with the command segment between folder and item name.
HTTP_CODE CDelegateCmdDelRecip::HandleResponse() {
  if (IsRichClient()) return CDelegateCmdSave::HandleResponse();
  const ci_string url = m_spAppointment->GetExternalMailboxUrl() + m_spAppointment->GetFolder() + "/__qvtrcmd__/" +
                        m_spAppointment->GetItemName() + "?cmd=qvtrdgdelrecipient" + ReturnParams();
  return RedirectLogged(url, "[CDelegateCmdDelRecip::HandleResponse] success - redirect to %s ...",
                        "[CDelegateCmdDelRecip::HandleResponse] return %lu");
}
