// Feeds arbitrary text to the rights table's reader: after one round through the text form, loading
// what it wrote must give the same text again. The same text, cut into keys, is also added as
// folder keys: what such a table stores must read back as exactly that table, so no key can bring
// an entry of its own into the stored text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "delegate_access/delegate_access_info.h"

namespace {
void RequireRoundTrip(const std::string& text) {
  CDelegateAccessInfo again;
  again.Load(text);
  if (again.Serialize() != text) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  CDelegateAccessInfo table;
  table.Load(input);
  RequireRoundTrip(table.Serialize());
  uint32_t effective = 0, subitem = 0;
  bool owner = false;
  table.GetAccessPermissions(input.substr(0, 64), &effective, &subitem, &owner);

  CDelegateAccessInfo added;
  uint32_t n = 0;
  for (size_t start = 0; start <= input.size() && n < 16; ++n) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    added.AddAccessPermissions(input.substr(start, end - start), n, n << 8, (n & 1) != 0);
    start = end + 1;
  }
  RequireRoundTrip(added.Serialize());
  return 0;
}
