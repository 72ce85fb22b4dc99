// Feeds arbitrary messages to the From rewrite (the input's first line is the owner's address, the
// rest the message). A message it refuses stays as it was; one it rewrites differs from the original
// by the one From line alone, in the place of the old From line or before the recipient line, and
// every other byte, the body included, is unchanged. The index only points at line starts.
#include <cstdint>
#include <cstdlib>
#include <string>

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
    Require(at + nameText.size() < message.size() && message[at + nameText.size()] == ':');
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
  const int32_t offset = indexer.GetHeaderOffset("From");
  Require(offset >= 0);
  const size_t at = static_cast<size_t>(offset);
  Require(message.compare(0, at, original, 0, at) == 0 && message.compare(at, line.size(), line) == 0);
  const std::string after = message.substr(at + line.size());
  const std::string replaced = original.substr(at);
  const size_t replacedEnd = replaced.find('\n');
  Require(after == replaced || (replacedEnd != std::string::npos && after == replaced.substr(replacedEnd + 1)));

  // Rewriting the rewritten message changes nothing more.
  std::string twice = message;
  Require(rewrite.Update(twice) && twice == message);
  return 0;
}
