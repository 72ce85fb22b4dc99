#include "delegation/rfc822_header.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string_view>

#include "foundation/log.h"

CRFC822HeaderIndexer::CRFC822HeaderIndexer(const std::string& message) : m_sMessage(message) {}

CRFC822HeaderIndexer::~CRFC822HeaderIndexer() = default;

bool CRFC822HeaderIndexer::BuildHeaderIndex() {
  try {
    m_Index.clear();
    const std::string& text = m_sMessage;
    const size_t size = text.size();
    bool bComplete = false;
    size_t position = 0;
    while (position < size) {
      if (text[position] == '\n' && ++position >= size) {
        Log("[CRFC822HeaderIndexer::BuildHeaderIndex] Unexpected end of message - no body");
        break;
      }
      // A line that is empty ends the header section and tells how lines end.
      if (text[position] == '\r' || text[position] == '\n') {
        m_bCrLf = text[position] == '\r';
        bComplete = true;
        break;
      }
      size_t lineEnd = text.find('\n', position);
      if (lineEnd == std::string::npos) lineEnd = size;
      // Continuation lines of a folded header are not indexed. Blanks between a name and its colon
      // are not part of the name ("From :" is a From field).
      if (text[position] != '\t' && text[position] != ' ') {
        // Only within the line: a search to the message's end would make colon-less lines quadratic.
        const size_t colon = std::string_view(text).substr(0, lineEnd).find(':', position);
        if (colon != std::string::npos) {
          size_t nameEnd = colon;
          while (nameEnd > position && (text[nameEnd - 1] == ' ' || text[nameEnd - 1] == '\t')) --nameEnd;
          m_Index.emplace(ci_string(text.data() + position, nameEnd - position), static_cast<int32_t>(position));
        }
      }
      position = lineEnd;
    }
    return bComplete && !m_Index.empty();
  } catch (...) {
    Log("[CRFC822HeaderIndexer::BuildHeaderIndex] Unexpected exception");
    return false;
  }
}

int32_t CRFC822HeaderIndexer::GetHeaderOffset(const ci_string& name) const {
  if (name.empty()) throw InvalidArgument();
  if (m_Index.empty()) throw HeaderIdxEmpty();
  // Equal names keep their insertion order: the first is the first line in the message.
  const auto first = m_Index.lower_bound(name);
  if (first == m_Index.end() || first->first != name) return -1;
  return first->second;
}

std::vector<int32_t> CRFC822HeaderIndexer::GetHeaderOffsets(const ci_string& name) const {
  if (name.empty()) throw InvalidArgument();
  std::vector<int32_t> offsets;
  const auto [first, last] = m_Index.equal_range(name);
  for (auto it = first; it != last; ++it) offsets.push_back(it->second);
  std::sort(offsets.begin(), offsets.end());
  return offsets;
}

void CRFC822HeaderIndexer::RemoveField(int32_t offset) {
  if (offset < 0 || static_cast<size_t>(offset) >= m_sMessage.size()) throw InvalidArgument();
  const size_t start = static_cast<size_t>(offset);
  size_t end = start;
  // The field's first line and every continuation line behind it, each up to its line feed.
  do {
    const size_t lineFeed = m_sMessage.find('\n', end);
    if (lineFeed == std::string::npos) return;
    end = lineFeed + 1;
  } while (end < m_sMessage.size() && (m_sMessage[end] == ' ' || m_sMessage[end] == '\t'));
  m_sMessage.erase(start, end - start);
  m_Index.clear();
}

void CRFC822HeaderIndexer::CheckLineArguments(const std::string& line, int32_t offset) const {
  // The sign is tested before the cast, which would turn a negative offset into a huge one. An
  // empty message refuses every offset.
  if (line.empty() || offset < 0 || static_cast<size_t>(offset) >= m_sMessage.size()) throw InvalidArgument();
}

void CRFC822HeaderIndexer::ReplaceLine(const std::string& line, int32_t offset) {
  CheckLineArguments(line, offset);
  const size_t start = static_cast<size_t>(offset);
  const size_t lineFeed = m_sMessage.find('\n', start);
  // A last line without a line feed is left alone, and the index stays valid because nothing
  // moved.
  if (lineFeed == std::string::npos) return;
  // The line feed is replaced too, so the new line must bring its own ending. In "A:1\nB:2\n"
  // offset 4 finds the line feed at 7 and replaces 4 characters.
  m_sMessage.replace(start, lineFeed + 1 - start, line);
  m_Index.clear();
}

void CRFC822HeaderIndexer::InsertLine(const std::string& line, int32_t offset) {
  CheckLineArguments(line, offset);
  m_sMessage.insert(static_cast<size_t>(offset), line);
  m_Index.clear();
}

CMsgBodyRwFrom::CMsgBodyRwFrom(const ci_string& ownerAddress) : m_szOwnerAddress(ownerAddress) {}

CMsgBodyRwFrom::~CMsgBodyRwFrom() = default;

bool CMsgBodyRwFrom::Update(std::string& message) {
  try {
    Log("[CMsgBodyRwFrom::Update] start");
    // The address comes from a browser cookie: a line break in it would add header lines of its own.
    if (m_szOwnerAddress.find_first_of(ci_string("\r\n\0", 3)) != ci_string::npos) {
      Log("[CMsgBodyRwFrom::Update] method return: %s", "FAIL");
      return false;
    }
    CRFC822HeaderIndexer* indexer = new (std::nothrow) CRFC822HeaderIndexer(message);
    if (indexer == nullptr) {
      Log("[CMsgBodyRwFrom::Update] Unable to allocate CRFC822HeaderIndexer");
      Log("[CMsgBodyRwFrom::Update] method return: %s", "FAIL");
      return false;
    }
    std::unique_ptr<CRFC822HeaderIndexer> owner(indexer);
    if (!indexer->BuildHeaderIndex()) {
      Log("[CMsgBodyRwFrom::Update] RFC822 Msg cannot be indexed!!! Don't do anything");
      Log("[CMsgBodyRwFrom::Update] method return: %s", "FAIL");
      return false;
    }
    const std::string line = "From:" + ToStd(m_szOwnerAddress) + (indexer->UsesCrLf() ? "\r\n" : "\n");
    // Every From field goes, continuation lines included, whatever a reader would make of a second
    // one or of a folded address; the owner's line takes the place of the first.
    if (const std::vector<int32_t> fields = indexer->GetHeaderOffsets("From"); !fields.empty()) {
      for (auto field = fields.rbegin(); field != fields.rend(); ++field) indexer->RemoveField(*field);
      indexer->InsertLine(line, fields.front());
    } else {
      int32_t recipients = -1;
      for (const char* name : {"To", "Cc", "Bcc"}) {
        recipients = indexer->GetHeaderOffset(name);
        if (recipients >= 0) break;
      }
      if (recipients >= 0)
        indexer->InsertLine(line, recipients);
      else
        Log("[CMsgBodyRwFrom::Update] RFC822 Msg doesn't include recipients headers!!! Don't do anything");
    }
    message = indexer->GetMessageText();
    Log("[CMsgBodyRwFrom::Update] method return: %s", "SUCCESS");
    return true;
  } catch (...) {
    Log("[CMsgBodyRwFrom::Update] Unexpected exception");
    return false;
  }
}
