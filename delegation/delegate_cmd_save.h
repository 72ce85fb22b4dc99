// The save family: save the appointment form and, by command, send the update, open the attachment
// or recurrence editor, the free/busy view or the recipient page, take typed names, or move or
// delete one recipient.
#pragma once

#include "delegation/delegate_cmd.h"

class CDelegateCmdSave : public CDelegateCmd {
 public:
  using CDelegateCmd::CDelegateCmd;
  HTTP_CODE ValidateFormVars() override { return HTTP_SUCCESS; }
  // Reads the meeting when needed, saves a changed form, sends the update when asked.
  HTTP_CODE Process() override;
  // Basic clients: the calendar view. Rich clients: the back end's recipient block.
  HTTP_CODE HandleResponse() override;
  HTTP_CODE UpdateAppointmentFromForm();

 protected:
  bool m_bReadMeetingFirst = false;
  bool m_bSendUpdate = false;
};

class CDelegateCmdSaveRecip : public CDelegateCmdSave {
 public:
  using CDelegateCmdSave::CDelegateCmdSave;
  HTTP_CODE ValidateFormVars() override;
  HTTP_CODE Process() override;
  HTTP_CODE HandleResponse() override;

 private:
  int32_t m_nRecipientIndex = -1;
  int32_t m_nRecipientType = -1;  // 0 delete, 1 to To, 2 to Cc, 3 to Bcc
};

class CDelegateCmdEditAttach : public CDelegateCmdSave {
 public:
  using CDelegateCmdSave::CDelegateCmdSave;
  HTTP_CODE HandleResponse() override;
};

class CDelegateCmdEditRecur : public CDelegateCmdSave {
 public:
  using CDelegateCmdSave::CDelegateCmdSave;
  HTTP_CODE HandleResponse() override;
};

class CDelegateCmdResolveFB : public CDelegateCmdSave {
 public:
  explicit CDelegateCmdResolveFB(CDelegationHandler* handler) : CDelegateCmdSave(handler) {
    m_bReadMeetingFirst = true;
  }
  HTTP_CODE Process() override;
  HTTP_CODE HandleResponse() override;
  ci_string GetFBUrl();
  static ci_string GetUserParams(const RecipientList& list);

 private:
  ci_string m_szFreeBusyUrl;
};

class CDelegateCmdSendAppt : public CDelegateCmdSave {
 public:
  explicit CDelegateCmdSendAppt(CDelegationHandler* handler) : CDelegateCmdSave(handler) {
    m_bReadMeetingFirst = true;
    m_bSendUpdate = true;
  }
  HTTP_CODE HandleResponse() override;
};

class CDelegateCmdCheckNames : public CDelegateCmdSave {
 public:
  using CDelegateCmdSave::CDelegateCmdSave;
  HTTP_CODE Process() override;
};

class CDelegateCmdDelRecip : public CDelegateCmdSave {
 public:
  using CDelegateCmdSave::CDelegateCmdSave;
  HTTP_CODE HandleResponse() override;
};
