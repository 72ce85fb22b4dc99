// The "Default" handler: the calendar list pages, told apart by the page name in the request URL.
// "Pellamund.srf" (kind 1) lists the user's own calendar folders; "SharedCalendars.srf" (kind 2)
// shows, saves and re-shows the list of calendars added from other people and sends the browser to
// the address-book dialog to add one; "AddShCal.srf" (kind 3) is the page from which one is added.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/base_handler.h"
#include "foundation/ci_string.h"
#include "foundation/counted_ptr.h"
#include "foundation/resources.h"
#include "sharing/shared_calendar.h"

class CPellamundHandler : public CPellamundBaseHandler<CPellamundHandler> {
 public:
  // The base check, then the page kind; 500 when no page name is recognised.
  HTTP_CODE CheckValidRequest();
  // 232 when the request carries no form variable at all.
  HTTP_CODE ValidateFormVars();
  HTTP_CODE ValidateAndExchange();
  // Fills the handler's list from the posted "QVTRSHCALXML"; 13 when missing, empty or unreadable.
  HTTP_CODE LoadUpdatedSharedCalendar();
  HTTP_CODE LoadResources();

  // The user's own calendars and the time-zone cookie.
  HTTP_CODE InitializeDefaultCalendarPath();
  bool IsDefaultCalendar(const ci_string& href) const;
  void FormatCalendarRows(const char* buffer, size_t length, std::string& rows);
  // 0 with the name of the mailbox's time-zone option; a status of 300 or more, 500 or 550.
  uint32_t GetTimeZoneOption(const CECBInfo& info, const std::string& url, std::string& name);
  // True when the request carries "QVTRTZNM" or the cookie was added to the response.
  bool UpdateTimeZoneCookie();

  // Replacement tags.
  HTTP_CODE OnHello();
  HTTP_CODE OnDisplayGlobalVariables();
  HTTP_CODE OnDisplayLabel(const char* key);
  HTTP_CODE OnListMyCalendars();
  HTTP_CODE OnOtherCalendarChanged();
  HTTP_CODE OnGetShCalStateField();
  HTTP_CODE OnListOtherCalendarsHeader();
  HTTP_CODE OnListOtherCalendars();
  static const CTagEntry<CPellamundHandler>* GetTagTable();

  ResourceMap m_mapResources;
  int32_t m_nPageKind = 0;
  ci_string m_sChanged = "0";
  ci_string m_sCmd;
  ci_string m_sDefaultCalendarPath;
  CountedPtr<CSharedCalendarInfo> m_spCalendarInfo;

 private:
  std::string Resource(int32_t id) const;
  // The handler's list when it holds a loaded one with items, else null.
  const CSharedCalendarInfo* ListedCalendars() const;
};
