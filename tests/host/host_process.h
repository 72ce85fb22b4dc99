// Runs pellamund-host as a child process for end-to-end tests: started with a configuration file,
// its port read from the start-up line, stopped with SIGTERM or any signal a test sends.
#pragma once

#include <sys/types.h>

#include <csignal>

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
  // Starts the host without waiting for it to listen.
  bool Launch(const std::string& binary, const std::string& configPath, const std::string& errPath, std::string& error);
  // Waits (up to 60 s) for the start-up line and reads the port from it.
  bool WaitUntilListening(std::string& error);
  // SIGTERM, then waits for the exit; returns the exit status (-1 when it did not exit normally).
  int Stop() { return Stop(SIGTERM); }
  int Stop(int signal);
  // The exit status the last Stop returned, also the one after a start that failed.
  int LastExit() const { return m_nLastExit; }
  // Sends the signal and leaves the host running.
  void Signal(int signal) const;

  uint16_t Port() const { return m_port; }
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_stdout = -1;
  uint16_t m_port = 0;
  int m_nLastExit = -1;
};
