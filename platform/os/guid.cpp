/*
 * Converts GUIDs between text and fields and makes random ones. Parsing first collects 16 bytes in
 * text order and then builds the integer fields from them, most significant byte first, so the
 * result does not depend on the machine's byte order.
 */
#include "platform/os/guid.h"

#include <cstdio>
#include <cstdlib>
#include <random>

#include "platform/os/hex.h"

std::optional<GUID> ParseGuid(std::string_view text) {
  // Braces count only as a pair around exactly 36 characters; a single brace fails the length
  // check below.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return std::nullopt;
  uint8_t bytes[16];
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    // Reading i + 1 stays in bounds because each group between dashes has an even number of
    // digits, so the last pair starts at index 34.
    int hi = HexDigitValue(text[i]), lo = HexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  GUID g;
  g.Data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  g.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  g.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  return g;
}

GUID GuidFromString(std::string_view text) {
  // Meant for constants in code: a bad literal stops the process instead of yielding a wrong
  // identifier.
  auto g = ParseGuid(text);
  if (!g) std::abort();
  return *g;
}

std::string GuidToString(const GUID& g) {
  char buf[37];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

GUID NewGuid() {
  // One engine per thread, seeded on its first use, needs no lock.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  uint64_t a = engine(), b = engine();
  GUID g;
  g.Data1 = static_cast<uint32_t>(a >> 32);
  g.Data2 = static_cast<uint16_t>(a >> 16);
  // The low 12 bits stay random and the top digit becomes 4: 0xABCD turns into 0x4BCD.
  g.Data3 = static_cast<uint16_t>((a & 0x0FFF) | 0x4000);  // version 4
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(b >> (56 - 8 * i));
  g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return g;
}
