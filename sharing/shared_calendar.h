// The per-user list of calendars added from other people, kept as the text of the property
// SharedCalendars ("urn:schemas-quorvane-com:exchange2000outlookwebaccess") on the hidden settings
// message QuorvaneSettings.EML in the user's Inbox.
//
// List text: "<sharedcalendars>" then per item "<item><href>…</href><name>…</name><email>…</email>
// <accesstype>…</accesstype></item>" (values XML-escaped), then "</sharedcalendars>". On the wire the
// whole text is escaped once more, so values travel escaped twice.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/ci_string.h"

class CECBInfo;

// Field name -> value, names compared ignoring case. The store writes "href", "name", "email" and
// "accesstype"; a missing field reads as empty. href is an item's identity (case ignored).
using SharedCalendarItem = std::map<ci_string, ci_string>;

// The tags around the list text, matched exactly.
inline constexpr char kSharedCalendarsStartTag[] = "<sharedcalendars>";
inline constexpr char kSharedCalendarsEndTag[] = "</sharedcalendars>";

// Status codes of the store.
constexpr uint32_t kSharedCalendarUnauthorized = 5;
constexpr uint32_t kSharedCalendarNoXml = 11;
constexpr uint32_t kSharedCalendarFailure = 13;
constexpr uint32_t kSharedCalendarNoBuffer = 232;
constexpr uint32_t kSharedCalendarDuplicate = 100;
constexpr uint32_t kSharedCalendarException = 0x8000FFFFu;

// The list of one user for one request. Until a list text was loaded (an empty one too) or an item
// added, it holds nothing, writes no items and finds none.
class CSharedCalendarInfo {
 public:
  CSharedCalendarInfo() = default;

  // Appends the items of a list text to those present. The text is read as XML: its root element
  // "sharedcalendars" holds "item" elements whose child elements are the fields (attributes and
  // blanks between elements do not matter). An empty or blank text is an empty list. False, with
  // nothing appended, for any other text: one that is no such document, or holds other text or
  // elements.
  bool LoadXML(std::string text);
  std::string GetXML() const;
  // 0 appended; 100 when an item with the same href (case ignored) is listed, the list unchanged.
  uint32_t AddItem(SharedCalendarItem item);
  bool ItemExists(SharedCalendarItem item) const;

  bool m_bLoaded = false;
  // Read freely; items come in through AddItem and LoadXML only, which keep the href index.
  std::vector<SharedCalendarItem> m_vItems;

 private:
  // The href of every listed item, lower-cased: what equality ignoring case compares.
  std::unordered_set<std::string> m_hrefKeys;
};

// True when the value can stand in a stored list: well-formed UTF-8 without a control character
// (tabs and line breaks among them) and without U+FFFE or U+FFFF.
bool IsStorableListValue(std::string_view value);
// True when the item has an href and every value is storable and holds no percent-encoded control
// character either: what an item must be before it is written to the stored list.
bool IsStorableItem(const SharedCalendarItem& item);
// True when every item is storable: a list posted by a page must be so before it replaces the stored one.
bool HoldsOnlyStorableItems(const CSharedCalendarInfo& list);

// The field value of an item (held by the item), empty when it has none.
const ci_string& ItemField(const SharedCalendarItem& item, const char* name);

// Cuts the text at the delimiter (case ignored) and puts each piece's (tag, value) into the map;
// the first occurrence of a tag wins. False for an empty text.
bool SplitTagValues(const ci_string& text, const ci_string& delimiter, SharedCalendarItem& map);
// (tag, value) of "…<tag>value": the text between the first "<" and the next ">", and the unescaped
// rest; both empty without them.
std::pair<ci_string, ci_string> ParseTagValue(const ci_string& piece);

// The mailbox side: every operation takes the current request's context, sends one WebDAV request
// with the user's own Cookie and Authorization and returns a status code (0 success).
class CSharedCalendar {
 public:
  // 0 with the list loaded; 5, 11, 13 or 232 from reading; 13 when the text cannot be loaded.
  static uint32_t InitializeSharedCalendar(const CECBInfo& info, CSharedCalendarInfo& list);
  // 0 with the property's still-escaped text (empty when the settings message does not exist).
  static uint32_t RetrieveSharedCalendarXML(const CECBInfo& info, std::string& text);
  // Writes the whole list; the result of UpdatePreferences.
  static uint32_t SaveSharedCalendar(const CECBInfo& info, const CSharedCalendarInfo& list);
  // Creates (hidden) the settings message, then sets the escaped text and the hidden flag. 0; 5
  // unauthorised; 13 failure; 0x8000FFFF after an exception.
  static uint32_t UpdatePreferences(const CECBInfo& info, const std::string& text);
  // Marks the item or folder at the URL hidden (MAPI 0x67AA000B = 1), creating a missing message.
  // The answer's HTTP status, whatever it is; 550 when the engine failed; 500 after an exception.
  static uint32_t CreateHiddenMessage(const CECBInfo& info, const std::string& url);
};
