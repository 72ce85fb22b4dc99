#include "host/backend_pool.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>

namespace beast = boost::beast;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// An idle connection is still usable when nothing, not even its end, arrived on it.
bool StillOpen(CBackendConnection& connection) {
  char byte;
  const ssize_t n = ::recv(connection.stream.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

class CPoolCategory : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "backend pool"; }
  std::string message(int) const override { return "no connection to the back end was free in time"; }
};

}  // namespace

beast::error_code BackendBusy() {
  static const CPoolCategory category;
  return beast::error_code(1, category);
}

// --- the limit -------------------------------------------------------------------------------------

unsigned CBackendLimit::Open() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nOpen;
}

bool CBackendLimit::TakeOrWait(CBackendPool& pool) {
  CBackendPool* idle = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A slot that comes free while pools wait is theirs: nobody overtakes them. Taking and queueing
    // under one lock: a slot given back between the two would be lost to the wait.
    if (m_nOpen < m_nMax && m_waits.empty()) {
      ++m_nOpen;
      return true;
    }
    m_waits.push_back(&pool);
    m_nWaiting.store(m_waits.size(), std::memory_order_relaxed);
    for (CBackendPool* other : m_pools)
      if (other->Idle() > 0) {
        idle = other;
        break;
      }
  }
  if (idle) idle->PostDropIdle();
  return false;
}

bool CBackendLimit::Withdraw(CBackendPool& pool) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The newest wait of the pool: the older ones keep their place.
  auto it = std::find(m_waits.rbegin(), m_waits.rend(), &pool);
  if (it == m_waits.rend()) return false;
  m_waits.erase(std::next(it).base());
  m_nWaiting.store(m_waits.size(), std::memory_order_relaxed);
  return true;
}

void CBackendLimit::Give() {
  CBackendPool* next = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_waits.empty()) {
      --m_nOpen;
      return;
    }
    next = m_waits.front();  // the slot passes on: the count stays
    m_waits.pop_front();
    m_nWaiting.store(m_waits.size(), std::memory_order_relaxed);
  }
  next->PostGranted();
}

void CBackendLimit::Add(CBackendPool& pool) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pools.push_back(&pool);
}

void CBackendLimit::Remove(CBackendPool& pool) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pools.erase(std::remove(m_pools.begin(), m_pools.end(), &pool), m_pools.end());
  m_waits.erase(std::remove(m_waits.begin(), m_waits.end(), &pool), m_waits.end());
  m_nWaiting.store(m_waits.size(), std::memory_order_relaxed);
}

// --- one loop's pool -------------------------------------------------------------------------------

CBackendPool::CBackendPool(const CBackendForwarder& forwarder, asio::io_context& ioc, CBackendLimit& limit)
    : m_forwarder(forwarder), m_ioc(ioc), m_limit(limit) {
  m_limit.Add(*this);
}

CBackendPool::~CBackendPool() { m_limit.Remove(*this); }

void CBackendPool::Acquire(Handler handler, bool fresh) {
  if (m_bShutdown) return handler->OnConnection(nullptr, false, asio::error::operation_aborted);
  if (!m_forwarder.Configured()) return handler->OnConnection(nullptr, false, asio::error::host_not_found);
  const auto now = std::chrono::steady_clock::now();
  while (!fresh && !m_idle.empty()) {
    std::unique_ptr<CBackendConnection> connection = TakeIdle();
    // Looked at before every reuse: bytes the back end sent after its last answer must never be read
    // as the answer to another client's request.
    if (now < connection->usableUntil && StillOpen(*connection)) return Lend(std::move(connection), true, handler);
    connection.reset();  // closed by the back end, or too old
    Closed();
  }
  if (fresh && !m_idle.empty()) {
    TakeIdle();  // its slot is the new connection's
    return Connect(std::move(handler));
  }
  if (m_limit.TakeOrWait(*this)) return Connect(std::move(handler));
  m_waiting.push_back(CWaiter{std::move(handler), fresh, now + m_forwarder.Timeout()});
}

std::unique_ptr<CBackendConnection> CBackendPool::TakeIdle() {
  std::unique_ptr<CBackendConnection> connection = std::move(m_idle.back());
  m_idle.pop_back();
  m_nIdle.store(m_idle.size(), std::memory_order_relaxed);
  return connection;
}

void CBackendPool::Lend(std::unique_ptr<CBackendConnection> connection, bool reused, Handler& handler) {
  m_lent.push_back(connection.get());
  handler->OnConnection(std::move(connection), reused, {});
}

