// The WebDAV requests through which the delegation library writes to the owner's mailbox, one
// static operation per request kind, each a single request with the user's own Cookie and
// Authorization. Statuses: 0 when the answer counts as success, the answer's status when it does
// not, 500 for a local failure, 550 when the HTTP engine got no response.
#pragma once

#include <cstdint>
#include <string>

#include "delegation/appt_info.h"
#include "foundation/ci_string.h"
#include "foundation/counted_ptr.h"

class CECBInfo;
class CMsgBodyRw;

class CDelegateAppt {
 public:
  // DELETE; 500 without a request for an empty URL.
  static uint32_t DeleteResource(const CECBInfo& info, const ci_string& url);
  // MOVE to the destination (the mail submission URL), which makes the back end send the item.
  static uint32_t SubmitRequest(const CECBInfo& info, const ci_string& url, const ci_string& destination);
  // PROPPATCH of a property update; creates the item when it does not exist yet.
  static uint32_t SaveAppointment(const CECBInfo& info, const ci_string& url, const std::string& xmlBody);
  // POST of the recurrence form; only 200 and 302 count as success.
  static uint32_t SaveRecurrence(const CECBInfo& info, const ci_string& url, const std::string& formBody);
  // PUT of an RFC 822 message.
  static uint32_t WriteUriStream(const CECBInfo& info, const ci_string& url, const std::string& message);

  // GET of the source's message, the rewrite when a rewriter is given, PUT to the destination.
  // Writes nothing when a step before the PUT fails. Exceptions of the body extraction or the
  // rewriter pass to the caller.
  static uint32_t CopyResourceStream(const CECBInfo& info, const ci_string& source, const ci_string& destination,
                                     const CountedPtr<CMsgBodyRw>& rewriter);

  // Sets a key (replacing a value under the same key in any case); 0, or 13 on an exception.
  static uint32_t UpdateParameter(ApptFormMap& map, const ci_string& key, const ci_string& value);
  // The value of the key, or an empty text when it is absent.
  static ci_string GetParameter(const ApptFormMap& map, const ci_string& key);
};

// GET with "translate: f": on success the text is the raw answer (headers, empty line, message) up
// to its first NUL byte.
uint32_t ReadUriStream(const CECBInfo& info, const ci_string& url, std::string& text);

// The part of a raw answer behind its header section, line ends at its start dropped. False (body
// unchanged) without CR LF CR LF; throws when only line ends follow it.
bool GetMessageBody(const std::string& text, std::string& body);
