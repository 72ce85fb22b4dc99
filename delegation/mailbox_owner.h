// Whether an address is one of a mailbox owner's own, as the directory holds them. A message sent on
// the owner's behalf carries that address in its From line, and the address that names it comes
// from a cookie the browser writes, so the directory must vouch for it first.
#pragma once

#include <string>

class IHttpServerContext;

class CMailboxOwner {
 public:
  enum class Verdict {
    kHeld,         // the owner's own address
    kNotHeld,      // not one address, no single owner entry, or not among its addresses
    kUnreachable,  // the directory could not be asked (logged with its code)
  };

  // The owner is the one entry whose own mailbox name (mailNickname, else the account name) is the
  // mailbox (percent-decoded), byte for byte or ignoring ASCII case only; the address must be a
  // single address equal, ignoring case, to its mail or one of the SMTP values of its
  // proxyAddresses. Bound as the request's signed-in user.
  static Verdict HoldsAddress(IHttpServerContext* context, const std::string& mailbox, const std::string& address);

  // One bare address: local part "@" domain, without blanks, control characters or the characters that
  // separate or enclose addresses in a header.
  static bool IsSingleAddress(const std::string& address);
};
