#include "delegation/appt_operations.h"

#include <cstdlib>
#include <functional>
#include <stdexcept>

#include "delegation/backend_request.h"
#include "delegation/property_update.h"
#include "delegation/rfc822_header.h"
#include "foundation/ecb_info.h"
#include "foundation/http_session.h"
#include "foundation/log.h"
#include "platform/os/debug_output.h"

namespace {

constexpr uint32_t kLocalFailure = 500;
constexpr uint32_t kEngineFailure = 550;

// How one request kind logs and judges its answer.
struct DavOperation {
  const char* pszName;          // the log prefix, "[Class::Method]"
  const char* pszStartLine;     // null: none
  const char* pszExitFormat;    // takes the result
  const char* pszVerb;
  const char* pszAnswerFormat;  // null: the answer is not logged
  bool bOnly200Or302;           // success only for 200 and 302, not for any status below 300
};

const DavOperation kDelete = {"[CDelegateAppt::DeleteResource]", "[CDelegateAppt::DeleteResource] start",
                              "[CDelegateAppt::DeleteResource] method returned %lu", "DELETE", nullptr, false};
const DavOperation kSubmit = {"[CDelegateAppt::SubmitRequest]", "[CDelegateAppt::SubmitRequest] start",
                              "[CDelegateAppt::SubmitRequest] method returned %lu", "MOVE", nullptr, false};
const DavOperation kSave = {"[CDelegateAppt::SaveAppointment]", "[CDelegateAppt::SaveAppointment]",
                            "[CDelegateAppt::SaveAppointment] method returned: %lu", "PROPPATCH",
                            "[CDelegateAppt::SaveAppointment] Response: %s", false};
const DavOperation kRecurrence = {"[CDelegateAppt::SaveRecurrence]", "[CDelegateAppt::SaveRecurrence] start",
                                  "[CDelegateAppt::SaveRecurrence] method returned %lu", "POST",
                                  "[CDelegateAppt::SaveRecurrence] buffer: %s", true};
const DavOperation kWrite = {"[CDelegateAppt::WriteUriStream]", "[CDelegateAppt::WriteUriStream] start",
                             "[CDelegateAppt::WriteUriStream] method returned %lu", "PUT", nullptr, false};
const DavOperation kRead = {"[ReadUriStream]", nullptr, "[ReadUriStream] method returned %lu", "GET", nullptr, false};

// One request through the engine. The headers callback adds the operation's own lines; on success
// the raw answer is handed to onSuccess.
uint32_t RunRequest(const DavOperation& operation, const CECBInfo& info, const ci_string& url, const std::string* body,
                    const std::function<void(CHttpSession&)>& addHeaders,
                    const std::function<void(const char*)>& onSuccess = nullptr) {
  uint32_t result = 0;
  char* buffer = nullptr;
  try {
    InstallEngineLog();
    CHttpSession session;
    PrepareDelegateSession(session, info);
    addHeaders(session);
    uint32_t length = 0;
    const std::string target = ToStd(url);
    if (!session.GetHttpFile(operation.pszVerb, target.c_str(), body ? body->data() : nullptr,
                             body ? static_cast<int32_t>(body->size()) : 0, nullptr, nullptr, &buffer, &length)) {
      Log("%s HTTP engine failed to retrieve the file error %d", operation.pszName,
          static_cast<int>(session.GetErrorCode()));
      result = kEngineFailure;
    } else if (buffer == nullptr) {
      Log("%s HTTP Engine buffer is Empty", operation.pszName);
      result = kLocalFailure;
    } else {
      if (operation.pszAnswerFormat) Log(operation.pszAnswerFormat, ResponseForLog(buffer).c_str());
      const uint32_t status = session.GetStatus();
      const bool bSuccess = operation.bOnly200Or302 ? (status == 200 || status == 302) : status < 300;
      result = bSuccess ? 0 : status;
      if (bSuccess && onSuccess) onSuccess(buffer);
    }
  } catch (...) {
    Log("%s Unexpected Exception", operation.pszName);
    result = kLocalFailure;
  }
  std::free(buffer);
  Log(operation.pszExitFormat, static_cast<unsigned long>(result));
  return result;
}

void StartLine(const DavOperation& operation) {
  if (operation.pszStartLine) Log("%s", operation.pszStartLine);
}

}  // namespace

uint32_t CDelegateAppt::DeleteResource(const CECBInfo& info, const ci_string& url) {
  StartLine(kDelete);
  if (url.empty()) {
    Log("[CDelegateAppt::DeleteResource] ERROR: empty src uri");
    return kLocalFailure;
  }
  return RunRequest(kDelete, info, url, nullptr,
                    [](CHttpSession& session) { session.AddRawHeader("Content-type: text/xml"); });
}

uint32_t CDelegateAppt::SubmitRequest(const CECBInfo& info, const ci_string& url, const ci_string& destination) {
  StartLine(kSubmit);
  return RunRequest(kSubmit, info, url, nullptr, [&](CHttpSession& session) {
    session.AddRawHeader("Content-type: message/rfc822");
    session.AddHeader("Destination", destination.c_str());
    Log("[CDelegateAppt::SubmitRequest] Destination path is %s, hostname is %s", destination.c_str(),
        info.m_szInternalHost.c_str());
    for (const char* line : {"Saveinsent: f", "Depth: infinity", "Overwrite: T", "Allow-rename: f"})
      session.AddRawHeader(line);
  });
}

