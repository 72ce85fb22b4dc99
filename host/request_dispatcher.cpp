#include "host/request_dispatcher.h"

#include <charconv>
#include <chrono>
#include <cstdio>

#include "foundation/request_user_data.h"
#include "host/host_server_context.h"
#include "host/http_status.h"
#include "platform/directory/directory_identity.h"
#include "platform/framework/http_request.h"
#include "platform/framework/request_info.h"
#include "platform/framework/status.h"

namespace beast = boost::beast;

namespace {

// The body's length as Content-Length gives it; 0 without one (the parser refused unreadable ones).
uint64_t BodyLength(const HttpRequest& request) {
  const auto field = request[http::field::content_length];
  uint64_t length = 0;
  std::from_chars(field.data(), field.data() + field.size(), length);
  return length;
}

// "scheme://authority/..." -> "authority"; empty when the text is no absolute URL.
std::string_view Authority(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  url.remove_prefix(scheme + 3);
  // With no delimiter after the authority, find_first_of gives npos and substr takes the whole
  // rest.
  return url.substr(0, url.find_first_of("/?#"));
}

CDirectoryConfig DirectoryConfig(const CHostConfig& c) {
  // The values are matched by position, so their order here has to follow that of
  // CDirectoryConfig.
  return CDirectoryConfig{c.directoryUrl, c.directoryBase, c.accountAttribute, c.groupFilter,
                          c.directoryTimeoutSeconds, c.signInCacheSeconds};
}

// The commands of a page GET that change the mailbox: a new appointment, the answers to a meeting
// (which also delete it), adding a calendar to the user's list.
constexpr std::string_view kChangingCommands[] = {"qvtrdgnew", "new", "qvtrdgaccept", "qvtrdgtentative",
                                                  "qvtrdgdecline", "qvtrdgaccepts", "qvtrdgtentatives",
                                                  "qvtrdgdeclines", "qvtraddshcal"};

}  // namespace

// Gives lines such as "GET /path 200 1.3ms".
void CRequestDispatcher::LogRequest(const HttpRequest& request, const std::string& path, unsigned status,
                                    std::chrono::steady_clock::time_point started) {
  // Milliseconds to a tenth, rounded: one line a request, so it is put together without printf.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  // Adding 50 before dividing by 100 rounds to the nearest tenth: 1250 microseconds give 13,
  // written 1.3, and 1249 give 12, written 1.2. A negative time is raised to 0 first, since the
  // cast would make it huge.
  const uint64_t tenths = (static_cast<uint64_t>(std::max<int64_t>(micros.count(), 0)) + 50) / 100;
  const beast::string_view method = request.method_string();
  thread_local std::string t_line;  // its room is kept from line to line
  std::string& line = t_line;
  line.clear();
  auto number = [&line](uint64_t n) {
    // The largest 64-bit number has 20 digits, so to_chars cannot run out of room and its result
    // needs no check.
    char digits[20];
    line.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
  };
  line.append(method.data(), method.size()).append(" ").append(path).append(" ");
  number(status);
  line.append(" ");
  number(tenths / 10);
  line.append(".").append(1, static_cast<char>('0' + tenths % 10)).append("ms");
  HostLog(line);
}

CRequestDispatcher::CRequestDispatcher(const CHostConfig& config)
    : m_config(config),
      m_extension(config.cacheEntries),
      m_authenticator(DirectoryConfig(config)),
      m_forwarder(config.backendUrl, config.backendTimeoutSeconds, config.backendConnections) {
  auto trim = [](std::string s) {
    while (!s.empty() && s.front() == '/') s.erase(s.begin());
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
  };
  m_nPort = config.port;
  m_layout = CMailboxLayout{config.frontEndRoot, config.internalRoot, trim(config.base), config.inboxFolder,
                            config.draftsFolder, config.calendarFolder};
}

// When Stop was called before, the library map is already empty here, but ReleaseServices is
// called a second time and must allow for that.
CRequestDispatcher::~CRequestDispatcher() { Stop(); }

