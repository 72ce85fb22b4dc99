// Access masks: the standard rights, the generic rights and their mapping onto an object's own rights.
#pragma once

#include <cstdint>

using ACCESS_MASK = uint32_t;

constexpr ACCESS_MASK DELETE = 0x00010000;
constexpr ACCESS_MASK READ_CONTROL = 0x00020000;
constexpr ACCESS_MASK WRITE_DAC = 0x00040000;
constexpr ACCESS_MASK WRITE_OWNER = 0x00080000;
constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;
constexpr ACCESS_MASK ACCESS_SYSTEM_SECURITY = 0x01000000;
constexpr ACCESS_MASK MAXIMUM_ALLOWED = 0x02000000;
constexpr ACCESS_MASK GENERIC_ALL = 0x10000000;
constexpr ACCESS_MASK GENERIC_EXECUTE = 0x20000000;
constexpr ACCESS_MASK GENERIC_WRITE = 0x40000000;
constexpr ACCESS_MASK GENERIC_READ = 0x80000000;
constexpr ACCESS_MASK GENERIC_RIGHTS = GENERIC_ALL | GENERIC_EXECUTE | GENERIC_WRITE | GENERIC_READ;

struct GENERIC_MAPPING {
  ACCESS_MASK GenericRead = 0;
  ACCESS_MASK GenericWrite = 0;
  ACCESS_MASK GenericExecute = 0;
  ACCESS_MASK GenericAll = 0;
};

// Replaces the generic bits of *mask by the object rights they stand for.
inline void MapGenericMask(ACCESS_MASK* mask, const GENERIC_MAPPING& mapping) {
  ACCESS_MASK m = *mask;
  if (m & GENERIC_READ) m |= mapping.GenericRead;
  if (m & GENERIC_WRITE) m |= mapping.GenericWrite;
  if (m & GENERIC_EXECUTE) m |= mapping.GenericExecute;
  if (m & GENERIC_ALL) m |= mapping.GenericAll;
  *mask = m & ~GENERIC_RIGHTS;
}
