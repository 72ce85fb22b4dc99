/*
 * Removes an appointment, or first sends a cancellation for a meeting when the form or the derived
 * class asks for one. In the second case the meeting data is read, the form's recipients,
 * importance and subject are adjusted, and CancelMeeting gets that form with the owner's address.
 * These form changes have to come before CancelMeeting, which takes its message fields from there.
 */
#include "delegation/delegate_cmd_delete.h"

#include "delegation/appt_operations.h"
#include "delegation/delegation_handler.h"
#include "delegation/resource_texts.h"
#include "foundation/log.h"

namespace {

constexpr int32_t kCancelSubjectPrefix = 1071;

unsigned long U(HTTP_CODE status) { return static_cast<unsigned long>(status); }

}  // namespace

HTTP_CODE CDelegateCmdDelete::Process() {
  // The form can only switch the flag on, so a derived class that set it in its constructor keeps
  // it whatever SENDUPDATE says.
  if (FormValue("SENDUPDATE") == "1") m_bSendCancellation = true;
  HTTP_CODE status;
  if (!m_bSendCancellation) {
    status = m_spAppointment->Delete(Info());
  } else {
    // UpdateRecipientsFromForm appends to the appointment's lists, so the meeting data is read
    // before it.
    HTTP_CODE s = m_spAppointment->UpdateMeetingInfo(Info());
    // Only "1" adds the form's recipients here; the save commands take anything but "0".
    if (s == HTTP_SUCCESS && FormValue("DATACHANGED") == "1") s = UpdateRecipientsFromForm();
    UpdateCancelMessageProperties();
    if (s != HTTP_SUCCESS) {
      status = s;
    } else {
      const ci_string owner = OwnerOrDelegate(
          "[CDelegateCmdDelete::Process] Empty delegate cookie, unable to send on behalf, instead use delegate "
          "account");
      status = m_spAppointment->CancelMeeting(Info(), Form(), owner);
    }
  }
  Log("[CDelegateCmdDelete::Process] return %lu", U(status));
  return status;
}

HTTP_CODE CDelegateCmdDelete::UpdateCancelMessageProperties() {
  Log("[CDelegateCmdDelete::UpdateCancelMessageProperties] start");
  try {
    // Written before the texts are loaded, so the importance is set even when no prefix can be
    // had.
    CDelegateAppt::UpdateParameter(Form(), "urn:schemas:httpmail:importance", "2");
    ResourceMap texts;
    const ResourceLoad load = LoadResourceTexts(Info(), {kCancelSubjectPrefix}, texts);
    if (load == ResourceLoad::kFailed) Log("[CDelegateCmdDelete::UpdateCancelMessageProperties] LoadResourceMap failed");
    if (load == ResourceLoad::kLoaded && texts.count(kCancelSubjectPrefix)) {
      const ci_string prefix = ToCi(texts[kCancelSubjectPrefix]);
      for (const char* key : {"urn:schemas:httpmail:subject", "http://schemas.microsoft.com/exchange/subject-utf8"}) {
        // Only a subject field already in the form is changed. No separator is added, so the text
        // must bring its own: "Canceled: " and "Budget" give "Canceled: Budget".
        auto it = Form().find(key);
        if (it != Form().end()) it->second = prefix + it->second;
      }
    }
  } catch (...) {
    // A failure here costs only the prefix; the cancellation still goes out.
    Log("[CDelegateCmdDelete::UpdateCancelMessageProperties] Unexpected exception");
  }
  return HTTP_SUCCESS;
}
