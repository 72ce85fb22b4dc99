// Checks HTTP Basic credentials against the directory: the account is found by its account
// attribute (an anonymous search), its password checked by a simple bind as that entry, and, bound as
// the user, the user's objectSid and the SIDs of the user's groups make the access token.
#pragma once

#include <string>

#include "platform/security/access_token.h"

struct CDirectoryConfig {
  std::string url;                          // ldap://host:port
  std::string base;                         // search base
  std::string accountAttribute = "sAMAccountName";
  std::string groupFilter = "(member=%s)";  // %s: the user's DN, escaped for a filter
  unsigned timeoutSeconds = 5;
};

enum class AuthResult { Ok, Denied, Unavailable };

struct CAuthenticatedUser {
  std::string account;  // the account name as the directory holds it
  std::string dn;
  CAccessToken token;
};

class CDirectoryAuthenticator {
 public:
  explicit CDirectoryAuthenticator(CDirectoryConfig config) : m_config(std::move(config)) {}

  // Denied for a wrong or empty password, an unknown or ambiguous account, or an entry without a valid
  // objectSid; Unavailable when the directory cannot be reached or fails. The reason never holds the
  // password.
  AuthResult Authenticate(const std::string& account, const std::string& password, CAuthenticatedUser& user,
                          std::string& reason) const;

  // Whether the directory answers an anonymous read of its root entry.
  bool Reachable(std::string& reason) const;

 private:
  CDirectoryConfig m_config;
};
