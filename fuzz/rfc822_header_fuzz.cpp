// Feeds arbitrary messages to the From rewrite (the input's first line is the owner's address, the
// rest the message). A message it refuses stays as it was; one it rewrites has exactly one From
// field, the owner's line, and without that line is the original less its From fields (continuation
// lines included): every other byte, the body included, is unchanged. The index only points at line
// starts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "delegation/rfc822_header.h"
#include "fuzz/fuzz_check.h"

namespace {

void CheckIndex(const std::string& message) {
  CRFC822HeaderIndexer indexer(message);
  if (!indexer.BuildHeaderIndex()) return;
  for (const char* name : {"From", "To", "Cc", "Bcc", "Subject", "Content-Type"}) {
    const int32_t offset = indexer.GetHeaderOffset(name);
    if (offset < 0) continue;
    const size_t at = static_cast<size_t>(offset);
    Require(at == 0 || message[at - 1] == '\n');
    const std::string nameText(name);
    size_t colon = at + nameText.size();
    while (colon < message.size() && (message[colon] == ' ' || message[colon] == '\t')) ++colon;
    Require(colon < message.size() && message[colon] == ':');
    Require(ci_string(message.data() + at, nameText.size()) == name);
  }
  // The line operations refuse what they cannot do and never reach beyond the text.
  for (int32_t offset :
       {int32_t{-1}, int32_t{0}, static_cast<int32_t>(message.size() / 2), static_cast<int32_t>(message.size())}) {
    CRFC822HeaderIndexer edited(message);
    try {
      edited.ReplaceLine("X-Fuzz: 1\r\n", offset);
      edited.InsertLine("X-Fuzz: 2\r\n", offset);
    } catch (const CRFC822HeaderIndexer::InvalidArgument&) {
    }
  }
}

// The message less its From fields: lines read up to the empty line that ends the header section,
// a line beginning with a blank or a tab belonging to the field before it.
std::string WithoutFromFields(const std::string& message) {
  // A line feed first ends no header line and is stepped over, as the index does.
  std::string out = message.rfind('\n', 0) == 0 ? "\n" : "";
  size_t position = out.size();
  bool inFrom = false;
  while (position < message.size()) {
    size_t lineEnd = message.find('\n', position);
    lineEnd = lineEnd == std::string::npos ? message.size() : lineEnd + 1;
    const char first = message[position];
    if (first == '\r' || first == '\n') break;
    if (first != ' ' && first != '\t') {
      const size_t colon = message.find(':', position);
      size_t nameEnd = colon < lineEnd ? colon : position;
      while (nameEnd > position && (message[nameEnd - 1] == ' ' || message[nameEnd - 1] == '\t')) --nameEnd;
      inFrom = colon < lineEnd && ci_string(message.data() + position, nameEnd - position) == "From";
    }
    if (!inFrom) out.append(message, position, lineEnd - position);
    position = lineEnd;
  }
  return out + message.substr(position);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t lineEnd = input.find('\n');
  if (lineEnd == std::string::npos) return 0;
  const std::string owner = input.substr(0, lineEnd);
  const std::string original = input.substr(lineEnd + 1);
  CheckIndex(original);

  std::string message = original;
  CMsgBodyRwFrom rewrite(ToCi(owner));
  if (!rewrite.Update(message)) {
    Require(message == original);
    return 0;
  }
  if (message == original) return 0;  // no sender or recipient header to place the line by
  Require(owner.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);

  CRFC822HeaderIndexer indexer(message);
  Require(indexer.BuildHeaderIndex());
  const std::string line = "From:" + owner + (indexer.UsesCrLf() ? "\r\n" : "\n");
  const std::vector<int32_t> fields = indexer.GetHeaderOffsets("From");
  Require(fields.size() == 1);
  const size_t at = static_cast<size_t>(fields.front());
  Require(message.compare(at, line.size(), line) == 0);
  Require(at + line.size() < message.size() && message[at + line.size()] != ' ' && message[at + line.size()] != '\t');
  Require(message.substr(0, at) + message.substr(at + line.size()) == WithoutFromFields(original));

  // Rewriting the rewritten message changes nothing more.
  std::string twice = message;
  Require(rewrite.Update(twice) && twice == message);
  return 0;
}
