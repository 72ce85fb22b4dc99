// A new appointment in the owner's calendar at the time the calendar view asks for, then its page.
#pragma once

#include "delegation/delegate_cmd.h"

class CDelegateCmdNew : public CDelegateCmd {
 public:
  using CDelegateCmd::CDelegateCmd;
  // As the base's, without building the appointment from the form: Process builds it.
  HTTP_CODE ValidateAndExchange() override;
  HTTP_CODE ValidateFormVars() override { return HTTP_SUCCESS; }
  HTTP_CODE Process() override;
  // 303 to the new item's page.
  HTTP_CODE HandleResponse() override;
  // The error page for every client kind.
  HTTP_CODE HandleErrors(HTTP_CODE status) override;
};
