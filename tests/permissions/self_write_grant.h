// As the test directory's administrator: bob (or the person of that DN) may write his own personal
// information (his delegate list among it), as a directory grants it by default.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/directory/directory_identity.h"
#include "platform/directory/directory_object.h"
#include "platform/os/guid.h"
#include "platform/security/security_descriptor.h"
#include "platform/security/well_known_sids.h"
#include "tests/support/slapd_fixture.h"

inline const char kBobDn[] = "cn=Bob Baker,ou=people,dc=example,dc=com";

inline void GrantSelfWrite(const CSlapdFixture& slapd, const std::string& dn = kBobDn) {
  CSecurityDescriptor descriptor;
  CAce self(ACCESS_ALLOWED_OBJECT_ACE_TYPE, WellKnownSid::Self, 0x20);
  self.SetObjectType(ParseGuid("77b5b886-944a-11d1-aebd-0000f80367c1"));
  descriptor.SetDacl(CAcl({self}));
  const std::vector<uint8_t> bytes = descriptor.ToSelfRelative();
  CDirectoryIdentity admin;
  admin.url = slapd.Uri();
  admin.bindDn = slapd.AdminDn();
  admin.password = slapd.AdminPassword();
  CDirectoryIdentityScope scope(admin);
  std::unique_ptr<CDirectoryObject> person;
  ASSERT_EQ(CDirectoryObject::Open("LDAP://" + dn, 0, person), S_OK);
  ASSERT_EQ(person->PutEx(ADS_PROPERTY_UPDATE, "nTSecurityDescriptor", {std::string(bytes.begin(), bytes.end())}), S_OK);
  ASSERT_EQ(person->SetInfo(), S_OK);
}
