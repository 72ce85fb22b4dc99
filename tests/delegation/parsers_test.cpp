/*
 * Table-driven tests of three parsers: recipient lists with SMTP markers, atoi-style decimal
 * numbers, and local date-times turned into UTC. The cases fix what happens to malformed input as
 * firmly as the good results, because these parsers accept a lot and rarely report an error. The
 * date-time conversion depends on the time zone of the process, so its tests share a fixture that
 * sets TZ and puts the old value back.
 */
#include "delegation/parsers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "tests/delegation/appt_test_support.h"

namespace {

Recipient R(const char* name, const char* address) { return Recipient{name, address}; }

TEST(SMTPAddressParser, Entries) {
  struct Case {
    const char* text;
    RecipientList expected;
  };
  const Case cases[] = {
      {"Ann Smith [SMTP:ann@x]; Bob [smtp:bob@x]", {R("Ann Smith", "ann@x"), R("Bob", "bob@x")}},
      {"bob@x", {R("bob@x", "bob@x")}},
      {";;", {}},
      {"A;;B", {R("A", "A"), R("B", "B")}},
      {"A; ", {R("A", "A"), R("", "")}},
      {"Ann [SMTP:ann@x", {R("Ann", "ann@x")}},
      {"[SMTP:ann@x]", {R("", "ann@x")}},
      {"\tTab [SMTP: ann@x ]", {R("\tTab", " ann@x ")}},
      {"\"Quote\" <q@x> [SMTP:q@x]", {R("\"Quote\" <q@x>", "q@x")}},
  };
  for (const Case& c : cases) {
    // The list starts with one entry to show that Parse appends and does not clear. For "A; " it
    // ends as keep, A and an entry with empty name and address: a blank after the semicolon counts
    // as an entry, while ";;" adds none.
    RecipientList list{R("keep", "k")};
    EXPECT_TRUE(CSMTPAddressParser::Parse(c.text, list)) << c.text;
    RecipientList expected{R("keep", "k")};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(list, expected) << c.text;
  }
}

TEST(SMTPAddressParser, ExtractSmtpAddress) {
  EXPECT_EQ(CSMTPAddressParser::ExtractSmtpAddress(""), "");
  // The first marker wins. Without a marker the result is empty, whereas Parse falls back to using
  // the whole text as both name and address.
  EXPECT_EQ(CSMTPAddressParser::ExtractSmtpAddress("x [SMTP:a@b] [SMTP:c@d]"), "a@b");
  EXPECT_EQ(CSMTPAddressParser::ExtractSmtpAddress("no marker"), "");
}

TEST(ReadDecimalInt, ReadsLikeAtoiAndRefusesWhatDoesNotFit) {
  const struct {
    const char* text;
    bool fits;
    int32_t value;
  } cases[] = {
      {"42", true, 42},          {"  +7x", true, 7},
      {"\t-12:30", true, -12},  {"abc", true, 0},
      {"", true, 0},             {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN}, {"2147483648", false, 0},
      {"-2147483649", false, 0}, {"4294967296", false, 0},
      {"000000000000000000000009", true, 9}, {"99999999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    // No case expects -5, so it shows whether the output was written. "2147483648" is one above
    // INT32_MAX and must leave it at -5, while "abc" succeeds and stores 0: a true result does not
    // mean that digits were found.
    int32_t value = -5;
    EXPECT_EQ(ReadDecimalInt(c.text, value), c.fits) << c.text;
    EXPECT_EQ(value, c.fits ? c.value : -5) << c.text;
  }
}

// Runs each test in a fixed zone one hour ahead of UTC in winter (two in summer).
class ISODateTimeParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (const char* tz = std::getenv("TZ")) m_oldTz = tz;
    // POSIX counts offsets westward, so CET-1 lies ahead of UTC. Summer time runs from the last
    // Sunday in March to the last Sunday in October.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    // An unset TZ differs from an empty one, hence the optional.
    if (m_oldTz)
      setenv("TZ", m_oldTz->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> m_oldTz;
};

TEST_F(ISODateTimeParserTest, Converts) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Seconds are dropped: 10:30:45 in January loses one hour and becomes 09:30:00. Refused input is
  // returned as it came, so a caller cannot tell a refusal from the result alone.
  const Case cases[] = {
      {"2026-01-15T10:30:45", "2026-01-15T09:30:00.000Z"},
      {"2026-07-15T10:30:45", "2026-07-15T08:30:00.000Z"},  // daylight-saving time
      {"2026-01-15t10:30:45", "2026-01-15T09:30:00.000Z"},
      {"2026-01-15T10:30:45.000Z", "2026-01-15T09:30:00.000Z"},  // still read as local time
      {"--2026--01-15TT00:10:00", "2026-01-14T23:10:00.000Z"},
      {"2026-04-31T12:00:00", "2026-05-01T10:00:00.000Z"},  // rolls over
      {"2026-01-15T10:30", "2026-01-15T10:30"},            // five fields: unchanged
      {"2026-13-15T10:30:00", "2026-13-15T10:30:00"},
      {"1969-12-31T10:00:00", "1969-12-31T10:00:00"},
      {"3001-01-01T10:00:00", "3001-01-01T10:00:00"},
      {"2026-01-15T24:00:00", "2026-01-15T24:00:00"},
      {"2026-01-15T10:60:00", "2026-01-15T10:60:00"},
      // Numbers too big for an int come back unchanged instead of wrapping into a valid time.
      {"4294969322-07-15T09:00:00", "4294969322-07-15T09:00:00"},
      {"2026-07-15T09:4294967326:00", "2026-07-15T09:4294967326:00"},
      {"2026-4294967303-15T09:00:00", "2026-4294967303-15T09:00:00"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CISODateTimeParser::Convert2UTCDateTime(c.text), c.expected) << c.text;
}

TEST_F(ISODateTimeParserTest, RefusalIsLogged) {
  CLogCapture log;
  EXPECT_EQ(CISODateTimeParser::Convert2UTCDateTime("2026-13-15T10:30:00"), "2026-13-15T10:30:00");
  EXPECT_TRUE(log.Has("[CISODateTimeParser::Convert2UTCDateTime] Unexpected exception"));
  EXPECT_TRUE(log.Has("[CISODateTimeParser::Convert2UTCDateTime] method returned: 2026-13-15T10:30:00"));
}

}  // namespace
