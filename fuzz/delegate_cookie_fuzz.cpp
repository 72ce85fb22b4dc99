// Feeds arbitrary values of the delegate-calendar cookie to its reader. Besides not failing on any
// value, an item written for a mailbox that the value does not list yet (its fields URL-escaped, as
// the calendar pages write them) is found under that mailbox's name with exactly its address, behind
// whatever the value holds.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "delegation/delegate_cookie.h"
#include "foundation/string_utils.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The value, then behind the first line feed a mailbox name and an address separated by a NUL.
  const ci_string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\n');
  const ci_string value = input.substr(0, split);
  CDelegateCalendarCookie cookie;
  Require(cookie.Parse(value) == !value.empty());
  Require(cookie.IsEmpty() || !value.empty());
  for (const char* name : {"anna", "", "anna%40example.com"}) {
    if (CountedPtr<DelegateCalendarItem> item = cookie.GetItem(name)) item->GetEmail();
  }
  const ci_string name = MailboxNameFromUrl(value);
  Require(name.find('/') == ci_string::npos);
  if (split == ci_string::npos) return 0;

  const ci_string rest = input.substr(split + 1);
  const size_t nul = rest.find('\0');
  const ci_string mailbox = rest.substr(0, nul);
  const ci_string address = nul == ci_string::npos ? ci_string() : rest.substr(nul + 1);
  if (mailbox.empty() || address.empty() || cookie.GetItem(mailbox)) return 0;
  const ci_string escapedAddress = EscapeUrlString(address);
  CDelegateCalendarCookie written;
  Require(written.Parse(value + "^" + EscapeUrlString(mailbox) + "|" + escapedAddress + "|x"));
  const CountedPtr<DelegateCalendarItem> item = written.GetItem(mailbox);
  Require(item && item->GetEmail() == address && item->m_szAddress == escapedAddress);
  // The same with the address as the mailbox name and a domain.
  CDelegateCalendarCookie domain;
  Require(domain.Parse(value + "^^" + EscapeUrlString(mailbox) + "||@" + escapedAddress));
  const CountedPtr<DelegateCalendarItem> domainItem = domain.GetItem(mailbox);
  Require(domainItem && domainItem->GetEmail() == mailbox + "@" + address);
  return 0;
}
