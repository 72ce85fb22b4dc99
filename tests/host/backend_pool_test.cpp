// The back-end pools of two network loops under one limit, over real connections to the fake back
// end. The loops are run by the test's own thread, so every step happens in a known order.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include "host/backend_forwarder.h"
#include "host/backend_pool.h"
#include "tests/support/fake_backend.h"

namespace {

struct CRecorder : CBackendClient {
  void OnConnection(std::unique_ptr<CBackendConnection> c, bool r, boost::beast::error_code e) override {
    called = true;
    connection = std::move(c);
    reused = r;
    ec = e;
  }
  bool called = false;
  std::unique_ptr<CBackendConnection> connection;
  bool reused = false;
  boost::beast::error_code ec;
};

class BackendPool : public ::testing::Test {
 protected:
  // Runs both loops until done() holds (at most a few seconds: a step that never comes fails).
  bool RunUntil(const std::function<bool()>& done) {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > bound) return false;
      for (boost::asio::io_context* ioc : {&m_ioc1, &m_ioc2}) {
        ioc->restart();
        ioc->poll();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  void Start(unsigned limit) {
    m_limit = std::make_unique<CBackendLimit>(limit);
    m_a = std::make_shared<CBackendPool>(m_forwarder, m_ioc1, *m_limit);
    m_b = std::make_shared<CBackendPool>(m_forwarder, m_ioc2, *m_limit);
  }
  std::shared_ptr<CRecorder> Acquire(CBackendPool& pool) {
    auto client = std::make_shared<CRecorder>();
    pool.Acquire(client, false);
    return client;
  }
  void TearDown() override {
    if (m_a) m_a->Shutdown();
    if (m_b) m_b->Shutdown();
  }

  CFakeBackend m_backend;
  CBackendForwarder m_forwarder{m_backend.Url(""), 1, 1};
  std::unique_ptr<CBackendLimit> m_limit;  // outlives the loops, whose pending work holds the pools
  boost::asio::io_context m_ioc1, m_ioc2;
  std::shared_ptr<CBackendPool> m_a, m_b;
};

const std::chrono::seconds kKeep{30};

TEST_F(BackendPool, TheLimitHoldsForAllLoopsTogether) {
  Start(2);
  auto a1 = Acquire(*m_a), a2 = Acquire(*m_a), b1 = Acquire(*m_b);
  ASSERT_TRUE(RunUntil([&] { return a1->called && a2->called; }));
  ASSERT_TRUE(a1->connection && a2->connection);
  EXPECT_FALSE(b1->called);  // the third waits, though its loop has none open
  EXPECT_EQ(m_limit->Open(), 2u);
  // A slot freed on one loop goes to the request waiting on the other.
  m_a->Release(std::move(a1->connection), false, kKeep);
  ASSERT_TRUE(RunUntil([&] { return b1->called; }));
  EXPECT_TRUE(b1->connection);
  EXPECT_FALSE(b1->reused);
  EXPECT_EQ(m_limit->Open(), 2u);
  m_a->Release(std::move(a2->connection), false, kKeep);
  m_b->Release(std::move(b1->connection), false, kKeep);
  EXPECT_EQ(m_limit->Open(), 0u);
}

TEST_F(BackendPool, AKeptConnectionGoesToTheRequestWaitingOnItsLoop) {
  Start(1);
  auto a1 = Acquire(*m_a);
  ASSERT_TRUE(RunUntil([&] { return a1->called; }));
  auto a2 = Acquire(*m_a);
  EXPECT_FALSE(a2->called);
  CBackendConnection* kept = a1->connection.get();
  m_a->Release(std::move(a1->connection), true, kKeep);
  ASSERT_TRUE(a2->called);
  EXPECT_EQ(a2->connection.get(), kept);
  EXPECT_TRUE(a2->reused);
  EXPECT_FALSE(m_limit->Waiting());  // its wait for a slot was taken back
  EXPECT_EQ(m_limit->Open(), 1u);
}

// One exchange on the connection, as the forwarding makes it; then a moment for what the back end
// sends after its answer.
void Exchange(CBackendConnection& connection, const std::string& target) {
  namespace http = boost::beast::http;
  auto& socket = connection.stream.socket();
  socket.non_blocking(false);
  boost::asio::write(socket, boost::asio::buffer("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> answer;
  http::read(socket, buffer, answer);
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_EQ(buffer.size(), 0u);
  socket.non_blocking(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

// A kept connection is looked at before it goes to a waiting request, as before any reuse: bytes
// the back end sent after its answer (or its close) while that answer still went to its client.
TEST_F(BackendPool, AKeptConnectionThatTheBackEndSpokeOnOrClosedIsNotHandedOn) {
  m_backend.On("GET", "/stray", FakeReply{.body = "first", .trailing = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged"});
  m_backend.On("GET", "/closed", FakeReply{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst"});
  Start(1);
  for (const char* target : {"/stray", "/closed"}) {
    SCOPED_TRACE(target);
    auto a1 = Acquire(*m_a);
    ASSERT_TRUE(RunUntil([&] { return a1->called; }));
    ASSERT_TRUE(a1->connection);
    Exchange(*a1->connection, target);
    auto a2 = Acquire(*m_a);
    EXPECT_FALSE(a2->called);
    m_a->Release(std::move(a1->connection), true, kKeep);
    ASSERT_TRUE(RunUntil([&] { return a2->called; }));
    ASSERT_TRUE(a2->connection);
    EXPECT_FALSE(a2->reused);  // a new connection
    EXPECT_EQ(m_limit->Open(), 1u);
    m_a->Release(std::move(a2->connection), false, kKeep);
  }
  EXPECT_EQ(m_limit->Open(), 0u);
}

TEST_F(BackendPool, AKeptConnectionMakesRoomForARequestWaitingOnAnotherLoop) {
  Start(1);
  // Released while the other loop waits: closed, its slot passed on.
  auto a1 = Acquire(*m_a);
  ASSERT_TRUE(RunUntil([&] { return a1->called; }));
  auto b1 = Acquire(*m_b);
  m_a->Release(std::move(a1->connection), true, kKeep);
  EXPECT_EQ(m_a->Idle(), 0u);
  ASSERT_TRUE(RunUntil([&] { return b1->called; }));
  ASSERT_TRUE(b1->connection);
  EXPECT_FALSE(b1->reused);
  // Idle on one loop when the other starts to wait: given up for it.
  m_b->Release(std::move(b1->connection), true, kKeep);
  EXPECT_EQ(m_b->Idle(), 1u);
  auto a2 = Acquire(*m_a);
  ASSERT_TRUE(RunUntil([&] { return a2->called; }));
  EXPECT_TRUE(a2->connection);
  EXPECT_EQ(m_b->Idle(), 0u);
  EXPECT_EQ(m_limit->Open(), 1u);
}

TEST_F(BackendPool, ARequestWaitsAtMostTheTimeOut) {
  Start(1);
  auto a1 = Acquire(*m_a);
  ASSERT_TRUE(RunUntil([&] { return a1->called; }));
  auto a2 = Acquire(*m_a), b1 = Acquire(*m_b);
  const auto now = std::chrono::steady_clock::now();
  m_a->Expire(now);
  m_b->Expire(now);
  EXPECT_FALSE(a2->called || b1->called);
  m_a->Expire(now + m_forwarder.Timeout());
  m_b->Expire(now + m_forwarder.Timeout());
  ASSERT_TRUE(a2->called && b1->called);
  EXPECT_EQ(a2->ec, BackendBusy());
  EXPECT_EQ(b1->ec, BackendBusy());
  EXPECT_FALSE(m_limit->Waiting());
  // The slot of the connection still open is not lost to the waits that ended.
  m_a->Release(std::move(a1->connection), false, kKeep);
  EXPECT_EQ(m_limit->Open(), 0u);
  auto b2 = Acquire(*m_b);
  ASSERT_TRUE(RunUntil([&] { return b2->called; }));
  EXPECT_TRUE(b2->connection);
}

}  // namespace