uint32_t CDelegateAppt::SaveAppointment(const CECBInfo& info, const ci_string& url, const std::string& xmlBody) {
  StartLine(kSave);
  return RunRequest(kSave, info, url, &xmlBody, [](CHttpSession& session) {
    session.AddRawHeader("Content-type: text/xml; charset=utf-8");
  });
}

uint32_t CDelegateAppt::SaveRecurrence(const CECBInfo& info, const ci_string& url, const std::string& formBody) {
  StartLine(kRecurrence);
  return RunRequest(kRecurrence, info, url, &formBody, [](CHttpSession& session) {
    session.AddRawHeader("Content-type: application/x-www-form-urlencoded");
  });
}

uint32_t CDelegateAppt::WriteUriStream(const CECBInfo& info, const ci_string& url, const std::string& message) {
  StartLine(kWrite);
  return RunRequest(kWrite, info, url, &message,
                    [](CHttpSession& session) { session.AddRawHeader("Content-type: message/rfc822"); });
}

uint32_t ReadUriStream(const CECBInfo& info, const ci_string& url, std::string& text) {
  return RunRequest(
      kRead, info, url, nullptr, [](CHttpSession& session) { session.AddRawHeader("translate: f"); },
      [&](const char* buffer) {
        text = buffer;  // up to the first NUL byte
        Log("[ReadUriStream] response %s", ResponseForLog(buffer).c_str());
      });
}

bool GetMessageBody(const std::string& text, std::string& body) {
  Log("[GetMessageBody] start");
  OutputDebugStringA("[GetMessageBody] start");
  OutputDebugStringA("[GetMessageBody] Find empty line - indicating the end of the header fields, and possibly a message-body");
  const size_t emptyLine = text.find("\r\n\r\n");
  if (emptyLine == std::string::npos) {
    Log("[GetMessageBody] No message body");
    Log("[GetMessageBody] method returned %s", "FAILURE");
    return false;
  }
  OutputDebugStringA("[GetMessageBody] Found empty line : retrieve message-body");
  const size_t start = text.find_first_not_of("\r\n", emptyLine);
  if (start == std::string::npos) throw std::out_of_range("no message body behind the header section");
  body = text.substr(start);
  Log("[GetMessageBody] method returned %s", "SUCCESS");
  return true;
}

uint32_t CDelegateAppt::CopyResourceStream(const CECBInfo& info, const ci_string& source, const ci_string& destination,
                                           const CountedPtr<CMsgBodyRw>& rewriter) {
  Log("[CDelegateAppt::CopyResourceStream] start");
  std::string text;
  uint32_t result = ReadUriStream(info, source, text);
  if (result == 0) {
    std::string message;
    if (!GetMessageBody(text, message) || (rewriter && !rewriter->Update(message)))
      result = kLocalFailure;
    else
      result = WriteUriStream(info, destination, message);
  }
  Log("[CDelegateAppt::CopyResourceStream] method returned %lu", static_cast<unsigned long>(result));
  return result;
}

uint32_t CDelegateAppt::UpdateParameter(ApptFormMap& map, const ci_string& key, const ci_string& value) {
  uint32_t result = 0;
  try {
    Log("[CDelegateAppt::UpdateParameter] set %s", key.c_str());
    map[key] = value;
  } catch (...) {
    result = 13;
  }
  Log("[CDelegateAppt::UpdateParameter] method returned %lu", static_cast<unsigned long>(result));
  return result;
}

ci_string CDelegateAppt::GetParameter(const ApptFormMap& map, const ci_string& key) {
  const auto found = map.find(key);
  return found == map.end() ? ci_string() : found->second;
}

namespace {

uint32_t SaveBuiltQuery(CCalendarQuery& builder, const CECBInfo& info, const ci_string& url, ApptFormMap& map) {
  std::string body;
  builder.BuildQuery(map, body);
  if (body.empty()) return kLocalFailure;
  return CDelegateAppt::SaveAppointment(info, url, body);
}

}  // namespace

uint32_t CDelegateApptInfo::CreateAppointment(const CECBInfo& info, ApptFormMap& map) {
  Log("[CDelegateApptInfo::CreateAppointment] start");
  CCalendarQueryNewAppt builder;
  const uint32_t result = SaveBuiltQuery(builder, info, GetItemUrl(), map);
  Log("[CDelegateApptInfo::CreateAppointment] method returned %lu", static_cast<unsigned long>(result));
  return result;
}

uint32_t CDelegateApptInfo::UpdateAppointment(const CECBInfo& info, ApptFormMap& map) {
  Log("[CDelegateApptInfo::UpdateAppointment] start");
  CCalendarQueryUpdateAppt builder;
  const uint32_t result = SaveBuiltQuery(builder, info, GetItemUrl(), map);
  Log("[CDelegateApptInfo::UpdateAppointment] method returned %lu", static_cast<unsigned long>(result));
  return result;
}

uint32_t CDelegateApptInfo::Delete(const CECBInfo& info) {
  Log("[CDelegateApptInfo::Delete] start");
  const uint32_t result = CDelegateAppt::DeleteResource(info, GetItemUrl());
  Log("[CDelegateApptInfo::Delete] method returned %lu", static_cast<unsigned long>(result));
  return result;
}
