#include "host/directory_auth.h"

#include <ldap.h>

#include <memory>
#include <vector>

#include "platform/directory/ldap_filter.h"

namespace {

struct CLdapDeleter {
  void operator()(LDAP* ld) const { ldap_unbind_ext_s(ld, nullptr, nullptr); }
};
using LdapPtr = std::unique_ptr<LDAP, CLdapDeleter>;

struct CMessageDeleter {
  void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};
using MessagePtr = std::unique_ptr<LDAPMessage, CMessageDeleter>;

bool IsUnavailable(int rc) {
  return rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR || rc == LDAP_TIMEOUT || rc == LDAP_UNAVAILABLE ||
         rc == LDAP_BUSY || rc == LDAP_TIMELIMIT_EXCEEDED || rc == LDAP_LOCAL_ERROR || rc == LDAP_NO_MEMORY ||
         rc == LDAP_OTHER;
}

LdapPtr Connect(const CDirectoryConfig& config, int& rc) {
  LDAP* raw = nullptr;
  rc = ldap_initialize(&raw, config.url.c_str());
  if (rc != LDAP_SUCCESS) return nullptr;
  LdapPtr ld(raw);
  int version = LDAP_VERSION3;
  ldap_set_option(ld.get(), LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(ld.get(), LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  timeval timeout{static_cast<time_t>(config.timeoutSeconds), 0};
  ldap_set_option(ld.get(), LDAP_OPT_NETWORK_TIMEOUT, &timeout);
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
  result.reset(raw);
  return rc;
}

std::string FirstValue(LDAP* ld, LDAPMessage* entry, const char* attribute) {
  berval** values = ldap_get_values_len(ld, entry, attribute);
  std::string out;
  if (values && values[0]) out.assign(values[0]->bv_val, values[0]->bv_len);
  if (values) ldap_value_free_len(values);
  return out;
}

}  // namespace

AuthResult CDirectoryAuthenticator::Authenticate(const std::string& account, const std::string& password,
                                                 CAuthenticatedUser& user, std::string& reason) const {
  // An empty password would make an unauthenticated bind, which a directory accepts as anonymous.
  if (account.empty() || password.empty()) {
    reason = "empty user name or password";
    return AuthResult::Denied;
  }
  for (unsigned char c : account)
    if (c < 0x20 || c == 0x7F) {
      reason = "control character in the user name";
      return AuthResult::Denied;
    }
  int rc = LDAP_SUCCESS;
  LdapPtr ld = Connect(m_config, rc);
  if (!ld) {
    reason = std::string("directory: ") + ldap_err2string(rc);
    return AuthResult::Unavailable;
  }

  MessagePtr found;
  const std::string filter = "(" + m_config.accountAttribute + "=" + EscapeLdapFilterValue(account) + ")";
  rc = Search(ld.get(), m_config, m_config.base, LDAP_SCOPE_SUBTREE, filter, {"1.1"}, found, 2);
  if (rc != LDAP_SUCCESS && rc != LDAP_SIZELIMIT_EXCEEDED) {
    reason = std::string("account search: ") + ldap_err2string(rc);
    return IsUnavailable(rc) ? AuthResult::Unavailable : AuthResult::Denied;
  }
  const int count = ldap_count_entries(ld.get(), found.get());
  if (count != 1) {
    reason = count == 0 ? "unknown account" : "ambiguous account";
    return AuthResult::Denied;
  }
  char* dn = ldap_get_dn(ld.get(), ldap_first_entry(ld.get(), found.get()));
  if (!dn) {
    reason = "account without a DN";
    return AuthResult::Denied;
  }
  user.dn = dn;
  ldap_memfree(dn);

  berval credentials{static_cast<ber_len_t>(password.size()), const_cast<char*>(password.data())};
  rc = ldap_sasl_bind_s(ld.get(), user.dn.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr, nullptr);
  if (rc != LDAP_SUCCESS) {
    reason = std::string("bind: ") + ldap_err2string(rc);
    return IsUnavailable(rc) ? AuthResult::Unavailable : AuthResult::Denied;
  }

  // Bound as the user from here on: the user's own rights decide what can be read.
  MessagePtr self;
  rc = Search(ld.get(), m_config, user.dn, LDAP_SCOPE_BASE, "(objectClass=*)",
              {m_config.accountAttribute.c_str(), "objectSid"}, self, 1);
  LDAPMessage* entry = rc == LDAP_SUCCESS ? ldap_first_entry(ld.get(), self.get()) : nullptr;
  if (!entry) {
    reason = std::string("reading the account: ") + ldap_err2string(rc);
    return IsUnavailable(rc) ? AuthResult::Unavailable : AuthResult::Denied;
  }
  user.account = FirstValue(ld.get(), entry, m_config.accountAttribute.c_str());
  if (user.account.empty()) user.account = account;
  std::optional<CSid> sid = CSid::FromBinary(FirstValue(ld.get(), entry, "objectSid"));
  if (!sid) {
    reason = "account without a valid objectSid";
    return AuthResult::Denied;
  }

  std::string groupFilter = m_config.groupFilter;
  groupFilter.replace(groupFilter.find("%s"), 2, EscapeLdapFilterValue(user.dn));
  MessagePtr groups;
  rc = Search(ld.get(), m_config, m_config.base, LDAP_SCOPE_SUBTREE, groupFilter, {"objectSid"}, groups, 0);
  if (rc != LDAP_SUCCESS) {
    reason = std::string("group search: ") + ldap_err2string(rc);
    return IsUnavailable(rc) ? AuthResult::Unavailable : AuthResult::Denied;
  }
  std::vector<CSid> groupSids;
  for (LDAPMessage* g = ldap_first_entry(ld.get(), groups.get()); g; g = ldap_next_entry(ld.get(), g)) {
    if (auto groupSid = CSid::FromBinary(FirstValue(ld.get(), g, "objectSid"))) groupSids.push_back(*groupSid);
  }
  user.token = CAccessToken(*sid, std::move(groupSids));
  return AuthResult::Ok;
}

bool CDirectoryAuthenticator::Reachable(std::string& reason) const {
  if (m_config.url.empty()) {
    reason = "no directory is configured";
    return false;
  }
  int rc = LDAP_SUCCESS;
  LdapPtr ld = Connect(m_config, rc);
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
