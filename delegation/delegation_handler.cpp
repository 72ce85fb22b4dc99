/*
 * Turns one delegation request into one command run. The command name comes from the URL for a GET
 * and from the decoded body for a POST, and a fixed table maps it, together with the method, to a
 * function that builds the command. The command is given this handler and reaches the form map and
 * command text through it, so both are filled before it is built. Both accepted body formats end
 * up in the same map.
 */
#include "delegation/delegation_handler.h"

#include <new>

#include "delegation/appt_operations.h"
#include "delegation/delegate_cmd.h"
#include "delegation/delegate_cmd_delete.h"
#include "delegation/delegate_cmd_new.h"
#include "delegation/delegate_cmd_response.h"
#include "delegation/delegate_cmd_save.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"

namespace {

using MakeCommand = CDelegateCmd* (*)(CDelegationHandler*);

// Gives each command class a plain function of the same signature, so that the table can hold a
// pointer to it.
template <class C>
CDelegateCmd* Make(CDelegationHandler* handler) {
  return new C(handler);
}
// The answer and the reply choice are template arguments, which lets six table rows share one
// command class.
template <int32_t Type, bool Reply>
CDelegateCmd* MakeResponse(CDelegationHandler* handler) {
  return new CDelegateCmdUpdResponseStatus(handler, Reply, Type);
}

// The two flags tell which methods may use the command, so a known name sent with the wrong method
// is treated like an unknown one.
struct CommandRow {
  const char* text;
  bool get;
  bool post;
  MakeCommand make;
};

// Searched in order; the command text is compared whole, ignoring case.
constexpr CommandRow kCommands[] = {
    {"qvtrdgnew", true, false, Make<CDelegateCmdNew>},
    {"new", true, false, Make<CDelegateCmdNew>},
    {"saveappt", false, true, Make<CDelegateCmdSave>},
    {"editattach", false, true, Make<CDelegateCmdEditAttach>},
    {"editrecurrence", false, true, Make<CDelegateCmdEditRecur>},
    {"resolvefb", false, true, Make<CDelegateCmdResolveFB>},
    {"sendappt", false, true, Make<CDelegateCmdSendAppt>},
    {"delete", false, true, Make<CDelegateCmdDelete>},
    {"checknames", false, true, Make<CDelegateCmdCheckNames>},
    {"delrecipient", false, true, Make<CDelegateCmdDelRecip>},
    {"saverecipient", false, true, Make<CDelegateCmdSaveRecip>},
    {"sendcancel", false, true, Make<CDelegateCmdCancelMtg>},
    {"qvtrdgaccept", true, true, MakeResponse<kResponseAccept, false>},
    {"qvtrdgtentative", true, true, MakeResponse<kResponseTentative, false>},
    {"qvtrdgdecline", true, true, MakeResponse<kResponseDecline, false>},
    {"qvtrdgaccepts", true, true, MakeResponse<kResponseAccept, true>},
    {"qvtrdgtentatives", true, true, MakeResponse<kResponseTentative, true>},
    {"qvtrdgdeclines", true, true, MakeResponse<kResponseDecline, true>},
};

// Returns a pointer into the static table, which the caller does not own. For example, "new" is
// found for a GET but gives null for a POST.
const CommandRow* FindCommand(const ci_string& text, bool get) {
  for (const CommandRow& row : kCommands)
    if ((get ? row.get : row.post) && text == row.text) return &row;
  return nullptr;
}

// The description field may hold line breaks and "=", so it is cut off the body before the lines
// are split; it must be the body's last field.
constexpr const char* kDescriptionMarkers[] = {"\nurn:schemas:httpmail:textdescription=",
                                               "\nurn:schemas:httpmail:htmldescription="};

// emplace leaves an existing entry alone, which is what makes the first value of a name win.
void InsertPair(ApptFormMap& map, const ci_string& name, const ci_string& value) { map.emplace(name, value); }

}  // namespace

