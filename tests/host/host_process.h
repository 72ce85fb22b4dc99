// Runs pellamund-host as a child process for end-to-end tests: started with a configuration file,
// its port read from the start-up line, stopped with SIGTERM.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

class CHostProcess {
 public:
  CHostProcess() = default;
  CHostProcess(const CHostProcess&) = delete;
  CHostProcess& operator=(const CHostProcess&) = delete;
  ~CHostProcess();

  // Starts the host and waits (up to 60 s) for its start-up line. stderr goes to errPath.
  bool Start(const std::string& binary, const std::string& configPath, const std::string& errPath, std::string& error);
  // SIGTERM, then waits for the exit; returns the exit status (-1 when it did not exit normally).
  int Stop();

  uint16_t Port() const { return m_port; }
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_stdout = -1;
  uint16_t m_port = 0;
};
