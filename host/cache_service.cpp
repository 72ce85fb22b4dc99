/*
 * Keeps a bounded set of strings, with a map for lookup and a list for the order of use. Each map
 * entry holds its own place in the list, so Store and Fetch can move it to the front without a
 * search, and both containers change under one lock. The object counts its references and deletes
 * itself when Release drops the last.
 */
#include "host/cache_service.h"

#include <new>

namespace {
// {00000000-0000-0000-C000-000000000046}
const GUID kIID_IUnknown = GuidFromString("00000000-0000-0000-c000-000000000046");
}  // namespace

// At least one entry, since Store evicts from the back of the list when full and needs something
// there.
CQVCacheService::CQVCacheService(size_t maxEntries) : m_nMaxEntries(maxEntries ? maxEntries : 1) {}

CQVCacheService* CQVCacheService::Create(size_t maxEntries) {
  auto* service = new (std::nothrow) CQVCacheService(maxEntries);
  if (service) service->AddRef();
  return service;
}

HRESULT CQVCacheService::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid != IID_IQVCacheService && iid != kIID_IUnknown) return E_NOINTERFACE;
  AddRef();
  *out = static_cast<IQVCacheService*>(this);
  return S_OK;
}

uint32_t CQVCacheService::AddRef() { return m_nRefs.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t CQVCacheService::Release() {
  uint32_t left = m_nRefs.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT CQVCacheService::Store(const std::string& key, const std::string& value, const std::string& section) {
  try {
    std::lock_guard<std::mutex> guard(m_lock);
    Key k{section, key};
    auto it = m_entries.find(k);
    if (it != m_entries.end()) {
      it->second.value = value;
      // Splicing relinks the node without copying it, so the iterators held by the entries stay
      // valid.
      m_useOrder.splice(m_useOrder.begin(), m_useOrder, it->second.use);
      return S_OK;
    }
    if (m_entries.size() >= m_nMaxEntries) {
      // The map entry goes first, as its key is read from the list node that pop_back destroys.
      m_entries.erase(m_useOrder.back());
      m_useOrder.pop_back();
    }
    m_useOrder.push_front(k);
    m_entries.emplace(std::move(k), Entry{value, m_useOrder.begin()});
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CQVCacheService::Fetch(const std::string& key, std::string* value, const std::string& section) {
  if (!value) return E_POINTER;
  try {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_entries.find(Key{section, key});
    if (it == m_entries.end()) return E_FAIL;
    m_useOrder.splice(m_useOrder.begin(), m_useOrder, it->second.use);
    *value = it->second.value;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

size_t CQVCacheService::Size() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_entries.size();
}
