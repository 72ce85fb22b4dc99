// Deleting an appointment, or cancelling a meeting with a cancellation sent on the owner's behalf.
#pragma once

#include "delegation/delegate_cmd.h"

class CDelegateCmdDelete : public CDelegateCmd {
 public:
  using CDelegateCmd::CDelegateCmd;
  HTTP_CODE ValidateFormVars() override { return HTTP_SUCCESS; }
  HTTP_CODE Process() override;
  // Importance "2" and the cancellation prefix in front of the subject.
  virtual HTTP_CODE UpdateCancelMessageProperties();

 protected:
  bool m_bSendCancellation = false;
};

// "sendcancel": always sends, with the form's own importance and subject.
class CDelegateCmdCancelMtg : public CDelegateCmdDelete {
 public:
  explicit CDelegateCmdCancelMtg(CDelegationHandler* handler) : CDelegateCmdDelete(handler) {
    m_bSendCancellation = true;
  }
  HTTP_CODE UpdateCancelMessageProperties() override { return HTTP_SUCCESS; }
};
