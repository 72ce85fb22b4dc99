// Reading a folder's or item's security descriptor from the back end.
#include "delegate_access/delegate_access.h"
#include "delegate_access/security_descriptor_xml.h"
#include "foundation/backend_request.h"
#include "foundation/ecb_info.h"
#include "foundation/http_session.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"
#include "foundation/xml_utils.h"

namespace {

constexpr uint32_t kDescriptorFailure = 13;
// WebDAV's Multi-Status, the normal success answer to PROPFIND; a plain 200 is rejected below.
constexpr uint32_t kMultiStatus = 207;

}  // namespace

// Sends one PROPFIND for the descriptor and passes the checks in order: engine result, buffer,
// status, XML declaration, load. The first that fails ends the attempt, without a retry.
uint32_t CDelegateAccess::RetrieveSecurityDescriptorXML(const CECBInfo& info, const std::string& url,
                                                        CXmlDocument* document) {
  // Failure is the starting value, so a branch that only logs still returns 13; a successful load
  // alone sets 0.
  uint32_t result = kDescriptorFailure;
  try {
    const std::string host = ToStd(info.m_szInternalHost);
    Log("[CDelegateAccess::RetrieveSecurityDescriptorXML] Target path is %s, hostname is %s", url.c_str(), host.c_str());
    // With a null document no request is sent and the result stays 13.
    if (document != nullptr) {
      InstallEngineLog();
      CHttpSession session;
      PrepareBackendSession(session, info, info.m_szInternalHost, true);
      for (const char* header : kSecurityDescriptorPropfindHeaders) session.AddRawHeader(header);

      const CBackendAnswer answer = SendBackendRequest(session, "PROPFIND", url, kSecurityDescriptorPropfindBody);
      // Points into answer.text, as xml does later, so answer must stay alive and unchanged until
      // the load is done.
      const char* buffer = answer.text.c_str();
      const size_t length = answer.text.size();
      if (!answer.bEngineOk) {
        Log("[CDelegateAccess::RetrieveSecurityDescriptorXML] HTTP engine failed to retrieve the file %s error %d %d",
            url.c_str(), static_cast<int>(answer.dwError), static_cast<int>(answer.dwStatus));
      } else if (!answer.bHasBuffer) {
        Log("[CDelegateAccess::RetrieveSecurityDescriptorXML] HTTP Engine buffer is Empty");
      } else if (answer.dwStatus != kMultiStatus) {
        Log("[CDelegateAccess::RetrieveSecurityDescriptorXML] Invalid HTTP status");
      } else if (const char* xml = StrNIStr(buffer, kSecurityDescriptorXmlDeclaration, length); xml == nullptr) {
        Log("[CDelegateAccess::RetrieveSecurityDescriptorXML] no xml header");
      } else {
        // Bytes ahead of the declaration are dropped: with length 500 and the declaration at
        // offset 20, 480 bytes are parsed.
        const size_t xmlLength = length - static_cast<size_t>(xml - buffer);
        Log("[CDelegateAccess::RetrieveSecurityDescriptorXML] xml format: %s", xml);
        // A failed parse has no message of its own here; it shows only as 13 in the closing log
        // line.
        if (SUCCEEDED(LoadXmlFromBuffer(document, xml, xmlLength))) result = 0;
      }
    }
  } catch (...) {
    // Turns any exception into the status code callers expect.
    Log("[CDelegateAccess::RetrieveSecurityDescriptorXML] Unexpected Exception");
    result = kDescriptorFailure;
  }
  Log("[CDelegateAccess::RetrieveSecurityDescriptorXML] method returned: %lu", static_cast<unsigned long>(result));
  return result;
}
