// Feeds arbitrary text to the rights table's reader: after one round through the text form, loading
// what it wrote must give the same text again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "delegate_access/delegate_access_info.h"
#include "foundation/log.h"

namespace {
void Quiet(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLogSink(&Quiet);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CDelegateAccessInfo table;
  table.Load(std::string(reinterpret_cast<const char*>(data), size));
  const std::string once = table.Serialize();
  CDelegateAccessInfo again;
  again.Load(once);
  if (again.Serialize() != once) std::abort();
  uint32_t effective = 0, subitem = 0;
  bool owner = false;
  table.GetAccessPermissions(std::string(reinterpret_cast<const char*>(data), size < 64 ? size : 64), &effective,
                             &subitem, &owner);
  return 0;
}
