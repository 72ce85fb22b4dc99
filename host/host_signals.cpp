#include "host/host_signals.h"

#include <pthread.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGQUIT};
// The other signals whose default action ends the process and that no fault of its own raises.
constexpr int kIgnoredSignals[] = {SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT,
                                   SIGXCPU, SIGXFSZ};

sigset_t HostSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kStopSignals) sigaddset(&set, s);
  for (int s : kIgnoredSignals) sigaddset(&set, s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
  return set;
}

static_assert(sizeof(signalfd_siginfo) <= 128);

}  // namespace

bool BlockHostSignals(std::string& error) {
  const sigset_t set = HostSignals();
  const int failed = pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (failed != 0) error = std::string("cannot block signals: ") + std::strerror(failed);
  return failed == 0;
}

bool IsStopSignal(int signal) {
  for (int s : kStopSignals)
    if (s == signal) return true;
  return false;
}

std::string SignalName(int signal) {
  if (signal >= SIGRTMIN && signal <= SIGRTMAX) return "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
  const char* name = sigabbrev_np(signal);
  return name ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

CSignalReader::CSignalReader(boost::asio::io_context& ioc) : m_descriptor(ioc) {}

CSignalReader::~CSignalReader() = default;

bool CSignalReader::Start(Handler handler, std::string& error) {
  const sigset_t set = HostSignals();
  const int fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot read signals: ") + std::strerror(errno);
    return false;
  }
  m_descriptor.assign(fd);
  m_handler = std::move(handler);
  Read();
  return true;
}

void CSignalReader::Read() {
  m_descriptor.async_read_some(boost::asio::buffer(m_info, sizeof(signalfd_siginfo)),
                               [this](boost::system::error_code ec, size_t n) {
                                 if (ec == boost::asio::error::operation_aborted) return;
                                 if (!ec && n == sizeof(signalfd_siginfo)) {
                                   signalfd_siginfo info;
                                   std::memcpy(&info, m_info, sizeof info);
                                   m_handler(static_cast<int>(info.ssi_signo));
                                 }
                                 if (!ec || ec == boost::asio::error::interrupted) Read();
                               });
}
