#include "host/host_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

struct CConfigError {
  std::string text;
};

// Never returns, so the code after a failed check may take the value as good.
[[noreturn]] void Fail(const std::string& text) { throw CConfigError{text}; }

std::string Resolve(const std::string& baseDir, const std::string& path) {
  // An empty path stays empty instead of becoming baseDir, so a setting left out can still be told
  // from one that is given. With baseDir "/etc/host", "../pages" becomes "/etc/pages".
  if (path.empty()) return path;
  std::filesystem::path p(path);
  if (p.is_absolute()) return p.lexically_normal().string();
  return (std::filesystem::path(baseDir) / p).lexically_normal().string();
}

// Every key must be in known, so a misspelt one is an error and not a default silently kept. The
// object check also serves the callers, which look up keys straight after this call.
void CheckKeys(const json& object, const char* where, std::set<std::string> known) {
  if (!object.is_object()) Fail(std::string(where) + " must be an object");
  for (auto it = object.begin(); it != object.end(); ++it)
    if (!known.count(it.key())) Fail("unknown key \"" + it.key() + "\" in " + where);
}

std::string Text(const json& object, const char* key, const std::string& fallback) {
  if (!object.contains(key)) return fallback;
  if (!object[key].is_string()) Fail(std::string("\"") + key + "\" must be text");
  return object[key].get<std::string>();
}

// The fallback is returned as it is, without the range check, so a caller can pass one outside min
// and max to recognise a missing key, as langId does with 0.
template <class T>
T Number(const json& object, const char* key, T fallback, T min, T max) {
  if (!object.contains(key)) return fallback;
  const json& v = object[key];
  if (!v.is_number_integer()) Fail(std::string("\"") + key + "\" must be a whole number");
  long long n = v.get<long long>();
  // Compared in long long before the cast: a port of 70000 is refused here, where a cast to 16
  // bits first would give 4464.
  if (n < static_cast<long long>(min) || n > static_cast<long long>(max))
    Fail(std::string("\"") + key + "\" is out of range");
  return static_cast<T>(n);
}

