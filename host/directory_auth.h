// Checks HTTP Basic credentials against the directory: the account is found by its account
// attribute (an anonymous search), its password checked by a simple bind as that entry, and, bound as
// the user, the user's objectSid and the SIDs of the user's groups make the access token.
//
// The connections are kept open between sign-ins, in two pools of one use each: search connections are
// never bound, so the account search always runs anonymously; bind connections are used only right
// after a bind as the user that succeeded in the same sign-in, so no request ever runs as the user of
// an earlier one, even when a sign-in stops half-way. (Binding back as anonymous before a connection
// is given back would cost one more round trip per sign-in, and a failure between the two binds would
// leave a connection bound as a user in the anonymous pool.)
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/security/access_token.h"

struct CDirectoryConfig {
  std::string url;                          // ldap://host:port
  std::string base;                         // search base
  std::string accountAttribute = "sAMAccountName";
  std::string groupFilter = "(member=%s)";  // %s: the user's DN, escaped for a filter
  unsigned timeoutSeconds = 5;
  unsigned signInCacheSeconds = 60;         // how long a successful sign-in is remembered; 0: never
  size_t signInCacheEntries = 10000;        // the most sign-ins remembered
};

enum class AuthResult { Ok, Denied, Unavailable };

struct CAuthenticatedUser {
  std::string account;  // the account name as the directory holds it
  std::string dn;
  CAccessToken token;
};

class CDirectoryConnectionPool;
class CSignInCache;

class CDirectoryAuthenticator {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The clock decides when remembered sign-ins expire.
  explicit CDirectoryAuthenticator(CDirectoryConfig config, Clock clock = std::chrono::steady_clock::now);
  ~CDirectoryAuthenticator();
  CDirectoryAuthenticator(const CDirectoryAuthenticator&) = delete;
  CDirectoryAuthenticator& operator=(const CDirectoryAuthenticator&) = delete;

  // Asks the directory. Denied for a wrong or empty password, an unknown or ambiguous account, or an
  // entry without a valid objectSid; Unavailable when the directory cannot be reached or fails. The
  // reason never holds the password. Safe to call from several threads at once.
  AuthResult Authenticate(const std::string& account, const std::string& password, CAuthenticatedUser& user,
                          std::string& reason) const;
  // The same for an Authorization header value ("Basic ..."), answered from memory when the very same
  // value signed in within the last signInCacheSeconds. Denied for a value that is not Basic.
  AuthResult Authenticate(std::string_view authorization, CAuthenticatedUser& user, std::string& reason) const;
  // Only the memory: true with the user when the very same Authorization value signed in within the
  // last signInCacheSeconds. Never asks the directory, so it never blocks; false means "ask it".
  bool Remembered(std::string_view authorization, CAuthenticatedUser& user) const;

  // Whether the directory answers an anonymous read of its root entry.
  bool Reachable(std::string& reason) const;

 private:
  CDirectoryConfig m_config;
  // Shared by the calling threads; each locks itself.
  std::unique_ptr<CDirectoryConnectionPool> m_searchConnections;
  std::unique_ptr<CDirectoryConnectionPool> m_bindConnections;
  std::unique_ptr<CSignInCache> m_signIns;
};
