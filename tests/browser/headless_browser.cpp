#include "tests/browser/headless_browser.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
using json = nlohmann::json;

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(30);
constexpr auto kAnswerTimeout = std::chrono::seconds(30);

// The Debian package's program; its /usr/bin/chromium wrapper does not exec it, which would leave
// the browser running when the wrapper is stopped.
std::string FindChromium() {
  for (const char* path : {"/usr/lib/chromium/chromium", "/usr/bin/chromium"})
    if (access(path, X_OK) == 0) return path;
  return std::string();
}

// A short text of a console call's arguments.
std::string ArgumentsText(const json& args) {
  std::string text;
  for (const json& arg : args) {
    if (!text.empty()) text += " ";
    // Strings go in without quotes and other plain values as JSON, so ("failed", 3) gives "failed
    // 3". Objects come without a value and are shown by their description.
    if (arg.contains("value")) text += arg["value"].is_string() ? arg["value"].get<std::string>() : arg["value"].dump();
    else if (arg.contains("description")) text += arg["description"].get<std::string>();
  }
  return text;
}

}  // namespace

// The order of the members matters: the socket is built on ioc and must be destroyed before it.
struct CHeadlessBrowser::Connection {
  net::io_context ioc;
  beast::websocket::stream<net::ip::tcp::socket> ws{ioc};
  beast::flat_buffer buffer;
};

CHeadlessBrowser::CHeadlessBrowser() = default;

CHeadlessBrowser::~CHeadlessBrowser() { Stop(); }

bool CHeadlessBrowser::Start(std::string& error) {
  const std::string program = FindChromium();
  if (program.empty()) {
    error = "chromium is not installed (scripts/install-deps installs it)";
    return false;
  }
  std::string dir = (fs::temp_directory_path() / "pellamund-browser-XXXXXX").string();
  if (!mkdtemp(dir.data())) {
    error = "no temporary folder";
    return false;
  }
  m_dir = dir;
  // Everything the browser and the libraries under it write (profile, caches, settings, their own
  // temporary folders) stays in this folder, which Stop removes.
  const fs::path profile = m_dir / "profile", home = m_dir / "home", temp = m_dir / "tmp";
  for (const fs::path& folder : {profile, home, temp, m_dir / "runtime"}) {
    std::error_code ec;
    fs::create_directory(folder, ec);
    fs::permissions(folder, fs::perms::owner_all, ec);  // the runtime folder must be the user's alone
  }
  std::vector<std::string> args = {program,
                                   "--headless",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--no-proxy-server",  // the pages are on loopback, whatever the environment says
                                   "--user-data-dir=" + profile.string(),
                                   "--disk-cache-dir=" + (m_dir / "cache").string(),
                                   "--remote-debugging-port=0"};
  // The browser's own sandbox refuses to run as root.
  if (geteuid() == 0) args.push_back("--no-sandbox");
  args.push_back("about:blank");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::vector<std::pair<const char*, fs::path>> ownFolders = {
      {"HOME", home},
      {"TMPDIR", temp},
      {"XDG_CONFIG_HOME", home / ".config"},
      {"XDG_CACHE_HOME", home / ".cache"},
      {"XDG_DATA_HOME", home / ".local/share"},
      {"XDG_RUNTIME_DIR", m_dir / "runtime"}};
  std::vector<std::string> environment;
  for (char** variable = environ; *variable; ++variable) {
    const std::string_view entry(*variable);
    const bool replaced = std::any_of(ownFolders.begin(), ownFolders.end(), [&](const auto& folder) {
      return entry.starts_with(std::string(folder.first) + "=");
    });
    if (!replaced) environment.emplace_back(entry);
  }
  for (const auto& [name, folder] : ownFolders) environment.push_back(std::string(name) + "=" + folder.string());
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string log = (m_dir / "browser.log").string();

  m_pid = fork();
  if (m_pid < 0) {
    error = "fork failed";
    return false;
  }
  if (m_pid == 0) {
    setpgid(0, 0);  // its helper processes go with it
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  setpgid(m_pid, m_pid);

  // The browser writes its port and the browser endpoint's path once it listens.
  const fs::path portFile = profile / "DevToolsActivePort";
  std::string port, path;
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(portFile);
    if (in && std::getline(in, port) && std::getline(in, path) && !port.empty() && !path.empty()) break;
    port.clear();
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      error = "chromium exited at start; see its output in " + log;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (port.empty()) {
    error = "chromium wrote no DevToolsActivePort";
    return false;
  }

  m_pConnection = std::make_unique<Connection>();
  beast::error_code ec;
  net::ip::tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port)));
  m_pConnection->ws.next_layer().connect(endpoint, ec);
  if (!ec) m_pConnection->ws.handshake("127.0.0.1:" + port, path, ec);
  if (ec) {
    error = "DevTools connection: " + ec.message();
    return false;
  }
  m_pConnection->ws.read_message_max(64 * 1024 * 1024);

  const json target = Call("Target.createTarget", {{"url", "about:blank"}}, error, true);
  if (target.is_null()) return false;
  const json attached =
      Call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}}, error, true);
  if (attached.is_null()) return false;
  m_sessionId = attached["sessionId"].get<std::string>();
  for (const char* domain : {"Page.enable", "Runtime.enable", "Log.enable", "Network.enable"})
    if (Call(domain, json::object(), error).is_null()) return false;
  return true;
}

void CHeadlessBrowser::Stop() {
  if (m_pConnection) {
    beast::error_code ec;
    m_pConnection->ws.next_layer().close(ec);
    m_pConnection.reset();
  }
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    int status = 0;
    bool exited = false;
    for (int i = 0; i < 100 && !exited; ++i) {
      exited = waitpid(m_pid, &status, WNOHANG) == m_pid;
      if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!exited) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, &status, 0);
    }
    kill(-m_pid, SIGKILL);  // helper processes left in its group
    m_pid = -1;
  }
  if (!m_dir.empty()) {
    std::error_code ec;
    fs::remove_all(m_dir, ec);
    m_dir.clear();
  }
}

