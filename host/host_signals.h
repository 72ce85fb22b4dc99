// The signals the host takes itself. main blocks them before any thread starts, so every thread
// inherits the block and none of them can end the process by the signal's default action; the
// server reads them from a signalfd on its first network loop. SIGTERM, SIGINT and SIGQUIT stop
// the host gracefully. SIGHUP and the other signals that would end it by default (SIGUSR1,
// SIGUSR2, SIGALRM, ...) are logged and ignored: the host's log is the stderr it was given, which
// it cannot reopen, and the libraries' log file is opened again by itself when it is moved.
#pragma once

#include <functional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

// Blocks the host's signals in the calling thread (and so in every thread it starts later).
bool BlockHostSignals(std::string& error);
bool IsStopSignal(int signal);
// "SIGTERM" and the like.
std::string SignalName(int signal);

// Reads the blocked signals as they come and hands each to the handler, on the loop's thread.
class CSignalReader {
 public:
  using Handler = std::function<void(int signal)>;
  explicit CSignalReader(boost::asio::io_context& ioc);
  ~CSignalReader();
  bool Start(Handler handler, std::string& error);

 private:
  void Read();

  boost::asio::posix::stream_descriptor m_descriptor;
  Handler m_handler;
  unsigned char m_info[128];  // one signalfd_siginfo
};
