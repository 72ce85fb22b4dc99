/*
 * Makes literal values fit for a filter and rewrites whole filters in a single pass from left to
 * right. Callers escape values first and expand afterwards: the expansion finds the end of an item
 * by its next ")", which holds only if values carry no raw one. It does not otherwise check the
 * filter's syntax.
 */
#include "platform/directory/ldap_filter.h"

#include <cctype>

namespace {

// Expects at to be no greater than text.size(), since the subtraction is unsigned.
bool StartsWithNoCase(std::string_view text, size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsWithNoCase(a, 0, b); }

// The category a class name stands for in an objectCategory match; empty for other values.
std::string_view CategoryOf(std::string_view name) {
  // The listed classes share the category Person. A name in neither group, or a full DN, gives an
  // empty result, and the caller then leaves the item as it was.
  static constexpr std::string_view kPersonClasses[] = {"person", "organizationalPerson", "user", "inetOrgPerson",
                                                        "contact"};
  for (std::string_view c : kPersonClasses)
    if (EqualsNoCase(name, c)) return "Person";
  if (EqualsNoCase(name, "group")) return "Group";
  return {};
}

}  // namespace

std::string EscapeLdapFilterValue(std::string_view value) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(value.size());
  // The unsigned type keeps the shift below within kHex for bytes above 127. "*" is 0x2a, so "a*b"
  // becomes "a\2ab"; UTF-8 bytes pass unchanged.
  for (unsigned char c : value) {
    if (c == '*' || c == '(' || c == ')' || c == '\\' || c == 0) {
      out += '\\';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string ExpandDirectoryFilter(std::string_view filter) {
  std::string out;
  out.reserve(filter.size());
  size_t i = 0;
  while (i < filter.size()) {
    if (filter[i] != '(') {
      out += filter[i++];
      continue;
    }
    // An escaped value holds no raw ")", so the item ends at the next one.
    const size_t close = filter.find(')', i);
    // Without a closing parenthesis the rest is copied as it stands, leaving the LDAP library to
    // reject the filter.
    if (close == std::string_view::npos) {
      out.append(filter.substr(i));
      break;
    }
    std::string_view item = filter.substr(i + 1, close - i - 1);
    // A parenthesis that opens a group is not an item. In "(&(anr=jo)(sn=x))" the first one is
    // copied alone, the "&" follows as plain text, and "(anr=jo)" is then met on its own.
    const bool isItem = !item.empty() && item.front() != '(' && item.front() != '&' && item.front() != '|' &&
                        item.front() != '!';
    if (isItem && StartsWithNoCase(item, 0, "anr=")) {
      // Skips the 4 characters of "anr=". "(anr=jo)" turns into
      // "(|(displayName=jo*)(givenName=jo*)" and so on up to "(mail=jo*))".
      std::string_view value = item.substr(4);
      out += "(|";
      for (const char* attribute : {"displayName", "givenName", "sn", "cn", "sAMAccountName", "mail"}) {
        out += '(';
        out += attribute;
        out += '=';
        out.append(value);
        out += "*)";
      }
      out += ')';
      i = close + 1;
      continue;
    }
    if (isItem && StartsWithNoCase(item, 0, "objectCategory=")) {
      std::string_view category = CategoryOf(item.substr(15));
      if (!category.empty()) {
        // "(objectCategory=user)" becomes
        // "(|(objectCategory=Person)(objectCategory=CN=Person,*))". The scan resumes after the
        // item, so this output is not expanded again; a second call on the result would expand its
        // "Person" item once more, so expand a filter once.
        out += "(|(objectCategory=";
        out.append(category);
        out += ")(objectCategory=CN=";
        out.append(category);
        out += ",*))";
        i = close + 1;
        continue;
      }
    }
    out += '(';
    ++i;
  }
  return out;
}
