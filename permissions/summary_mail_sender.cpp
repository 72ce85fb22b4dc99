// Sending one mail from the user's mailbox through the back end: a new item in Drafts, its blind
// copy, subject and body, then a move to the submission URI, which sends it.
#include "foundation/backend_request.h"
#include "foundation/ecb_info.h"
#include "foundation/http_session.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"
#include "foundation/xml_utils.h"
#include "permissions/delegate_access_perms.h"

namespace {

// These codes are positive, so a test for a negative HRESULT does not catch them. SendEmail
// compares with S_OK for that reason.
constexpr HRESULT kRequestFailure = 13;
constexpr HRESULT kInternalFailure = 500;
constexpr HRESULT kEngineFailure = 550;
constexpr const char* kPrefix = "[CDelegateAccessPerms::SendEmail]";

void AddRequestHeaders(CHttpSession& session, const CECBInfo& info, bool withClientHeaders) {
  PrepareBackendSession(session, info, info.m_szInternalHost, withClientHeaders);
  LogCredentialHeaders(kPrefix, info);
}

// PUT and PROPPATCH: the engine's failure, no buffer, and the statuses each takes for success.
HRESULT JudgeAnswer(const CBackendAnswer& answer, const std::string& url, bool put) {
  if (!answer.bEngineOk) {
    Log("[CDelegateAccessPerms::SendEmail] HTTP engine failed to retrieve the file %s error 0x%x 0x%x", url.c_str(),
        answer.dwError, answer.dwStatus);
    return kRequestFailure;
  }
  if (!answer.bHasBuffer) {
    Log("[CDelegateAccessPerms::SendEmail] HTTP Engine buffer is Empty");
    return kRequestFailure;
  }
  // 207 is WebDAV's Multi-Status, the regular answer to a PROPPATCH, so there a plain 200 is
  // refused while a PUT accepts it.
  const bool ok = put ? answer.dwStatus >= 200 && answer.dwStatus <= 300 : answer.dwStatus == 207;
  if (ok) return S_OK;
  Log("[CDelegateAccessPerms::SendEmail] Invalid HTTP status");
  // A PUT answered with 403 returns 403, a PROPPATCH answered with 403 returns 500.
  return put ? static_cast<HRESULT>(answer.dwStatus) : kInternalFailure;
}

}  // namespace

