// Feeds arbitrary bytes to the SID text parser and the binary descriptor reader; whatever parses must
// come back the same through its canonical form.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/security/access_check.h"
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
    static const CAccessToken token(CSid(5, {21, 1, 2, 3, 1104}), {CSid(5, {21, 1, 2, 3, 513})});
    for (ACCESS_MASK desired : {MAXIMUM_ALLOWED, READ_CONTROL | WRITE_DAC, ACCESS_SYSTEM_SECURITY}) {
      ACCESS_MASK granted = 0;
      bool status = false;
      uint32_t error = 0;
      const GENERIC_MAPPING mapping{0x20089, 0x116, 0x200A0, 0x1F01FF};
      if (AccessCheck(*sd, token, desired, mapping, &granted, &status, &error)) {
        // Nothing is granted without access, and never a bit no DACL can carry.
        if ((!status && granted != 0) || (granted & (ACCESS_SYSTEM_SECURITY | MAXIMUM_ALLOWED | GENERIC_RIGHTS))) {
          std::abort();
        }
      }
    }
    auto bytes = sd->ToSelfRelative();
    if (!bytes.empty()) {
      auto again = CSecurityDescriptor::FromSelfRelative(bytes.data(), bytes.size());
      if (!again || again->ToSelfRelative() != bytes) std::abort();
    }
  }
  return 0;
}
