// Shared-ownership pointer with an interlocked count: holders on different threads may copy and
// release the same object. The object is deleted once, when the last holder lets go.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

template <class T>
class CountedPtr {
 public:
  CountedPtr() = default;
  explicit CountedPtr(T* object) {
    if (object) {
      m_pObject = object;
      m_pCount = new std::atomic<int32_t>(1);
    }
  }
  CountedPtr(const CountedPtr& other) : m_pObject(other.m_pObject), m_pCount(other.m_pCount) {
    if (m_pCount) m_pCount->fetch_add(1, std::memory_order_relaxed);
  }
  CountedPtr(CountedPtr&& other) noexcept
      : m_pObject(std::exchange(other.m_pObject, nullptr)), m_pCount(std::exchange(other.m_pCount, nullptr)) {}
  CountedPtr& operator=(const CountedPtr& other) {
    if (m_pObject == other.m_pObject) return *this;
    Release();
    m_pObject = other.m_pObject;
    m_pCount = other.m_pCount;
    if (m_pCount) m_pCount->fetch_add(1, std::memory_order_relaxed);
    return *this;
  }
  CountedPtr& operator=(CountedPtr&& other) noexcept {
    if (this != &other) {
      if (m_pObject == other.m_pObject) {
        other.Release();
        return *this;
      }
      Release();
      m_pObject = std::exchange(other.m_pObject, nullptr);
      m_pCount = std::exchange(other.m_pCount, nullptr);
    }
    return *this;
  }
  ~CountedPtr() { Release(); }

  T* get() const { return m_pObject; }
  T* operator->() const { return m_pObject; }
  T& operator*() const { return *m_pObject; }
  explicit operator bool() const { return m_pObject != nullptr; }
  bool empty() const { return m_pObject == nullptr; }

  // Drops this holder's reference; returns the count after the decrement, -1 when empty.
  int32_t Release() {
    if (!m_pCount) return -1;
    int32_t left = m_pCount->fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
      delete m_pObject;
      delete m_pCount;
    }
    m_pObject = nullptr;
    m_pCount = nullptr;
    return left;
  }

 private:
  T* m_pObject = nullptr;
  std::atomic<int32_t>* m_pCount = nullptr;
};
