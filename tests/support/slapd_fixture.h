// A throwaway OpenLDAP server for tests: started on 127.0.0.1 and a free port from
// tests/support/ldap (schema and data.ldif, plus any extra LDIF files), stopped by its PID.
//
//   CSlapdFixture slapd;
//   ASSERT_TRUE(slapd.Start()) << slapd.Error();
//   ... slapd.Uri() ...
//
// Use one per test suite (SetUpTestSuite) when the tests only read: start-up takes a fraction of a
// second. The data: people alice, bob, carol (passwords alicepw, bobpw, carolpw) under
// ou=people,dc=example,dc=com with sAMAccountName, objectSid S-1-5-21-1000-2000-3000-110x,
// proxyAddresses and memberOf; groups Staff (alice, bob; RID 1201) and Calendar Admins (alice; RID
// 1202) under ou=groups.
#pragma once

#include <string>
#include <vector>

class CSlapdFixture {
 public:
  CSlapdFixture() = default;
  CSlapdFixture(const CSlapdFixture&) = delete;
  CSlapdFixture& operator=(const CSlapdFixture&) = delete;
  ~CSlapdFixture();

  // Starts the server with the extra LDIF files loaded after data.ldif. False with Error() set when
  // it does not come up.
  bool Start(const std::vector<std::string>& extraLdif = {});
  // Stops the server and removes its folder; safe to call twice.
  void Stop();

  // Stops the server's process (SIGSTOP) and lets it go on (SIGCONT): a directory that accepts
  // connections but does not answer, as during a restart. False when it is not running.
  bool Pause() const;
  bool Resume() const;

  bool Running() const { return !m_dir.empty(); }
  const std::string& Uri() const { return m_uri; }  // "ldap://127.0.0.1:PORT/"
  const std::string& Base() const { return m_base; }
  const std::string& AdminDn() const { return m_adminDn; }
  const std::string& AdminPassword() const { return m_adminPassword; }
  const std::string& Error() const { return m_error; }

  // The folder of the script, schema and data.
  static std::string DataDir();

 private:
  std::string m_dir;
  std::string m_uri;
  std::string m_base;
  std::string m_adminDn;
  std::string m_adminPassword;
  std::string m_error;
};
