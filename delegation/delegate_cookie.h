// The "QVTRSHCAL" cookie that the host's delegate calendar pages keep: one item per open delegate
// calendar ("^" between items, "|" between fields), each naming the owner's mailbox and address. The
// system only reads it, to send messages on the owner's behalf.
#pragma once

#include <map>

#include "foundation/ci_string.h"
#include "foundation/counted_ptr.h"

struct DelegateCalendarItem {
  ci_string m_szEmail;    // still URL-escaped as in the cookie
  ci_string m_szAddress;  // the second field as it stood
  ci_string m_szThird;    // kept, not used

  // The owner's address, URL-decoded.
  ci_string GetEmail() const;
};

class CDelegateCalendarCookie {
 public:
  // Fills the map from the cookie's value; false for an empty value. Never logs the value.
  bool Parse(const ci_string& value);
  // Adds one item under its mailbox name unless that name is already there.
  void ParseItem(const ci_string& text);
  // The item of a mailbox name, decoded: the name is URL-escaped as the cookie writes its first
  // field and looked up ignoring case (so "%C3%B6" and "%c3%b6" are one). Empty when there is none.
  CountedPtr<DelegateCalendarItem> GetItem(const ci_string& mailbox) const;
  bool IsEmpty() const { return m_items.empty(); }

 private:
  std::map<ci_string, CountedPtr<DelegateCalendarItem>> m_items;  // by field 1, case ignored
};

// The mailbox name of a mailbox URL that ends in "/": its last path segment; empty when there is none.
ci_string MailboxNameFromUrl(const ci_string& url);
