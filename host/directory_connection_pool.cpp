/*
 * Hands out idle LDAP connections last in, first out, and closes those given back beyond the
 * limit.
 */
#include "host/directory_connection_pool.h"

#include <ldap.h>

void CLdapCloser::operator()(ldap* ld) const { ldap_unbind_ext_s(ld, nullptr, nullptr); }

CLdapHandle CDirectoryConnectionPool::Take() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_idle.empty()) return nullptr;
  CLdapHandle connection = std::move(m_idle.back());
  // Without this, the null handle left by the move would count as idle.
  m_idle.pop_back();
  return connection;
}

void CDirectoryConnectionPool::Give(CLdapHandle connection) {
  if (!connection) return;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_idle.size() < m_keep) {
      m_idle.push_back(std::move(connection));
      return;
    }
  }
  connection.reset();  // closed outside the lock
}
