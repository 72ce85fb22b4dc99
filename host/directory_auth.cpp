/*
 * Turns an Authorization value, or a name and password, into an access token in two stages, each
 * run through OnConnection on a connection from its own pool. The first stage leaves the entry's
 * DN in user.dn, which the second binds as and then reads, so their order is fixed. The steps
 * report their LDAP code through rc, and that code, not the AuthResult, decides whether
 * OnConnection retries on, keeps or closes the connection. The header overload looks in the
 * sign-in cache first and stores only Ok results.
 */
#include "host/directory_auth.h"

#include <ldap.h>
#include <openssl/crypto.h>

#include <memory>
#include <vector>

#include "host/directory_connection_pool.h"
#include "host/sign_in_cache.h"
#include "platform/directory/directory_identity.h"
#include "platform/directory/ldap_filter.h"

namespace {

// Idle connections kept per pool: sign-ins that miss the cache are few, but come together at busy times.
constexpr size_t kKeptConnections = 8;

struct CMessageDeleter {
  void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};
using MessagePtr = std::unique_ptr<LDAPMessage, CMessageDeleter>;

// Separates a directory that failed from one that answered no: LDAP_INVALID_CREDENTIALS is not
// listed, so a wrong password gives Denied and its connection goes back to the pool, while
// LDAP_BUSY gives Unavailable and the connection is closed.
bool IsUnavailable(int rc) {
  return rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR || rc == LDAP_TIMEOUT || rc == LDAP_UNAVAILABLE ||
         rc == LDAP_BUSY || rc == LDAP_TIMELIMIT_EXCEEDED || rc == LDAP_LOCAL_ERROR || rc == LDAP_NO_MEMORY ||
         rc == LDAP_OTHER;
}

CLdapHandle Connect(const CDirectoryConfig& config, int& rc) {
  LDAP* raw = nullptr;
  // Only parses the URL and allocates the handle; the TCP connection opens with the first
  // operation, so an unreachable server shows up in that operation's rc, not here.
  rc = ldap_initialize(&raw, config.url.c_str());
  if (rc != LDAP_SUCCESS) return nullptr;
  CLdapHandle ld(raw);
  int version = LDAP_VERSION3;
  ldap_set_option(ld.get(), LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(ld.get(), LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  timeval timeout{static_cast<time_t>(config.timeoutSeconds), 0};
  ldap_set_option(ld.get(), LDAP_OPT_NETWORK_TIMEOUT, &timeout);
  // Bounds synchronous calls that are given no timeout of their own, such as the bind.
  ldap_set_option(ld.get(), LDAP_OPT_TIMEOUT, &timeout);
  return ld;
}

int Search(LDAP* ld, const CDirectoryConfig& config, const std::string& base, int scope, const std::string& filter,
           std::vector<const char*> attributes, MessagePtr& result, int sizeLimit) {
  attributes.push_back(nullptr);
  timeval timeout{static_cast<time_t>(config.timeoutSeconds), 0};
  LDAPMessage* raw = nullptr;
  int rc = ldap_search_ext_s(ld, base.c_str(), scope, filter.c_str(), const_cast<char**>(attributes.data()), 0,
                             nullptr, nullptr, &timeout, sizeLimit, &raw);
  // Taken over before rc is looked at, since a failed search can still return a message that must
  // be freed and, at LDAP_SIZELIMIT_EXCEEDED, holds the entries found so far.
  result.reset(raw);
  return rc;
}

std::string FirstValue(LDAP* ld, LDAPMessage* entry, const char* attribute) {
  berval** values = ldap_get_values_len(ld, entry, attribute);
  std::string out;
  // Copied by length because a binary SID can contain zero bytes; a missing attribute gives an
  // empty string.
  if (values && values[0]) out.assign(values[0]->bv_val, values[0]->bv_len);
  if (values) ldap_value_free_len(values);
  return out;
}

AuthResult Failed(int rc, const char* what, std::string& reason) {
  reason = std::string(what) + ": " + ldap_err2string(rc);
  return IsUnavailable(rc) ? AuthResult::Unavailable : AuthResult::Denied;
}

// Runs the steps on a kept connection of the pool, or on a new one. A kept connection that the directory
// closed meanwhile is replaced by a new one once (the steps only read and bind). The connection goes
// back to the pool unless the directory failed on it. Steps: (LDAP*, int& rc, std::string& reason).
template <class Steps>
AuthResult OnConnection(const CDirectoryConfig& config, CDirectoryConnectionPool& pool, std::string& reason,
                        Steps steps) {
  CLdapHandle ld = pool.Take();
  for (bool kept = ld != nullptr;; kept = false) {
    int rc = LDAP_SUCCESS;
    if (!ld) ld = Connect(config, rc);
    if (!ld) {
      reason = std::string("directory: ") + ldap_err2string(rc);
      return AuthResult::Unavailable;
    }
    AuthResult result = steps(ld.get(), rc, reason);
    // kept is true only in the first pass: a dead pooled connection is dropped and the loop
    // connects anew, and a second LDAP_SERVER_DOWN then falls through and the steps' result is
    // returned.
    if (kept && (rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR)) {
      ld.reset();
      continue;
    }
    if (!IsUnavailable(rc)) pool.Give(std::move(ld));
    return result;
  }
}

}  // namespace

CDirectoryAuthenticator::CDirectoryAuthenticator(CDirectoryConfig config, Clock clock)
    : m_config(std::move(config)),
      m_searchConnections(std::make_unique<CDirectoryConnectionPool>(kKeptConnections)),
      m_bindConnections(std::make_unique<CDirectoryConnectionPool>(kKeptConnections)),
      m_signIns(std::make_unique<CSignInCache>(std::chrono::seconds(m_config.signInCacheSeconds),
                                               m_config.signInCacheEntries, std::move(clock))) {}

CDirectoryAuthenticator::~CDirectoryAuthenticator() = default;

AuthResult CDirectoryAuthenticator::Authenticate(std::string_view authorization, CAuthenticatedUser& user,
                                                 std::string& reason) const {
  std::string account, password;
  if (!DecodeBasicAuthorization(authorization, account, password)) {
    reason = "Authorization is not Basic";
    return AuthResult::Denied;
  }
  const std::string key = m_signIns->Enabled() ? m_signIns->Key(authorization) : std::string();
  AuthResult result = AuthResult::Ok;
  if (key.empty() || !m_signIns->Find(key, user)) {
    result = Authenticate(account, password, user, reason);
    if (result == AuthResult::Ok) m_signIns->Store(key, user);
  }
  // Wipes the decoded password whether the cache or the directory answered; a plain memset just
  // before the string dies could be optimised away.
  OPENSSL_cleanse(password.data(), password.size());
  return result;
}

bool CDirectoryAuthenticator::Remembered(std::string_view authorization, CAuthenticatedUser& user) const {
  // Only values that decoded as Basic and signed in are ever stored.
  if (!m_signIns->Enabled()) return false;
  const std::string key = m_signIns->Key(authorization);
  return !key.empty() && m_signIns->Find(key, user);
}

AuthResult CDirectoryAuthenticator::Authenticate(const std::string& account, const std::string& password,
                                                 CAuthenticatedUser& user, std::string& reason) const {
  // An empty password would make an unauthenticated bind, which a directory accepts as anonymous.
  if (account.empty() || password.empty()) {
    reason = "empty user name or password";
    return AuthResult::Denied;
  }
  // The unsigned type matters for UTF-8 names: the byte 0xC3 is 195 here and passes, but as a
  // signed char it would be -61, below 0x20, and the name would be refused.
  for (unsigned char c : account)
    if (c < 0x20 || c == 0x7F) {
      reason = "control character in the user name";
      return AuthResult::Denied;
    }

  // Anonymous: search connections are never bound.
  AuthResult result = OnConnection(m_config, *m_searchConnections, reason, [&](LDAP* ld, int& rc, std::string& why) {
    MessagePtr found;
    const std::string filter = "(" + m_config.accountAttribute + "=" + EscapeLdapFilterValue(account) + ")";
    // "1.1" asks for no attributes, as only the DN is needed. A limit of 2 is enough to tell one
    // match from several: with three matching entries the search ends in LDAP_SIZELIMIT_EXCEEDED
    // with two entries, and a count of 2 gives "ambiguous account".
    rc = Search(ld, m_config, m_config.base, LDAP_SCOPE_SUBTREE, filter, {"1.1"}, found, 2);
    if (rc != LDAP_SUCCESS && rc != LDAP_SIZELIMIT_EXCEEDED) return Failed(rc, "account search", why);
    const int count = ldap_count_entries(ld, found.get());
    if (count != 1) {
      why = count == 0 ? "unknown account" : "ambiguous account";
      return AuthResult::Denied;
    }
    char* dn = ldap_get_dn(ld, ldap_first_entry(ld, found.get()));
    if (!dn) {
      why = "account without a DN";
      return AuthResult::Denied;
    }
    user.dn = dn;
    ldap_memfree(dn);
    return AuthResult::Ok;
  });
  if (result != AuthResult::Ok) return result;

  // Every use of a bind connection begins with this bind; nothing else runs on it unless the bind succeeded.
  return OnConnection(m_config, *m_bindConnections, reason, [&](LDAP* ld, int& rc, std::string& why) {
    berval credentials{static_cast<ber_len_t>(password.size()), const_cast<char*>(password.data())};
    rc = ldap_sasl_bind_s(ld, user.dn.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr, nullptr);
    if (rc != LDAP_SUCCESS) return Failed(rc, "bind", why);

    // Bound as the user from here on: the user's own rights decide what can be read.
    MessagePtr self;
    rc = Search(ld, m_config, user.dn, LDAP_SCOPE_BASE, "(objectClass=*)",
                {m_config.accountAttribute.c_str(), "objectSid"}, self, 1);
    LDAPMessage* entry = rc == LDAP_SUCCESS ? ldap_first_entry(ld, self.get()) : nullptr;
    if (!entry) return Failed(rc, "reading the account", why);
    user.account = FirstValue(ld, entry, m_config.accountAttribute.c_str());
    if (user.account.empty()) user.account = account;
    std::optional<CSid> sid = CSid::FromBinary(FirstValue(ld, entry, "objectSid"));
    if (!sid) {
      why = "account without a valid objectSid";
      return AuthResult::Denied;
    }

    std::string groupFilter = m_config.groupFilter;
    // The configured filter must contain %s, since replace throws std::out_of_range when find
    // returns npos; only the first %s is filled in.
    groupFilter.replace(groupFilter.find("%s"), 2, EscapeLdapFilterValue(user.dn));
    MessagePtr groups;
    // A size limit of 0 asks for no limit, and a partial list is refused: LDAP_SIZELIMIT_EXCEEDED
    // from the server gives Denied rather than a token that lacks groups.
    rc = Search(ld, m_config, m_config.base, LDAP_SCOPE_SUBTREE, groupFilter, {"objectSid"}, groups, 0);
    if (rc != LDAP_SUCCESS) return Failed(rc, "group search", why);
    std::vector<CSid> groupSids;
    for (LDAPMessage* g = ldap_first_entry(ld, groups.get()); g; g = ldap_next_entry(ld, g)) {
      if (auto groupSid = CSid::FromBinary(FirstValue(ld, g, "objectSid"))) groupSids.push_back(*groupSid);
    }
    user.token = CAccessToken(*sid, std::move(groupSids));
    return AuthResult::Ok;
  });
}

bool CDirectoryAuthenticator::Reachable(std::string& reason) const {
  if (m_config.url.empty()) {
    reason = "no directory is configured";
    return false;
  }
  int rc = LDAP_SUCCESS;
  // Uses a connection of its own, not a pooled one, so that a fresh connect is tested; it closes
  // on return.
  CLdapHandle ld = Connect(m_config, rc);
  if (!ld) {
    reason = ldap_err2string(rc);
    return false;
  }
  MessagePtr root;
  rc = Search(ld.get(), m_config, "", LDAP_SCOPE_BASE, "(objectClass=*)", {"1.1"}, root, 1);
  if (rc != LDAP_SUCCESS) {
    reason = ldap_err2string(rc);
    return false;
  }
  return true;
}
