// Search filters: RFC 4515 escaping of values, and the rewriting of the two filter forms that the
// mail system's directory understands but a standard LDAP server does not.
#pragma once

#include <string>
#include <string_view>

// "*", "(", ")", "\" and NUL as a backslash and two lower-case hex digits; everything else as is.
std::string EscapeLdapFilterValue(std::string_view value);

// Rewrites, outside of values:
// - "(anr=X)" (ambiguous name resolution) into prefix matches of X on displayName, givenName, sn, cn,
//   sAMAccountName and mail;
// - "(objectCategory=NAME)" of a class name into a match of that class's category, by its short name
//   or by its category entry's DN.
// Any other text is left as it is; X stays escaped as it came.
std::string ExpandDirectoryFilter(std::string_view filter);
