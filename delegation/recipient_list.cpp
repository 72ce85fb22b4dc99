// Recipient lists as mail-header values, read and written the way RFC 5322 writes address lists:
// display names as quoted strings with their quotes and backslashes escaped (RFC 2047 encoded words
// left outside, as atoms), addresses in angle brackets, and a comma inside a quoted string, a
// comment, an angle address or a group not ending the entry. Reading a list and writing it back
// keeps its recipients, names and order.
#include <algorithm>
#include <string_view>
#include <vector>

#include "delegation/appt_info.h"

namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n";

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return std::string_view();
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// Steps through an entry outside quoted strings and comments: Next() gives the position of the next
// character that is neither inside one nor escaped, or npos at the end. A quoted string or comment
// left open runs to the end of the text. Inside an angle address (SetInAngle) every character counts
// and only ">" ends it, so an address read never holds a ">" and reads back the same.
class CTopLevelScanner {
 public:
  explicit CTopLevelScanner(std::string_view text, size_t from = 0) : m_text(text), m_pos(from) {}

  void SetInAngle(bool inAngle) { m_bInAngle = inAngle; }

  size_t Next() {
    while (m_pos < m_text.size()) {
      const char c = m_text[m_pos++];
      if (m_bInAngle) {
        return m_pos - 1;
      } else if (c == '"') {
        SkipQuoted();
      } else if (c == '(') {
        SkipComment();
      } else {
        return m_pos - 1;
      }
    }
    return std::string_view::npos;
  }

 private:
  void SkipQuoted() {
    while (m_pos < m_text.size()) {
      const char c = m_text[m_pos++];
      if (c == '\\') ++m_pos;
      else if (c == '"') return;
    }
  }
  void SkipComment() {
    for (int depth = 1; m_pos < m_text.size() && depth > 0;) {
      const char c = m_text[m_pos++];
      if (c == '\\') ++m_pos;
      else if (c == '(') ++depth;
      else if (c == ')') --depth;
    }
  }

  std::string_view m_text;
  size_t m_pos;
  bool m_bInAngle = false;
};

// The display name of a phrase: quoted strings without their quotes and escapes, comments and the
// rest as written.
ci_string PhraseText(std::string_view phrase) {
  std::string out;
  bool quoted = false;
  int comment = 0;
  for (size_t i = 0; i < phrase.size(); ++i) {
    const char c = phrase[i];
    if (c == '\\' && i + 1 < phrase.size() && (quoted || comment > 0)) {
      if (comment > 0) out += c;
      out += phrase[++i];
    } else if (c == '"' && comment == 0) {
      quoted = !quoted;
    } else {
      if (!quoted && c == '(') ++comment;
      if (!quoted && c == ')' && comment > 0) --comment;
      out += c;
    }
  }
  const std::string_view name = Trimmed(out);
  return ci_string(name.data(), name.size());
}

// A group ("name: members;") whose members stay inside it: the colon before any angle address, and
// the closing semicolon the last character.
bool IsGroup(std::string_view entry) {
  CTopLevelScanner scan(entry);
  for (size_t at = scan.Next(); at != std::string_view::npos; at = scan.Next()) {
    if (entry[at] == '<') return false;
    if (entry[at] == ':') break;
  }
  size_t last = std::string_view::npos;
  for (size_t at = scan.Next(); at != std::string_view::npos; at = scan.Next()) last = at;
  return last != std::string_view::npos && last + 1 == entry.size() && entry[last] == ';';
}

// Entry boundaries of a list: top-level commas outside angle addresses and groups. A colon opens a
// group only when a semicolon closes it; one that never closes leaves the colon an ordinary
// character, from there on, so the list is read in at most two passes.
std::vector<std::string_view> EntryTexts(std::string_view text) {
  std::vector<std::string_view> entries;
  size_t start = 0;
  size_t from = 0;
  bool groups = true;
  while (true) {
    CTopLevelScanner scan(text, from);
    bool inAngle = false;
    size_t groupAt = std::string_view::npos;
    size_t at = scan.Next();
    for (; at != std::string_view::npos; at = scan.Next()) {
      const char c = text[at];
      if (inAngle) {
        inAngle = c != '>';
        scan.SetInAngle(inAngle);
      } else if (c == '<') {
        inAngle = true;
        scan.SetInAngle(true);
      } else if (groupAt != std::string_view::npos) {
        if (c == ';') groupAt = std::string_view::npos;
      } else if (c == ':' && groups) {
        groupAt = at;
      } else if (c == ',') {
        entries.push_back(text.substr(start, at - start));
        start = at + 1;
      }
    }
    if (groupAt == std::string_view::npos) break;
    from = groupAt + 1;
    groups = false;
  }
  entries.push_back(text.substr(start));
  return entries;
}

Recipient ParseEntry(std::string_view entry) {
  const std::string_view whole = Trimmed(entry);
  const ci_string wholeText(whole.data(), whole.size());
  Recipient recipient{wholeText, wholeText};
  if (IsGroup(whole)) return recipient;
  CTopLevelScanner scan(whole);
  size_t open = scan.Next();
  while (open != std::string_view::npos && whole[open] != '<') open = scan.Next();
  if (open == std::string_view::npos) return recipient;
  size_t close = whole.find('>', open + 1);
  if (close == std::string_view::npos) close = whole.size();
  const std::string_view address = Trimmed(whole.substr(open + 1, close - open - 1));
  // "<>" names nobody: the entry stays whole, as a text without an address does.
  if (address.empty()) return recipient;
  recipient.m_szDisplayName = PhraseText(whole.substr(0, open));
  recipient.m_szAddress = ci_string(address.data(), address.size());
  return recipient;
}

