/*
 * Hands jobs from posting threads to a fixed set of workers through one queue under one mutex.
 * Work takes jobs from the front and runs them outside the lock, so a slow job does not hold up
 * Post.
 */
#include "host/worker_pool.h"

#include <algorithm>

CWorkerPool::CWorkerPool(unsigned threads, size_t maxQueued) : m_nMaxQueued(std::max<size_t>(1, maxQueued)) {
  for (unsigned i = 0; i < std::max(1u, threads); ++i) m_threads.emplace_back([this] { Work(); });
}

CWorkerPool::~CWorkerPool() { Stop(); }

bool CWorkerPool::Post(std::shared_ptr<CWorkerJob> job) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bStopping) return false;
    // Expired jobs keep their places until the queue is full; they are swept out before a new job
    // is refused.
    if (m_queue.size() >= m_nMaxQueued)
      m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(), [](const auto& j) { return j->Expired(); }),
                    m_queue.end());
    if (m_queue.size() >= m_nMaxQueued) return false;
    m_queue.push_back(std::move(job));
  }
  m_wake.notify_one();
  return true;
}

void CWorkerPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStopping = true;
    m_queue.clear();
  }
  m_wake.notify_all();
  for (auto& thread : m_threads)
    if (thread.joinable()) thread.join();
}

void CWorkerPool::Work() {
  for (;;) {
    std::shared_ptr<CWorkerJob> job;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_wake.wait(lock, [this] { return m_bStopping || !m_queue.empty(); });
      if (m_bStopping) return;
      job = std::move(m_queue.front());
      m_queue.pop_front();
    }
    // The owner may have expired the job while it waited, and its function is then already
    // cleared.
    if (!job->TryStart()) continue;
    ++m_nBusy;
    job->Run();
    --m_nBusy;
  }
}
