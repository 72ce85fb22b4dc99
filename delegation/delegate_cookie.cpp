/*
 * Turns the delegate calendar cookie into a map from mailbox name to owner item, and cuts mailbox
 * names out of URLs. Parse splits the value into items, and ParseItem splits each into its fields.
 * GetItem looks an owner up afterwards, and the address is decoded only when GetEmail is called.
 */
#include "delegation/delegate_cookie.h"

#include <vector>

#include "foundation/log.h"
#include "foundation/string_utils.h"

namespace {

// The non-empty pieces of a text between separators.
std::vector<ci_string> NonEmptyPieces(const ci_string& text, char separator) {
  // A run of separators counts as one, so "a^^b" gives "a" and "b".
  std::vector<ci_string> pieces;
  size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == separator) {
      ++pos;
      continue;
    }
    size_t end = text.find(separator, pos);
    if (end == ci_string::npos) end = text.size();
    pieces.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return pieces;
}

}  // namespace

ci_string DelegateCalendarItem::GetEmail() const { return ToCi(UrlDecode(ToStd(m_szEmail))); }

bool CDelegateCalendarCookie::Parse(const ci_string& value) {
  Log("[CDelegateCalendarCookie::Parse] input: %s", "QVTRSHCAL");
  bool ok = false;
  try {
    if (!value.empty()) {
      for (const ci_string& item : NonEmptyPieces(value, '^')) ParseItem(item);
      // A value of separators alone also succeeds, with no item added.
      ok = true;
    }
  } catch (...) {
    Log("[CDelegateCalendarCookie::Parse] Unexpected exception");
    ok = false;
  }
  Log("[CDelegateCalendarCookie::Parse] method returned: %s", ok ? "SUCCESS" : "FAILURE");
  return ok;
}

void CDelegateCalendarCookie::ParseItem(const ci_string& text) {
  std::vector<ci_string> fields = NonEmptyPieces(text, '|');
  // Padding to three makes the second and third field readable even when the item holds only a
  // name; further fields are dropped.
  fields.resize(3);
  if (m_items.count(fields[0])) return;
  auto* item = new DelegateCalendarItem;
  CountedPtr<DelegateCalendarItem> held(item);
  const ci_string& address = fields[1];
  // A field starting with "@" is just the domain, so the mailbox name is put in front.
  if (!address.empty()) item->m_szEmail = address[0] == '@' ? fields[0] + address : address;
  item->m_szAddress = address;
  item->m_szThird = fields[2];
  m_items.emplace(fields[0], held);
}

CountedPtr<DelegateCalendarItem> CDelegateCalendarCookie::GetItem(const ci_string& mailbox) const {
  try {
    auto it = m_items.find(EscapeUrlString(mailbox));
    if (it != m_items.end()) return it->second;
  } catch (...) {
    Log("[CDelegateCalendarCookie::GetItem] Unexpected exception");
  }
  return CountedPtr<DelegateCalendarItem>();
}

ci_string MailboxNameFromUrl(const ci_string& url) {
  if (url.size() <= 1) return ci_string();
  // Starting at size - 2 steps over the final slash: in "/a/box/", of size 7, the search finds the
  // slash at 2 and the result is "box".
  const size_t slash = url.rfind('/', url.size() - 2);
  if (slash == ci_string::npos) return ci_string();
  return url.substr(slash + 1, url.size() - 1 - (slash + 1));
}