bool CRequestDispatcher::Start(std::string& report, std::string& error) {
  if (!m_settings.Build(m_config, error)) return false;
  if (!m_templates.Load(m_config.templateDir, error)) return false;
  if (!CheckTemplateNames(error)) return false;
  report += "templates: " + std::to_string(m_templates.Size()) + " in " + m_config.templateDir + "\n";

  CHostServerContext startContext("GET", "/", "", "");
  for (const auto& [name, path] : m_config.libraries) {
    auto library = std::make_unique<CHandlerLibrary>(name, path);
    std::string why;
    if (library->Load(&startContext, m_extension.Extension(), why)) {
      report += "library " + name + ": loaded from " + path + "\n";
    } else {
      m_libraryErrors[name] = why;
      report += "library " + name + ": NOT loaded from " + path + " (" + why + "); its pages answer 503\n";
    }
    m_libraries[name] = std::move(library);
  }

  std::string why;
  if (m_forwarder.Reachable(why))
    report += "back end " + m_config.backendUrl + ": reachable\n";
  else
    report += "back end " + (m_config.backendUrl.empty() ? std::string("(none)") : m_config.backendUrl) +
              ": not reachable (" + why + "); forwarded requests answer 502 and pages that need it their error pages\n";
  if (m_authenticator.Reachable(why))
    report += "directory " + m_config.directoryUrl + ": reachable\n";
  else
    report += "directory " + (m_config.directoryUrl.empty() ? std::string("(none)") : m_config.directoryUrl) +
              ": not reachable (" + why + "); pages that need a signed-in user answer 503\n";
  return true;
}

bool CRequestDispatcher::CheckTemplateNames(std::string& error) const {
  auto missing = [&](const std::string& key, const std::string& name) {
    error = key + ": \"" + name + "\" is no template in " + m_config.templateDir;
    return false;
  };
  for (const auto& [command, file] : m_config.commands)
    if (!m_templates.Find(file)) return missing("\"commands\": \"" + command + "\"", file);
  for (const std::string& name : m_config.publicPages)
    if (!m_templates.Find(name)) return missing("\"publicPages\"", name);
  for (const std::string& name : m_config.folderWithItemPages)
    if (!m_templates.Find(name)) return missing("\"folderWithItemPages\"", name);
  return true;
}

void CRequestDispatcher::Listening(uint16_t port) {
  m_nPort = port;
  if (m_config.frontEndRoot.empty()) m_layout.frontEndRoot = "http://" + m_config.address + ":" + std::to_string(port);
}

// The libraries were given the extension when they loaded, so they are unloaded before its
// services are released. RunPage uses the map without a lock, so no page may be running; main
// calls this after the server's Run has returned.
void CRequestDispatcher::Stop() {
  for (auto& [name, library] : m_libraries) library->Unload();
  m_extension.ReleaseServices();
  m_libraries.clear();
}

// The text goes into the HTML as it stands, so callers pass fixed sentences and keep details for
// the log. The version is set before keep_alive, which depends on it to choose the Connection
// field, and prepare_payload comes last because it takes the length from the finished body.
HttpResponse CRequestDispatcher::StatusPage(unsigned status, const std::string& text, unsigned version, bool keepAlive) {
  const std::string title = std::to_string(status) + " " + std::string(ReasonPhrase(status));
  HttpResponse res;
  res.version(version);
  SetStatus(res, status);
  res.set(http::field::content_type, "text/html; charset=utf-8");
  res.set(http::field::cache_control, "no-cache");
  res.body() = "<!DOCTYPE html>\n<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1><p>" +
               text + "</p></body></html>\n";
  res.keep_alive(keepAlive);
  res.prepare_payload();
  return res;
}

bool CRequestDispatcher::Listed(const std::vector<std::string>& names, const CPageTemplate& page) {
  for (const std::string& name : names)
    if (EqualsNoCase(name, page.fileName)) return true;
  return false;
}

bool CRequestDispatcher::FromAnotherSite(const HttpRequest& request) const {
  if (beast::iequals(request["Sec-Fetch-Site"], "cross-site")) return true;
  std::string_view source = Sv(request[http::field::origin]);
  if (source.empty()) source = Sv(request[http::field::referer]);
  if (source.empty()) return false;  // not sent by a browser on another site's behalf
  std::string_view from = Authority(source);
  if (from.empty()) return true;  // "null" and the like
  return !EqualsNoCase(from, Sv(request[http::field::host])) && !EqualsNoCase(from, Authority(m_layout.frontEndRoot));
}

