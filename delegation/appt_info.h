// The delegate's view of one appointment or meeting item in another user's calendar: where it lives
// on both sides of the host, its recipient lists, and the calendar values read from the back end.
// Also the request's field map that the commands, the property builders and the operations share.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ci_string.h"

class CECBInfo;

// One request's fields, keyed by WebDAV property names and the form's control fields; keys compare
// ignoring case. An absent key and an empty value are different things to the property builders.
using ApptFormMap = std::map<ci_string, ci_string>;

// One meeting recipient. For an entry that carried no address in angle brackets, the address (and
// the display name) is the whole entry.
struct Recipient {
  ci_string m_szDisplayName;
  ci_string m_szAddress;

  bool operator==(const Recipient& other) const = default;
};

using RecipientList = std::vector<Recipient>;

// Recipient types; a selection by type gives the Bcc list for any value other than 0 and 1.
constexpr int32_t kRecipientTo = 0;
constexpr int32_t kRecipientCc = 1;
constexpr int32_t kRecipientBcc = 2;

// Meeting reply kinds of SendMeetingResponse.
constexpr int32_t kResponseAccept = 0;
constexpr int32_t kResponseTentative = 1;
constexpr int32_t kResponseDecline = 2;

class CDelegateApptInfo {
 public:
  // Thrown by Init (and so by the constructor) when a URL part is empty.
  struct BadArg {};

  CDelegateApptInfo(const ci_string& externalMailboxUrl, const ci_string& internalMailboxUrl, const ci_string& folder,
                    const ci_string& itemName);
  CDelegateApptInfo(const CDelegateApptInfo& other);
  CDelegateApptInfo& operator=(const CDelegateApptInfo&) = delete;
  virtual ~CDelegateApptInfo();

  // A copy made by the copy constructor; null when memory runs out.
  virtual CDelegateApptInfo* Clone() const;

  // Stores the four parts: the external mailbox URL trimmed of white space and ended with "/", the
  // folder and item name trimmed of white space and "/", the internal URL unchanged. Throws BadArg
  // before changing anything when a part is empty (a part of "/" passes and becomes empty), when a
  // part holds a control character, or when the folder or item holds "?", "#", a backslash or a "."
  // or ".." segment, as given or percent-decoded.
  void Init(const ci_string& externalMailboxUrl, const ci_string& internalMailboxUrl, const ci_string& folder,
            const ci_string& itemName);

  ci_string GetItemName() const { return m_szItemName; }
  ci_string GetFolder() const { return m_szFolder; }
  ci_string GetExternalMailboxUrl() const { return m_szExternalMailboxUrl; }
  ci_string GetInternalMailboxUrl() const { return m_szInternalMailboxUrl; }
  ci_string GetDtStart() const { return m_szDtStart; }
  ci_string GetDtEnd() const { return m_szDtEnd; }
  ci_string GetApptStateFlags() const { return m_szApptStateFlags; }
  ci_string GetSubject() const { return m_szSubject; }

  // To for 0, Cc for 1, Bcc for any other type.
  RecipientList& GetRecipientList(int32_t type);
  RecipientList& GetCcRecipients() { return m_CcList; }
  RecipientList& GetBccRecipients() { return m_BccList; }
  RecipientList& GetOrganizers() { return m_OrganizerList; }

  // Browser-side URLs (redirects, page links) and internal ones (every WebDAV request).
  ci_string GetExternalItemUrl() const;
  ci_string GetExternalFolderUrl() const;
  ci_string GetItemUrl() const;
  ci_string GetSubmissionUrl() const;

  // True when the To, Cc or Bcc list holds an entry: the item is a meeting.
  bool HasRecipients() const;

  // The global index counts To, then Cc, then Bcc (organizers do not count). All three give false
  // for an index beyond the lists and then write no output and change nothing.
  bool LocateRecipient(uint32_t globalIndex, int32_t& type, uint32_t& indexInList) const;
  bool DeleteRecipient(uint32_t globalIndex, int32_t& type);
  // Appends the entry to the target list, then removes it from its old place.
  bool ChangeRecipientType(uint32_t globalIndex, int32_t targetType, int32_t& type);

  // One PROPFIND of the item: appends the recipients and organizers, reads the calendar values.
  // 0, the answer's status when 300 or more, 500 (no buffer, exception) or 550 (engine failure).
  uint32_t UpdateMeetingInfo(const CECBInfo& info);

  // Writes to the item (property updates of the map); the status of the request, or 500.
  uint32_t CreateAppointment(const CECBInfo& info, ApptFormMap& map);
  uint32_t UpdateAppointment(const CECBInfo& info, ApptFormMap& map);
  uint32_t Delete(const CECBInfo& info);

  // Sending on the owner's behalf; an empty owner address sends as the delegate. The meeting values
  // must have been read by UpdateMeetingInfo first.
  uint32_t SendMeetingUpdate(const CECBInfo& info, const ci_string& ownerAddress);
  uint32_t CancelMeeting(const CECBInfo& info, ApptFormMap& map, const ci_string& ownerAddress);
  // Extends the map with the reply's values (organizers as To, the calendar values, From).
  uint32_t SendMeetingResponse(const CECBInfo& info, ApptFormMap& map, int32_t responseType,
                               const ci_string& ownerAddress);
  uint32_t UpdateRecurrence(const CECBInfo& info, ApptFormMap& map);
  // The body of the recurrence form; empty when the map has no "recur_type" value.
  static std::string BuildRecurrenceForm(const ApptFormMap& map);

 private:
  // Appends the recipients of the PROPFIND answer and keeps its calendar values.
  void ReadMeetingValues(const ci_string& xml);
  // The item name with the marker right before its first ".EML"; throws when there is none.
  ci_string SiblingItemName(const char* marker) const;

  RecipientList m_ToList;
  RecipientList m_CcList;
  RecipientList m_BccList;
  RecipientList m_OrganizerList;
  ci_string m_szInstanceType;
  ci_string m_szReminderOffset;
  ci_string m_szTimeZoneId;
  ci_string m_szUid;
  ci_string m_szLocation;
  ci_string m_szRecurrenceRule;
  ci_string m_szExternalMailboxUrl;
  ci_string m_szInternalMailboxUrl;
  ci_string m_szFolder;
  ci_string m_szItemName;
  ci_string m_szDtStart;
  ci_string m_szDtEnd;
  ci_string m_szApptStateFlags;
  ci_string m_szSubject;
};

// The list as a mail-header value (RFC 5322): entries joined by ", ", each "\"name\" <address>" with
// the name's quotes and backslashes escaped, or "<address>" without a name; an entry without an
// address of its own (a bare address, a group) as it was read.
ci_string FormatRecipientList(const RecipientList& list);
// Appends the recipients of a mail-header value; false (nothing appended) for an empty text.
bool ParseRecipientList(const ci_string& text, RecipientList& list);
// The entries between top-level commas (a comma in a quoted string, comment, angle address or group
// does not split); empty entries are skipped. False for an empty text.
bool SplitRecipientList(const ci_string& text, std::vector<ci_string>& pieces);
// One entry, white space around it dropped: the display name (quoted strings unescaped) before the
// angle address and the address inside it; without an address, or for a group, both are the whole
// entry.
Recipient ParseRecipient(const ci_string& piece);
