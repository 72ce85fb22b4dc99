// The recipient page of delegate editing: lists a meeting's To, Cc and Bcc recipients and, when the
// page posts "saverecipient", moves one recipient to another list or removes it and writes the
// lists back to the item.
#pragma once

#include <cstdint>
#include <string>

#include "delegation/appt_info.h"
#include "foundation/base_handler.h"
#include "foundation/counted_ptr.h"
#include "foundation/resources.h"

class CDelRecipientHandler : public CPellamundBaseHandler<CDelRecipientHandler> {
 public:
  CDelRecipientHandler();
  ~CDelRecipientHandler() override;
  HTTP_CODE ValidateAndExchange();
  HTTP_CODE ValidateFormVars();
  // From the mailbox headers alone; empty when a part is missing.
  CountedPtr<CDelegateApptInfo> CreateAppointmentInfo();
  HTTP_CODE LoadResources();

  HTTP_CODE OnDisplayGlobalVariables();
  HTTP_CODE OnListRecipients(const char* list);
  HTTP_CODE OnDisplayRecipientTo() { return WriteText(1060); }
  HTTP_CODE OnDisplayRecipientCc() { return WriteText(1061); }
  HTTP_CODE OnDisplayRecipientBcc() { return WriteText(1062); }
  HTTP_CODE OnDisplayMoveTo() { return WriteText(1065); }
  HTTP_CODE OnDisplayTitle() { return WriteText(1040); }
  HTTP_CODE OnDisplayDelete() { return WriteText(1030); }
  HTTP_CODE OnDisplayCancel() { return WriteText(1029); }
  HTTP_CODE OnCancelBtnHandle();
  static const CTagEntry<CDelRecipientHandler>* GetTagTable();

 private:
  HTTP_CODE WriteText(int32_t id);
  HTTP_CODE Write(const std::string& text) { return Response().Write(text) ? HTTP_SUCCESS : HTTP_FAIL; }
  // Moves or removes the posted recipient and saves the lists; 0, an HTTP status or 500.
  HTTP_CODE SaveRecipient();

  int32_t m_nRecipientIndex = -1;
  int32_t m_nRecipientType = -1;  // 0 remove, 1 to To, 2 to Cc, 3 to Bcc
  std::string m_szCommand;
  CountedPtr<CDelegateApptInfo> m_spAppointment;
  ResourceMap m_Resources;
};

// True when the text holds none of < > ".
bool IsSafeFormValue(const std::string& text);
