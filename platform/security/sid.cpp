/*
 * Converts a SID between its object, binary and text forms and compares SIDs. Both parsers fill a
 * local CSid and return it only once every check has passed, so a failed parse gives an empty
 * optional, not a half-filled SID. FromBinary relies on FromBinaryPrefix for the decoding and adds
 * its own length rule, while the Win32-style wrappers go through FromString and ToString. Output
 * and comparison read just the first m_nSubAuthorityCount array entries, so that count must stay
 * within fifteen and whatever lies behind it is ignored.
 */
#include "platform/security/sid.h"

#include <algorithm>
#include <cstdio>

CSid::CSid() : m_nAuthority(0), m_nSubAuthorityCount(1) {}

// The authority keeps its low 48 bits, the six bytes ToBinary writes. A list longer than fifteen
// is cut to its first fifteen, which keeps the copy inside the array.
CSid::CSid(uint64_t identifierAuthority, std::initializer_list<uint32_t> subAuthorities)
    : m_nAuthority(identifierAuthority & 0xFFFFFFFFFFFFull) {
  size_t n = std::min(subAuthorities.size(), kMaxSubAuthorities);
  std::copy_n(subAuthorities.begin(), n, m_rgSubAuthority.begin());
  m_nSubAuthorityCount = static_cast<uint8_t>(n);
}

std::optional<CSid> CSid::FromBinaryPrefix(const uint8_t* data, size_t size, size_t* used) {
  // The size test must precede the reads of data[0] and data[1]. Capping the count here also
  // bounds the array writes below.
  if (data == nullptr || size < 8 || data[0] != kRevision || data[1] > kMaxSubAuthorities) {
    return std::nullopt;
  }
  size_t count = data[1];
  // A count of 5 needs 8 + 4 * 5 = 28 bytes.
  size_t length = 8 + 4 * count;
  if (size < length) return std::nullopt;
  CSid sid;
  sid.m_nSubAuthorityCount = static_cast<uint8_t>(count);
  sid.m_nAuthority = 0;
  // The most significant byte comes first: 00 00 00 00 00 05 gives 5.
  for (size_t i = 2; i < 8; ++i) sid.m_nAuthority = (sid.m_nAuthority << 8) | data[i];
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = data + 8 + 4 * i;
    // The bytes are widened before shifting, because a plain uint8_t becomes a signed int and a
    // top byte of 0x80 or more would reach its sign bit. 20 02 00 00 gives 544.
    sid.m_rgSubAuthority[i] = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
  if (used != nullptr) *used = length;
  return sid;
}

std::optional<CSid> CSid::FromBinary(const uint8_t* data, size_t size) {
  size_t used = 0;
  auto sid = FromBinaryPrefix(data, size, &used);
  if (!sid || used != size) return std::nullopt;
  return sid;
}

