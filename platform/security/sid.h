// Security identifiers: the binary layout (revision, sub-authority count, 48-bit identifier authority
// big-endian, then little-endian 32-bit sub-authorities) as stored in a directory objectSid, and the
// "S-1-…" text form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CSid {
 public:
  static constexpr uint8_t kRevision = 1;
  static constexpr size_t kMaxSubAuthorities = 15;

  // The null SID (S-1-0-0).
  CSid();
  CSid(uint64_t identifierAuthority, std::initializer_list<uint32_t> subAuthorities);

  // Parses a binary SID that fills the whole buffer. Empty on a wrong revision, a count over 15 or a
  // length that does not match the count.
  static std::optional<CSid> FromBinary(const uint8_t* data, size_t size);
  static std::optional<CSid> FromBinary(std::string_view bytes);
  // Parses a binary SID at the start of a buffer (as embedded in an ACE or a descriptor); *used gets its
  // length. Trailing bytes are allowed.
  static std::optional<CSid> FromBinaryPrefix(const uint8_t* data, size_t size, size_t* used);

  // Parses "S-1-<authority>-<sub>…": the authority in decimal (up to 2^32-1) or as 0x and 12 hex
  // digits, up to 15 decimal sub-authorities each fitting 32 bits. No signs, spaces or empty fields.
  static std::optional<CSid> FromString(std::string_view text);

  // "S-1-5-21-…"; an authority of 2^32 or more is written as 0x and 12 upper-case hex digits.
  std::string ToString() const;
  // The binary form, 8 + 4 * count bytes.
  std::vector<uint8_t> ToBinary() const;
  size_t BinaryLength() const { return 8 + 4 * m_nSubAuthorityCount; }

  uint64_t IdentifierAuthority() const { return m_nAuthority; }
  size_t SubAuthorityCount() const { return m_nSubAuthorityCount; }
  uint32_t SubAuthority(size_t index) const { return m_rgSubAuthority[index]; }
  // The last sub-authority (a domain account's relative ID); 0 when there is none.
  uint32_t Rid() const;

  bool IsValid() const { return m_nSubAuthorityCount <= kMaxSubAuthorities; }

  friend bool operator==(const CSid& a, const CSid& b);
  friend bool operator<(const CSid& a, const CSid& b);

 private:
  uint64_t m_nAuthority = 0;
  uint8_t m_nSubAuthorityCount = 0;
  std::array<uint32_t, kMaxSubAuthorities> m_rgSubAuthority{};
};

// Win32-style wrappers: text to SID and SID to text. Both return false on invalid input.
bool ConvertStringSidToSidA(const char* text, CSid* sid);
bool ConvertSidToStringSidA(const CSid& sid, std::string* text);
