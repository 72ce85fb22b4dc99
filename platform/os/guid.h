// GUIDs: class and service identifiers, and random version 4 UUIDs for new item names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  std::array<uint8_t, 8> Data4{};

  friend bool operator==(const GUID&, const GUID&) = default;
  friend auto operator<=>(const GUID&, const GUID&) = default;
};

// Parses "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", with or without braces. Empty on a malformed text.
std::optional<GUID> ParseGuid(std::string_view text);

// Constant GUID from a literal known to be well formed; aborts otherwise.
GUID GuidFromString(std::string_view text);

// 36 characters, lower-case hexadecimal, groups 8-4-4-4-12.
std::string GuidToString(const GUID& guid);

// A new random (version 4) GUID.
GUID NewGuid();