std::optional<CSid> CSid::FromBinary(std::string_view bytes) {
  return FromBinary(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

namespace {

bool ParseHexAuthority(std::string_view field, uint64_t* value) {
  // Fourteen characters are "0x" plus twelve digits of 4 bits each, so the value cannot exceed 48
  // bits.
  if (field.size() != 14 || field[0] != '0' || (field[1] != 'x' && field[1] != 'X')) return false;
  uint64_t v = 0;
  for (char c : field.substr(2)) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  *value = v;
  return true;
}

}  // namespace

std::optional<CSid> CSid::FromString(std::string_view text) {
  if (text.size() < 4 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') return std::nullopt;
  // Fields after "S-": revision, authority, then one to fifteen sub-authorities, split at "-". One
  // pass: each field's digits are read as they come; a field that is not plain decimal is looked at
  // again only where a hexadecimal authority may stand.
  constexpr uint64_t kMax32 = 0xFFFFFFFFull;
  const char* p = text.data();
  const size_t n = text.size();
  CSid sid;
  size_t field = 0;
  size_t pos = 2;
  while (true) {
    const size_t start = pos;
    uint64_t value = 0;
    // The unsigned cast lets one comparison test both ends of the range: '-' minus '0' is -3,
    // which becomes 253 and stops the scan.
    while (pos < n && static_cast<unsigned char>(p[pos] - '0') <= 9) {
      value = value * 10 + static_cast<uint64_t>(p[pos] - '0');
      if (value > kMax32) value = kMax32 + 1;  // too large already; stays too large without overflowing
      ++pos;
    }
    // An empty field fails here, including the one after a trailing "-", since the loop then runs
    // once more with start equal to n. The limit of 20 digits also stops endless leading zeros.
    const bool decimal = pos > start && pos - start <= 20 && (pos == n || p[pos] == '-');
    if (!decimal) {
      while (pos < n && p[pos] != '-') ++pos;
    }
    if (field == 0) {
      if (!decimal || value != kRevision) return std::nullopt;
    } else if (field == 1) {
      // For a hexadecimal authority the digit scan stops at the "x", so the whole field is handed
      // over and value is overwritten with the result.
      if (!(decimal && value <= kMax32) && !ParseHexAuthority(text.substr(start, pos - start), &value)) {
        return std::nullopt;
      }
      sid.m_nAuthority = value;
    } else {
      // Field 2 is sub-authority 0 and field 16 is sub-authority 14; a field 17 is refused before
      // it could be written past the array.
      if (field - 2 >= kMaxSubAuthorities || !decimal || value > kMax32) return std::nullopt;
      sid.m_rgSubAuthority[field - 2] = static_cast<uint32_t>(value);
    }
    ++field;
    if (pos == n) break;
    ++pos;  // the "-"
  }
  // "S-1-5" ends with field at 2 and is refused; "S-1-5-18" ends with 3, giving a count of 1.
  if (field < 3) return std::nullopt;
  sid.m_nSubAuthorityCount = static_cast<uint8_t>(field - 2);
  return sid;
}

std::string CSid::ToString() const {
  std::string text = "S-1-";
  if (m_nAuthority > 0xFFFFFFFFull) {
    char buffer[20];
    std::snprintf(buffer, sizeof buffer, "0x%012llX", static_cast<unsigned long long>(m_nAuthority));
    text += buffer;
  } else {
    text += std::to_string(m_nAuthority);
  }
  for (size_t i = 0; i < m_nSubAuthorityCount; ++i) {
    text += '-';
    text += std::to_string(m_rgSubAuthority[i]);
  }
  return text;
}

std::vector<uint8_t> CSid::ToBinary() const {
  std::vector<uint8_t> out(BinaryLength());
  out[0] = kRevision;
  out[1] = m_nSubAuthorityCount;
  // The shift runs from 40 down to 0, mirroring the big-endian read in FromBinaryPrefix.
  for (size_t i = 0; i < 6; ++i) out[2 + i] = static_cast<uint8_t>(m_nAuthority >> (8 * (5 - i)));
  for (size_t i = 0; i < m_nSubAuthorityCount; ++i) {
    for (size_t b = 0; b < 4; ++b) out[8 + 4 * i + b] = static_cast<uint8_t>(m_rgSubAuthority[i] >> (8 * b));
  }
  return out;
}

uint32_t CSid::Rid() const {
  return m_nSubAuthorityCount == 0 ? 0 : m_rgSubAuthority[m_nSubAuthorityCount - 1];
}

bool operator==(const CSid& a, const CSid& b) {
  if (a.m_nSubAuthorityCount != b.m_nSubAuthorityCount || a.m_nAuthority != b.m_nAuthority) return false;
  // From the relative ID down: SIDs of one domain differ there first. Access checks compare often.
  for (size_t i = a.m_nSubAuthorityCount; i-- > 0;) {
    if (a.m_rgSubAuthority[i] != b.m_rgSubAuthority[i]) return false;
  }
  return true;
}

bool operator<(const CSid& a, const CSid& b) {
  // Authority decides first, then the sub-authorities from the left, with a shorter prefix sorting
  // first: S-1-5-32 comes before S-1-5-32-544.
  if (a.m_nAuthority != b.m_nAuthority) return a.m_nAuthority < b.m_nAuthority;
  return std::lexicographical_compare(a.m_rgSubAuthority.begin(), a.m_rgSubAuthority.begin() + a.m_nSubAuthorityCount,
                                      b.m_rgSubAuthority.begin(), b.m_rgSubAuthority.begin() + b.m_nSubAuthorityCount);
}

bool ConvertStringSidToSidA(const char* text, CSid* sid) {
  // The null test must come first, as building a string_view from a null pointer is undefined.
  if (text == nullptr || sid == nullptr) return false;
  auto parsed = CSid::FromString(text);
  if (!parsed) return false;
  *sid = *parsed;
  return true;
}

bool ConvertSidToStringSidA(const CSid& sid, std::string* text) {
  if (text == nullptr || !sid.IsValid()) return false;
  *text = sid.ToString();
  return true;
}
