#include "delegation/appt_info.h"

#include <new>
#include <string_view>

#include "delegation/backend_request.h"
#include "foundation/ecb_info.h"
#include "foundation/http_session.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"
#include "foundation/xml_utils.h"

namespace {

const char kMeetingInfoPropfind[] =
    "<?xml version='1.0'?><a:propfind xmlns:a='DAV:'><a:prop xmlns:cal='urn:schemas:calendar:' "
    "xmlns:header='urn:schemas:mailheader:' xmlns:mapi='http://schemas.microsoft.com/mapi/' "
    "xmlns:mail='urn:schemas:httpmail:'><header:to/><header:cc/><header:bcc/><cal:organizer/><cal:dtstart/>"
    "<cal:dtend/><cal:meetingstatus/><cal:instancetype/><cal:reminderoffset/><cal:timezoneid/><cal:uid/>"
    "<cal:rrule/><cal:location/><mail:subject/><mapi:apptstateflags/></a:prop></a:propfind>";

// A folder or item that stays where it is put in a URL below the mailbox: no query or fragment, no
// backslash, and no "." or ".." segment, as given or once percent-decoded (the back end decodes and
// normalises the path, so an escaped dot segment would climb out of the mailbox as well).
bool StaysBelowMailbox(const ci_string& part) {
  if (part.find_first_of("?#\\") != ci_string::npos) return false;
  const std::string decoded = UrlDecode(ToStd(part));
  size_t start = 0;
  while (start <= decoded.size()) {
    size_t end = decoded.find_first_of("/\\", start);
    if (end == std::string::npos) end = decoded.size();
    const std::string_view segment(decoded.data() + start, end - start);
    if (segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

CDelegateApptInfo::CDelegateApptInfo(const ci_string& externalMailboxUrl, const ci_string& internalMailboxUrl,
                                     const ci_string& folder, const ci_string& itemName) {
  Init(externalMailboxUrl, internalMailboxUrl, folder, itemName);
}

// The source's parts are already in their stored form, which Init would leave as they are; they are
// copied as they stand so that a part that became empty ("/") does not make a copy throw.
CDelegateApptInfo::CDelegateApptInfo(const CDelegateApptInfo& other)
    : m_ToList(other.m_ToList),
      m_CcList(other.m_CcList),
      m_BccList(other.m_BccList),
      m_OrganizerList(other.m_OrganizerList),
      m_szInstanceType(other.m_szInstanceType),
      m_szReminderOffset(other.m_szReminderOffset),
      m_szTimeZoneId(other.m_szTimeZoneId),
      m_szUid(other.m_szUid),
      m_szLocation(other.m_szLocation),
      m_szRecurrenceRule(other.m_szRecurrenceRule),
      m_szExternalMailboxUrl(other.m_szExternalMailboxUrl),
      m_szInternalMailboxUrl(other.m_szInternalMailboxUrl),
      m_szFolder(other.m_szFolder),
      m_szItemName(other.m_szItemName),
      m_szDtStart(other.m_szDtStart),
      m_szDtEnd(other.m_szDtEnd),
      m_szApptStateFlags(other.m_szApptStateFlags),
      m_szSubject(other.m_szSubject) {}

CDelegateApptInfo::~CDelegateApptInfo() = default;

CDelegateApptInfo* CDelegateApptInfo::Clone() const {
  try {
    return new CDelegateApptInfo(*this);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void CDelegateApptInfo::Init(const ci_string& externalMailboxUrl, const ci_string& internalMailboxUrl,
                             const ci_string& folder, const ci_string& itemName) {
  if (externalMailboxUrl.empty() || internalMailboxUrl.empty() || folder.empty() || itemName.empty()) throw BadArg();
  // Trim gives the text trimmed on both sides as its result.
  ci_string external = externalMailboxUrl;
  external = Trim(external, "\r\n\t ");
  if (external.empty() || external.back() != '/') external += '/';
  ci_string trimmedFolder = folder;
  trimmedFolder = Trim(trimmedFolder, "\r\n\t /");
  ci_string trimmedItem = itemName;
  trimmedItem = Trim(trimmedItem, "\r\n\t /");
  // The folder and item may come from the posted form; they must not change which item a URL names,
  // and no part may break the request line of a back-end request or a redirect's Location.
  if (!StaysBelowMailbox(trimmedFolder) || !StaysBelowMailbox(trimmedItem)) throw BadArg();
  const auto unsafe = [](const ci_string& part) { return HoldsControlCharacter(AsView(part)); };
  if (unsafe(external) || unsafe(internalMailboxUrl) || unsafe(trimmedFolder) || unsafe(trimmedItem)) throw BadArg();
  m_szExternalMailboxUrl = std::move(external);
  m_szInternalMailboxUrl = internalMailboxUrl;
  m_szFolder = std::move(trimmedFolder);
  m_szItemName = std::move(trimmedItem);
}

RecipientList& CDelegateApptInfo::GetRecipientList(int32_t type) {
  if (type == kRecipientTo) return m_ToList;
  if (type == kRecipientCc) return m_CcList;
  return m_BccList;
}

ci_string CDelegateApptInfo::GetExternalItemUrl() const { return m_szExternalMailboxUrl + m_szFolder + "/" + m_szItemName; }
ci_string CDelegateApptInfo::GetExternalFolderUrl() const { return m_szExternalMailboxUrl + m_szFolder + "/"; }
ci_string CDelegateApptInfo::GetItemUrl() const { return m_szInternalMailboxUrl + m_szFolder + "/" + m_szItemName; }
ci_string CDelegateApptInfo::GetSubmissionUrl() const { return m_szInternalMailboxUrl + "##DavMailSubmissionURI##/"; }

bool CDelegateApptInfo::HasRecipients() const { return !m_ToList.empty() || !m_CcList.empty() || !m_BccList.empty(); }

bool CDelegateApptInfo::LocateRecipient(uint32_t globalIndex, int32_t& type, uint32_t& indexInList) const {
  // 64-bit sums: an index near the top of the range must not wrap into a valid one.
  const uint64_t to = m_ToList.size();
  const uint64_t cc = m_CcList.size();
  const uint64_t bcc = m_BccList.size();
  const uint64_t g = globalIndex;
  if (g < to) {
    type = kRecipientTo;
    indexInList = globalIndex;
  } else if (g < to + cc) {
    type = kRecipientCc;
    indexInList = static_cast<uint32_t>(g - to);
  } else if (g < to + cc + bcc) {
    type = kRecipientBcc;
    indexInList = static_cast<uint32_t>(g - to - cc);
  } else {
    return false;
  }
  return true;
}

bool CDelegateApptInfo::DeleteRecipient(uint32_t globalIndex, int32_t& type) {
  int32_t found = 0;
  uint32_t index = 0;
  if (!LocateRecipient(globalIndex, found, index)) return false;
  type = found;
  RecipientList& list = GetRecipientList(found);
  list.erase(list.begin() + index);
  return true;
}

bool CDelegateApptInfo::ChangeRecipientType(uint32_t globalIndex, int32_t targetType, int32_t& type) {
  int32_t found = 0;
  uint32_t index = 0;
  if (!LocateRecipient(globalIndex, found, index)) return false;
  type = found;
  RecipientList& source = GetRecipientList(found);
  const Recipient moved = source[index];
  GetRecipientList(targetType).push_back(moved);
  // Appending to the same list leaves the old entry at its index.
  source.erase(source.begin() + index);
  return true;
}

uint32_t CDelegateApptInfo::UpdateMeetingInfo(const CECBInfo& info) {
  static const DavOperation kPropfind = {"[CDelegateApptInfo::UpdateMeetingInfo]",
                                         "[CDelegateApptInfo::UpdateMeetingInfo] method returned %lu", "PROPFIND",
                                         nullptr, false};
  const std::string body = kMeetingInfoPropfind;
  return RunDavRequest(
      kPropfind, info, GetItemUrl(), &body,
      [](CHttpSession& session) { session.AddRawHeader("Content-type: text/xml"); },
      [this](const char* buffer, uint32_t length) {
        const ci_string text(buffer, length);
        const size_t at = text.find("<?xml version=\"1.0\"?>");
        if (at == ci_string::npos) {
          Log("[CDelegateApptInfo::UpdateMeetingInfo] no xml header");
          return 0u;
        }
        const ci_string xml = text.substr(at);
        Log("[CDelegateApptInfo::UpdateMeetingInfo] response xml: %s", xml.c_str());
        ReadMeetingValues(xml);
        return 0u;
      });
}

void CDelegateApptInfo::ReadMeetingValues(const ci_string& xml) {
  // The lists are appended to; recipient texts are unescaped, the other values kept as they stand.
  ParseRecipientList(XmlUnescape(FindElementText(xml, "to")), m_ToList);
  ParseRecipientList(XmlUnescape(FindElementText(xml, "cc")), m_CcList);
  ParseRecipientList(XmlUnescape(FindElementText(xml, "bcc")), m_BccList);
  ParseRecipientList(XmlUnescape(FindElementText(xml, "organizer")), m_OrganizerList);
  m_szDtStart = FindElementText(xml, "dtstart");
  m_szDtEnd = FindElementText(xml, "dtend");
  m_szApptStateFlags = FindElementText(xml, "apptstateflags");
  m_szSubject = FindElementText(xml, "subject");
  m_szInstanceType = FindElementText(xml, "instancetype");
  m_szReminderOffset = FindElementText(xml, "reminderoffset");
  m_szTimeZoneId = FindElementText(xml, "timezoneid");
  m_szUid = FindElementText(xml, "uid");
  m_szLocation = FindElementText(xml, "location");
  if (const ci_string rule = FindElementText(xml, "rrule"); !rule.empty()) m_szRecurrenceRule = FindElementText(rule, "v");
}
