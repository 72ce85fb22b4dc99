// The host's HTTP server: an acceptor and one session per connection, spread over network threads
// that each run their own event loop; keep-alive with a short idle time-out, bounded header and body
// sizes. On the network threads run the routing, the pages that need no sign-in and forwarding (over
// each thread's pool of back-end connections, all under one limit); pages that sign in go to the worker pool, where a
// request waits a bounded time for a free worker, so a slow back end or directory never holds up
// the other connections.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "host/backend_pool.h"
#include "host/request_dispatcher.h"
#include "host/worker_pool.h"

struct CServerLimits {
  unsigned idleTimeoutSeconds = 5;
  uint32_t maxHeaderBytes = 16 * 1024;
  uint64_t maxBodyBytes = 10 * 1024 * 1024;
  unsigned workerWaitSeconds = 10;
};

class CHttpServer {
 public:
  // networkThreads: the event loops (made here, so that Listen can bind on the first).
  CHttpServer(CRequestDispatcher& dispatcher, CServerLimits limits, unsigned networkThreads);
  ~CHttpServer();

  // Binds and listens; false with the reason on failure. Port 0 takes a free port.
  bool Listen(const std::string& address, uint16_t port, std::string& error);
  uint16_t Port() const;

  // Serves until SIGINT or SIGTERM (or Stop), then returns once every worker has finished.
  void Run(unsigned workerThreads);
  void Stop();

  // One network thread's loop and its back-end connections.
  struct CNetworkLoop {
    boost::asio::io_context ioc{1};
    // Made with the loop so that its event machinery exists before descriptors can run out. It also
    // beats once a second: the loop's earliest deadline is then always this one, so the time-outs of
    // each read and write never reprogram the kernel's timer. The beat also ends back-end
    // operations that passed their deadline.
    boost::asio::steady_timer timer{ioc};
    std::shared_ptr<CBackendPool> pool;
  };

 private:
  void Accept();

  CRequestDispatcher& m_dispatcher;
  CServerLimits m_limits;
  CBackendLimit m_backendLimit;  // before the loops: their pools draw on it until they go
  std::vector<std::unique_ptr<CNetworkLoop>> m_loops;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_guards;
  boost::asio::ip::tcp::acceptor m_acceptor;
  boost::asio::steady_timer m_acceptTimer;
  std::chrono::milliseconds m_acceptPause{0};
  size_t m_nNextLoop = 0;
  std::unique_ptr<CWorkerPool> m_workers;
};
