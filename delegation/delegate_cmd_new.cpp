/*
 * Creates an appointment at a requested time and sends the browser to its page. Process starts
 * from the current UTC time, replaces parts of it with the rich client's parameters or the date in
 * the basic client's Referer, checks the result and moves it up to a half hour. The times go into
 * the form, and only then is the appointment object built and created on the server.
 * HandleResponse needs the object that Process leaves in m_spAppointment.
 */
#include "delegation/delegate_cmd_new.h"

#include <ctime>
#include <stdexcept>

#include "delegation/appt_operations.h"
#include "delegation/delegate_cmd_response.h"
#include "delegation/delegation_handler.h"
#include "delegation/parsers.h"
#include "foundation/ecb_info.h"
#include "foundation/log.h"
#include "foundation/xml_utils.h"
#include "platform/framework/http_request.h"

namespace {

unsigned long U(HTTP_CODE status) { return static_cast<unsigned long>(status); }

// The calendar date and time asked for, before the start is moved to a half hour.
// Wide enough that the arithmetic on a number read from the request cannot overflow.
struct StartTime {
  long long year, month, day, hour, minute;  // month from 0
};

// 2024 and 2000 are leap years, 1900 is not.
bool IsLeap(long long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A date and time that names a real moment; anything else is refused before anything is sent.
bool IsValid(const StartTime& t) {
  static constexpr long long kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.year < 1601 || t.year > 9999 || t.month < 0 || t.month > 11 || t.hour < 0 || t.hour > 23 || t.minute < 0 ||
      t.minute > 59)
    return false;
  // The month indexes the table, so this must stay behind the range check above. February 2024
  // gives 28 + 1 = 29 days.
  const long long days = kDays[t.month] + (t.month == 1 && IsLeap(t.year) ? 1 : 0);
  return t.day >= 1 && t.day <= days;
}

}  // namespace

// Takes seconds since 1970 in UTC, so 0 gives "1970-01-01T00:00:00.000Z". The milliseconds are
// fixed text. A moment that cannot be converted gives an empty string, which callers must test
// for.
ci_string FormatUtcTime(long long seconds) {
  const auto value = static_cast<time_t>(seconds);
  std::tm tm{};
  if (!gmtime_r(&value, &tm)) return ci_string();
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return text;
}

ci_string UtcNowText() { return FormatUtcTime(static_cast<long long>(std::time(nullptr))); }

// The base's check of the return parameters and Referer type is left out, since the redirect to
// the new item carries neither.
HTTP_CODE CDelegateCmdNew::ValidateAndExchange() {
  Log("[CDelegateCmdNew::ValidateAndExchange] start ");
  HTTP_CODE result;
  try {
    HTTP_CODE r = ValidateFormVars();
    if (r == HTTP_SUCCESS) r = Process();
    result = r == HTTP_SUCCESS ? HandleResponse() : HandleErrors(r);
  } catch (...) {
    Log("[CDelegateCmdNew::ValidateAndExchange] UNEXPECTED EXCEPTION!!! ");
    result = HTTP_FAIL;
  }
  Log("[CDelegateCmdNew::ValidateAndExchange] method returned %lu ", U(result));
  return result;
}

