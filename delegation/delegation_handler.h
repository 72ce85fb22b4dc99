// The delegation handler: decodes the delegate appointment form (or the GET of a new appointment or a
// meeting response) into the request's field map, picks the one command object the "cmd" value
// names, runs it and returns its status.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "delegation/appt_info.h"
#include "foundation/base_handler.h"
#include "foundation/ci_string.h"

class CDelegateCmd;

class CDelegationHandler : public CPellamundBaseHandler<CDelegationHandler> {
 public:
  HTTP_CODE ValidateAndExchange();
  // The command of the request's method and "cmd" value (owned by the caller), or null.
  CDelegateCmd* VerifyHandlerCommand();
  // Fills the map from the body of a UTF8-encoded post or from the parsed url-encoded form.
  bool GetEncodedFormVars(ApptFormMap& map, const ci_string& contentType);
  // The extended event entry, with the command and the form's key fields as its text.
  void LogEventNoText(HTTP_CODE status) override;

  HTTP_CODE OnHello1();
  static const CTagEntry<CDelegationHandler>* GetTagTable();

  // What the commands reach.
  ApptFormMap& FormMap() { return m_FormMap; }
  const ci_string& CommandText() const { return m_szCommand; }
  std::optional<std::string> GetCookie(std::string_view name) const { return m_HttpRequest.GetCookie(name); }
  const RequestUserData* RequestData() const { return UserData(); }
  bool IsRichClient() const { return m_ECBInfo.m_nBrowserKind == kBrowserRichClient; }
  // The request's server context, whose signed-in user the directory is bound as; null without one.
  IHttpServerContext* ServerContext() {
    IHttpServerContext* context = nullptr;
    return SUCCEEDED(GetContext(&context)) ? context : nullptr;
  }

 private:
  ApptFormMap m_FormMap;
  ci_string m_szCommand;
};

// Splits a text into "name=value" lines at the separator and inserts each pair; a blank line ends
// the text. A line without "=" is its own name and value.
void ParseNameValueLines(const ci_string& text, const ci_string& separator,
                         const std::function<void(const ci_string& name, const ci_string& value)>& insert);
// Fills the map from the body of a UTF8-encoded post: "name=value" lines, of which a description
// field, which may hold line breaks, is the last. The first value of a name wins.
void DecodeUtf8EncodedForm(ci_string body, ApptFormMap& map);
