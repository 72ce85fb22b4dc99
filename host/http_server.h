// The host's HTTP server: an acceptor and one session per connection, spread over network threads
// that each run their own event loop; keep-alive with a short idle time-out, bounded header and body
// sizes. On the network threads run the routing, the pages that need no sign-in and forwarding (over
// each thread's pool of back-end connections, all under one limit); pages that sign in go to the worker pool, where a
// request waits a bounded time for a free worker, so a slow back end or directory never holds up
// the other connections. A stop is graceful: no new connection is taken, idle ones are closed, and
// the requests in flight get a bounded time to finish, their answers closing their connections.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "host/host_signals.h"
#include "host/backend_pool.h"
#include "host/request_dispatcher.h"
#include "host/worker_pool.h"

struct CServerLimits {
  unsigned idleTimeoutSeconds = 5;
  uint32_t maxHeaderBytes = 16 * 1024;
  uint64_t maxBodyBytes = 10 * 1024 * 1024;
  unsigned workerWaitSeconds = 10;
  unsigned drainSeconds = 10;  // how long a stop waits for the requests in flight
};

// A client connection as the server sees it when it stops; called on the connection's own loop.
class CServerConnection {
 public:
  virtual ~CServerConnection() = default;
  // Ends the connection when it waits for a request; one in the middle of one ends after its answer.
  virtual void Drain() = 0;
  // The connection, kept while it is used; null once it is being destroyed.
  virtual std::shared_ptr<CServerConnection> Keep() = 0;
};

class CHttpServer {
 public:
  // networkThreads: the event loops (made here, so that Listen can bind on the first).
  CHttpServer(CRequestDispatcher& dispatcher, CServerLimits limits, unsigned networkThreads);
  ~CHttpServer();

  // Binds and listens, and takes the host's signals from then on; false with the reason on failure.
  // Port 0 takes a free port.
  bool Listen(const std::string& address, uint16_t port, std::string& error);
  uint16_t Port() const;

  // Serves until a stop signal (host_signals.h) or Stop, then drains for at most drainSeconds. True
  // when it stopped with every worker idle; false when a page still runs on a worker after the drain
  // time, in which case the process must end without unloading the libraries.
  bool Run(unsigned workerThreads);
  // Starts the graceful stop; from any thread.
  void Stop();

  bool Draining() const { return m_bDraining.load(std::memory_order_relaxed); }
  // A connection's life; Opened on the thread that accepts it, Closed on whichever thread lets go of
  // it last.
  void Opened(CServerConnection& connection, size_t loop);
  void Closed(CServerConnection& connection, size_t loop);

  // One network thread's loop and its back-end connections.
  struct CNetworkLoop {
    // Before the loop: connections still in its handlers leave the set when the loop goes.
    std::mutex connectionsLock;
    std::unordered_set<CServerConnection*> connections;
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
  // On the first loop: no more connections; the idle ones closed; the drain time set.
  void BeginDrain();
  void EndLoops();

  std::atomic<bool> m_bDraining{false};
  std::atomic<bool> m_bEnded{false};  // the loops were told to stop
  std::atomic<size_t> m_nConnections{0};
  CRequestDispatcher& m_dispatcher;
  CServerLimits m_limits;
  CBackendLimit m_backendLimit;  // before the loops: their pools draw on it until they go
  std::vector<std::unique_ptr<CNetworkLoop>> m_loops;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_guards;
  boost::asio::ip::tcp::acceptor m_acceptor;
  boost::asio::steady_timer m_acceptTimer;
  boost::asio::steady_timer m_drainTimer;
  CSignalReader m_signals;
  std::chrono::milliseconds m_acceptPause{0};
  size_t m_nNextLoop = 0;
  std::unique_ptr<CWorkerPool> m_workers;
};