// The first line is handled apart because no separator stands before it; the later ones are taken
// from between two separators.
void ParseNameValueLines(const ci_string& text, const ci_string& separator,
                         const std::function<void(const ci_string& name, const ci_string& value)>& insert) {
  if (text.empty()) return;
  auto insertLine = [&insert](const ci_string& line) {
    const size_t equals = line.find('=');
    if (equals == ci_string::npos)
      insert(line, line);
    else
      insert(line.substr(0, equals), line.substr(equals + 1));
  };
  size_t position = text.find(separator);
  if (position == ci_string::npos) {
    insertLine(text);
    return;
  }
  // A text that begins with the separator has no first line to insert.
  if (position > 0) insertLine(text.substr(0, position));
  while (position <= text.size()) {
    const ci_string line = ExtractBetweenNoCase(text, separator, separator, position);
    if (line.empty()) break;
    // The position always rests on the separator before the next line. In "a=1\nb=2\n" it starts
    // at 3, and after "b=2" it moves by 3 + 1 to 7, the last separator, where the empty line ends
    // the loop.
    position += line.size() + separator.size();
    insertLine(line);
  }
}

void DecodeUtf8EncodedForm(ci_string body, ApptFormMap& map) {
  if (body.empty()) return;
  // At most one description is cut off; the plain text marker is tried before the HTML one.
  for (const char* marker : kDescriptionMarkers) {
    const size_t found = body.find(marker);
    if (found == ci_string::npos) continue;
    const size_t valueStart = found + std::char_traits<char>::length(marker);
    // The key: the marker without its line feed and "=".
    const ci_string key(marker + 1, std::char_traits<char>::length(marker) - 2);
    // Stored before the lines are split: the shortened body still ends in the field's name and
    // "=", and an empty value read from there cannot replace the entry already made.
    map.emplace(key, body.substr(valueStart));
    body.resize(valueStart);
    break;
  }
  ParseNameValueLines(body, "\n", [&map](const ci_string& n, const ci_string& v) { InsertPair(map, n, v); });
}

// Owns the command from creation to deletion and returns its status. The status starts as a
// failure, so a request that yields no command fails too.
HTTP_CODE CDelegationHandler::ValidateAndExchange() {
  Log("[CDelegationHandler::ValidateAndExchange] start");
  // Set before the command runs, so that a command can still replace it.
  Response().SetContentType("text/html");
  HTTP_CODE status = HTTP_FAIL;
  CDelegateCmd* command = nullptr;
  try {
    command = VerifyHandlerCommand();
    if (!command) {
      Log("[CDelegationHandler::ValidateAndExchange] cmd handler is null");
    } else {
      status = command->ValidateAndExchange();
    }
  } catch (const std::bad_alloc&) {
    Log("[CDelegationHandler::ValidateAndExchange] cmd handler is null");
    status = HTTP_FAIL;
  } catch (...) {
    Log("[CDelegationHandler::ValidateAndExchange] unexpected exception");
    status = HTTP_FAIL;
  }
  // Reached after a normal run and after either catch, which is why the pointer is declared
  // outside the try block; deleting null does nothing.
  delete command;
  Log("[CDelegationHandler::ValidateAndExchange] method returned %d", static_cast<int>(status));
  return status;
}