bool CHeadlessBrowser::Receive(json& message, std::chrono::steady_clock::time_point deadline, std::string& error) {
  Connection& c = *m_pConnection;
  bool done = false;
  beast::error_code ec;
  c.ws.async_read(c.buffer, [&](beast::error_code e, size_t) {
    ec = e;
    done = true;
  });
  // A context that ran out of work stays stopped; without the restart the next run would return at
  // once and look like a time-out.
  c.ioc.restart();
  c.ioc.run_until(deadline);
  if (!done) {
    // The pending handler refers to locals of this call, so it must have run before the return:
    // cancel makes it due and run delivers it.
    c.ws.next_layer().cancel();
    c.ioc.restart();
    c.ioc.run();
    error = "no answer from the browser in time";
    return false;
  }
  if (ec) {
    error = "DevTools connection: " + ec.message();
    return false;
  }
  message = json::parse(beast::buffers_to_string(c.buffer.data()), nullptr, false);
  // The buffer outlives the call; what is left in it would be put before the next message.
  c.buffer.consume(c.buffer.size());
  if (message.is_discarded()) {
    error = "the browser sent no JSON";
    return false;
  }
  return true;
}

void CHeadlessBrowser::Handle(const json& message) {
  if (!message.contains("method") || message.value("sessionId", "") != m_sessionId) return;
  const std::string method = message["method"].get<std::string>();
  const json& params = message.contains("params") ? message["params"] : json::object();
  if (method == "Runtime.exceptionThrown") {
    const json& details = params["exceptionDetails"];
    std::string text = details.value("text", "");
    if (details.contains("exception")) text += " " + details["exception"].value("description", "");
    m_errors.push_back("exception: " + text);
  } else if (method == "Runtime.consoleAPICalled") {
    const std::string type = params.value("type", "");
    if (type == "error" || type == "assert") m_errors.push_back("console." + type + ": " + ArgumentsText(params["args"]));
  } else if (method == "Log.entryAdded") {
    // Failed loads of the pages' own script and image files are no script errors.
    const json& entry = params["entry"];
    if (entry.value("level", "") == "error" && entry.value("source", "") != "network")
      m_errors.push_back("log (" + entry.value("source", "") + "): " + entry.value("text", ""));
  } else if (method == "Network.responseReceived" && params.value("type", "") == "Document") {
    m_pageStatus = params["response"].value("status", 0);
  }
  m_events.push_back(method);
}

json CHeadlessBrowser::Call(const std::string& method, const json& params, std::string& error, bool browserLevel) {
  const int id = m_nextId++;
  json request = {{"id", id}, {"method", method}, {"params", params}};
  if (!browserLevel) request["sessionId"] = m_sessionId;
  beast::error_code ec;
  m_pConnection->ws.write(net::buffer(request.dump()), ec);
  if (ec) {
    error = method + ": " + ec.message();
    return nullptr;
  }
  // One deadline for the whole exchange: a stream of events does not prolong it.
  const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
  json message;
  while (Receive(message, deadline, error)) {
    // Either an event or a late answer to a call that timed out. Handle keeps the first and
    // ignores the second.
    if (message.value("id", 0) != id) {
      Handle(message);
      continue;
    }
    if (message.contains("error")) {
      error = method + ": " + message["error"].dump();
      return nullptr;
    }
    // An answer without a result becomes an empty object, because null means failure to the
    // callers.
    return message.contains("result") ? message["result"] : json::object();
  }
  error = method + ": " + error;
  return nullptr;
}

bool CHeadlessBrowser::WaitForEvent(const std::string& name, std::string& error) {
  const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
  for (;;) {
    // The queue is searched before reading, as the event may have come in already. It goes
    // together with those before it: waiting for B in A, B, C leaves C.
    for (size_t i = 0; i < m_events.size(); ++i) {
      if (m_events[i] != name) continue;
      m_events.erase(m_events.begin(), m_events.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return true;
    }
    json message;
    if (!Receive(message, deadline, error)) {
      error = name + ": " + error;
      return false;
    }
    Handle(message);
  }
}

bool CHeadlessBrowser::SetExtraHeaders(const json& headers, std::string& error) {
  return !Call("Network.setExtraHTTPHeaders", {{"headers", headers}}, error).is_null();
}

bool CHeadlessBrowser::Navigate(const std::string& url, std::string& error) {
  m_errors.clear();
  m_events.clear();
  m_pageStatus = 0;
  const json result = Call("Page.navigate", {{"url", url}}, error);
  if (result.is_null()) return false;
  if (result.contains("errorText")) {
    error = url + ": " + result["errorText"].get<std::string>();
    return false;
  }
  return WaitForEvent("Page.loadEventFired", error);
}

bool CHeadlessBrowser::RunAndWaitForLoad(const std::string& script, std::string& error) {
  m_errors.clear();
  m_events.clear();
  m_pageStatus = 0;
  if (Call("Runtime.evaluate", {{"expression", script}}, error).is_null()) return false;
  return WaitForEvent("Page.loadEventFired", error);
}

bool CHeadlessBrowser::WaitForLoad(std::string& error) { return WaitForEvent("Page.loadEventFired", error); }

json CHeadlessBrowser::Evaluate(const std::string& expression, std::string& error) {
  const json result =
      Call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}, error);
  if (result.is_null() || !result.contains("result")) return nullptr;
  return result["result"].value("value", json());
}
