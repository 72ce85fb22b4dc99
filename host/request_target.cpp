/*
 * Breaks a request target into path, query and segments, and works out from them the query
 * parameters and the mailbox headers. SplitTarget has to fill the CRequestTarget before
 * FillRequestUserData, DecodedQueryParam or DeriveMailboxHeaders can read it. Path, query and
 * segments stay percent-encoded throughout; decoding happens only on copies, to check a segment or
 * to return one parameter. The functions keep no state between calls, and the ASCII comparisons at
 * the end serve header names and file names as well.
 */
#include "host/request_target.h"

#include <algorithm>

#include "platform/os/hex.h"

namespace {

// Percent-decodes; false on a malformed escape.
bool PercentDecode(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // Both digits must lie inside the text: "%41" has size 3 and gives 4 * 16 + 1 = 65, "A", while
    // "%4" stops here. On false, out keeps what was decoded so far, so a caller must not use it.
    if (i + 2 >= in.size()) return false;
    int hi = HexDigitValue(in[i + 1]), lo = HexDigitValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// IsPlainSegment runs this on the segment as sent and again on its decoded form. The second pass
// catches what the encoding hid: "%2e%2e" becomes ".." and "a%2Fb" becomes "a/b", and both are
// refused.
bool PlainText(std::string_view s, bool decoded) {
  if (s.empty() || s == "." || s == "..") return false;
  for (unsigned char c : s) {
    if (IsControl(c) || c == '?' || c == '#' || c == '\\') return false;
    if (decoded && c == '/') return false;
  }
  return true;
}

// Calls f for each named parameter in URL order until f returns false. Empty pairs and pairs
// without a name are skipped; "a=1&b" gives ("a", "1") and then ("b", "").
template <class F>
void ForEachParam(std::string_view query, F f) {
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view pair = query.substr(pos, amp - pos);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      std::string_view name = pair.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
      if (!name.empty() && !f(name, value)) return;
    }
    // Behind the last pair this becomes size + 1, which ends the loop; with "<" in the loop test
    // instead of "<=" the result would be the same except for a closing empty pair.
    pos = amp + 1;
  }
}

}  // namespace

