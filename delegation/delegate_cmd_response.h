// The owner's answer to a meeting request (accept, tentative, decline), with or without the reply to
// the organizer sent on the owner's behalf.
#pragma once

#include "delegation/delegate_cmd.h"
#include "foundation/resources.h"

class CDelegateCmdUpdResponseStatus : public CDelegateCmd {
 public:
  CDelegateCmdUpdResponseStatus(CDelegationHandler* handler, int32_t type)
      : CDelegateCmd(handler), m_nResponseType(type) {}
  CDelegateCmdUpdResponseStatus(CDelegationHandler* handler, bool sendReply, int32_t type)
      : CDelegateCmd(handler), m_bSendReply(sendReply), m_nResponseType(type) {}

  HTTP_CODE ValidateFormVars() override { return HTTP_SUCCESS; }
  HTTP_CODE Process() override;
  HTTP_CODE HandleResponse() override;
  // Rich clients get 401 as a "result" answer.
  HTTP_CODE HandleErrors(HTTP_CODE status) override;

  HTTP_CODE UpdateResponseStatus();
  void UpdateResponseSubject();
  HTTP_CODE LoadResources();
  HTTP_CODE SendMeetingResponse();
  HTTP_CODE SendRichResponse(const ci_string& code, const ci_string& text);

 private:
  ResourceMap m_Resources;
  bool m_bSendReply = false;
  int32_t m_nResponseType;  // kResponseAccept, kResponseTentative or kResponseDecline
};

// The current UTC time, or a time given in seconds since 1970, as "%Y-%m-%dT%H:%M:%S.000Z".
ci_string FormatUtcTime(long long seconds);
ci_string UtcNowText();
