// The request workers: a fixed number of threads for the pages that block (signing in, calling the
// back end), fed from a bounded queue. A queued job that waited too long is expired by its owner
// and never runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CWorkerJob {
 public:
  explicit CWorkerJob(std::function<void()> run) : m_run(std::move(run)) {}
  // Exactly one of the two wins: a worker starting the job, or its owner giving up on it.
  bool TryStart() { return Claim(kRunning); }
  // An expired job lets go of what its work holds at once, though it may wait in the queue a while.
  bool TryExpire() {
    if (!Claim(kExpired)) return false;
    m_run = nullptr;
    return true;
  }
  bool Expired() const { return m_state.load() == kExpired; }
  void Run() { m_run(); }

 private:
  enum : int { kQueued, kRunning, kExpired };
  bool Claim(int state) {
    int queued = kQueued;
    return m_state.compare_exchange_strong(queued, state);
  }
  std::function<void()> m_run;
  std::atomic<int> m_state{kQueued};
};

class CWorkerPool {
 public:
  CWorkerPool(unsigned threads, size_t maxQueued);
  ~CWorkerPool();

  // False when the queue is full.
  bool Post(std::shared_ptr<CWorkerJob> job);
  // Lets the running jobs finish and drops the queued ones.
  void Stop();
  // The jobs running now.
  unsigned Busy() const { return m_nBusy.load(); }

 private:
  void Work();

  size_t m_nMaxQueued;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::shared_ptr<CWorkerJob>> m_queue;
  bool m_bStopping = false;
  std::atomic<unsigned> m_nBusy{0};
  std::vector<std::thread> m_threads;
};
