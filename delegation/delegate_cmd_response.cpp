/*
 * Records the answer to a meeting request in the owner's calendar and, if wanted, sends a reply to
 * it. Process saves the status first, then reads the meeting data and texts, sets the subject and
 * sends. A declined item is deleted as the last step on either path. The form map carries the
 * fields from step to step, and m_Resources keeps the loaded texts for the subject and the error
 * answer.
 */
#include "delegation/delegate_cmd_response.h"

#include "delegation/appt_operations.h"
#include "delegation/delegation_handler.h"
#include "delegation/resource_texts.h"
#include "foundation/log.h"
#include "foundation/send_error.h"

namespace {

constexpr int32_t kInsufficientRights = 803;

struct ResponseKind {
  const char* responseStatus;
  const char* busyStatus;  // null: not written
  int32_t subjectPrefix;
};

// By response type.
constexpr ResponseKind kKinds[] = {
    {"3", "BUSY", 1004},
    {"2", "TENTATIVE", 1006},
    {"4", nullptr, 1005},
};

// The bounds match the three rows of kKinds, and a new row needs a new upper bound. Callers must
// handle null for any other type.
const ResponseKind* KindOf(int32_t type) { return type >= 0 && type <= 2 ? &kKinds[type] : nullptr; }

unsigned long U(HTTP_CODE status) { return static_cast<unsigned long>(status); }

}  // namespace

HTTP_CODE CDelegateCmdUpdResponseStatus::Process() {
  HTTP_CODE s = UpdateResponseStatus();
  if (s == HTTP_SUCCESS) {
    if (m_bSendReply) {
      s = m_spAppointment->UpdateMeetingInfo(Info());
      if (s == HTTP_SUCCESS) s = LoadResources();
      if (s == HTTP_SUCCESS) {
        // The subject needs the loaded texts and must be in the form before the reply is sent from
        // it.
        UpdateResponseSubject();
        s = SendMeetingResponse();
      }
    } else if (m_nResponseType == kResponseDecline) {
      // Without a reply the declined item is deleted here; with one, SendMeetingResponse does it.
      s = m_spAppointment->Delete(Info());
    }
  }
  Log("[CDelegateCmdUpdResponseStatus::Process] return %lu", U(s));
  return s;
}

HTTP_CODE CDelegateCmdUpdResponseStatus::UpdateResponseStatus() {
  Log("[CDelegateCmdUpdResponseStatus::UpdateResponseStatus] start");
  if (const ResponseKind* kind = KindOf(m_nResponseType)) {
    CDelegateAppt::UpdateParameter(Form(), "http://schemas.microsoft.com/mapi/responsestatus", kind->responseStatus);
    // The third kind has no busy status, so the form's own value stays. An unknown type writes
    // neither field, only the reply time.
    if (kind->busyStatus) CDelegateAppt::UpdateParameter(Form(), "urn:schemas:calendar:busystatus", kind->busyStatus);
  }
  CDelegateAppt::UpdateParameter(Form(), "urn:schemas:calendar:replytime", UtcNowText());
  const HTTP_CODE s = m_spAppointment->UpdateAppointment(Info(), Form());
  Log("[CDelegateCmdUpdResponseStatus::UpdateResponseStatus] method returned: %lu", U(s));
  return s;
}

HTTP_CODE CDelegateCmdUpdResponseStatus::LoadResources() {
  Log("[CDelegateCmdUpdResponseStatus::LoadResources] start");
  HTTP_CODE s = HTTP_SUCCESS;
  // The list must name each subjectPrefix of kKinds and the text that HandleErrors uses. A load
  // failure stops the reply, although the response status has been saved by then.
  if (LoadResourceTexts(Info(), {1004, 1006, 1005, kInsufficientRights}, m_Resources) == ResourceLoad::kFailed) {
    Log("[CDelegateCmdUpdResponseStatus::LoadResources] LoadResourceMap failed");
    s = HTTP_FAIL;
  }
  Log("[CDelegateCmdUpdResponseStatus::LoadResources] method returned: %lu", U(s));
  return s;
}