namespace {

// Whether the page request carries a command that changes data.
bool ChangesData(const CRequestTarget& target) {
  // The command is looked for twice: as the cmd parameter, and as plain text anywhere in the path
  // and query.
  const std::string url = target.path + "?" + target.query;
  const std::string cmd = DecodedQueryParam(target, "cmd");
  for (std::string_view name : kChangingCommands) {
    if (EqualsNoCase(cmd, name)) return true;
    // The calendar handler finds its command anywhere in the URL text.
    const std::string needle = "cmd=" + std::string(name);
    // The text search also finds longer words: "cmd=newest" counts as "cmd=new". That errs on the
    // strict side, as a match only means that the request's origin is checked. A URL shorter than
    // the needle never enters the loop.
    for (size_t at = 0; at + needle.size() <= url.size(); ++at)
      if (EqualsNoCase(std::string_view(url).substr(at, needle.size()), needle)) return true;
  }
  return false;
}

}  // namespace

CRoute CRequestDispatcher::Route(const HttpRequest& request) const {
  CRoute route;
  auto answer = [&](unsigned status, const char* text, bool keepAlive) {
    route.kind = CRoute::Kind::Answer;
    route.answer = StatusPage(status, text, request.version(), keepAlive);
    return std::move(route);
  };
  if (!SplitTarget(Sv(request.target()), route.target)) {
    HostLog("refused a request target that is not a path");
    return answer(400, "The request target is not valid.", false);
  }
  const CRequestTarget& target = route.target;
  route.logPath = target.path;
  if (request.method() == http::verb::post && FromAnotherSite(request)) {
    HostLog("refused a POST from another site");
    return answer(403, "Requests from other sites are not accepted.", request.keep_alive());
  }
  const CPageTemplate* page = target.segments.empty() ? nullptr : m_templates.Find(target.segments.back());
  if (!page) {
    std::string cmd = DecodedQueryParam(target, "cmd");
    for (const auto& [name, file] : m_config.commands)
      if (!cmd.empty() && EqualsNoCase(name, cmd)) page = m_templates.Find(file);
  }
  if (page) {
    if (ChangesData(target) && FromAnotherSite(request)) {
      HostLog("refused a command from another site");
      return answer(403, "Requests from other sites are not accepted.", request.keep_alive());
    }
    route.kind = CRoute::Kind::Page;
    route.page = page;
    route.needsWorker = request.count(http::field::authorization) > 0;
    // Without credentials only a public page runs (any other is challenged), and the libraries read
    // no form from a body over their form limit: such a body is dropped rather than held.
    const bool largeBody =
        request.count(http::field::transfer_encoding) > 0 || BodyLength(request) > CHttpRequest::kMaxFormSize;
    route.dropBody = !route.needsWorker && largeBody;
    if (route.needsWorker && Listed(m_config.publicPages, *page)) {
      route.remembered = m_authenticator.Remembered(Sv(request[http::field::authorization]), route.user);
      route.needsWorker = !route.remembered;
    }
    // Credentials alone, right or wrong, do not make the host hold a large body.
    route.signInFirst = route.needsWorker && largeBody;
    return route;
  }
  if (!target.segments.empty() && EndsWithNoCase(target.segments.back(), ".srf")) {
    HostLog("no template " + target.segments.back());
    return answer(404, "There is no such page.", request.keep_alive());
  }
  route.kind = CRoute::Kind::Forward;
  return route;
}

