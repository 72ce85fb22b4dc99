#include "sharing/shared_calendar.h"

#include <algorithm>
#include <cctype>

#include "foundation/backend_request.h"
#include "foundation/case_fold.h"
#include "foundation/ecb_info.h"
#include "foundation/http_session.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"
#include "foundation/xml_utils.h"
#include "platform/os/hex.h"
#include "platform/xml/xml_document.h"

namespace {

// GetXML writes these four in this order. A field of another name that came in with a loaded text
// stays in its map but is not written back.
const char* const kFields[] = {"href", "name", "email", "accesstype"};
// The closing "?>" belongs to the match, so a declaration that goes on with an encoding attribute
// is not found.
constexpr char kXmlDeclaration[] = "<?xml version=\"1.0\"?>";

// Two hrefs are the same calendar when they are equal ignoring case, as ci_string compares them
// (byte by byte after lower-casing): equal keys exactly then.
std::string HrefKey(const SharedCalendarItem& item) {
  // An item without href gets the empty key, so a second such item counts as a duplicate of the
  // first.
  const auto it = item.find("href");
  std::string key;
  if (it == item.end()) return key;
  key.reserve(it->second.size());
  // The cast to unsigned char is needed for bytes from 0x80 up: passing a negative value to
  // tolower is undefined.
  for (char c : it->second) key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return key;
}

// The range takes in 207 Multi-Status, the usual WebDAV answer to PROPFIND and PROPPATCH.
bool IsSuccess(uint32_t status) { return status >= 200 && status <= 299; }

// The session of one store request: credentials, the internal host and the context's time-out.
void PrepareStoreSession(CHttpSession& session, const CECBInfo& info, bool bBrowserHeaders = false) {
  PrepareBackendSession(session, info, info.m_szInternalHost, bBrowserHeaders);
}

void AddXmlRawHeaders(CHttpSession& session) {
  session.AddRawHeader("Content-type: text/xml");
  session.AddRawHeader("translate: f");
}

// How the answer from its declaration on holds the list property. The text search that reads the
// property would take a cut-off answer or a property the back end failed to read for an empty list,
// and an add would then write over the stored one.
enum class ListProperty { kReadable, kNotFound, kNoDocument, kUnreadable };

struct CListPropertyAnswer {
  ListProperty state = ListProperty::kReadable;
  unsigned status = 0;  // of the propstat around the property; 0 when none was given
};

CListPropertyAnswer JudgeListProperty(std::string_view xml) {
  CListPropertyAnswer answer;
  CXmlDocument document;
  if (FAILED(document.LoadXml(xml))) return {ListProperty::kNoDocument, 0};
  CXmlNode property;
  if (document.SelectSingleNode("(//*[translate(local-name(), 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', "
                                "'abcdefghijklmnopqrstuvwxyz') = 'sharedcalendars'])[1]",
                                property) != S_OK)
    return answer;  // absent: an empty list
  CXmlNode line;
  if (property.SelectSingleNode("ancestor::*[local-name() = 'propstat' and namespace-uri() = 'DAV:'][1]"
                                "/*[local-name() = 'status' and namespace-uri() = 'DAV:']",
                                line) != S_OK)
    return answer;
  answer.status = DavStatusCode(line.Text());
  if (!IsSuccess(answer.status)) answer.state = answer.status == 404 ? ListProperty::kNotFound : ListProperty::kUnreadable;
  return answer;
}

}  // namespace

namespace {

// The pieces SplitString cuts the text into (exact search; the text before the first delimiter when
// not empty, then each text between one delimiter and the next; the first empty piece ends it), as
// views into the text rather than copies.
template <class F>
void ForEachPiece(std::string_view text, std::string_view delimiter, F&& each) {
  // With "<item>" as delimiter, "<item>A</item><item>B</item>" has position 0, so nothing stands
  // before it. The first piece is "A</item>" (8 characters), which moves position to 0 + 8 + 6 =
  // 14, where the second "<item>" starts. The next piece moves it to 28, the end of the text.
  size_t position = text.find(delimiter);
  if (position == std::string_view::npos) {
    each(text);
    return;
  }
  if (position > 0) each(text.substr(0, position));
  while (position < text.size()) {
    const size_t at = text.find(delimiter, position);
    if (at == std::string_view::npos) break;
    const size_t from = at + delimiter.size();
    const size_t to = text.find(delimiter, from);
    const std::string_view piece = text.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from);
    if (piece.empty()) break;
    // position thereby lands on the next delimiter, or on the end of the text after the last
    // piece.
    position += piece.size() + delimiter.size();
    each(piece);
  }
}

