// The attendee-tracking page of a meeting in another person's calendar: one row per organizer and
// attendee with their name, role and response.
#pragma once

#include <string>

#include "delegation/appt_info.h"
#include "delegation/tracking_info.h"
#include "foundation/base_handler.h"
#include "foundation/counted_ptr.h"
#include "foundation/resources.h"

class CTrackingHandler : public CPellamundBaseHandler<CTrackingHandler> {
 public:
  CTrackingHandler();
  ~CTrackingHandler() override;
  HTTP_CODE ValidateAndExchange();
  // From the mailbox headers; the folder header carries the folder path and the item name.
  CountedPtr<CDelegateApptInfo> CreateAppointmentInfo();
  HTTP_CODE LoadResources();
  std::string GetRoleText(int32_t role) const;
  std::string GetStatusText(int32_t status) const;

  HTTP_CODE OnDisplayTrackingContent();
  HTTP_CODE OnDisplayTitle() { return WriteText(1003); }
  HTTP_CODE OnDisplayClose() { return WriteText(1029); }
  HTTP_CODE OnDisplayColTtlName() { return WriteText(1013); }
  HTTP_CODE OnDisplayColTtlAttendance() { return WriteText(1014); }
  HTTP_CODE OnDisplayColTtlResponse() { return WriteText(1015); }
  HTTP_CODE OnDisplayHeaderText() { return WriteText(1012); }
  static const CTagEntry<CTrackingHandler>* GetTagTable();

 private:
  HTTP_CODE WriteText(int32_t id);

  CountedPtr<CDelegateApptInfo> m_spAppointment;
  CountedPtr<CTrackingInfo> m_spTrackingInfo;
  ResourceMap m_Resources;
};