// A page's answer when it cannot run (null when it can): a mailbox path that is not plain, a template
// without handler line, a library that is not configured or not loaded.
std::optional<HttpResponse> CRequestDispatcher::CheckPage(const HttpRequest& request, const CRoute& route,
                                                          CMailboxHeaders& mailbox, CHandlerLibrary*& library) const {
  const CPageTemplate& page = *route.page;
  const unsigned version = request.version();
  const bool keepAlive = request.keep_alive();
  CHeaderOptions options;
  options.dropPageName = !route.target.segments.empty() && EqualsNoCase(route.target.segments.back(), page.fileName);
  options.folderCarriesItem = Listed(m_config.folderWithItemPages, page);
  if (!DeriveMailboxHeaders(m_layout, route.target, options, mailbox)) {
    HostLog("refused a mailbox path with a segment that is not plain");
    return StatusPage(400, "The mailbox path is not valid.", version, keepAlive);
  }
  if (page.library.empty()) {
    HostLog("template " + page.fileName + " has no handler line");
    return StatusPage(500, "The page has no handler.", version, keepAlive);
  }
  auto lib = m_libraries.find(page.library);
  if (lib == m_libraries.end()) {
    HostLog("template " + page.fileName + " names library " + page.library + ", which is not configured");
    return StatusPage(500, "The page's library is not configured.", version, keepAlive);
  }
  if (!lib->second->Loaded()) {
    HostLog("library " + page.library + " of " + page.fileName + " is not loaded");
    return StatusPage(503, "The page's library is not available.", version, keepAlive);
  }
  library = lib->second.get();
  return std::nullopt;
}

// Who the page runs for, into signedIn (null: nobody, for a public page without credentials); the
// challenge or refusal to answer otherwise. user holds a sign-in made here.
std::optional<HttpResponse> CRequestDispatcher::SignIn(const HttpRequest& request, const CRoute& route,
                                                       CAuthenticatedUser& user,
                                                       const CAuthenticatedUser*& signedIn) const {
  const unsigned version = request.version();
  const bool keepAlive = request.keep_alive();
  signedIn = route.remembered ? &route.user : nullptr;
  if (signedIn) return std::nullopt;
  auto challenge = [&](const char* why) {
    HostLog(std::string("sign-in refused: ") + why);
    HttpResponse res = StatusPage(401, "Please sign in.", version, keepAlive);
    res.set(http::field::www_authenticate, "Basic realm=\"" + m_config.realm + "\", charset=\"UTF-8\"");
    return res;
  };
  const std::string_view authorization = Sv(request[http::field::authorization]);
  if (authorization.empty()) {
    if (Listed(m_config.publicPages, *route.page)) return std::nullopt;
    return challenge("no Authorization header");
  }
  std::string account, password, reason;
  if (!DecodeBasicAuthorization(authorization, account, password)) return challenge("Authorization is not Basic");
  const AuthResult result = m_authenticator.Authenticate(authorization, user, reason);
  if (result == AuthResult::Unavailable) {
    HostLog("directory unavailable: " + reason);
    return StatusPage(503, "The directory is not available.", version, keepAlive);
  }
  if (result == AuthResult::Denied) return challenge(reason.c_str());
  signedIn = &user;
  return std::nullopt;
}

void CRequestDispatcher::FillContext(CHostServerContext& context, const HttpRequest& request,
                                     const CMailboxHeaders& mailbox, const CAuthenticatedUser* signedIn,
                                     const std::string& remoteAddress) const {
  for (const auto& field : request) context.AddRequestHeader(Sv(field.name_string()), Sv(field.value()));
  for (const auto& [name, value] : mailbox.values) context.SetHostVariable("HTTP_" + name, value);
  context.SetHostVariable("REMOTE_ADDR", remoteAddress);
  context.SetHostVariable("REMOTE_HOST", remoteAddress);
  context.SetHostVariable("SERVER_NAME", m_config.address);
  context.SetHostVariable("SERVER_PORT", std::to_string(m_nPort));
  context.SetHostVariable("AUTH_TYPE", signedIn ? "Basic" : "");
  for (const char* name : {"AUTH_USER", "LOGON_USER", "REMOTE_USER"})
    context.SetHostVariable(name, signedIn ? signedIn->account : "");
  if (!signedIn) return;
  context.SetToken(signedIn->token);
  // Whom the libraries bind to the directory as: the signed-in user's own entry (the password stays in
  // the request's Authorization header, read only while the request runs).
  context.SetHostVariable("DIRECTORY_URL", m_config.directoryUrl);
  context.SetHostVariable("DIRECTORY_USER_DN", signedIn->dn);
  context.SetHostVariable("DIRECTORY_TIMEOUT_SECONDS", std::to_string(m_config.directoryTimeoutSeconds));
}

