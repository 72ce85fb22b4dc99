// The connections to the back end that forwarding uses. Each network thread has a pool of its own
// (a connection belongs to one event loop), and every pool draws on one limit: at most
// `backend.connections` are open at once, whichever loops hold them. A request waits for a
// connection at most the back end's time-out; the slots freed on any loop go to the requests that
// have waited longest, and idle connections on one loop make room for requests waiting on another.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "host/backend_forwarder.h"

// One connection to the back end with its read buffers. Its reads and writes have no timer each:
// the pool's beat ends an operation that passed its deadline.
struct CBackendConnection {
  explicit CBackendConnection(boost::asio::io_context& ioc) : stream(ioc) { buffer.reserve(16 * 1024); }
  // The operation about to start must end within the time-out.
  void StartOperation(std::chrono::seconds timeout) { StartOperationBy(std::chrono::steady_clock::now() + timeout); }
  // The same, by a deadline set before (one that several operations share).
  void StartOperationBy(std::chrono::steady_clock::time_point by) {
    deadline = by;
    timedOut = false;
  }
  // The operation ended with ec; one ended because its deadline passed reads as a time-out.
  boost::beast::error_code EndOperation(boost::beast::error_code ec) {
    deadline = std::chrono::steady_clock::time_point::max();
    return ec && timedOut ? boost::beast::error::timeout : ec;
  }

  boost::beast::tcp_stream stream;
  boost::beast::flat_buffer buffer;                        // an answer's header is read in one go
  std::string request;                                     // the request's header as it goes out
  std::string answer;                                      // the answer's header as it goes to the client
  std::vector<char> body = std::vector<char>(64 * 1024);  // one piece of an answer's body
  std::chrono::steady_clock::time_point usableUntil;       // while idle
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();  // while lent
  bool timedOut = false;
};

// What waits for a connection of the pool.
class CBackendClient {
 public:
  virtual ~CBackendClient() = default;
  // The connection (reused: one kept from an earlier exchange), or the error that left none:
  // BackendBusy() when none was free in time.
  virtual void OnConnection(std::unique_ptr<CBackendConnection> connection, bool reused,
                            boost::beast::error_code ec) = 0;
};

// The error of a request that found no connection free within the back end's time-out.
boost::beast::error_code BackendBusy();

class CBackendPool;

// The bound on open connections, shared by the pools of every loop. Thread-safe.
class CBackendLimit {
 public:
  explicit CBackendLimit(unsigned maxConnections) : m_nMax(maxConnections < 1 ? 1 : maxConnections) {}

  unsigned Max() const { return m_nMax; }
  unsigned Open() const;
  // Takes a slot for a new connection when one is free and no pool waits for one; else queues one
  // wait of the pool, and the next slot freed is handed to it on its loop (Granted) unless the wait
  // is withdrawn first. A pool with idle connections is then asked to give one up.
  bool TakeOrWait(CBackendPool& pool);
  // Takes back one queued wait of the pool; false when none is queued (a slot is on its way).
  bool Withdraw(CBackendPool& pool);
  // A connection closed: its slot goes to the pool that has waited longest, else back to the limit.
  void Give();
  // Whether a pool waits for a slot.
  bool Waiting() const { return m_nWaiting.load(std::memory_order_relaxed) > 0; }

  void Add(CBackendPool& pool);
  void Remove(CBackendPool& pool);

 private:
  const unsigned m_nMax;
  mutable std::mutex m_mutex;
  unsigned m_nOpen = 0;
  std::deque<CBackendPool*> m_waits;
  std::atomic<size_t> m_nWaiting{0};
  std::vector<CBackendPool*> m_pools;
};

// The connections of one network loop; used on that loop only (but for what the limit posts to it).
class CBackendPool : public std::enable_shared_from_this<CBackendPool> {
 public:
  using Handler = std::shared_ptr<CBackendClient>;

  CBackendPool(const CBackendForwarder& forwarder, boost::asio::io_context& ioc, CBackendLimit& limit);
  ~CBackendPool();

  // An idle connection the back end still holds open, else a new one, else the first to be freed on
  // any loop, within the back end's time-out. fresh: a new connection only.
  void Acquire(Handler handler, bool fresh);
  // Takes a connection back; kept for reuse when the exchange on it ended cleanly and the back end
  // keeps it open (for keepSeconds, when its answer said so), unless a request waits for a slot.
  void Release(std::unique_ptr<CBackendConnection> connection, bool reusable, std::chrono::seconds keep);
  // Ends the operations of lent connections and the waits whose deadline has passed by now (called
  // about once a second).
  void Expire(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // Drops every idle connection and waiter (the loop is ending).
  void Shutdown();

  const CBackendForwarder& Forwarder() const { return m_forwarder; }
  size_t Idle() const { return m_nIdle.load(std::memory_order_relaxed); }

 private:
  friend class CBackendLimit;
  struct CWaiter {
    Handler handler;
    bool fresh;
    std::chrono::steady_clock::time_point deadline;
  };
  // From the limit, on any thread: a slot is this pool's now; or give up an idle connection.
  void PostGranted();
  void PostDropIdle();
  void Granted();
  void DropIdle();

  void Connect(Handler handler);
  void Lend(std::unique_ptr<CBackendConnection> connection, bool reused, Handler& handler);
  void Closed();  // a connection of this pool closed: its slot goes back
  void Keep(std::unique_ptr<CBackendConnection> connection, std::chrono::seconds keep);
  std::unique_ptr<CBackendConnection> TakeIdle();  // the most recently used

  const CBackendForwarder& m_forwarder;
  boost::asio::io_context& m_ioc;
  CBackendLimit& m_limit;
  bool m_bShutdown = false;
  std::vector<std::unique_ptr<CBackendConnection>> m_idle;  // the most recently used last
  std::atomic<size_t> m_nIdle{0};
  std::vector<CBackendConnection*> m_lent;                  // in use by an exchange
  std::deque<CWaiter> m_waiting;
};