// ParseTagValue of a view. The angle brackets have no other case: found byte by byte.
std::pair<ci_string, ci_string> TagValueOf(std::string_view piece) {
  // A piece cut at "</" begins with the rest of the previous closing tag, which is skipped here:
  // in "href><name>Team" the "<" is at 5 and the ">" at 10, giving ("name", "Team").
  const size_t open = piece.find('<');
  if (open == std::string_view::npos) return {};
  const size_t close = piece.find('>', open);
  if (close == std::string_view::npos) return {};
  std::pair<ci_string, ci_string> tagValue{ToCi(piece.substr(open + 1, close - open - 1)), ci_string()};
  // Unescaping comes after the cut, so a "<" inside a value, still written as an entity at this
  // point, is not taken for a tag.
  AppendXmlUnescaped(tagValue.second, piece.substr(close + 1));
  return tagValue;
}

// SplitTagValues with a delimiter without letters, where ignoring case finds what the plain search
// finds.
bool FillItem(std::string_view text, std::string_view delimiter, SharedCalendarItem& map) {
  if (text.empty()) return false;
  ForEachPiece(text, delimiter, [&map](std::string_view piece) {
    std::pair<ci_string, ci_string> field = TagValueOf(piece);
    // The pieces after the last value, such as "name>" and "item>", hold no opening tag and give
    // an empty name. The first of them is stored under that name, the others are dropped as
    // repeats; lookups by the real field names do not meet it.
    if (map.find(field.first) == map.end()) map.emplace(std::move(field));
  });
  return true;
}

}  // namespace

// Item maps hold a handful of fields with names unique ignoring case: walked, and compared by table.
const ci_string& ItemField(const SharedCalendarItem& item, const char* name) {
  // Static because the result is a reference: it has to outlive the call when the item lacks the
  // field.
  static const ci_string kNone;
  const std::string_view wanted(name);
  const CCaseFold& fold = CaseFold();
  for (const auto& [field, value] : item) {
    // With equal sizes the prefix test amounts to equality, so "name" does not match a longer
    // field that begins with it.
    if (field.size() == wanted.size() && fold.StartsWith(field.data(), field.size(), wanted)) return value;
  }
  return kNone;
}

std::pair<ci_string, ci_string> ParseTagValue(const ci_string& piece) { return TagValueOf(AsView(piece)); }

bool SplitTagValues(const ci_string& text, const ci_string& delimiter, SharedCalendarItem& map) {
  if (text.empty()) return false;
  // A delimiter with a letter in it needs the search that ignores case; one like "</" can take the
  // path over views, which copies no pieces.
  if (std::none_of(delimiter.begin(), delimiter.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); })) {
    return FillItem(AsView(text), AsView(delimiter), map);
  }
  std::vector<ci_string> pieces;
  SplitStringNoCase(text, delimiter, pieces);
  // insert leaves an existing key alone, so the first occurrence wins here as it does in FillItem,
  // and so do fields the map held before the call.
  for (const ci_string& piece : pieces) map.insert(ParseTagValue(piece));
  return true;
}

namespace {

bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// One <item> element: each child element is a field (the first of a name wins) holding text only.
bool ReadItem(const CXmlNode& element, SharedCalendarItem& item) {
  if (element.LocalName() != "item" || !IsBlank(element.OwnText())) return false;
  for (const CXmlNode& field : element.ChildElements()) {
    if (!field.ChildElements().empty()) return false;
    item.emplace(ToCi(field.LocalName()), ToCi(field.Text()));
  }
  return true;
}

// "%XX" standing for a control character.
bool HoldsPercentEncodedControl(std::string_view text) {
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] != '%') continue;
    const int high = HexDigitValue(text[i + 1]);
    const int low = HexDigitValue(text[i + 2]);
    if (high >= 0 && low >= 0 && (high * 16 + low < 0x20 || high * 16 + low == 0x7F)) return true;
  }
  return false;
}

}  // namespace

