// The request target as the host reads it: path segments, query parameters as they stand in the
// URL, the webmail layout /<base>/<mailbox>/<folder...>/<item> behind the mailbox headers, and the
// check that keeps those segments plain.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/request_user_data.h"

struct CRequestTarget {
  std::string path;   // as sent, still percent-encoded
  std::string query;  // without the "?"; empty when there is none
  std::vector<std::string> segments;  // the path split at "/", a closing "/" dropped
};

// Splits an origin-form target ("/path?query"). False for any other form.
bool SplitTarget(std::string_view target, CRequestTarget& out);

// A segment fit for a mailbox header: not empty, not "." or "..", no control character, "?", "#" or
// backslash, as sent and once percent-decoded (where it may hold no "/" either). False for a
// malformed percent escape.
bool IsPlainSegment(std::string_view segment);

// The request record's user data: the URL text (path and query) and the query's parameters by
// case-insensitive name, their values still percent-encoded; the first of repeated names wins.
void FillRequestUserData(const CRequestTarget& target, RequestUserData& data);

// The value of the first query parameter of that name (ignoring case), percent-decoded.
std::string DecodedQueryParam(const CRequestTarget& target, std::string_view name);

struct CMailboxLayout {
  std::string frontEndRoot;  // "http://host:port", no closing "/"
  std::string internalRoot;  // "http://backend", no closing "/"
  std::string base;          // "exchange", no slashes
  std::string inbox, drafts, calendar;
};

// The mailbox headers, by their header names ("x-qvtrroot" ...), in a fixed order.
struct CMailboxHeaders {
  std::vector<std::pair<std::string, std::string>> values;
  const std::string* Find(std::string_view name) const;
};

// The path segment that the libraries' redirects put between a folder and an item: it only marks
// the segment behind it as the item and belongs to neither.
inline constexpr std::string_view kCommandSegment = "__qvtrcmd__";

// How a page reads the path.
struct CHeaderOptions {
  bool dropPageName = false;       // the last segment is the page's own template name
  bool folderCarriesItem = false;  // x-qvtrfolder is folder + "/" + item (pages that split it themselves)
};

// Derives the headers from the path. Under /<base>/ the first segment is the mailbox, the item is a
// last segment ending in ".eml" or any last segment behind the command segment, and the rest is the
// folder; the command segment itself is left out. False when a segment used is not plain.
bool DeriveMailboxHeaders(const CMailboxLayout& layout, const CRequestTarget& target, const CHeaderOptions& options,
                          CMailboxHeaders& out);

// ASCII comparisons ignoring case, for header names, file names and URL pieces.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool EndsWithNoCase(std::string_view text, std::string_view suffix);
// Orders as the lower-case texts would be ordered.
bool LessNoCase(std::string_view a, std::string_view b);

// True for header names the host sets itself (any "x-qvtr" name, also spelled with "_"): a client's
// own are dropped.
bool IsReservedHeader(std::string_view name);
