/*
 * Forks and execs the host binary, learns its port from its standard output and reaps it at the
 * end. Launch keeps the read end of a pipe, WaitUntilListening reads it and therefore needs a
 * Launch first, and Stop closes it. m_pid is above 0 only from a successful fork until Stop has
 * reaped the child; outside that span Stop and Signal do nothing.
 */
#include "tests/host/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

CHostProcess::~CHostProcess() { Stop(); }

bool CHostProcess::Start(const std::string& binary, const std::string& configPath, const std::string& errPath,
                         std::string& error) {
  return Launch(binary, configPath, errPath, error) && WaitUntilListening(error);
}

bool CHostProcess::Launch(const std::string& binary, const std::string& configPath, const std::string& errPath,
                          std::string& error) {
  int out[2];
  if (pipe(out) != 0) {
    error = "pipe failed";
    return false;
  }
  m_pid = fork();
  if (m_pid < 0) {
    error = "fork failed";
    return false;
  }
  if (m_pid == 0) {
    // The host starts as a service manager starts it: no signal blocked or ignored.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals stay ignored across exec, so they are reset here. For SIGKILL and SIGSTOP
    // the call just fails.
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    dup2(out[1], STDOUT_FILENO);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) dup2(err, STDERR_FILENO);
    close(out[0]);
    execl(binary.c_str(), binary.c_str(), "--config", configPath.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // While the parent held a write end, read would not report the end of output when the host dies.
  close(out[1]);
  m_stdout = out[0];
  return true;
}

bool CHostProcess::WaitUntilListening(std::string& error) {
  // Read the start-up line: "pellamund-host listening on http://ADDRESS:PORT/ ...".
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{m_stdout, POLLIN, 0};
    int ready = poll(&p, 1, 1000);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buf[512];
    ssize_t n = read(m_stdout, buf, sizeof buf);
    if (n <= 0) break;  // the host ended before it listened
    text.append(buf, static_cast<size_t>(n));
    size_t at = text.find("listening on http://");
    size_t slash = at == std::string::npos ? at : text.find('/', at + 20);
    if (slash != std::string::npos) {
      size_t colon = text.rfind(':', slash);
      m_port = static_cast<uint16_t>(std::stoi(text.substr(colon + 1, slash - colon - 1)));
      return true;
    }
  }
  error = "the host did not start; its output: " + text;
  Stop();
  return false;
}

void CHostProcess::Signal(int signal) const {
  if (m_pid > 0) kill(m_pid, signal);
}

int CHostProcess::Stop(int signal) {
  if (m_pid <= 0) return -1;
  // Signal 0 delivers nothing, so Stop(0) only waits for the child to end by itself.
  kill(m_pid, signal);
  int status = 0;
  while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  m_pid = -1;
  if (m_stdout >= 0) close(m_stdout);
  m_stdout = -1;
  m_nLastExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m_nLastExit;
}