bool CSharedCalendarInfo::LoadXML(std::string text) {
  // The text may be a posted form value: its size is logged, never its content.
  Log("[CSharedCalendarInfo::LoadXML] input: %zu characters", text.size());
  bool result = true;
  // An absent or empty list is an empty list; anything else must read as one, or it is not read at
  // all: a list read as less than it holds would lose the rest on the next save.
  if (!IsBlank(text)) {
    CXmlDocument document;
    const CXmlNode root = SUCCEEDED(document.LoadXml(text)) ? document.DocumentElement() : CXmlNode();
    std::vector<SharedCalendarItem> items;
    result = root && root.LocalName() == "sharedcalendars" && IsBlank(root.OwnText());
    for (const CXmlNode& element : result ? root.ChildElements() : std::vector<CXmlNode>()) {
      SharedCalendarItem item;
      if (!ReadItem(element, item)) {
        result = false;
        break;
      }
      items.push_back(std::move(item));
    }
    if (result)
      for (SharedCalendarItem& item : items) AddItem(std::move(item));  // a duplicate href is dropped
  }
  if (result) m_bLoaded = true;
  Log("[CSharedCalendarInfo::LoadXML] method returned: %s", result ? "SUCCESS" : "FAILURE");
  return result;
}

bool IsStorableListValue(std::string_view value) {
  for (size_t i = 0; i < value.size();) {
    const unsigned char lead = static_cast<unsigned char>(value[i]);
    if (lead < 0x80) {
      if (lead < 0x20 || lead == 0x7F) return false;
      ++i;
      continue;
    }
    // Well-formed UTF-8 only (no overlong forms, surrogates or values past U+10FFFF): the list is
    // read back as UTF-8 XML.
    size_t length = 0;
    uint32_t point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      point = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      point = lead & 0x07u;
    } else {
      return false;
    }
    if (i + length > value.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(value[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = point << 6 | (next & 0x3Fu);
    }
    if ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10FFFF)) ||
        (point >= 0xD800 && point <= 0xDFFF) || point == 0xFFFE || point == 0xFFFF)
      return false;
    i += length;
  }
  return true;
}

bool IsStorableItem(const SharedCalendarItem& item) {
  if (ItemField(item, "href").empty()) return false;
  for (const auto& [field, value] : item)
    if (!IsStorableListValue(AsView(value)) || HoldsPercentEncodedControl(AsView(value))) return false;
  return true;
}

bool HoldsOnlyStorableItems(const CSharedCalendarInfo& list) {
  return std::all_of(list.m_vItems.begin(), list.m_vItems.end(), IsStorableItem);
}

std::string CSharedCalendarInfo::GetXML() const {
  std::string xml = kSharedCalendarsStartTag;
  if (m_bLoaded) {
    for (const SharedCalendarItem& item : m_vItems) {
      xml += "<item>";
      for (const char* field : kFields) {
        xml += "<";
        xml += field;
        xml += ">";
        // A carriage return would read back as a line feed: written as a reference.
        for (char c : XmlEscape(ItemField(item, field))) {
          if (c == '\r')
            xml += "&#13;";
          else
            xml += c;
        }
        xml += "</";
        xml += field;
        xml += ">";
      }
      xml += "</item>";
    }
  }
  xml += kSharedCalendarsEndTag;
  return xml;
}

uint32_t CSharedCalendarInfo::AddItem(SharedCalendarItem item) {
  // Taken before the item is moved into the vector, which would leave nothing to read the href
  // from.
  std::string key = HrefKey(item);
  // Not loaded, the list finds nothing, yet holds nothing either: the key set is empty then.
  if (m_bLoaded && m_hrefKeys.count(key) != 0) return kSharedCalendarDuplicate;
  m_hrefKeys.insert(std::move(key));
  m_vItems.push_back(std::move(item));
  // An item added to a fresh list makes it loaded; otherwise GetXML would leave the item out.
  m_bLoaded = true;
  return 0;
}

// Only the href counts; an item with another name or email but the same href exists.
bool CSharedCalendarInfo::ItemExists(SharedCalendarItem item) const {
  return m_bLoaded && m_hrefKeys.count(HrefKey(item)) != 0;
}

uint32_t CSharedCalendar::InitializeSharedCalendar(const CECBInfo& info, CSharedCalendarInfo& list) {
  Log("[CSharedCalendar::InitializeSharedCalendar] start");
  std::string text;
  uint32_t result = RetrieveSharedCalendarXML(info, text);
  if (result == 0) {
    if (!text.empty()) {
      std::string unescaped;
      // Takes off the outer escaping alone: "&lt;name&gt;R&amp;amp;D" becomes "<name>R&amp;D", and
      // TagValueOf later turns the value into "R&D". Without this step LoadXML would find no tags.
      AppendXmlUnescaped(unescaped, text);
      text = std::move(unescaped);
    }
    // The empty text of a missing settings message passes here too and leaves a loaded, empty
    // list.
    if (!list.LoadXML(text)) {
      result = kSharedCalendarFailure;
    } else {
      Log("[CSharedCalendar::InitializeSharedCalendar] load success: vector.size() == %d",
          static_cast<int>(list.m_vItems.size()));
    }
  }
  Log("[CSharedCalendar::InitializeSharedCalendar] method returned: %lu", static_cast<unsigned long>(result));
  return result;
}