bool SplitTarget(std::string_view target, CRequestTarget& out) {
  if (target.empty() || target[0] != '/') return false;
  size_t q = target.find('?');
  out.path.assign(target.substr(0, q));
  out.query.assign(q == std::string_view::npos ? std::string_view() : target.substr(q + 1));
  // A fragment is cut off the query but makes the target invalid in the path. On that failure out
  // already holds the new path and query with the old segments.
  size_t hash = out.query.find('#');
  if (hash != std::string::npos) out.query.resize(hash);
  if (out.path.find('#') != std::string::npos) return false;
  // The target may be reused from an earlier request, whose segments must not remain.
  out.segments.clear();
  std::string_view rest = std::string_view(out.path).substr(1);
  // Only one closing slash goes: "/a/" gives "a", while "/a//" gives "a" and an empty segment,
  // which IsPlainSegment refuses.
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) return true;
  size_t pos = 0;
  while (true) {
    size_t slash = rest.find('/', pos);
    out.segments.emplace_back(rest.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return true;
}

bool IsPlainSegment(std::string_view segment) {
  if (!PlainText(segment, false)) return false;
  std::string decoded;
  return PercentDecode(segment, decoded) && PlainText(decoded, true);
}

void FillRequestUserData(const CRequestTarget& target, RequestUserData& data) {
  data.url = ToCi(target.query.empty() ? target.path : target.path + "?" + target.query);
  data.params.clear();
  ForEachParam(target.query, [&](std::string_view name, std::string_view value) {
    data.params.emplace(ci_string(name.data(), name.size()), ci_string(value.data(), value.size()));
    return true;
  });
}

std::string DecodedQueryParam(const CRequestTarget& target, std::string_view wanted) {
  std::string result;
  ForEachParam(target.query, [&](std::string_view name, std::string_view value) {
    // The name is compared as sent, without decoding.
    if (!EqualsNoCase(name, wanted)) return true;
    std::string spaced(value);
    // Plus signs turn into spaces before decoding, so that an encoded plus survives: "a+b%2Bc"
    // becomes "a b+c".
    for (char& c : spaced)
      if (c == '+') c = ' ';
    // A malformed first value gives an empty result, the same as a missing parameter; later
    // parameters of that name are not tried.
    if (!PercentDecode(spaced, result)) result.clear();
    return false;
  });
  return result;
}

// The pointer leads into values and is good only until values changes.
const std::string* CMailboxHeaders::Find(std::string_view name) const {
  for (const auto& [n, v] : values)
    if (EqualsNoCase(n, name)) return &v;
  return nullptr;
}

bool DeriveMailboxHeaders(const CMailboxLayout& layout, const CRequestTarget& target, const CHeaderOptions& options,
                          CMailboxHeaders& out) {
  std::string mailbox, folder, item;
  std::vector<std::string> parts = target.segments;
  if (options.dropPageName && !parts.empty()) parts.pop_back();
  // A path outside the base still succeeds, with mailbox, folder and item empty; its segments are
  // not checked, because none of them reaches a header.
  if (!parts.empty() && !layout.base.empty() && EqualsNoCase(parts[0], layout.base)) {
    parts.erase(parts.begin());
    for (const std::string& p : parts)
      if (!IsPlainSegment(p)) return false;
    if (!parts.empty()) {
      mailbox = parts[0];
      parts.erase(parts.begin());
    }
    // For /exchange/ann/Inbox/__qvtrcmd__/Note the parts are now Inbox, the command segment and
    // Note, so Note is the item and Inbox the folder. The mailbox was taken out first, so it can't
    // be mistaken for an item even if it ends in ".eml".
    const bool marked = parts.size() >= 2 && parts[parts.size() - 2] == kCommandSegment;
    if (!parts.empty() && (marked || EndsWithNoCase(parts.back(), ".eml"))) {
      item = parts.back();
      parts.pop_back();
    }
    for (const std::string& p : parts)
      if (p != kCommandSegment) folder += (folder.empty() ? "" : "/") + p;
    if (options.folderCarriesItem && !item.empty()) folder += (folder.empty() ? "" : "/") + item;
  }
  // Roots end with "/" and the base has none: the libraries join root + base + "/" + mailbox.
  out.values = {{"x-qvtrroot", layout.frontEndRoot + "/"},
                {"x-qvtrintroot", layout.internalRoot + "/"},
                {"x-qvtrbase", layout.base},
                {"x-qvtrmbx", mailbox},
                {"x-qvtrfolder", folder},
                {"x-qvtrmsg", item},
                {"x-qvtrinbox", layout.inbox},
                {"x-qvtrdrafts", layout.drafts},
                {"x-qvtrcalendarfolder", layout.calendar},
                {"x-qvtrcalendar", layout.calendar}};
  return true;
}

namespace {

// ASCII only, without the locale: names and URL pieces are compared byte by byte.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

bool LessNoCase(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Compared as unsigned, so bytes above 0x7F sort after ASCII whether or not char is signed.
    // The template map relies on this order being consistent.
    const unsigned char x = static_cast<unsigned char>(LowerAscii(a[i])), y = static_cast<unsigned char>(LowerAscii(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the suffix.
  return s.size() >= suffix.size() && EqualsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

bool IsReservedHeader(std::string_view name) {
  constexpr std::string_view kPrefix = "x-qvtr";
  if (name.size() < kPrefix.size()) return false;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    // Folding "_" into "-" makes "X_QVTRROOT" match as well as "x-qvtrroot".
    const char c = name[i] == '_' ? '-' : LowerAscii(name[i]);
    if (c != kPrefix[i]) return false;
  }
  return true;
}