void CDelegateCmdUpdResponseStatus::UpdateResponseSubject() {
  Log("[CDelegateCmdUpdResponseStatus::UpdateResponseSubject] start");
  const ci_string typed = FormValue("urn:schemas:httpmail:subject");
  const ci_string itemSubject = m_spAppointment->GetSubject();
  // A subject the user changed is kept. If it is empty or still the item's own, it is built anew:
  // prefix "Accepted" and item subject "Budget" give "Accepted: Budget". An unknown type gets the
  // item's subject without a prefix.
  if (typed.empty() || typed == itemSubject) {
    const ResponseKind* kind = KindOf(m_nResponseType);
    const ci_string subject =
        kind ? ToCi(ResourceText(m_Resources, kind->subjectPrefix)) + ": " + itemSubject : itemSubject;
    CDelegateAppt::UpdateParameter(Form(), "urn:schemas:httpmail:subject", subject);
  }
  // The subject is a form value: the log names its field only.
  Log("[CDelegateCmdUpdResponseStatus::UpdateResponseSubject] new subject is: %s", "urn:schemas:httpmail:subject");
}

HTTP_CODE CDelegateCmdUpdResponseStatus::SendMeetingResponse() {
  Log("[CDelegateCmdUpdResponseStatus::SendMeetingResponse] start");
  const ci_string owner = OwnerOrDelegate(
      "[CDelegateCmdUpdResponseStatus::SendMeetingResponse] Empty delegate cookie, unable to send on behalf, instead "
      "use delegate account");
  HTTP_CODE s = m_spAppointment->SendMeetingResponse(Info(), Form(), m_nResponseType, owner);
  // The item is deleted only after the reply went out, so a failed send leaves it in the calendar.
  if (s == HTTP_SUCCESS && m_nResponseType == kResponseDecline) s = m_spAppointment->Delete(Info());
  Log("[CDelegateCmdUpdResponseStatus::SendMeetingResponse] method returned");
  return s;
}

HTTP_CODE CDelegateCmdUpdResponseStatus::HandleResponse() {
  const HTTP_CODE result = IsRichClient() ? SendRichResponse("0", "") : RedirectToContentPage();
  Log("[CDelegateCmdUpdResponseStatus::HandleResponse] return %lu", U(result));
  return result;
}

// For a rich client only HTTP_UNAUTHORIZED gets a body with a text; every other status is returned
// bare.
HTTP_CODE CDelegateCmdUpdResponseStatus::HandleErrors(HTTP_CODE status) {
  m_pHandler->LogEventNoText(status);
  HTTP_CODE result = status;
  if (!IsRichClient())
    result = CDelegateCmd::HandleErrors(status);
  else if (status == HTTP_UNAUTHORIZED)
    result = SendRichResponse("401", ToCi(ResourceText(m_Resources, kInsufficientRights)));
  Log("[CDelegateCmdUpdResponseStatus::HandleErrors] return %lu", U(result));
  return result;
}

// Returns HTTP_SUCCESS even when it reports "401": the error travels in the body, and the handler
// sees a finished answer. The two-argument form is separate from the base's recipient block.
HTTP_CODE CDelegateCmdUpdResponseStatus::SendRichResponse(const ci_string& code, const ci_string& text) {
  Log("[CDelegateCmdUpdResponseStatus::SendRichResponse] start");
  Response().SetContentType("text/html");
  AddNoCacheHeaders(Response());
  Response() << AsView("<result><errorcode>" + code + "</errorcode><errortext>" + text + "</errortext></result>");
  Log("[CDelegateCmdUpdResponseStatus::SendRichResponse] result: %s", text.c_str());
  return HTTP_SUCCESS;
}
