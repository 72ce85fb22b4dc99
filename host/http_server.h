// The host's HTTP server: an acceptor and one session per connection on a few network threads,
// keep-alive with a short idle time-out, bounded header and body sizes. Each request is handed to
// the dispatcher on a pool of worker threads, so that requests blocked on a slow back end or
// directory never hold up the reading and writing of other connections.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <chrono>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "host/request_dispatcher.h"

struct CServerLimits {
  unsigned idleTimeoutSeconds = 5;
  uint32_t maxHeaderBytes = 16 * 1024;
  uint64_t maxBodyBytes = 10 * 1024 * 1024;
};

class CHttpServer {
 public:
  CHttpServer(CRequestDispatcher& dispatcher, CServerLimits limits);
  ~CHttpServer();

  // Binds and listens; false with the reason on failure. Port 0 takes a free port.
  bool Listen(const std::string& address, uint16_t port, std::string& error);
  uint16_t Port() const;

  // Serves until SIGINT or SIGTERM (or Stop), then returns once every worker has finished.
  void Run(unsigned networkThreads, unsigned workerThreads);
  void Stop();

 private:
  void Accept();

  CRequestDispatcher& m_dispatcher;
  CServerLimits m_limits;
  boost::asio::io_context m_ioc;
  boost::asio::ip::tcp::acceptor m_acceptor;
  boost::asio::steady_timer m_acceptTimer;
  std::chrono::milliseconds m_acceptPause{0};
  std::unique_ptr<boost::asio::thread_pool> m_workers;
};
