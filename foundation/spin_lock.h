// A lock for very short sections that many threads enter: a thread that finds it taken spins, then
// yields, but never sleeps, since waking a sleeping thread costs far more than the section.
#pragma once

#include <sched.h>

#include <atomic>

class CSpinLock {
 public:
  void lock() {
    for (unsigned spins = 0; m_bTaken.exchange(true, std::memory_order_acquire);) {
      while (m_bTaken.load(std::memory_order_relaxed)) {
        if (++spins < 64)
          __builtin_ia32_pause();
        else
          sched_yield();
      }
    }
  }
  void unlock() { m_bTaken.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> m_bTaken{false};
};
