// pellamund-host --config FILE: serves the system's pages from the two handler libraries and
// forwards every other request to the back-end mail server.
#include <sched.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/host_config.h"
#include "host/host_log.h"
#include "host/host_signals.h"
#include "host/http_server.h"
#include "host/request_dispatcher.h"

namespace {

std::string ProgramDir() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  return std::filesystem::path(path).parent_path().string();
}

// The cores the process may run on (its CPU affinity), not those of the machine.
unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

int Usage() {
  std::fprintf(stderr, "usage: pellamund-host --config FILE\n");
  return 2;
}

int Refuse(const std::string& error) {
  std::fprintf(stderr, "pellamund-host: %s\n", error.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string configPath;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc)
      configPath = argv[++i];
    else
      return Usage();
  }
  if (configPath.empty()) return Usage();

  // Before any thread starts (the libraries may start some): every thread inherits the block, and
  // the signals wait until the server reads them, so none ends the host without its stop. A closed
  // peer never ends it either.
  std::string error;
  if (!BlockHostSignals(error)) return Refuse(error);
  std::signal(SIGPIPE, SIG_IGN);

  CHostConfig config;
  if (!LoadHostConfig(configPath, ProgramDir(), config, error)) return Refuse(error);

  CRequestDispatcher dispatcher(config);
  std::string report;
  if (!dispatcher.Start(report, error)) return Refuse(error);
  std::fputs(report.c_str(), stderr);

  // Workers mostly wait on the back end and the directory, so there are more of them than cores.
  const unsigned cores = UsableCores();
  const unsigned workers = config.threads ? config.threads : std::max(8u, 4 * cores);
  const unsigned network = config.networkThreads ? config.networkThreads : cores;
  CHttpServer server(dispatcher,
                     CServerLimits{config.idleTimeoutSeconds, config.maxHeaderBytes, config.maxBodyBytes,
                                   config.workerWaitSeconds, config.drainSeconds},
                     network);
  if (!server.Listen(config.address, config.port, error)) return Refuse(error);
  dispatcher.Listening(server.Port());
  std::fprintf(stdout, "pellamund-host listening on http://%s:%u/ with %u worker threads\n", config.address.c_str(),
               server.Port(), workers);
  std::fflush(stdout);
  if (!server.Run(workers)) {
    // A page still runs on a worker: its library stays loaded until the process is gone.
    HostLog("stopped");
    FlushHostLog();
    std::_Exit(0);
  }
  dispatcher.Stop();
  HostLog("stopped");
  FlushHostLog();
  return 0;
}
