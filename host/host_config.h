// The host's configuration, read from a JSON file. Relative paths in it are taken from the
// configuration file's own folder; the libraries default to the build tree next to the program.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct CSettingConfigValue {
  bool isText = false;
  int32_t number = 0;
  std::string text;
};

struct CLanguageConfig {
  std::string name;        // e.g. "en"
  uint16_t langId = 0;     // e.g. 0x1009
  std::string resources;   // resource text file
};

struct CHostConfig {
  // Listening.
  std::string address = "127.0.0.1";
  uint16_t port = 8080;
  unsigned threads = 0;                 // request workers; 0: four per core, at least 8
  unsigned networkThreads = 0;          // event loops; 0: one per core the process may run on
  unsigned idleTimeoutSeconds = 5;      // keep-alive idle time and the time to send one request
  unsigned workerWaitSeconds = 10;      // how long a page waits for a free worker before 503
  unsigned drainSeconds = 10;           // how long a stop waits for the requests in flight
  uint32_t maxHeaderBytes = 16 * 1024;
  uint64_t maxBodyBytes = 10 * 1024 * 1024;

  // Pages.
  std::string templateDir;                         // folder of the stencil templates
  std::map<std::string, std::string> libraries;    // library name -> shared object path
  std::map<std::string, std::string> commands;     // "cmd" value -> template file
  std::vector<std::string> publicPages;            // templates served without authentication
  std::vector<std::string> folderWithItemPages;    // templates whose x-qvtrfolder ends in "/" + the item

  // Webmail URL layout and the mailbox headers.
  std::string frontEndRoot;      // scheme://host[:port] as the browser sees the host; empty: the bound address
  std::string base = "exchange";  // first path segment of the mailbox URLs
  std::string inboxFolder = "Inbox";
  std::string draftsFolder = "Drafts";
  std::string calendarFolder = "Calendar";

  // The back-end mail server.
  std::string backendUrl;        // where other requests are forwarded: http://host[:port]
  std::string internalRoot;      // the back end's root for the system's own requests
  unsigned backendTimeoutSeconds = 30;
  unsigned backendConnections = 128;    // the most connections open to the back end at once

  // The directory.
  std::string directoryUrl;      // ldap://host[:port]
  std::string directoryBase;
  std::string accountAttribute = "sAMAccountName";
  std::string groupFilter = "(member=%s)";  // %s: the user's escaped DN
  unsigned directoryTimeoutSeconds = 5;
  unsigned signInCacheSeconds = 60;  // how long a successful sign-in is remembered; 0: not at all
  std::string realm = "Pellamund";

  // The settings object.
  std::map<int32_t, std::map<int32_t, CSettingConfigValue>> settings;  // criteria -> ID -> value
  std::vector<CLanguageConfig> languages;
  std::vector<std::pair<std::string, std::string>> prefixes;  // Accept-Language prefix -> language
  std::string eventSource = "Pellamund";
  std::string logFileDirectory;  // the registry's LogFileDirectory; empty: not set
  std::string systemDirectory;
  size_t cacheEntries = 10000;
};

// Reads and checks the configuration. exeDir is the program's folder (for the library defaults).
bool LoadHostConfig(const std::string& path, const std::string& exeDir, CHostConfig& config, std::string& error);
// The same from JSON text; relative paths are taken from baseDir.
bool ParseHostConfig(const std::string& text, const std::string& baseDir, const std::string& exeDir,
                     CHostConfig& config, std::string& error);
