// Whom the directory layer binds as. The system holds no directory credentials: every bind uses the
// identity of the request being served, which the host attaches to the request (the directory's
// address, the signed-in user's entry) and which the request's own Basic credentials complete. The
// identity lives in a scope on the serving thread for the length of the request, like an
// impersonation, and is wiped when the scope ends; it is never logged or kept.
#pragma once

#include <string>
#include <string_view>

class IHttpServerContext;

// Server variables the host sets on a signed-in request.
inline constexpr const char* kDirectoryUrlVariable = "DIRECTORY_URL";       // ldap://host:port/
inline constexpr const char* kDirectoryGcUrlVariable = "DIRECTORY_GC_URL";  // empty: the same server
inline constexpr const char* kDirectoryUserDnVariable = "DIRECTORY_USER_DN";
// The host's own directory time-out in seconds; without it (or with a value out of 1 to 600) binds
// and searches wait 10 s.
inline constexpr const char* kDirectoryTimeoutVariable = "DIRECTORY_TIMEOUT_SECONDS";

struct CDirectoryIdentity {
  std::string url;       // "LDAP://" binds
  std::string gcUrl;     // "GC://" binds; empty means url
  std::string bindDn;
  std::string password;  // never logged, wiped with the identity
  unsigned timeoutSeconds = kDefaultTimeoutSeconds;
  static constexpr unsigned kDefaultTimeoutSeconds = 10;

  CDirectoryIdentity() = default;
  CDirectoryIdentity(const CDirectoryIdentity&) = default;
  CDirectoryIdentity& operator=(const CDirectoryIdentity&) = default;
  ~CDirectoryIdentity();
  void Wipe();
};

// Fills the identity from the request: the host's variables and the Basic credentials of its
// Authorization header (whose account part the host already checked). False when any part is
// missing; the identity is then left wiped.
bool DirectoryIdentityFromRequest(IHttpServerContext* context, CDirectoryIdentity& identity);

// Splits "Basic <base64 of account:password>"; false for another scheme or a malformed value.
bool DecodeBasicAuthorization(std::string_view header, std::string& account, std::string& password);

// Makes the identity the current one on this thread until the scope ends; scopes nest.
class CDirectoryIdentityScope {
 public:
  explicit CDirectoryIdentityScope(const CDirectoryIdentity& identity);
  // The identity of the request being served (DirectoryIdentityFromRequest); without one, binds fail.
  explicit CDirectoryIdentityScope(IHttpServerContext* context);
  ~CDirectoryIdentityScope();
  CDirectoryIdentityScope(const CDirectoryIdentityScope&) = delete;
  CDirectoryIdentityScope& operator=(const CDirectoryIdentityScope&) = delete;

  // The thread's current identity, or null outside any scope.
  static const CDirectoryIdentity* Current();

 private:
  CDirectoryIdentity m_identity;
  const CDirectoryIdentity* m_pPrevious;
};