// Runs three requests on the same item, each with its own session and its own try block, so an
// exception in one is turned into a code and does not leave the method. mailboxUrl must end in a
// slash, because the drafts folder and the submission URI are appended to it directly.
HRESULT CDelegateAccessPerms::SendEmail(const CECBInfo& info, const std::string& mailboxUrl, const std::string& drafts,
                                        const std::string& recipient, const std::string& bcc, const std::string& subject,
                                        const std::string& body, bool html) {
  // The address comes from the directory; a line break in it would add headers of its own to the message.
  if (recipient.find_first_of("\r\n") != std::string::npos) {
    Log("[CDelegateAccessPerms::SendEmail] recipient address holds a line break");
    Log("[CDelegateAccessPerms::SendEmail] method returned: %lu", static_cast<unsigned long>(kRequestFailure));
    return kRequestFailure;
  }
  // The file name is made once, since PUT, PROPPATCH and MOVE must all address the same item.
  const std::string itemUrl = mailboxUrl + drafts + "/" + MakeMessageFileName();
  ci_string bccText = ToCi(bcc);
  // Trimmed first, so that a setting of blanks only counts as no blind copy and adds no header
  // line.
  const std::string blindCopy = ToStd(Trim(bccText, " "));
  const std::string host = ToStd(info.m_szInternalHost);

  // The uploaded message consists of headers only. Its text follows with the PROPPATCH, as the
  // HTML description.
  std::string message = "To: " + recipient + "\r\n";
  if (!blindCopy.empty()) message += "BCC: " + blindCopy + "\r\n";
  message += html ? "Content-Type: text/html\nCharset = \"utf8\"" : "Content-Type: text/plain";

  std::string content = body;
  if (html) {
    // The order matters. Ampersands go first, or those of the later references would be escaped
    // again. Line breaks become break tags before the angle brackets are escaped, so that these
    // tags, like the body's own, travel as character data and are tags again once the XML is
    // parsed.
    ReplaceAll(content, "&", "&amp;");
    ReplaceAll(content, "\n", "<br/>");
    ReplaceAll(content, "<", "&lt;");
    ReplaceAll(content, ">", "&gt;");
  }

  HRESULT result = S_OK;
  try {
    SetHttpEngineLogHook(HttpEngineLog);
    CHttpSession session;
    AddRequestHeaders(session, info, true);
    // With this header the server is asked to handle the item's raw source instead of processing
    // it.
    session.AddRawHeader("translate: f");
    session.AddRawHeader("Content-type: message/rfc822");
    Log("[CDelegateAccessPerms::SendEmail] Target path is %s, hostname is %s", itemUrl.c_str(), host.c_str());
    result = JudgeAnswer(SendBackendRequest(session, "PUT", itemUrl, message), itemUrl, true);
  } catch (...) {
    Log("[CDelegateAccessPerms::SendEmail] Unexpected Exception");
    // This code is negative, so SendSummaryMail ends its loop on it, unlike on the positive codes
    // of JudgeAnswer.
    result = E_UNEXPECTED;
  }
  // Without the item there is nothing to change or move, so a failed PUT ends the method here.
  if (result != S_OK) {
    // The cast through uint32_t keeps a negative HRESULT from being sign-extended where long has
    // 64 bits: E_UNEXPECTED is logged as 2147549183 everywhere.
    Log("[CDelegateAccessPerms::SendEmail] method returned: %lu", static_cast<unsigned long>(static_cast<uint32_t>(result)));
    return result;
  }

  try {
    CHttpSession session;
    AddRequestHeaders(session, info, true);
    session.AddRawHeader("Content-type: text/xml");
    session.AddRawHeader("translate: f");
    Log("[CDelegateAccessPerms::SendEmail] Target path is %s, hostname is %s", itemUrl.c_str(), host.c_str());
    // The subject and the blind copy are character data like the body, so they cannot break the body.
    std::string update =
        "<?xml version='1.0'?><d:propertyupdate xmlns:d='DAV:' xmlns:e=\"urn:schemas:mailheader:\" "
        "xmlns:mail=\"urn:schemas:httpmail:\"><d:set><d:prop><e:bcc>";
    update += ToStd(XmlEscape(ToCi(blindCopy)));
    update += "</e:bcc> <mail:subject>";
    update += ToStd(XmlEscape(ToCi(subject)));
    // The font element around the content is written with its brackets already escaped, so it
    // forms one piece of character data with the escaped body.
    update += "</mail:subject> <mail:htmldescription>&lt;FONT face='Arial' color=#000000 size=2&gt;";
    update += content;
    update += "&lt;/FONT&gt;</mail:htmldescription></d:prop></d:set></d:propertyupdate>";
    result = JudgeAnswer(SendBackendRequest(session, "PROPPATCH", itemUrl, update), itemUrl, false);
  } catch (...) {
    Log("[CDelegateAccessPerms::SendEmail] Unexpected Exception");
    result = E_UNEXPECTED;
  }

  // The item is sent even when the PROPPATCH failed; its code stays the result.
  try {
    CHttpSession session;
    AddRequestHeaders(session, info, false);
    session.AddRawHeader("Content-type: message/rfc822");
    const std::string destination = mailboxUrl + "##DavMailSubmissionURI##/";
    session.AddHeader("Destination", destination.c_str());
    session.AddRawHeader("Saveinsent: f");
    session.AddRawHeader("Depth: infinity");
    session.AddRawHeader("Overwrite: T");
    session.AddRawHeader("Allow-rename: f");
    Log("[CDelegateAccessPerms::SendEmail] Destination path is %s, hostname is %s", destination.c_str(), host.c_str());
    const CBackendAnswer answer = SendBackendRequest(session, "MOVE", itemUrl, std::string());
    // Only a failure of the MOVE overwrites the result. After a PROPPATCH that gave 500, a MOVE
    // answered with 404 returns 404, and one answered with 201 leaves the 500 in place.
    if (!answer.bEngineOk) {
      Log("[CDelegateAccessPerms::SendEmail] HTTP engine failed to retrieve the file error 0x%x", answer.dwError);
      result = kEngineFailure;
    } else if (!answer.bHasBuffer) {
      result = kRequestFailure;
    } else if (answer.dwStatus >= 300) {
      result = static_cast<HRESULT>(answer.dwStatus);
    }
  } catch (...) {
    Log("[CDelegateAccessPerms::SendEmail] Unexpected Exception");
    // Positive, unlike the code for an exception in the two earlier steps, so SendSummaryMail
    // carries on with the next delegate.
    result = kInternalFailure;
  }
  Log("[CDelegateAccessPerms::SendEmail] method returned: %lu", static_cast<unsigned long>(static_cast<uint32_t>(result)));
  return result;
}
