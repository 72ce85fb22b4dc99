#include "delegation/appt_operations.h"

#include <functional>
#include <stdexcept>

#include "delegation/backend_request.h"
#include "foundation/backend_request.h"
#include "delegation/property_update.h"
#include "delegation/rfc822_header.h"
#include "foundation/ecb_info.h"
#include "foundation/http_session.h"
#include "foundation/log.h"
#include "platform/os/debug_output.h"

namespace {

// Callers cannot tell this from a 500 answered by the back end; only the log shows which one it
// was.
constexpr uint32_t kLocalFailure = 500;

// Each request kind with its start line (none for the read) and how it logs and judges its answer.
struct DavRequestKind {
  const char* pszStartLine;
  DavOperation operation;
};

const DavRequestKind kDelete = {"[CDelegateAppt::DeleteResource] start",
                                {"[CDelegateAppt::DeleteResource]", "[CDelegateAppt::DeleteResource] method returned %lu",
                                 "DELETE", nullptr, false}};
const DavRequestKind kSubmit = {"[CDelegateAppt::SubmitRequest] start",
                                {"[CDelegateAppt::SubmitRequest]", "[CDelegateAppt::SubmitRequest] method returned %lu",
                                 "MOVE", nullptr, false}};
// A PROPPATCH is usually answered with 207, which is below 300 and so gives 0. The statuses of the
// single properties stand in the answer's body, which goes to the log and is not evaluated.
const DavRequestKind kSave = {"[CDelegateAppt::SaveAppointment]",
                              {"[CDelegateAppt::SaveAppointment]", "[CDelegateAppt::SaveAppointment] method returned: %lu",
                               "PROPPATCH", "[CDelegateAppt::SaveAppointment] Response: %s", false}};
// The last flag narrows success to 200 and 302: a 302 gives 0 here, while a 204 is returned as
// 204. With the other kinds it is the reverse.
const DavRequestKind kRecurrence = {"[CDelegateAppt::SaveRecurrence] start",
                                    {"[CDelegateAppt::SaveRecurrence]",
                                     "[CDelegateAppt::SaveRecurrence] method returned %lu", "POST",
                                     "[CDelegateAppt::SaveRecurrence] buffer: %s", true}};
const DavRequestKind kWrite = {"[CDelegateAppt::WriteUriStream] start",
                               {"[CDelegateAppt::WriteUriStream]", "[CDelegateAppt::WriteUriStream] method returned %lu",
                                "PUT", nullptr, false}};
const DavRequestKind kRead = {nullptr, {"[ReadUriStream]", "[ReadUriStream] method returned %lu", "GET", nullptr, false}};

// The header callback runs before this returns, so the lambdas passed in may capture the caller's
// arguments by reference. A null body sends an empty one.
uint32_t RunRequest(const DavRequestKind& kind, const CECBInfo& info, const ci_string& url, const std::string* body,
                    const std::function<void(CHttpSession&)>& addHeaders,
                    const std::function<uint32_t(const char*, uint32_t)>& onSuccess = nullptr) {
  return RunDavRequest(kind.operation, info, url, body, addHeaders, onSuccess);
}

void StartLine(const DavRequestKind& kind) {
  if (kind.pszStartLine) Log("%s", kind.pszStartLine);
}

}  // namespace

uint32_t CDelegateAppt::DeleteResource(const CECBInfo& info, const ci_string& url) {
  StartLine(kDelete);
  // Checked before the session exists, so an empty URL costs no request.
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
    // Under WebDAV rules "Overwrite: T" lets the MOVE replace a resource already at the
    // destination; "F" would make it fail with 412.
    for (const char* line : {"Saveinsent: f", "Depth: infinity", "Overwrite: T", "Allow-rename: f"})
      session.AddRawHeader(line);
  });
}

