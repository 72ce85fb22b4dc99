// What every back-end request of the delegation library shares: the session set-up with the user's
// own Cookie and Authorization on the internal host, and the answer text fit for the log.
#pragma once

#include <string>

class CECBInfo;
class CHttpSession;

// Installs the engine log hook first; call before building the session.
void InstallEngineLog();
// Cookie, Host (the internal host) and Authorization, each when present, and the context's time-out
// (60 seconds when not positive). No language, agent or charset values are forwarded.
void PrepareDelegateSession(CHttpSession& session, const CECBInfo& info);
// The answer with the value of every Set-Cookie header of its header section left out.
std::string ResponseForLog(const char* buffer);
