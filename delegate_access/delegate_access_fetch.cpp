// Reading a folder's or item's security descriptor from the back end.
#include <cstdlib>
#include <memory>

#include "delegate_access/delegate_access.h"
#include "delegate_access/security_descriptor_xml.h"
#include "foundation/ecb_info.h"
#include "foundation/http_session.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"
#include "foundation/xml_utils.h"

namespace {

constexpr uint32_t kDescriptorFailure = 13;
constexpr uint32_t kMultiStatus = 207;

void AddIfPresent(CHttpSession& session, const char* name, const ci_string& value) {
  if (!value.empty()) session.AddHeader(name, ToStd(value).c_str());
}

}  // namespace

uint32_t CDelegateAccess::RetrieveSecurityDescriptorXML(const CECBInfo& info, const std::string& url,
                                                        CXmlDocument* document) {
  uint32_t result = kDescriptorFailure;
  char* buffer = nullptr;
  try {
    const std::string host = ToStd(info.m_szInternalHost);
    Log("[CDelegateAccess::RetrieveSecurityDescriptorXML] Target path is %s, hostname is %s", url.c_str(), host.c_str());
    if (document != nullptr) {
      SetHttpEngineLogHook(HttpEngineLog);
      CHttpSession session;
      AddIfPresent(session, "Cookie", info.m_szCookies);
      AddIfPresent(session, "Host", info.m_szInternalHost);
      AddIfPresent(session, "Authorization", info.m_szAuthorization);
      session.m_dwTimeOut = static_cast<uint32_t>(info.m_nTimeout > 0 ? info.m_nTimeout : 60) * 1000u;
      AddIfPresent(session, "Accept-Language", info.m_szAcceptLanguage);
      AddIfPresent(session, "User-Agent", info.m_szUserAgent);
      AddIfPresent(session, "Accept-Charset", info.m_szAcceptCharset);
      for (const char* header : kSecurityDescriptorPropfindHeaders) session.AddRawHeader(header);

      const std::string body = kSecurityDescriptorPropfindBody;
      uint32_t length = 0;
      if (!session.GetHttpFile("PROPFIND", url.c_str(), body.data(), static_cast<int32_t>(body.size()), nullptr,
                               nullptr, &buffer, &length)) {
        Log("[CDelegateAccess::RetrieveSecurityDescriptorXML] HTTP engine failed to retrieve the file %s error %d %d",
            url.c_str(), static_cast<int>(session.GetErrorCode()), static_cast<int>(session.GetStatus()));
      } else if (buffer == nullptr) {
        Log("[CDelegateAccess::RetrieveSecurityDescriptorXML] HTTP Engine buffer is Empty");
      } else if (session.GetStatus() != kMultiStatus) {
        Log("[CDelegateAccess::RetrieveSecurityDescriptorXML] Invalid HTTP status");
      } else if (const char* xml = StrNIStr(buffer, kSecurityDescriptorXmlDeclaration, length); xml == nullptr) {
        Log("[CDelegateAccess::RetrieveSecurityDescriptorXML] no xml header");
      } else {
        const size_t xmlLength = length - static_cast<size_t>(xml - buffer);
        Log("[CDelegateAccess::RetrieveSecurityDescriptorXML] xml format: %s", xml);
        if (SUCCEEDED(LoadXmlFromBuffer(document, xml, xmlLength))) result = 0;
      }
    }
  } catch (...) {
    Log("[CDelegateAccess::RetrieveSecurityDescriptorXML] Unexpected Exception");
    result = kDescriptorFailure;
  }
  std::free(buffer);
  Log("[CDelegateAccess::RetrieveSecurityDescriptorXML] method returned: %lu", static_cast<unsigned long>(result));
  return result;
}
