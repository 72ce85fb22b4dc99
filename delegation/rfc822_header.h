// Rewriting the From field of an RFC 822 message sent on the owner's behalf. Every other field and
// the body stay as they were, byte for byte.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/ci_string.h"

// A rewrite of a message's text.
class CMsgBodyRw {
 public:
  virtual ~CMsgBodyRw() = default;
  // Rewrites the message in place; false when the rewrite failed (the caller then stops).
  virtual bool Update(std::string& message) = 0;
};

// Puts the owner into the From header: the message keeps exactly one From field, the owner's, in
// the place of the first From field (every From field, folded continuation lines included, is
// removed) or, without one, before the first To, Cc or Bcc line. A message with none of these is
// left as it is. An address holding a CR, LF or NUL is refused (false), since it would write header
// lines of its own.
class CMsgBodyRwFrom : public CMsgBodyRw {
 public:
  explicit CMsgBodyRwFrom(const ci_string& ownerAddress);
  ~CMsgBodyRwFrom() override;
  bool Update(std::string& message) override;

 private:
  ci_string m_szOwnerAddress;
};

// The offsets of a message's header lines by name. The line operations clear the index, since the
// offsets behind an edit move; build it again for another offset.
class CRFC822HeaderIndexer {
 public:
  struct InvalidArgument {};
  struct HeaderIdxEmpty {};

  explicit CRFC822HeaderIndexer(const std::string& message);
  ~CRFC822HeaderIndexer();

  // True when the header section ends in an empty line and at least one name was indexed; also
  // notes whether lines end in CR LF or LF alone.
  bool BuildHeaderIndex();
  // The first line of that name in message order, or -1. Throws InvalidArgument for an empty name
  // and HeaderIdxEmpty when the index is empty. A name is the text before the colon less the blanks
  // and tabs in front of the colon.
  int32_t GetHeaderOffset(const ci_string& name) const;
  // Every field of that name, in message order (none for an empty index). Throws InvalidArgument
  // for an empty name.
  std::vector<int32_t> GetHeaderOffsets(const ci_string& name) const;
  // Removes the field that begins at the offset with its continuation lines. Throws InvalidArgument
  // for an offset beyond the last character; a line without a line feed is left alone.
  void RemoveField(int32_t offset);
  // Replace the line beginning at the offset (up to and including its line feed), or insert the
  // text there. Both throw InvalidArgument for an empty line or an offset beyond the last character.
  void ReplaceLine(const std::string& line, int32_t offset);
  void InsertLine(const std::string& line, int32_t offset);
  std::string GetMessageText() const { return m_sMessage; }
  bool UsesCrLf() const { return m_bCrLf; }

 private:
  void CheckLineArguments(const std::string& line, int32_t offset) const;

  std::string m_sMessage;
  std::multimap<ci_string, int32_t> m_Index;
  bool m_bCrLf = true;
};