int32_t ParseId(const std::string& text, const char* what) {
  size_t used = 0;
  long long n = 0;
  try {
    n = std::stoll(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // used is how many characters stoll read, so "12x" fails with 2 of 3. The empty text needs its
  // own test, since used and the size are both 0 there.
  if (used != text.size() || text.empty() || n < INT32_MIN || n > INT32_MAX)
    Fail(std::string(what) + " \"" + text + "\" is not a number");
  return static_cast<int32_t>(n);
}

std::vector<std::string> TextList(const json& object, const char* key) {
  std::vector<std::string> list;
  if (!object.contains(key)) return list;
  const json& v = object[key];
  if (!v.is_array()) Fail(std::string("\"") + key + "\" must be a list");
  for (const json& item : v) {
    if (!item.is_string()) Fail(std::string("the entries of \"") + key + "\" must be text");
    list.push_back(item.get<std::string>());
  }
  return list;
}

// The whole file, or the system's reason why not.
bool ReadConfigFile(const std::string& path, std::string& text, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

std::string TrimSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

void ParseListen(const json& l, CHostConfig& c) {
  CheckKeys(l, "\"listen\"", {"address", "port", "threads", "networkThreads", "idleTimeoutSeconds", "workerWaitSeconds",
                               "drainSeconds", "maxHeaderBytes", "maxBodyBytes"});
  c.address = Text(l, "address", c.address);
  c.port = Number<uint16_t>(l, "port", c.port, 0, 65535);
  c.threads = Number<unsigned>(l, "threads", c.threads, 0, 1024);
  c.networkThreads = Number<unsigned>(l, "networkThreads", c.networkThreads, 0, 1024);
  c.idleTimeoutSeconds = Number<unsigned>(l, "idleTimeoutSeconds", c.idleTimeoutSeconds, 1, 3600);
  c.workerWaitSeconds = Number<unsigned>(l, "workerWaitSeconds", c.workerWaitSeconds, 1, 3600);
  c.drainSeconds = Number<unsigned>(l, "drainSeconds", c.drainSeconds, 0, 3600);
  c.maxHeaderBytes = Number<uint32_t>(l, "maxHeaderBytes", c.maxHeaderBytes, 1024, 1024 * 1024);
  c.maxBodyBytes = Number<uint64_t>(l, "maxBodyBytes", c.maxBodyBytes, 0, 1ull << 32);
}

// The libraries default to the build tree next to the program (build/host -> build/libraries).
void ParseLibraries(const json& root, const std::string& baseDir, const std::string& exeDir, CHostConfig& c) {
  const std::string builtLibraries = (std::filesystem::path(exeDir) / ".." / "libraries").lexically_normal().string();
  c.libraries = {{"Pellamund", builtLibraries + "/libPellamund.so"},
                 {"PellamundDelegation", builtLibraries + "/libPellamundDelegation.so"}};
  if (!root.contains("libraries")) return;
  const json& libs = root["libraries"];
  if (!libs.is_object()) Fail("\"libraries\" must be an object");
  for (auto it = libs.begin(); it != libs.end(); ++it) {
    if (!it.value().is_string()) Fail("library paths must be text");
    c.libraries[it.key()] = Resolve(baseDir, it.value().get<std::string>());
  }
}

void ParsePages(const json& root, const std::string& baseDir, CHostConfig& c) {
  c.templateDir = Resolve(baseDir, Text(root, "templates", "templates"));
  if (root.contains("commands")) {
    const json& cmds = root["commands"];
    if (!cmds.is_object()) Fail("\"commands\" must be an object");
    for (auto it = cmds.begin(); it != cmds.end(); ++it) {
      if (!it.value().is_string()) Fail("command templates must be text");
      c.commands[it.key()] = it.value().get<std::string>();
    }
  }
  c.publicPages = TextList(root, "publicPages");
  c.folderWithItemPages = TextList(root, "folderWithItemPages");
}

void ParseMailbox(const json& m, CHostConfig& c) {
  CheckKeys(m, "\"mailbox\"", {"frontEndRoot", "base", "inbox", "drafts", "calendar"});
  c.frontEndRoot = TrimSlashes(Text(m, "frontEndRoot", c.frontEndRoot));
  c.base = TrimSlashes(Text(m, "base", c.base));
  c.inboxFolder = Text(m, "inbox", c.inboxFolder);
  c.draftsFolder = Text(m, "drafts", c.draftsFolder);
  c.calendarFolder = Text(m, "calendar", c.calendarFolder);
}

void ParseBackend(const json& b, CHostConfig& c) {
  CheckKeys(b, "\"backend\"", {"url", "internalRoot", "timeoutSeconds", "connections"});
  c.backendUrl = TrimSlashes(Text(b, "url", c.backendUrl));
  c.internalRoot = TrimSlashes(Text(b, "internalRoot", c.internalRoot));
  c.backendTimeoutSeconds = Number<unsigned>(b, "timeoutSeconds", c.backendTimeoutSeconds, 1, 3600);
  c.backendConnections = Number<unsigned>(b, "connections", c.backendConnections, 1, 100000);
}

void ParseDirectory(const json& d, CHostConfig& c) {
  CheckKeys(d, "\"directory\"", {"url", "base", "accountAttribute", "groupFilter", "timeoutSeconds", "realm",
                                    "signInCacheSeconds"});
  c.directoryUrl = Text(d, "url", c.directoryUrl);
  c.directoryBase = Text(d, "base", c.directoryBase);
  c.accountAttribute = Text(d, "accountAttribute", c.accountAttribute);
  c.groupFilter = Text(d, "groupFilter", c.groupFilter);
  c.directoryTimeoutSeconds = Number<unsigned>(d, "timeoutSeconds", c.directoryTimeoutSeconds, 1, 600);
  c.realm = Text(d, "realm", c.realm);
  c.signInCacheSeconds = Number<unsigned>(d, "signInCacheSeconds", c.signInCacheSeconds, 0, 3600);
}

void ParseSettings(const json& s, CHostConfig& c) {
  if (!s.is_object()) Fail("\"settings\" must be an object of criteria");
  for (auto crit = s.begin(); crit != s.end(); ++crit) {
    if (!crit.value().is_object()) Fail("each criteria of \"settings\" must be an object");
    auto& record = c.settings[ParseId(crit.key(), "criteria")];
    for (auto it = crit.value().begin(); it != crit.value().end(); ++it) {
      CSettingConfigValue v;
      if (it.value().is_string()) {
        v.isText = true;
        v.text = it.value().get<std::string>();
      } else if (it.value().is_number_integer()) {
        long long n = it.value().get<long long>();
        if (n < INT32_MIN || n > INT32_MAX) Fail("setting " + it.key() + " is out of range");
        v.number = static_cast<int32_t>(n);
      } else {
        Fail("setting " + it.key() + " must be a whole number or text");
      }
      record[ParseId(it.key(), "setting ID")] = v;
    }
  }
}

void ParseLanguages(const json& root, const std::string& baseDir, CHostConfig& c) {
  if (root.contains("languages")) {
    const json& langs = root["languages"];
    if (!langs.is_array()) Fail("\"languages\" must be a list");
    for (const json& l : langs) {
      CheckKeys(l, "a language", {"name", "langId", "resources"});
      CLanguageConfig lang;
      lang.name = Text(l, "name", "");
      lang.langId = Number<uint16_t>(l, "langId", 0, 1, 0xFFFF);
      lang.resources = Resolve(baseDir, Text(l, "resources", ""));
      if (lang.name.empty() || lang.langId == 0) Fail("a language needs a name and a langId");
      c.languages.push_back(lang);
    }
  }
  if (!root.contains("prefixes")) return;
  const json& p = root["prefixes"];
  if (!p.is_array()) Fail("\"prefixes\" must be a list of [prefix, language] pairs");
  for (const json& pair : p) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      Fail("\"prefixes\" must be a list of [prefix, language] pairs");
    const std::string language = pair[1].get<std::string>();
    bool configured = false;
    for (const CLanguageConfig& lang : c.languages) configured |= lang.name == language;
    if (!configured) Fail("\"prefixes\": language \"" + language + "\" is not one of \"languages\"");
    c.prefixes.emplace_back(pair[0].get<std::string>(), language);
  }
}

// What each value must be, once all are read.
void Check(CHostConfig& c) {
  while (!c.base.empty() && c.base.front() == '/') c.base.erase(c.base.begin());
  if (c.base.find('/') != std::string::npos) Fail("\"mailbox.base\" must be one path segment");
  if (c.internalRoot.empty()) c.internalRoot = c.backendUrl;
  if (!c.backendUrl.empty() && c.backendUrl.rfind("http://", 0) != 0)
    Fail("\"backend.url\" must begin with \"http://\"");
  if (!c.directoryUrl.empty() && c.directoryUrl.rfind("ldap://", 0) != 0 && c.directoryUrl.rfind("ldaps://", 0) != 0)
    Fail("\"directory.url\" must begin with \"ldap://\" or \"ldaps://\"");
  for (char ch : c.accountAttribute)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-') Fail("\"directory.accountAttribute\" is not an attribute name");
  if (c.groupFilter.find("%s") == std::string::npos || c.groupFilter.find('%') != c.groupFilter.rfind('%'))
    Fail("\"directory.groupFilter\" must hold one %s and no other %");
  for (char ch : c.realm)
    if (ch == '"' || ch == '\\' || static_cast<unsigned char>(ch) < 0x20) Fail("\"directory.realm\" holds a quote, backslash or control character");
}

void Parse(const json& root, const std::string& baseDir, const std::string& exeDir, CHostConfig& c) {
  CheckKeys(root, "the configuration",
            {"listen", "templates", "libraries", "commands", "publicPages", "folderWithItemPages", "mailbox", "backend", "directory",
             "settings", "languages", "prefixes", "eventSource", "logFileDirectory", "systemDirectory",
             "cacheEntries"});
  if (root.contains("listen")) ParseListen(root["listen"], c);
  ParseLibraries(root, baseDir, exeDir, c);
  ParsePages(root, baseDir, c);
  if (root.contains("mailbox")) ParseMailbox(root["mailbox"], c);
  if (root.contains("backend")) ParseBackend(root["backend"], c);
  if (root.contains("directory")) ParseDirectory(root["directory"], c);
  if (root.contains("settings")) ParseSettings(root["settings"], c);
  ParseLanguages(root, baseDir, c);
  c.eventSource = Text(root, "eventSource", c.eventSource);
  c.logFileDirectory = Resolve(baseDir, Text(root, "logFileDirectory", ""));
  c.systemDirectory = Resolve(baseDir, Text(root, "systemDirectory", ""));
  c.cacheEntries = Number<size_t>(root, "cacheEntries", c.cacheEntries, 1, 100000000);
  Check(c);
}

}  // namespace

bool ParseHostConfig(const std::string& text, const std::string& baseDir, const std::string& exeDir,
                     CHostConfig& config, std::string& error) {
  try {
    json root = json::parse(text);
    CHostConfig parsed;
    Parse(root, baseDir, exeDir, parsed);
    config = std::move(parsed);
    return true;
  } catch (const CConfigError& e) {
    error = e.text;
  } catch (const json::exception& e) {
    error = e.what();
  }
  return false;
}

bool LoadHostConfig(const std::string& path, const std::string& exeDir, CHostConfig& config, std::string& error) {
  std::string text;
  if (!ReadConfigFile(path, text, error)) return false;
  std::string baseDir = std::filesystem::absolute(path).parent_path().string();
  if (!ParseHostConfig(text, baseDir, exeDir, config, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}