CDelegateCmd* CDelegationHandler::VerifyHandlerCommand() {
  Log("[CDelegationHandler::VerifyHandlerCommand] start");
  const CommandRow* row = nullptr;
  if (m_ECBInfo.m_szMethod == "GET") {
    const RequestUserData* data = UserData();
    if (!data) {
      Log("[CDelegationHandler::VerifyHandlerCommand] m_pRequestInfo->pUserData is null.");
    } else if (const ci_string cmd = data->Param("cmd"); cmd.empty()) {
      Log("[CDelegationHandler::VerifyHandlerCommand] Invalid url format, no cmd parameter");
    } else {
      // Kept even when the lookup then fails, so that the event entry can show what was asked for.
      m_szCommand = cmd;
      row = FindCommand(m_szCommand, true);
      if (!row) Log("[CDelegationHandler::VerifyHandlerCommand] Unknown handler");
    }
  } else if (m_ECBInfo.m_szMethod == "POST") {
    // If decoding fails, the command text stays as it was, empty in a fresh handler. No row has an
    // empty text, so the lookup then gives null.
    if (GetEncodedFormVars(m_FormMap, m_ECBInfo.m_szContentType))
      m_szCommand = CDelegateAppt::GetParameter(m_FormMap, "cmd");
    else
      Log("[CDelegationHandler::VerifyHandlerCommand] Invalid body format");
    row = FindCommand(m_szCommand, false);
    if (!row) Log("[CDelegationHandler::VerifyHandlerCommand] Unknown command");
  }
  CDelegateCmd* command = nullptr;
  if (row) {
    try {
      command = row->make(this);
    } catch (const std::bad_alloc&) {
      command = nullptr;
    }
  }
  Log("[CDelegationHandler::VerifyHandlerCommand] method returned %lu.",
      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(command)));
  return command;
}

// The content type is compared whole, so one with a parameter after it, such as a charset, is
// refused.
bool CDelegationHandler::GetEncodedFormVars(ApptFormMap& map, const ci_string& contentType) {
  bool ok = true;
  if (contentType == "application/x-www-UTF8-encoded") {
    // Without a server context the body counts as empty: the map gains nothing, yet the result is
    // still success.
    DecodeUtf8EncodedForm(m_spServerContext ? ToCi(m_spServerContext->GetRequestBody()) : ci_string(), map);
  } else if (contentType == "application/x-www-form-urlencoded") {
    for (const auto& [name, value] : m_HttpRequest.GetFormVars().Items()) {
      if (name.empty()) continue;
      // Empty values skip the conversion, because a result of 0 is taken as a failure below.
      if (value.empty()) {
        map[ToCi(name)] = ci_string();
        continue;
      }
      std::string utf8;
      if (WideToUtf8(Utf8ToWide(value.c_str()), utf8) == 0) {
        // The field's name stands in for its value, which stays out of the log.
        Log("[CDelegationHandler::GetEncodedFormVars] failed to utf8 encode post parameter %s.", name.c_str());
        ok = false;
        break;
      }
      // Assignment lets a later field replace an earlier one of the same name, unlike the line
      // decoder, which keeps the first.
      map[ToCi(name)] = ToCi(utf8);
    }
  } else {
    Log("[CDelegationHandler::GetEncodedFormVars] invalid content encoding %s.", contentType.c_str());
    ok = false;
  }
  Log("[CDelegationHandler::GetEncodedFormVars] method returned %s.", ok ? "SUCCESS" : "FAILURE");
  return ok;
}

// Only these short control fields go into the entry; subject, recipients and description stay out.
void CDelegationHandler::LogEventNoText(HTTP_CODE status) {
  const ci_string text = ci_string("\nParameters:") + "\nCmd: " + m_szCommand + "\nMsgID: " +
                         CDelegateAppt::GetParameter(m_FormMap, "MsgID") + "\nDATACHANGED: " +
                         CDelegateAppt::GetParameter(m_FormMap, "DATACHANGED") + "\nSENDUPDATE: " +
                         CDelegateAppt::GetParameter(m_FormMap, "SENDUPDATE");
  CPellamundBaseHandler<CDelegationHandler>::LogEvent(status, ToStd(text));
}

HTTP_CODE CDelegationHandler::OnHello1() { return WriteHello(Response(), UserData()); }

// The table is a static local, so the returned pointer stays valid after the call.
const CTagEntry<CDelegationHandler>* CDelegationHandler::GetTagTable() {
  static const CTagEntry<CDelegationHandler> table[] = {
      TagEntry<CDelegationHandler>("Hello1", &CDelegationHandler::OnHello1),
      TagTableEnd<CDelegationHandler>(),
  };
  return table;
}
