// What the fuzz targets share: a failed check ends the run, and libFuzzer keeps the input that did it.
#pragma once

#include <cstdlib>

inline void Require(bool condition) {
  if (!condition) std::abort();
}