// An entry without an address of its own (a bare address, a group, a typed name) that reads back as
// itself is written as it stands.
bool WritesAsItStands(const Recipient& recipient) {
  const std::string_view text(recipient.m_szAddress.data(), recipient.m_szAddress.size());
  const std::string_view name(recipient.m_szDisplayName.data(), recipient.m_szDisplayName.size());
  if (name != text || Trimmed(text).size() != text.size()) return false;
  const std::vector<std::string_view> entries = EntryTexts(text);
  return entries.size() == 1 && ParseEntry(entries.front()) == recipient;
}

void AppendQuoted(ci_string& out, std::string_view name) {
  out += '"';
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

bool IsAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// An RFC 2047 encoded word as a phrase may hold one: "=?" charset "?" B or Q "?" text "?=", at most
// 75 characters, the text only of the characters allowed there. It holds no special, so it is an
// atom of the address list.
bool IsEncodedWord(std::string_view word) {
  if (word.size() > 75 || word.size() < 8 || word.substr(0, 2) != "=?" || word.substr(word.size() - 2) != "?=")
    return false;
  const std::string_view inner = word.substr(2, word.size() - 4);
  const size_t charsetEnd = inner.find('?');
  if (charsetEnd == 0 || charsetEnd == std::string_view::npos || charsetEnd + 2 >= inner.size() ||
      inner[charsetEnd + 2] != '?')
    return false;
  for (char c : inner.substr(0, charsetEnd))
    if (c <= ' ' || c >= 0x7F || std::string_view("()<>@,;:\"/[]?.=\\").find(c) != std::string_view::npos) return false;
  const char encoding = inner[charsetEnd + 1];
  const std::string_view text = inner.substr(charsetEnd + 3);
  if (text.empty()) return false;
  const std::string_view allowed = encoding == 'Q' || encoding == 'q' ? "!*+-/=_" : "+/=";
  if (encoding != 'Q' && encoding != 'q' && encoding != 'B' && encoding != 'b') return false;
  for (char c : text)
    if (!IsAsciiAlnum(c) && allowed.find(c) == std::string_view::npos) return false;
  return true;
}

// RFC 5322 atext, or a blank or tab between words.
bool IsAtomText(std::string_view text) {
  for (char c : text)
    if (!IsAsciiAlnum(c) && std::string_view("!#$%&'*+-/=?^_`{|}~ \t").find(c) == std::string_view::npos) return false;
  return true;
}

// A display name as a phrase. Encoded words must not stand inside a quoted string, where a reader
// shows them undecoded: they are written as they are, and the text between them as it is when it
// is made of atoms, else as one quoted string. A name without an encoded word is one quoted string.
void AppendDisplayName(ci_string& out, const ci_string& displayName) {
  const std::string_view name = Trimmed(std::string_view(displayName.data(), displayName.size()));
  std::vector<std::pair<size_t, size_t>> encoded;  // where each encoded word begins and ends
  for (size_t at = 0; at < name.size();) {
    const size_t end = std::min(name.find_first_of(" \t", at), name.size());
    if (IsEncodedWord(name.substr(at, end - at))) encoded.emplace_back(at, end);
    at = std::min(name.find_first_not_of(" \t", end), name.size());
  }
  if (encoded.empty()) {
    AppendQuoted(out, AsView(displayName));
    return;
  }
  size_t written = 0;
  const auto appendBetween = [&](size_t until) {
    const std::string_view between = name.substr(written, until - written);
    const std::string_view words = Trimmed(between);
    if (words.empty() || IsAtomText(words)) {
      out.append(between.data(), between.size());
      return;
    }
    // The blanks around the words stay outside the quotes.
    const size_t lead = static_cast<size_t>(words.data() - between.data());
    out.append(between.data(), lead);
    AppendQuoted(out, words);
    out.append(between.data() + lead + words.size(), between.size() - lead - words.size());
  };
  for (const auto& [begin, end] : encoded) {
    appendBetween(begin);
    out.append(name.data() + begin, end - begin);
    written = end;
  }
  appendBetween(name.size());
}

}  // namespace

ci_string FormatRecipientList(const RecipientList& list) {
  ci_string out;
  for (const Recipient& recipient : list) {
    if (&recipient != &list.front()) out += ", ";
    if (recipient.m_szDisplayName.empty()) {
      out += "<" + recipient.m_szAddress + ">";
    } else if (WritesAsItStands(recipient)) {
      out += recipient.m_szAddress;
    } else {
      AppendDisplayName(out, recipient.m_szDisplayName);
      out += " <" + recipient.m_szAddress + ">";
    }
  }
  return out;
}

bool SplitRecipientList(const ci_string& text, std::vector<ci_string>& pieces) {
  if (text.empty()) return false;
  for (std::string_view entry : EntryTexts(std::string_view(text.data(), text.size())))
    if (!Trimmed(entry).empty()) pieces.emplace_back(entry.data(), entry.size());
  return true;
}

Recipient ParseRecipient(const ci_string& piece) { return ParseEntry(std::string_view(piece.data(), piece.size())); }

bool ParseRecipientList(const ci_string& text, RecipientList& list) {
  std::vector<ci_string> pieces;
  if (!SplitRecipientList(text, pieces)) return false;
  for (const ci_string& piece : pieces) list.push_back(ParseRecipient(piece));
  return true;
}
