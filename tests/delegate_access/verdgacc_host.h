// A host that serves only the "VerDgAcc" page of the Pellamund library, for the end-to-end test and
// the host benchmark. The harness target supplies PELLAMUND_LIB_PELLAMUND.
#pragma once

#include "tests/support/host_harness.h"

inline CHostHarnessConfig VerDgAccHostConfig() {
  CHostHarnessConfig config;
  config.pages = {"VerDgAcc.srf"};
  config.libraries = {{"Pellamund", PELLAMUND_LIB_PELLAMUND}};
  config.bEnglish = false;
  config.extra = {{"listen", {{"threads", 4}}}};
  return config;
}
