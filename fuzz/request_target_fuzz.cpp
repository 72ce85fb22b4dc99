// Feeds arbitrary bytes as a request target to the host's reader: the split keeps every byte of the
// path in its segments, and whatever mailbox headers it derives hold only plain segments, so no
// target can bring a control character, a "..", a query or a backslash into them.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/request_user_data.h"
#include "fuzz/fuzz_check.h"
#include "host/request_target.h"

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Checked here on its own rather than through IsPlainSegment: neither as sent nor percent-decoded may
// a segment be empty, "." or "..", or hold a control character, "?", "#" or a backslash; decoded it
// holds no "/" either.
void RequirePlainSegment(std::string_view segment) {
  std::string decoded;
  for (size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size() && Hex(segment[i + 1]) >= 0 && Hex(segment[i + 2]) >= 0) {
      decoded += static_cast<char>(Hex(segment[i + 1]) * 16 + Hex(segment[i + 2]));
      i += 2;
    } else {
      decoded += segment[i];
    }
  }
  for (const std::string_view text : {segment, std::string_view(decoded)}) {
    Require(!text.empty() && text != "." && text != "..");
    for (unsigned char c : text) Require(c >= 0x20 && c != 0x7F && c != '?' && c != '#' && c != '\\');
  }
  Require(decoded.find('/') == std::string::npos);
}

// Every piece between "/" must be a plain segment.
void RequirePlainPath(const std::string& value, bool allowCommandSegment) {
  if (value.empty()) return;
  size_t start = 0;
  while (true) {
    const size_t slash = value.find('/', start);
    const std::string_view piece =
        std::string_view(value).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    RequirePlainSegment(piece);
    Require(allowCommandSegment || piece != kCommandSegment);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view target(reinterpret_cast<const char*>(data), size);
  CRequestTarget split;
  if (!SplitTarget(target, split)) return 0;

  Require(!split.path.empty() && split.path[0] == '/');
  Require(split.path.find_first_of("?#") == std::string::npos && split.query.find('#') == std::string::npos);
  if (target.find('#') == std::string_view::npos) {
    const bool hasQuery = target.find('?') != std::string_view::npos;
    Require(target == split.path + (hasQuery ? "?" + split.query : std::string()));
  }
  std::string joined = "/";
  for (size_t i = 0; i < split.segments.size(); ++i) joined += (i ? "/" : "") + split.segments[i];
  std::string_view path = split.path;
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  Require(joined == path);

  RequestUserData userData;
  FillRequestUserData(split, userData);
  Require(ToStd(userData.url) == (split.query.empty() ? split.path : split.path + "?" + split.query));
  for (const auto& [name, value] : userData.params)
    Require(!name.empty() && split.query.find(ToStd(name)) != std::string::npos);
  DecodedQueryParam(split, "cmd");

  const CMailboxLayout layout{"http://front.example:8080", "http://backend", "exchange", "Inbox", "Drafts", "Calendar"};
  for (int options = 0; options < 4; ++options) {
    const CHeaderOptions headerOptions{(options & 1) != 0, (options & 2) != 0};
    CMailboxHeaders headers;
    if (!DeriveMailboxHeaders(layout, split, headerOptions, headers)) continue;
    const std::string* mailbox = headers.Find("x-qvtrmbx");
    const std::string* folder = headers.Find("x-qvtrfolder");
    const std::string* item = headers.Find("x-qvtrmsg");
    Require(mailbox && folder && item);
    if (!mailbox->empty()) RequirePlainSegment(*mailbox);
    if (!item->empty()) RequirePlainSegment(*item);
    RequirePlainPath(*folder, headerOptions.folderCarriesItem);
    for (const auto& [name, value] : headers.values) Require(IsReservedHeader(name));
  }
  return 0;
}
