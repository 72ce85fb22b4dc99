/*
 * Checks how the address of a calendar's owner is worked out from a mailbox URL and the
 * delegate-calendar cookie. A table of cases drives FindDelegateCalendarEmail, and each result is
 * reduced to one Outcome: an address came back, or one of three exception types was thrown. Two
 * further tests call the cookie parser with its item lookup, and the helper that cuts the mailbox
 * name out of the URL, directly.
 */
#include "delegation/delegate_cookie.h"

#include <gtest/gtest.h>

#include "delegation/delegate_cmd.h"

namespace {

enum Outcome { kAddress, kBadUrl, kInvalidCookie, kMissingCookie };

// Rows that expect kBadUrl still carry a well-formed cookie, so the URL alone can cause the
// failure.
struct CookieCase {
  const char* name;
  const char* mailboxUrl;
  const char* cookie;  // null: no cookie
  Outcome outcome;
  // Empty for each outcome other than kAddress.
  const char* address;
};

// Carets separate items and bars separate fields, and empty pieces are skipped:
// "anna||@example.test|x" still yields "@example.test" as the address field. A cookie with no item
// at all, such as "^^^", is invalid, while "^||^" counts as a cookie that lacks the mailbox.
const CookieCase kCases[] = {
    {"domain field after the mailbox", "https://mail.example/exchange/anna/", "bert|bert@x.test|1^anna|@example.test|2",
     kAddress, "anna@example.test"},
    {"full address, decoded", "https://mail.example/exchange/anna/", "anna|anna.lee%40example.test|x", kAddress,
     "anna.lee@example.test"},
    {"carets around one item", "https://mail.example/exchange/anna/", "^^anna|@example.test^^", kAddress,
     "anna@example.test"},
    {"doubled bar between fields", "https://mail.example/exchange/anna/", "anna||@example.test|x", kAddress,
     "anna@example.test"},
    {"first of two items wins, case ignored", "https://mail.example/exchange/anna/",
     "ANNA|first@example.test^anna|second@example.test", kAddress, "first@example.test"},
    {"blank in the mailbox name, escaped in the cookie", "https://mail.example/exchange/anna lee/",
     "anna%20lee|@example.test", kAddress, "anna lee@example.test"},
    {"blank in the mailbox name, raw in the cookie", "https://mail.example/exchange/anna lee/",
     "anna lee|@example.test", kMissingCookie, ""},
    // The host passes the mailbox as the URL writes it, percent-encoded; the cookie's key names it in
    // the same form, hexadecimal digits in either case.
    {"blank, escaped in the URL and the cookie", "https://mail.example/exchange/sam%20space/",
     "sam%20space|sam@example.test", kAddress, "sam@example.test"},
    {"non-ASCII letter, escaped in the URL and the cookie", "https://mail.example/exchange/j%C3%B6rgi/",
     "j%C3%B6rgi|jorg@example.test", kAddress, "jorg@example.test"},
    {"non-ASCII letter, hexadecimal case differs", "https://mail.example/exchange/J%c3%b6rgi/",
     "j%C3%B6rgi|jorg@example.test", kAddress, "jorg@example.test"},
    {"key escaped a second time", "https://mail.example/exchange/sam%20space/", "sam%2520space|sam@example.test",
     kMissingCookie, ""},
    {"no cookie", "https://mail.example/exchange/anna/", nullptr, kInvalidCookie, ""},
    {"empty cookie", "https://mail.example/exchange/anna/", "", kInvalidCookie, ""},
    {"only carets", "https://mail.example/exchange/anna/", "^^^", kInvalidCookie, ""},
    {"an item of bars only", "https://mail.example/exchange/anna/", "^||^", kMissingCookie, ""},
    {"other mailbox only", "https://mail.example/exchange/anna/", "bert|@example.test", kMissingCookie, ""},
    {"decoded line break in the address", "https://mail.example/exchange/anna/",
     "anna|anna%40x.test%0D%0ABcc:%20eve%40x.test", kMissingCookie, ""},
    {"item without address", "https://mail.example/exchange/anna/", "anna", kMissingCookie, ""},
    {"mailbox URL of a slash", "/", "anna|@example.test", kBadUrl, ""},
    // A malformed escape names no mailbox: decoding it leniently would give "anna".
    {"mailbox with a cut escape", "https://mail.example/exchange/anna%2/", "anna|@example.test", kBadUrl, ""},
    {"mailbox with a non-hexadecimal escape", "https://mail.example/exchange/anna%zz/", "anna|@example.test", kBadUrl,
     ""},
    {"mailbox URL without a segment", "anna/", "anna|@example.test", kBadUrl, ""},
};

TEST(DelegateCalendarCookieTest, OwnerAddressForTheRequestsMailbox) {
  for (const CookieCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Declared outside the try block because the call takes a pointer to it. Null and a pointer to
    // an empty string are separate inputs, though both must end in kInvalidCookie.
    const std::string cookie = c.cookie ? c.cookie : "";
    // Only a catch below changes this, so a normal return counts as kAddress.
    Outcome outcome = kAddress;
    // Stays empty when the call throws, which is what the failing rows compare against.
    ci_string address;
    try {
      address = CDelegateCmd::FindDelegateCalendarEmail(c.mailboxUrl, c.cookie ? &cookie : nullptr);
    } catch (const CDelegateCmd::BadUrl&) {
      outcome = kBadUrl;
    } catch (const CDelegateCmd::InvalidCookie&) {
      outcome = kInvalidCookie;
    } catch (const CDelegateCmd::MissingCookie&) {
      outcome = kMissingCookie;
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(ToStd(address), c.address);
  }
}

TEST(DelegateCalendarCookieTest, ItemKeepsItsFieldsAndIgnoresFurtherOnes) {
  CDelegateCalendarCookie cookie;
  EXPECT_FALSE(cookie.Parse(""));
  // The same object is parsed again after the refused empty string, so a failed Parse must leave
  // it usable.
  ASSERT_TRUE(cookie.Parse("anna|@example.test|third|fourth"));
  const CountedPtr<DelegateCalendarItem> item = cookie.GetItem("Anna");
  // Stops the test here, since the lines below dereference the item.
  ASSERT_TRUE(item);
  // The domain is completed with the key as the cookie spells it, "anna", not with the "Anna" that
  // was looked up.
  EXPECT_EQ(item->m_szEmail, "anna@example.test");
  EXPECT_EQ(item->m_szAddress, "@example.test");
  EXPECT_EQ(item->m_szThird, "third");
  EXPECT_FALSE(cookie.GetItem("bert"));
}

TEST(DelegateCalendarCookieTest, MailboxNameIsTheLastSegment) {
  // The name is what stands between the last two slashes: "a/b/" gives "b", while "x/" has only
  // one slash and gives an empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"https://mail.example/exchange/anna/", "anna"}, {"/", ""}, {"", ""}, {"x/", ""}, {"//", ""}, {"a/b/", "b"}};
  for (const auto& [url, name] : cases) EXPECT_EQ(ToStd(MailboxNameFromUrl(url)), name) << url;
}

}  // namespace
