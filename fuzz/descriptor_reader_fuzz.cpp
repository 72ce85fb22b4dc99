// Feeds arbitrary bytes as the back end's descriptor answer to the DACL builder and the access check.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "delegate_access/delegate_access.h"
#include "delegate_access/security_descriptor_xml.h"
#include "foundation/log.h"

namespace {
void Quiet(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetLogSink(&Quiet);
  XmlInitialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CXmlDocument document(SecurityDescriptorNamespaces());
  if (FAILED(document.LoadFromBuffer(reinterpret_cast<const char*>(data), size))) return 0;
  static const CAccessToken token(*CSid::FromString("S-1-5-21-1-2-3-1104"), {*CSid::FromString("S-1-5-21-1-2-3-513")});
  for (int list = CDelegateAccess::kEffectiveList; list <= CDelegateAccess::kSubitemList; ++list) {
    for (const char* sid : {"S-1-5-21-1-2-3-1104", ""}) {
      CSecurityDescriptor descriptor;
      if (CDelegateAccess::InitializeSecurityDescriptor(&document, list, sid, descriptor) < 0) continue;
      uint32_t granted = 0;
      CDelegateAccess::VerifyDesiredAccess(descriptor, &token, MAXIMUM_ALLOWED, &granted);
      bool owner = false;
      CDelegateAccess::VerifyOwnership(sid, descriptor, &owner);
      // Rights beyond what an ACE can carry would mean a fault in the check.
      if (granted & (ACCESS_SYSTEM_SECURITY | MAXIMUM_ALLOWED | GENERIC_RIGHTS)) std::abort();
    }
  }
  return 0;
}
