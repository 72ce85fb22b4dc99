// Directory connections kept open between sign-ins, so that a sign-in does not pay for a new TCP
// connection. At most `keep` idle connections are kept; when more sign-ins run at once, the extra
// connections are opened for them and closed again when given back. The pool does not know what a
// connection is bound as: each pool holds connections of one use only (see CDirectoryAuthenticator).
// Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

struct ldap;

struct CLdapCloser {
  void operator()(ldap* ld) const;
};
using CLdapHandle = std::unique_ptr<ldap, CLdapCloser>;

class CDirectoryConnectionPool {
 public:
  explicit CDirectoryConnectionPool(size_t keep) : m_keep(keep) {}

  // A kept connection, or none when none is idle.
  CLdapHandle Take();
  // Keeps the connection for the next Take, or closes it when enough are kept.
  void Give(CLdapHandle connection);

 private:
  const size_t m_keep;
  std::mutex m_lock;
  std::vector<CLdapHandle> m_idle;
};
