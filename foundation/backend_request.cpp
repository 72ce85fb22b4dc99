#include "foundation/backend_request.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "foundation/ecb_info.h"
#include "foundation/http_session.h"
#include "foundation/log.h"
#include "platform/xml/xml_document.h"

void InstallEngineLog() { SetHttpEngineLogHook(HttpEngineLog); }

void AddHeaderIfPresent(CHttpSession& session, const char* name, const ci_string& value) {
  if (!value.empty()) session.AddHeader(name, ToStd(value).c_str());
}

uint32_t BackendTimeoutMs(const CECBInfo& info) {
  // A setting of 30 gives 30000; 0 or -5 gives 60000.
  return static_cast<uint32_t>(info.m_nTimeout > 0 ? info.m_nTimeout : 60) * 1000u;
}

void PrepareBackendSession(CHttpSession& session, const CECBInfo& info, const ci_string& host, bool bBrowserHeaders) {
  AddHeaderIfPresent(session, "Cookie", info.m_szCookies);
  AddHeaderIfPresent(session, "Host", host);
  AddHeaderIfPresent(session, "Authorization", info.m_szAuthorization);
  session.m_dwTimeOut = BackendTimeoutMs(info);
  if (!bBrowserHeaders) return;
  AddHeaderIfPresent(session, "Accept-Language", info.m_szAcceptLanguage);
  AddHeaderIfPresent(session, "User-Agent", info.m_szUserAgent);
  AddHeaderIfPresent(session, "Accept-Charset", info.m_szAcceptCharset);
}

std::string EngineErrorText(uint32_t errorCode, const std::string& url) {
  char text[200];
  std::snprintf(text, sizeof text, "HTTP engine error: 0x%08X, retrieving the file %s.", errorCode, url.c_str());
  return text;
}

CBackendAnswer SendBackendRequest(CHttpSession& session, const char* verb, const std::string& url,
                                  const std::string& body) {
  CBackendAnswer answer;
  char* buffer = nullptr;
  uint32_t length = 0;
  answer.bEngineOk = session.GetHttpFile(verb, url.c_str(), body.empty() ? nullptr : body.data(),
                                         static_cast<int32_t>(body.size()), nullptr, nullptr, &buffer, &length) != 0;
  // Status and error are read after a failed send too, so the caller can report what the engine
  // recorded.
  answer.dwStatus = session.GetStatus();
  answer.dwError = session.GetErrorCode();
  // Owns the buffer before the copy below, which can throw, and frees it after a failed send as
  // well; free accepts null.
  const std::unique_ptr<char, decltype(&std::free)> owned(buffer, &std::free);
  if (answer.bEngineOk && buffer != nullptr) {
    answer.bHasBuffer = true;
    answer.text.assign(buffer, length);
  }
  return answer;
}

unsigned DavStatusCode(std::string_view line) {
  const size_t start = line.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return 0;
  size_t at = line.find(' ', start);
  if (at == std::string_view::npos) return 0;
  while (at < line.size() && line[at] == ' ') ++at;
  unsigned code = 0;
  size_t digits = 0;
  for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at, ++digits) code = code * 10 + (line[at] - '0');
  return digits == 3 ? code : 0;
}

unsigned FailedMultistatusCode(std::string_view answer) {
  // The body begins after the header section's empty line, however the lines end.
  size_t body = 0;
  for (size_t lf = answer.find('\n'); lf != std::string_view::npos; lf = answer.find('\n', lf + 1)) {
    const size_t next = lf + 1 + (answer.substr(lf + 1, 1) == "\r");
    if (answer.substr(next, 1) == "\n") {
      body = next + 1;
      break;
    }
  }
  const size_t markup = answer.find('<', body);
  if (markup == std::string_view::npos) return 0;
  CXmlDocument document;
  if (FAILED(document.LoadXml(answer.substr(markup)))) return 0;
  std::vector<CXmlNode> lines;
  if (FAILED(document.SelectNodes("//*[local-name() = 'status' and namespace-uri() = 'DAV:'][parent::*["
                                  "namespace-uri() = 'DAV:' and (local-name() = 'propstat' or local-name() = 'response')]]",
                                  lines)))
    return 0;
  for (const CXmlNode& line : lines) {
    const unsigned code = DavStatusCode(line.Text());
    if (code < 200 || code > 299) return code == 0 ? 500 : code;
  }
  return 0;
}

