// Feeds arbitrary bytes as the back end's descriptor answer to the DACL builder and the access check.
// Whatever the document holds, the caller is never granted a bit that no allow entry of the list
// names, beyond what the owner always gets.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "delegate_access/delegate_access.h"
#include "delegate_access/security_descriptor_xml.h"

namespace {
// Every bit any allow entry of the list names, read as loosely as the text allows (so a stricter
// reader can only stay within it), generic bits mapped.
ACCESS_MASK AllowedBitsOfList(const CXmlDocument& document, int list) {
  ACCESS_MASK bound = 0;
  CXmlNode dacl;
  if (document.SelectSingleNode(SecurityDescriptorXPaths().dacl, dacl) != S_OK) return 0;
  std::vector<CXmlNode> aces;
  if (FAILED(dacl.SelectNodes(SecurityDescriptorXPaths().lists[list], aces))) return 0;
  for (const CXmlNode& ace : aces) {
    if (ace.LocalName() != "access_allowed_ace") continue;
    std::vector<CXmlNode> masks;
    if (FAILED(ace.SelectNodes("S:access_mask", masks))) continue;
    for (const CXmlNode& mask : masks) {
      const std::string text = mask.Text();
      const unsigned long long value = std::strtoull(text.c_str(), nullptr, 16);
      bound |= value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ACCESS_MASK>(value);
    }
  }
  MapGenericMask(&bound, CDelegateAccess::kGenericMapping);
  return bound;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  XmlInitialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CXmlDocument document(SecurityDescriptorNamespaces());
  if (FAILED(document.LoadFromBuffer(reinterpret_cast<const char*>(data), size))) return 0;
  static const CAccessToken token(*CSid::FromString("S-1-5-21-1-2-3-1104"), {*CSid::FromString("S-1-5-21-1-2-3-513")});
  for (int list = CDelegateAccess::kEffectiveList; list <= CDelegateAccess::kSubitemList; ++list) {
    const ACCESS_MASK listBound = AllowedBitsOfList(document, list);
    for (const char* sid : {"S-1-5-21-1-2-3-1104", ""}) {
      CSecurityDescriptor descriptor;
      if (CDelegateAccess::InitializeSecurityDescriptor(&document, list, sid, descriptor) < 0) continue;
      uint32_t granted = 0;
      CDelegateAccess::VerifyDesiredAccess(descriptor, &token, MAXIMUM_ALLOWED, &granted);
      bool owner = false;
      CDelegateAccess::VerifyOwnership(sid, descriptor, &owner);
      CSid ownerSid;
      ACCESS_MASK bound = listBound;
      if (descriptor.GetOwner(&ownerSid) && token.ContainsSid(ownerSid)) bound |= READ_CONTROL | WRITE_DAC;
      if (granted & ~bound) std::abort();
    }
  }
  return 0;
}