void CBackendPool::Connect(Handler handler) {
  auto connection = std::make_unique<CBackendConnection>(m_ioc);
  CBackendConnection* raw = connection.get();
  auto connected = [self = shared_from_this(), handler = std::move(handler), connection = std::move(connection)](
                       beast::error_code ec) mutable {
    if (ec) {
      connection.reset();
      self->Closed();
      return handler->OnConnection(nullptr, false, ec);
    }
    // From here on the pool's beat keeps the time: no timer per operation. Writes are tried at once.
    connection->stream.expires_never();
    beast::error_code ignored;
    connection->stream.socket().set_option(tcp::no_delay(true), ignored);
    connection->stream.socket().non_blocking(true, ignored);
    self->Lend(std::move(connection), false, handler);
  };
  raw->stream.expires_after(m_forwarder.Timeout());
  beast::error_code ec;
  const auto address = asio::ip::make_address(m_forwarder.Host(), ec);
  uint16_t port = 0;
  std::from_chars(m_forwarder.Port().data(), m_forwarder.Port().data() + m_forwarder.Port().size(), port);
  if (!ec) {
    raw->stream.async_connect(tcp::endpoint(address, port), std::move(connected));
    return;
  }
  auto resolver = std::make_shared<tcp::resolver>(m_ioc);
  resolver->async_resolve(m_forwarder.Host(), m_forwarder.Port(),
                          [resolver, raw, connected = std::move(connected)](beast::error_code error,
                                                                           tcp::resolver::results_type endpoints) mutable {
                            if (error) return connected(error);
                            raw->stream.async_connect(endpoints, [connected = std::move(connected)](
                                                                     beast::error_code e, const tcp::endpoint&) mutable {
                              connected(e);
                            });
                          });
}

void CBackendPool::Release(std::unique_ptr<CBackendConnection> connection, bool reusable, std::chrono::seconds keep) {
  if (!connection) return;
  auto lent = std::find(m_lent.begin(), m_lent.end(), connection.get());
  if (lent != m_lent.end()) {
    *lent = m_lent.back();
    m_lent.pop_back();
  }
  if (!reusable || m_bShutdown || keep.count() == 0) {
    connection.reset();
    return Closed();
  }
  auto waiter = std::find_if(m_waiting.begin(), m_waiting.end(), [](const CWaiter& w) { return !w.fresh; });
  if (waiter != m_waiting.end()) {
    // Looked at as before any reuse: what the back end sent (or its close) after the answer, while
    // the answer still went to its client, must not meet the waiter's request.
    if (!StillOpen(*connection)) {
      connection.reset();
      return Closed();  // its slot goes to a waiter, this one's among them
    }
    // Handed on at once; the waiter's place in the limit's queue is not needed any more (when it
    // was granted meanwhile, the slot comes back through Granted).
    Handler next = std::move(waiter->handler);
    m_waiting.erase(waiter);
    m_limit.Withdraw(*this);
    return Lend(std::move(connection), true, next);
  }
  if (m_limit.Waiting()) {
    // A request waits for a slot (here or on another loop): this connection's is the next.
    connection.reset();
    return Closed();
  }
  Keep(std::move(connection), keep);
}

void CBackendPool::Keep(std::unique_ptr<CBackendConnection> connection, std::chrono::seconds keep) {
  connection->usableUntil = std::chrono::steady_clock::now() + keep;
  m_idle.push_back(std::move(connection));
  m_nIdle.store(m_idle.size(), std::memory_order_relaxed);
}

void CBackendPool::Closed() { m_limit.Give(); }

void CBackendPool::PostGranted() {
  asio::post(m_ioc, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->Granted();
  });
}

void CBackendPool::PostDropIdle() {
  asio::post(m_ioc, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->DropIdle();
  });
}

void CBackendPool::Granted() {
  if (m_bShutdown || m_waiting.empty()) return m_limit.Give();  // its waiter was served otherwise or gave up
  Handler next = std::move(m_waiting.front().handler);
  m_waiting.pop_front();
  Connect(std::move(next));
}

void CBackendPool::DropIdle() {
  if (m_idle.empty() || !m_limit.Waiting()) return;
  m_idle.erase(m_idle.begin());  // the least recently used
  m_nIdle.store(m_idle.size(), std::memory_order_relaxed);
  Closed();
}

void CBackendPool::Expire(std::chrono::steady_clock::time_point now) {
  for (CBackendConnection* connection : m_lent)
    if (!connection->timedOut && now >= connection->deadline) {
      connection->timedOut = true;
      beast::error_code ignored;
      connection->stream.socket().cancel(ignored);  // its operation ends with an error, read as a time-out
    }
  while (!m_waiting.empty() && now >= m_waiting.front().deadline) {
    Handler late = std::move(m_waiting.front().handler);
    m_waiting.pop_front();
    m_limit.Withdraw(*this);  // when granted meanwhile, the slot comes back through Granted
    late->OnConnection(nullptr, false, BackendBusy());
  }
  // An idle connection here while requests wait elsewhere (its drop may have come too early).
  DropIdle();
}

void CBackendPool::Shutdown() {
  m_bShutdown = true;
  m_limit.Remove(*this);  // no slot is handed to this loop any more
  while (!m_idle.empty()) {
    TakeIdle();
    Closed();
  }
  m_waiting.clear();
}
