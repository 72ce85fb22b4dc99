// Feeds arbitrary bytes to the SID text parser and the binary descriptor reader; whatever parses must
// come back the same through its canonical form.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/security/security_descriptor.h"
#include "platform/security/sid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto sid = CSid::FromString(text)) {
    auto again = CSid::FromString(sid->ToString());
    if (!again || !(*again == *sid)) std::abort();
  }
  if (auto sid = CSid::FromBinary(data, size)) {
    if (sid->ToBinary() != std::vector<uint8_t>(data, data + size)) std::abort();
  }
  if (auto sd = CSecurityDescriptor::FromSelfRelative(data, size)) {
    auto bytes = sd->ToSelfRelative();
    if (!bytes.empty()) {
      auto again = CSecurityDescriptor::FromSelfRelative(bytes.data(), bytes.size());
      if (!again || again->ToSelfRelative() != bytes) std::abort();
    }
  }
  return 0;
}
