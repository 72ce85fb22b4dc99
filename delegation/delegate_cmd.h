// The command objects of the delegation handler: CDelegateCmd fixes the order of the steps (check the
// form, build the appointment, do the work, answer or handle the error) and offers the answers the
// commands share. A command lives for one run of the handler's validate-and-exchange step.
#pragma once

#include <string>

#include "delegation/appt_info.h"
#include "foundation/ci_string.h"
#include "foundation/counted_ptr.h"
#include "platform/framework/status.h"

class CDelegationHandler;
class CECBInfo;
class CHttpResponse;

class CDelegateCmd {
 public:
  // Thrown by GetDelegateCalendarEmail.
  struct BadUrl {};
  struct InvalidCookie {};
  struct MissingCookie {};

  explicit CDelegateCmd(CDelegationHandler* handler);
  CDelegateCmd(const CDelegateCmd&) = delete;
  CDelegateCmd& operator=(const CDelegateCmd&) = delete;
  virtual ~CDelegateCmd();

  // The whole command; a Process that returns the no-further-processing status has answered already.
  virtual HTTP_CODE ValidateAndExchange();
  virtual HTTP_CODE ValidateFormVars() = 0;
  virtual HTTP_CODE Process() = 0;
  // Basic clients: back to the calendar view. Rich clients: 0, the handler's page follows.
  virtual HTTP_CODE HandleResponse();
  // The event entry; the error page for basic clients, the bare status for rich ones.
  virtual HTTP_CODE HandleErrors(HTTP_CODE status);

  // Builds the appointment from the mailbox headers and the form's "MsgID"; 0 or 500.
  HTTP_CODE CreateAppointmentInfo();
  // 303 to the delegate calendar view, with the form's return parameters.
  HTTP_CODE RedirectToContentPage();
  // 303 to the item page with the error code; 500 without an appointment.
  HTTP_CODE SendReachError(uint32_t code);
  // The "type" parameter of the request's Referer, blanks and tabs escaped; empty when there is none.
  ci_string GetRefererType() const;
  // The back end's recipient block of the item, its item link adapted to the front end.
  HTTP_CODE GetRecipientsHtml(const ci_string& type, std::string& page);
  // The rich client's answer of the send command.
  HTTP_CODE SendRichResponse(const ci_string& error);
  // Appends the recipients typed into the form to the appointment's lists and writes the lists into
  // the form's mail-header fields; always 0.
  HTTP_CODE UpdateRecipientsFromForm();
  // The owner's address from the "QVTRSHCAL" cookie, when the directory holds it as one of the
  // mailbox owner's; throws BadUrl, InvalidCookie or MissingCookie (also for an address the
  // directory does not hold, or cannot be asked about).
  ci_string GetDelegateCalendarEmail();
  // The cookie's address for a given external mailbox URL and cookie value (null: no cookie),
  // without the directory's check.
  static ci_string FindDelegateCalendarEmail(const ci_string& externalMailboxUrl, const std::string* cookie);

  const CountedPtr<CDelegateApptInfo>& Appointment() const { return m_spAppointment; }

 protected:
  bool IsRichClient() const;
  const CECBInfo& Info() const;
  ApptFormMap& Form();
  CHttpResponse& Response();
  ci_string FormValue(const char* key) const;
  // The form's "qvtrReturnParams" as "&" + value with blanks and tabs escaped, or empty.
  ci_string ReturnParams() const;
  // False when a request text that the command's URLs carry (besides the appointment's parts, which
  // its constructor checks) holds a control character.
  bool UrlInputsAreSafe() const;
  // No posted recipient field holds a control character.
  bool RecipientInputsAreSafe() const;
  // 303 to the URL, logging it with the two lines given; the no-further-processing status.
  HTTP_CODE RedirectLogged(const ci_string& url, const char* before, const char* after);
  // Logs the warning, reports 491 and gives an empty owner when the cookie tells none.
  ci_string OwnerOrDelegate(const char* warning);
  // The mailbox URLs of the request, as the headers give them.
  ci_string ExternalMailboxUrl() const;
  ci_string InternalMailboxUrl() const;

  CDelegationHandler* m_pHandler;
  CountedPtr<CDelegateApptInfo> m_spAppointment;
};

// The mail-header field of a recipient type.
const char* MailHeaderField(int32_t type);
