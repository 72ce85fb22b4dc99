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

// Every piece between "/" must be a plain segment.
void RequirePlainPath(const std::string& value, bool allowCommandSegment) {
  if (value.empty()) return;
  size_t start = 0;
  while (true) {
    const size_t slash = value.find('/', start);
    const std::string_view piece = std::string_view(value).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    Require(IsPlainSegment(piece));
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
  for (const auto& [name, value] : userData.params) Require(!name.empty() && split.query.find(ToStd(name)) != std::string::npos);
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
    Require(mailbox->empty() || IsPlainSegment(*mailbox));
    Require(item->empty() || IsPlainSegment(*item));
    RequirePlainPath(*folder, headerOptions.folderCarriesItem);
    for (const auto& [name, value] : headers.values) Require(IsReservedHeader(name));
  }
  return 0;
}