HTTP_CODE CDelegateCmdNew::Process() {
  // Every outcome ends with the same log line.
  auto done = [](HTTP_CODE status) {
    Log("[CDelegateCmdNew::Process] method returned %d ", static_cast<int>(status));
    return status;
  };
  // These defaults, 30 minutes and not all day, always hold for basic clients, whose branch sets
  // only the date.
  long long durationMinutes = 30;
  bool bAllDay = false;

  const time_t now = std::time(nullptr);
  std::tm utc{};
  if (!gmtime_r(&now, &utc)) {
    Log("[CDelegateCmdNew::Process] error calculating GMT ");
    return done(HTTP_FAIL);
  }
  StartTime t{utc.tm_year + 1900LL, utc.tm_mon, utc.tm_mday, utc.tm_hour, utc.tm_min};
  // A number too big for an int is refused with the invalid dates, not wrapped into a valid one.
  bool bInRange = true;
  auto number = [&bInRange](const ci_string& text) -> long long {
    int32_t value = 0;
    // The flag is shared by all numbers, so a bad duration refuses the command just like a bad
    // date.
    if (!ReadDecimalInt(text.c_str(), value)) bInRange = false;
    return value;
  };

  if (IsRichClient()) {
    if (const RequestUserData* data = m_pHandler->RequestData()) {
      for (const auto& [key, value] : data->params) {
        // The rich client counts months from 1, so "2" becomes 1 for February. A "0" becomes -1,
        // which IsValid refuses. Parameters that are absent keep the current UTC value.
        if (key == "mm") t.month = number(value) - 1;
        else if (key == "dd") t.day = number(value);
        else if (key == "yy") t.year = number(value);
        else if (key == "hr") t.hour = number(value);
        else if (key == "min") t.minute = number(value);
        else if (key == "dur") durationMinutes = number(value);
        else if (key == "allday") bAllDay = value == "true";
      }
    }
  } else {
    const ci_string& referer = Info().m_szReferer;
    const size_t query = referer.find('?');
    CHttpRequestParams params;
    if (query != ci_string::npos) CHttpRequest::ParseUrlEncoded(AsView(referer).substr(query + 1), params);
    // Without "y" the current time is kept. With it, month and day are required too, as mixing a
    // given year with today's day could name a date nobody asked for.
    if (params.Has("y")) {
      // The calendar view's links count years from 1900 and months from 0.
      if (!params.Has("m") || !params.Has("d")) {
        Log("[CDelegateCmdNew::Process] failed to parse m_ECBInfo.sReferer.");
        return done(HTTP_FAIL);
      }
      // y=124, m=1 and d=29 give 29 February 2024. Hour and minute stay those of the current UTC
      // time.
      t.year = number(ToCi(params.Get("y"))) + 1900;
      t.month = number(ToCi(params.Get("m")));
      t.day = number(ToCi(params.Get("d")));
    }
  }

  long long start = 0;
  try {
    // Thrown only to reach the catch below, which gives all date failures the same log line and
    // status. The check also makes the casts to int harmless.
    if (!bInRange || !IsValid(t)) throw std::out_of_range("start");
    std::tm asked{};
    asked.tm_year = static_cast<int>(t.year - 1900);
    asked.tm_mon = static_cast<int>(t.month);
    asked.tm_mday = static_cast<int>(t.day);
    asked.tm_hour = static_cast<int>(t.hour);
    asked.tm_min = static_cast<int>(t.minute);
    // timegm reads the fields as UTC, matching gmtime_r in FormatUtcTime; mktime would shift the
    // time by the server's zone.
    start = static_cast<long long>(timegm(&asked));
    // Moves up to the next half hour: minute 10 adds 0 + 30 - 10 = 20 minutes, minute 45 adds 30 +
    // 30 - 45 = 15 and reaches the next hour. Working in seconds carries over midnight and month
    // ends.
    if (t.minute != 0 && t.minute != 30) start += static_cast<long long>((t.minute < 30 ? 0 : 30) + 30 - t.minute) * 60;
    const ci_string startText = FormatUtcTime(start);
    // Counted from the moved start, so the duration stays as asked.
    const ci_string endText = FormatUtcTime(start + durationMinutes * 60);
    if (startText.empty() || endText.empty()) throw std::out_of_range("end");
    CDelegateAppt::UpdateParameter(Form(), "urn:schemas:calendar:dtstart", startText);
    CDelegateAppt::UpdateParameter(Form(), "urn:schemas:calendar:dtend", endText);
    CDelegateAppt::UpdateParameter(Form(), "urn:schemas:calendar:alldayevent", bAllDay ? "1" : "0");
  } catch (...) {
    Log("[CDelegateCmdNew::Process] Unexpected exception - date outside valid range!!! ");
    return done(HTTP_FAIL);
  }

  try {
    // The item gets a generated file name, since no message exists yet.
    m_spAppointment = CountedPtr<CDelegateApptInfo>(new CDelegateApptInfo(
        ExternalMailboxUrl(), InternalMailboxUrl(), Info().m_szFolder, ToCi(MakeMessageFileName())));
  } catch (...) {
    Log("[CDelegateCmdNew::Process] unexpected exception when allocating CDelegateApptInfo");
    return done(HTTP_FAIL);
  }
  if (!m_spAppointment) {
    Log("[CDelegateCmdNew::Process] unable to allocate CDelegateApptInfo");
    return done(HTTP_FAIL);
  }
  return done(m_spAppointment->CreateAppointment(Info(), Form()));
}

HTTP_CODE CDelegateCmdNew::HandleResponse() {
  return RedirectLogged(m_spAppointment->GetExternalItemUrl() + "?cmd=qvtrdgopen",
                        "[CDelegateCmdNew::HandleResponse] succesfully created new appointment, redirect to %s",
                        "[CDelegateCmdNew::HandleResponse] return %lu");
}

HTTP_CODE CDelegateCmdNew::HandleErrors(HTTP_CODE status) {
  m_pHandler->LogEventNoText(status);
  const HTTP_CODE result = m_pHandler->RedirectToErrorPageNoText(status);
  Log("[CDelegateCmdNew::HandleErrors] return %lu", U(status));
  return result;
}
