// A small stand-in for COM: reference-counted interfaces, the apartment calls (which always succeed
// here) and a smart pointer for interface references.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/os/guid.h"
#include "platform/os/hresult.h"

using REFGUID = const GUID&;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

constexpr uint32_t COINIT_MULTITHREADED = 0;
constexpr uint32_t COINIT_APARTMENTTHREADED = 2;
constexpr uint32_t CLSCTX_ALL = 0x17;

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

// The apartment calls: there are no apartments on this platform, so every thread may use every
// component; the guard of the system still pairs them.
HRESULT CoInitializeEx(void* reserved, uint32_t model);
void CoUninitialize();

// Holds one reference to an interface.
template <typename T>
class CComPtr {
 public:
  CComPtr() = default;
  CComPtr(T* p) : p_(p) {  // NOLINT: implicit like the platform's
    if (p_) p_->AddRef();
  }
  CComPtr(const CComPtr& o) : CComPtr(o.p_) {}
  CComPtr(CComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  CComPtr& operator=(CComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~CComPtr() { Release(); }

  void Release() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // Takes over a reference the caller already holds.
  void Attach(T* p) {
    Release();
    p_ = p;
  }
  T* Detach() { return std::exchange(p_, nullptr); }
  T** operator&() {  // NOLINT: out-parameter idiom
    Release();
    return &p_;
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  operator T*() const { return p_; }  // NOLINT
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};
