// A headless Chromium for end-to-end tests, driven over its DevTools protocol: started with a fresh
// folder of its own (profile, home, caches, temporary files; removed when it stops) and a DevTools
// port it chooses itself, one page (tab) attached, its script errors, error console messages, page
// loads and the status of each page it shows collected as they arrive. Stopped by its process ID.
//
//   CHeadlessBrowser browser;
//   ASSERT_TRUE(browser.Start(error)) << error;
//   ASSERT_TRUE(browser.Navigate("http://127.0.0.1:8080/page", error)) << error;
//   EXPECT_TRUE(browser.ScriptErrors().empty());
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class CHeadlessBrowser {
 public:
  CHeadlessBrowser();
  ~CHeadlessBrowser();
  CHeadlessBrowser(const CHeadlessBrowser&) = delete;
  CHeadlessBrowser& operator=(const CHeadlessBrowser&) = delete;

  // Finds the program ("chromium" of the Debian package), starts it and attaches one page. False
  // with the error set.
  bool Start(std::string& error);
  void Stop();

  // Every request of the page carries these headers (an Authorization, for instance).
  bool SetExtraHeaders(const nlohmann::json& headers, std::string& error);
  // Loads the URL and waits for the page's load event. The collected errors start empty.
  bool Navigate(const std::string& url, std::string& error);
  // Runs the script in the page, waits for the load event of the page it leads to (a form
  // submitted, for instance).
  bool RunAndWaitForLoad(const std::string& script, std::string& error);
  // Waits for the load event of a page the one now open leads to by itself.
  bool WaitForLoad(std::string& error);
  // The value of an expression in the page (of the promise's outcome, when it is one); null when it
  // cannot be had.
  nlohmann::json Evaluate(const std::string& expression, std::string& error);

  // Uncaught exceptions and console errors of the page since the last navigation, one text each.
  const std::vector<std::string>& ScriptErrors() const { return m_errors; }
  // The HTTP status of the last page shown (after redirects); 0 when none arrived since the last
  // navigation.
  int PageStatus() const { return m_pageStatus; }

 private:
  // Sends a command (to the page's session unless `browserLevel`) and waits for its answer; events
  // that arrive meanwhile are handled. The answer's "result", or null with the error set.
  nlohmann::json Call(const std::string& method, const nlohmann::json& params, std::string& error,
                      bool browserLevel = false);
  // Waits for the next event of that name of the page's session.
  bool WaitForEvent(const std::string& name, std::string& error);
  // One message within the deadline; false on time-out or a closed connection.
  bool Receive(nlohmann::json& message, std::chrono::steady_clock::time_point deadline, std::string& error);
  void Handle(const nlohmann::json& message);

  struct Connection;
  std::unique_ptr<Connection> m_pConnection;
  pid_t m_pid = -1;
  std::filesystem::path m_dir;  // the profile and everything else the browser writes
  std::string m_sessionId;
  int m_nextId = 1;
  std::vector<std::string> m_events;  // names of events of the session not yet waited for
  std::vector<std::string> m_errors;
  int m_pageStatus = 0;
};
