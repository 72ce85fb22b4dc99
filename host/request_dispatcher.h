// What the host does with one request: system pages (a template named by the URL or by its "cmd"
// parameter) are authenticated, given their mailbox headers and run through their library's handler;
// everything else is forwarded to the back end. Every failure is answered with a clear status.
// Routing is cheap and runs on the network threads; so do the public pages (which call no back
// end) when they need no sign-in or one the authenticator remembers. Pages that ask the directory or
// may call the back end run on a worker.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/beast/http.hpp>

#include "host/backend_forwarder.h"
#include "host/directory_auth.h"
#include "host/extension.h"
#include "host/handler_library.h"
#include "host/host_config.h"
#include "host/host_log.h"
#include "host/host_server_context.h"
#include "host/host_settings.h"
#include "host/request_target.h"
#include "host/template_store.h"
#include "platform/framework/request_info.h"

namespace http = boost::beast::http;

using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;

// Where a request goes.
struct CRoute {
  enum class Kind { Answer, Page, Forward };
  Kind kind = Kind::Answer;
  bool needsWorker = false;          // a page that signs the user in with the directory
  bool remembered = false;           // signed in already (from memory, or before the body): user holds who
  bool signInFirst = false;          // a large body, read only once the user is signed in
  CAuthenticatedUser user;
  CRequestTarget target;
  const CPageTemplate* page = nullptr;
  bool dropBody = false;             // the page reads nothing of the body: dropped as it comes
  HttpResponse answer;               // Kind::Answer
  std::string logPath = "-";         // the path as logged
};

class CRequestDispatcher {
 public:
  explicit CRequestDispatcher(const CHostConfig& config);
  ~CRequestDispatcher();

  // Builds the settings object, reads the templates and loads the libraries. Problems that leave the
  // host able to serve (a library or the directory missing) go to the start-up report; false only
  // when the host cannot serve at all.
  bool Start(std::string& report, std::string& error);
  // The port the host listens on, before it serves: the default front-end root and SERVER_PORT use it.
  void Listening(uint16_t port);
  // Stops and unloads the libraries.
  void Stop();

  // Where the request goes.
  CRoute Route(const HttpRequest& request) const;
  // For a route with signInFirst, before its body is read: the page's answer when it cannot run or
  // the sign-in is refused; null when the user is signed in, the route then holding who.
  std::optional<HttpResponse> SignInFirst(const HttpRequest& request, CRoute& route) const;
  // Runs the page of a route of Kind::Page.
  HttpResponse RunPage(const HttpRequest& request, const CRoute& route, const std::string& remoteAddress);

  const CBackendForwarder& Forwarder() const { return m_forwarder; }

  // "METHOD PATH STATUS TIMEms", logged for the request of this thread's scope.
  static void LogRequest(const HttpRequest& request, const std::string& path, unsigned status,
                         std::chrono::steady_clock::time_point started);

  // A short page of the host's own.
  static HttpResponse StatusPage(unsigned status, const std::string& text, unsigned version, bool keepAlive);

 private:
  // The pieces of RunPage, in order.
  std::optional<HttpResponse> CheckPage(const HttpRequest& request, const CRoute& route, CMailboxHeaders& mailbox,
                                        CHandlerLibrary*& library) const;
  std::optional<HttpResponse> SignIn(const HttpRequest& request, const CRoute& route, CAuthenticatedUser& user,
                                     const CAuthenticatedUser*& signedIn) const;
  void FillContext(CHostServerContext& context, const HttpRequest& request, const CMailboxHeaders& mailbox,
                   const CAuthenticatedUser* signedIn, const std::string& remoteAddress) const;
  std::optional<HttpResponse> RunHandler(CHandlerLibrary& library, const CPageTemplate& page, CRequestInfo& info,
                                         const HttpRequest& request);
  static HttpResponse PageAnswer(const CHttpResponse& out, const HttpRequest& request, const CPageTemplate& page);
  // Every template that the configuration names by name is there; else the error names the key.
  bool CheckTemplateNames(std::string& error) const;
  // Whether a browser sent the request on another site's behalf.
  bool FromAnotherSite(const HttpRequest& request) const;
  static bool Listed(const std::vector<std::string>& names, const CPageTemplate& page);

  const CHostConfig& m_config;
  CHostSettings m_settings;
  CHostExtension m_extension;
  CTemplateStore m_templates;
  std::map<std::string, std::unique_ptr<CHandlerLibrary>> m_libraries;
  std::map<std::string, std::string> m_libraryErrors;
  CDirectoryAuthenticator m_authenticator;
  CBackendForwarder m_forwarder;
  CMailboxLayout m_layout;
  uint16_t m_nPort = 0;
};
