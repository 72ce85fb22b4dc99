#include "tests/support/slapd_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Runs the script with its arguments (no shell), output to the given log file; returns the exit code.
int RunScript(const std::vector<std::string>& args, const std::string& logPath) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    FILE* log = std::fopen(logPath.c_str(), "w");
    if (log) {
      dup2(fileno(log), STDOUT_FILENO);
      dup2(fileno(log), STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent test process.
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child killed by a signal has no exit code and gives -1, which callers see as a failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string CSlapdFixture::DataDir() { return PELLAMUND_TEST_LDAP_DIR; }

CSlapdFixture::~CSlapdFixture() { Stop(); }

bool CSlapdFixture::Start(const std::vector<std::string>& extraLdif) {
  if (Running()) return true;
  m_error.clear();
  std::string tmpl = (std::filesystem::temp_directory_path() / "pellamund-slapd-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    m_error = "cannot make a temporary folder";
    return false;
  }
  m_dir = tmpl;
  std::vector<std::string> args = {DataDir() + "/slapd-test.sh", "start", m_dir + "/server"};
  args.insert(args.end(), extraLdif.begin(), extraLdif.end());
  const std::string log = m_dir + "/start.log";
  if (RunScript(args, log) != 0) {
    // The log is read before Stop, which deletes it with the folder.
    m_error = "slapd did not start: " + ReadFile(log);
    Stop();
    return false;
  }
  std::istringstream env(ReadFile(m_dir + "/server/env"));
  for (std::string line; std::getline(env, line);) {
    auto eq = line.find('=');
    // Splits at the first '=' only, so "LDAP_TEST_BASE=dc=example,dc=com" keeps
    // "dc=example,dc=com" whole as the value.
    if (eq == std::string::npos) continue;
    std::string name = line.substr(0, eq), value = line.substr(eq + 1);
    if (name == "LDAP_TEST_URI") m_uri = value;
    if (name == "LDAP_TEST_BASE") m_base = value;
    if (name == "LDAP_TEST_BINDDN") m_adminDn = value;
    if (name == "LDAP_TEST_PASSWORD") m_adminPassword = value;
  }
  if (m_uri.empty()) {
    m_error = "slapd wrote no address";
    Stop();
    return false;
  }
  return true;
}

namespace {

pid_t ServerPid(const std::string& dir) {
  if (dir.empty()) return 0;
  return static_cast<pid_t>(std::atol(ReadFile(dir + "/server/slapd.pid").c_str()));
}

// Whether every thread of the process is in the stopped state ('T' in its stat line).
bool AllThreadsStopped(pid_t pid) {
  std::error_code ec;
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const std::string stat = ReadFile(task.path().string() + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    if (stat[close + 2] != 'T' && stat[close + 2] != 't') return false;
    any = true;
  }
  return any;
}

// kill() only queues the signal: a test that goes on at once could still be answered by a server
// that has not stopped yet, so wait (a bounded time) until the kernel shows it in the state asked.
bool SignalServer(const std::string& dir, int signal) {
  const pid_t pid = ServerPid(dir);
  if (pid <= 0 || kill(pid, signal) != 0) return false;
  const bool wantStopped = signal == SIGSTOP;
  for (int i = 0; i < 2000; ++i) {
    if (AllThreadsStopped(pid) == wantStopped) return true;
    usleep(1000);
  }
  return false;
}

}  // namespace

bool CSlapdFixture::Pause() const { return SignalServer(m_dir, SIGSTOP); }

bool CSlapdFixture::Resume() const { return SignalServer(m_dir, SIGCONT); }

void CSlapdFixture::Stop() {
  if (m_dir.empty()) return;
  Resume();  // a paused server could not stop
  RunScript({DataDir() + "/slapd-test.sh", "stop", m_dir + "/server"}, m_dir + "/stop.log");
  std::error_code ec;
  std::filesystem::remove_all(m_dir, ec);
  m_dir.clear();
  m_uri.clear();
}