uint32_t CSharedCalendar::RetrieveSharedCalendarXML(const CECBInfo& info, std::string& text) {
  uint32_t result = kSharedCalendarFailure;
  try {
    InstallEngineLog();
    CHttpSession session;
    PrepareStoreSession(session, info, true);
    AddXmlRawHeaders(session);
    session.AddRawHeader("depth: 0");
    const std::string url = ToStd(info.m_szSettingsUrl);
    Log("[CSharedCalendar::RetrieveSharedCalendarXML] Target path is %s, hostname is %s", url.c_str(),
        info.m_szInternalHost.c_str());
    Log("[CSharedCalendar::RetrieveSharedCalendarXML] Authorization set to HTTP Engine is %s",
        GetAuthorizationScheme(info.m_szAuthorization).c_str());
    const std::string body =
        "<?xml version='1.0'?><d:propfind xmlns:d='DAV:' "
        "xmlns:m='urn:schemas-quorvane-com:exchange2000outlookwebaccess' "
        "xmlns:e='urn:schemas-microsoft-com:office:forms'><d:prop><m:SharedCalendars/></d:prop></d:propfind>";
    const CBackendAnswer answer = SendBackendRequest(session, "PROPFIND", url, body);
    const ci_string response = ToCi(answer.text);
    if (!answer.bEngineOk) {
      Log("[CSharedCalendar::RetrieveSharedCalendarXML] HTTP engine failed to retrieve the file %s error %d %d",
          url.c_str(), static_cast<int>(answer.dwError), static_cast<int>(answer.dwStatus));
    } else if (!answer.bHasBuffer) {
      Log("[CSharedCalendar::RetrieveSharedCalendarXML] HTTP Engine buffer is Empty");
      result = kSharedCalendarNoBuffer;
    } else if (answer.dwStatus == 404) {
      Log("[CSharedCalendar::RetrieveSharedCalendarXML] QuorvaneSettings file does not exists, return empty string");
      text.clear();
      result = 0;
    } else if (answer.dwStatus == 401) {
      result = kSharedCalendarUnauthorized;
    } else if (!IsSuccess(answer.dwStatus)) {
      result = kSharedCalendarFailure;
    } else if (response.find("urn:schemas-quorvane-com:") == ci_string::npos) {
      Log("[CSharedCalendar::RetrieveSharedCalendarXML] Unexpected error, could not find namespace.");
    } else if (const size_t xml = response.find(kXmlDeclaration); xml == ci_string::npos) {
      Log("[CSharedCalendar::RetrieveSharedCalendarXML] Expected xml, bad format.");
      result = kSharedCalendarNoXml;
    } else if (const CListPropertyAnswer property = JudgeListProperty(AsView(response).substr(xml));
               property.state == ListProperty::kNoDocument) {
      Log("[CSharedCalendar::RetrieveSharedCalendarXML] Expected xml, bad format.");
      result = kSharedCalendarNoXml;
    } else if (property.state == ListProperty::kUnreadable) {
      Log("[CSharedCalendar::RetrieveSharedCalendarXML] SharedCalendars could not be read, status %u", property.status);
    } else {
      if (property.state == ListProperty::kNotFound)
        text.clear();
      else
        text = ToStd(FindElementText(response.substr(xml), "SharedCalendars"));
      Log("[CSharedCalendar::RetrieveSharedCalendarXML] %s: <%s>", "SharedCalendars", text.c_str());
      result = 0;
    }
  } catch (...) {
    Log("[CSharedCalendar::RetrieveSharedCalendarXML] Unexpected exception");
    result = kSharedCalendarFailure;
  }
  Log("[CSharedCalendar::RetrieveSharedCalendarXML] method returned: %lu", static_cast<unsigned long>(result));
  return result;
}

uint32_t CSharedCalendar::SaveSharedCalendar(const CECBInfo& info, const CSharedCalendarInfo& list) {
  Log("[CSharedCalendar::SaveSharedCalendar] start");
  // The second escaping makes the whole list plain character data of the property element; its own
  // tags would otherwise become child elements of the request.
  const std::string text = ToStd(XmlEscape(ToCi(list.GetXML())));
  const uint32_t result = UpdatePreferences(info, text);
  Log("[CSharedCalendar::SaveSharedCalendar] method returned: %lu", static_cast<unsigned long>(result));
  return result;
}