uint32_t CDelegateAppt::SaveAppointment(const CECBInfo& info, const ci_string& url, const std::string& xmlBody) {
  StartLine(kSave);
  return RunRequest(
      kSave, info, url, &xmlBody,
      [](CHttpSession& session) { session.AddRawHeader("Content-type: text/xml; charset=utf-8"); },
      [](const char* buffer, uint32_t length) -> uint32_t {
        // A 207 may still say that nothing was written; what is sent next must not tell of it.
        const unsigned failed = FailedMultistatusCode(std::string_view(buffer, length));
        if (failed != 0) Log("[CDelegateAppt::SaveAppointment] the back end did not write the item (%u)", failed);
        return failed;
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
  // The text is assigned only in the success callback, so a failed request leaves the caller's
  // string as it was. The 0 returned by the callback becomes the result of the whole request.
  return RunRequest(
      kRead, info, url, nullptr, [](CHttpSession& session) { session.AddRawHeader("translate: f"); },
      [&](const char* buffer, uint32_t) {
        text = buffer;  // up to the first NUL byte
        Log("[ReadUriStream] response %s", AnswerForLog(buffer ? buffer : "").c_str());
        return 0u;
      });
}

bool GetMessageBody(const std::string& text, std::string& body) {
  Log("[GetMessageBody] start");
  OutputDebugStringA("[GetMessageBody] start");
  OutputDebugStringA("[GetMessageBody] Find empty line - indicating the end of the header fields, and possibly a message-body");
  // The first empty line ends the headers of the answer itself. A mail message behind it keeps its
  // own headers, because later empty lines are not searched for.
  const size_t emptyLine = text.find("\r\n\r\n");
  if (emptyLine == std::string::npos) {
    Log("[GetMessageBody] No message body");
    Log("[GetMessageBody] method returned %s", "FAILURE");
    return false;
  }
  OutputDebugStringA("[GetMessageBody] Found empty line : retrieve message-body");
  // The search starts on the empty line itself, so it skips those four characters and any further
  // line ends in one go. For "A: 1", CR LF three times and "Hi", the empty line is at 4, the start
  // is 10 and the body is "Hi".
  const size_t start = text.find_first_not_of("\r\n", emptyLine);
  // Unlike the false above, which CopyResourceStream turns into 500, this exception leaves that
  // method too, as nothing there catches it.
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
  // A failed read skips the rest, and its status is returned.
  if (result == 0) {
    std::string message;
    // The order of the tests matters: the rewriter sees the extracted message, never the raw
    // answer, and is not called when there is none. Without a rewriter the message is written as
    // it was read.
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
    // Only the key is logged, not the value.
    Log("[CDelegateAppt::UpdateParameter] set %s", key.c_str());
    // Because keys compare ignoring case, setting "Subject" and then "SUBJECT" leaves one entry
    // with the second value, still spelled "Subject".
    map[key] = value;
  } catch (...) {
    result = 13;
  }
  Log("[CDelegateAppt::UpdateParameter] method returned %lu", static_cast<unsigned long>(result));
  return result;
}

ci_string CDelegateAppt::GetParameter(const ApptFormMap& map, const ci_string& key) {
  // Uses find because the [] operator would insert the missing key. An absent key and an empty
  // value look the same to the caller here; code that must tell them apart has to search the map
  // itself.
  const auto found = map.find(key);
  return found == map.end() ? ci_string() : found->second;
}

namespace {

// The concrete builder decides which properties are written; the rest is common to creating and
// updating. BuildQuery runs outside the try block of RunDavRequest, so an exception it throws
// reaches the caller instead of becoming 500.
uint32_t SaveBuiltQuery(CCalendarQuery& builder, const CECBInfo& info, const ci_string& url, ApptFormMap& map) {
  std::string body;
  builder.BuildQuery(map, body);
  // An empty body is taken as a failed build, so no PROPPATCH is sent.
  if (body.empty()) return kLocalFailure;
  return CDelegateAppt::SaveAppointment(info, url, body);
}

}  // namespace

uint32_t CDelegateApptInfo::CreateAppointment(const CECBInfo& info, ApptFormMap& map) {
  Log("[CDelegateApptInfo::CreateAppointment] start");
  // The builder is the only difference from UpdateAppointment: both send a PROPPATCH to the same
  // item URL, and the back end creates the item if it is not there.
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