// Runs the page's handler; its failure page, or null when it succeeded.
std::optional<HttpResponse> CRequestDispatcher::RunHandler(CHandlerLibrary& library, const CPageTemplate& page,
                                                           CRequestInfo& info, const HttpRequest& request) {
  IRequestHandler* handler = library.CreateHandler(page.handler.c_str(), m_extension.Extension());
  if (!handler) {
    HostLog("library " + page.library + " knows no handler " + page.handler);
    return StatusPage(500, "The page's handler is not known.", request.version(), request.keep_alive());
  }
  HTTP_CODE code = HTTP_FAIL;
  try {
    code = handler->InitializeHandler(&info, m_extension.Provider());
    if (code == HTTP_SUCCESS) code = handler->HandleRequest(&info, m_extension.Provider());
    handler->UninitializeHandler();
  } catch (...) {
    HostLog("handler " + page.handler + " threw an exception");
    code = HTTP_FAIL;
  }
  handler->Release();
  if (code == HTTP_SUCCESS || HTTP_SUBERROR_CODE(code) == SUBERR_NO_PROCESS) return std::nullopt;
  unsigned status = HTTP_ERROR_CODE(code);
  if (status < 400 || status > 599) status = 500;
  HostLog("handler " + page.handler + " ended with status " + std::to_string(HTTP_ERROR_CODE(code)) + " sub-code " +
          std::to_string(HTTP_SUBERROR_CODE(code)));
  return StatusPage(status, "The page could not be shown.", request.version(), request.keep_alive());
}

// The handler's answer as the client gets it.
HttpResponse CRequestDispatcher::PageAnswer(const CHttpResponse& out, const HttpRequest& request,
                                            const CPageTemplate& page) {
  unsigned status = out.GetStatusCode();
  if (status < 100 || status > 999) {
    HostLog("handler " + page.handler + " answered with status " + std::to_string(status));
    status = 500;
  }
  HttpResponse res;
  res.version(request.version());
  SetStatus(res, status);
  bool typed = false;
  for (const auto& [name, value] : out.Headers()) {
    if (EqualsNoCase(name, "content-length") || IsHopByHopHeader(name)) continue;
    if (EqualsNoCase(name, "content-type")) typed = true;
    res.insert(name, value);
  }
  if (!typed && !out.GetContentType().empty()) res.set(http::field::content_type, out.GetContentType());
  for (const CResponseCookie& cookie : out.Cookies()) res.insert(http::field::set_cookie, CHttpResponse::FormatCookie(cookie));
  res.body() = out.Body();
  res.keep_alive(request.keep_alive());
  res.prepare_payload();
  if (request.method() == http::verb::head) res.body().clear();  // the length stays that of the page
  return res;
}

std::optional<HttpResponse> CRequestDispatcher::SignInFirst(const HttpRequest& request, CRoute& route) const {
  CMailboxHeaders mailbox;
  CHandlerLibrary* library = nullptr;
  if (auto refused = CheckPage(request, route, mailbox, library)) return refused;
  CAuthenticatedUser user;
  const CAuthenticatedUser* signedIn = nullptr;
  if (auto refused = SignIn(request, route, user, signedIn)) return refused;
  if (signedIn == &user) {
    route.user = std::move(user);
    route.remembered = true;
  }
  return std::nullopt;
}

HttpResponse CRequestDispatcher::RunPage(const HttpRequest& request, const CRoute& route,
                                         const std::string& remoteAddress) {
  const CPageTemplate& page = *route.page;
  CMailboxHeaders mailbox;
  CHandlerLibrary* library = nullptr;
  if (auto refused = CheckPage(request, route, mailbox, library)) return std::move(*refused);
  CAuthenticatedUser user;
  const CAuthenticatedUser* signedIn = nullptr;
  if (auto refused = SignIn(request, route, user, signedIn)) return std::move(*refused);

  CHostServerContext context(std::string(request.method_string()), route.target.path, route.target.query,
                             request.body());
  FillContext(context, request, mailbox, signedIn, remoteAddress);
  RequestUserData userData;
  FillRequestUserData(route.target, userData);
  CRequestInfo info;
  info.pUserData = &userData;
  info.pUserData2 = &m_settings.Settings();
  info.pServerContext = &context;
  info.pServiceProvider = m_extension.Provider();
  info.templatePath = page.path;
  info.templateText = page.text;
  if (auto failed = RunHandler(*library, page, info, request)) return std::move(*failed);
  return PageAnswer(context.GetResponse(), request, page);
}