uint32_t CSharedCalendar::UpdatePreferences(const CECBInfo& info, const std::string& text) {
  uint32_t result = kSharedCalendarFailure;
  try {
    InstallEngineLog();
    CHttpSession session;
    PrepareStoreSession(session, info);
    AddXmlRawHeaders(session);
    const std::string url = ToStd(info.m_szSettingsUrl);
    Log("[CSharedCalendar::UpdatePreferences] Authorization is %s", GetAuthorizationScheme(info.m_szAuthorization).c_str());
    Log("[CSharedCalendar::UpdatePreferences] Target path is %s, hostname is %s", url.c_str(),
        info.m_szInternalHost.c_str());
    Log("[CSharedCalendar::UpdatePreferences] Create hidden message");
    const uint32_t hidden = CreateHiddenMessage(info, url);
    if (hidden == 401) {
      result = kSharedCalendarUnauthorized;
    } else if (IsSuccess(hidden)) {
      Log("[CSharedCalendar::UpdatePreferences] Update shared calendar attribute");
      const std::string body =
          "<?xml version='1.0'?><d:propertyupdate xmlns:d='DAV:'><d:set><d:prop><m:SharedCalendars "
          "xmlns:m='urn:schemas-quorvane-com:exchange2000outlookwebaccess'>" +
          text + "</m:SharedCalendars><d:ishidden>1</d:ishidden></d:prop></d:set></d:propertyupdate>";
      const CBackendAnswer answer = SendBackendRequest(session, "PROPPATCH", url, body);
      if (!answer.bEngineOk) {
        Log("[CSharedCalendar::UpdatePreferences] HTTP engine failed to retrieve the file %s error %d", url.c_str(),
            static_cast<int>(answer.dwError));
      } else if (answer.dwStatus == 401) {
        result = kSharedCalendarUnauthorized;
      } else if (IsSuccess(answer.dwStatus)) {
        // A multi-status answer may say that the list was not written.
        const unsigned failed = FailedMultistatusCode(answer.text);
        if (failed != 0) Log("[CSharedCalendar::UpdatePreferences] the back end did not write the list (%u)", failed);
        result = failed == 0 ? 0 : failed == 401 ? kSharedCalendarUnauthorized : kSharedCalendarFailure;
      }
    }
  } catch (...) {
    result = kSharedCalendarException;
    LogWithSystemError(result, "[CSharedCalendar::UpdatePreferences] Unexpected exception");
  }
  Log("[CSharedCalendar::UpdatePreferences] method returned: %lu", static_cast<unsigned long>(result));
  return result;
}

uint32_t CSharedCalendar::CreateHiddenMessage(const CECBInfo& info, const std::string& url) {
  // Holds until an answer arrives, so an exception before that is reported as a server error.
  uint32_t result = 500;
  try {
    InstallEngineLog();
    CHttpSession session;
    PrepareStoreSession(session, info);
    AddXmlRawHeaders(session);
    Log("[CSharedCalendar::CreateHiddenMessage] Authorization is %s", GetAuthorizationScheme(info.m_szAuthorization).c_str());
    Log("[CSharedCalendar::CreateHiddenMessage] Target path is %s, hostname is %s", url.c_str(),
        info.m_szInternalHost.c_str());
    Log("[CSharedCalendar::CreateHiddenMessage] Create hidden message");
    const std::string body =
        "<?xml version='1.0'?><d:propertyupdate xmlns:d='DAV:' "
        "xmlns:e='http://schemas.microsoft.com/mapi/proptag/'><d:set><d:prop><e:x67aa000b>1</e:x67aa000b></d:prop>"
        "</d:set></d:propertyupdate>";
    const CBackendAnswer answer = SendBackendRequest(session, "PROPPATCH", url, body);
    if (!answer.bEngineOk) {
      result = 550;
      Log("[CSharedCalendar::CreateHiddenMessage] HTTP engine failed to retrieve the file %s error %d", url.c_str(),
          static_cast<int>(answer.dwError));
    } else {
      result = answer.dwStatus;
    }
  } catch (...) {
    // An engine failure already noted is kept if a later step, such as the logging, throws.
    if (result != 550) result = 500;
    Log("[CSharedCalendar::CreateHiddenMessage] Unexpected exception");
  }
  Log("[CSharedCalendar::CreateHiddenMessage] method returned: %lu", static_cast<unsigned long>(result));
  return result;
}
