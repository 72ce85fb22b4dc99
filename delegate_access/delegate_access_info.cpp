/*
 * Keeps a per-user table of access masks as hex text and moves it through the cache service as one
 * string. AddAccessPermissions turns numbers into text and GetAccessPermissions turns them back;
 * both URL-decode the key first, so they agree on its spelling. SaveInCache stores what Serialize
 * gives under the user's name, and LoadFromCache hands the fetched text to Load, which merges it
 * into the caller's table. Both cache calls return 0 for success and kCacheFailure for everything
 * else, exceptions included.
 */
#include "delegate_access/delegate_access_info.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <vector>

#include "delegate_access/delegate_access.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"

namespace {

constexpr const char* kSection = "DelegateAccess";
constexpr uint32_t kCacheFailure = 13;

// Pieces between the delimiter, empty ones left out.
std::vector<std::string> SplitSkippingEmpty(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // The text "a||b|" gives "a" and "b". The last piece needs no delimiter after it: end becomes
  // the text's size, start moves one past that, and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find(delimiter, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// Base-16 text as the table writes it; anything else (empty, stray characters, over 32 bits) is 0.
uint32_t ParseHex(const std::string& text) {
  // Eight digits fill 32 bits, so a longer text is refused before it could overflow. The character
  // test also keeps out signs, blanks and an "0x" prefix, which strtoul itself would accept.
  if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return 0;
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

}  // namespace

void CDelegateAccessInfo::AddAccessPermissions(const std::string& key, uint32_t effective, uint32_t subitem,
                                               bool owner) {
  AddEntry(ToCi(UrlDecode(key)), {ToHexString(effective), ToHexString(subitem), owner ? "1" : "0"});
}

bool CDelegateAccessInfo::GetAccessPermissions(const std::string& key, uint32_t* effective, uint32_t* subitem,
                                               bool* owner) const {
  Log("[CDelegateAccessInfo::GetAccessPermissions] find cached permissions for url: %s", key.c_str());
  // The key is decoded just as AddAccessPermissions does it, so "A%20b/" finds an entry added as
  // "a b/".
  auto it = m_entries.find(ToCi(UrlDecode(key)));
  const bool found = it != m_entries.end();
  Log("[CDelegateAccessInfo::GetAccessPermissions] cached delegate access is %s found", found ? "" : "NOT");
  if (!found) return false;
  if (effective) *effective = ParseHex(it->second.effective);
  if (subitem) *subitem = ParseHex(it->second.subitem);
  if (owner) *owner = it->second.owner != "0";
  return true;
}

std::string CDelegateAccessInfo::Serialize() const {
  std::string text;
  for (const auto& [key, permissions] : m_entries) {
    // A key holding a separator would be read back as other entries, with values taken from the
    // key itself (a folder named "x;1f0fbf;1f0fbf;1|" would forge rights on "x"), and an empty key
    // as an entry "0" of owner rights; such entries serve their own request only and are never
    // stored.
    if (key.empty() || key.find(';') != ci_string::npos || key.find('|') != ci_string::npos) continue;
    // ci_string is a type of its own, so its characters go over by pointer and length.
    text.append(key.data(), key.size());
    text += ';';
    text += permissions.effective;
    text += ';';
    text += permissions.subitem;
    text += ';';
    text += permissions.owner;
    text += '|';
  }
  return text;
}

bool CDelegateAccessInfo::Load(const std::string& text) {
  try {
    Log("[CDelegateAccessInfo::Load] input: %s", text.c_str());
    if (text.empty()) {
      Log("[CDelegateAccessInfo::Load] method returned: %s", "FAILURE");
      return false;
    }
    for (const std::string& entry : SplitSkippingEmpty(text, '|')) {
      std::vector<std::string> fields = SplitSkippingEmpty(entry, ';');
      if (fields.empty()) continue;
      // A short entry is padded with empty fields so that the reads below stay in range; ParseHex
      // later turns an empty mask into 0. Fields past the fourth are ignored.
      fields.resize(std::max<size_t>(fields.size(), 4));
      // Serialize wrote the key already decoded. Decoding it again here would change a key that
      // holds a literal percent sign.
      AddEntry(ToCi(fields[0]), {fields[1], fields[2], fields[3]});
    }
    Log("[CDelegateAccessInfo::Load] method returned: %s", "SUCCESS");
    return true;
  } catch (...) {
    // Entries added before the exception stay in the table although the result is false.
    Log("[CDelegateAccessInfo::Load] Unexpected exception");
    return false;
  }
}

uint32_t CDelegateAccessCache::SaveInCache(CComPtr<IQVCacheService> cache, const std::string& user,
                                           const CDelegateAccessInfo& table) {
  // Only a successful Store changes this to 0; a null service, an empty user name or an empty text
  // leaves the failure code.
  uint32_t result = kCacheFailure;
  try {
    Log("[CDelegateAccessCache::SaveInCache] - started");
    if (!cache) {
      Log("[CDelegateAccessCache::SaveInCache] - cache pointer is null");
    } else if (!user.empty()) {  // rights are never shared under an empty user name
      CComInitializer com(COINIT_MULTITHREADED);
      const std::string text = table.Serialize();
      // The text is empty when the table has no entries, or when Serialize left out all that it
      // has.
      if (text.empty()) {
        Log("[CDelegateAccessCache::SaveInCache] Empty DelegateAccess value - do not cache");
      } else {
        HRESULT hr = cache->Store(user, text, kSection);
        if (SUCCEEDED(hr)) {
          Log("[CDelegateAccessCache::SaveInCache] Succesfully saved.");
          result = 0;
        } else {
          LogWithSystemError(static_cast<uint32_t>(hr), "[CDelegateAccessCache::SaveInCache] Add to shared cache - unexpected error");
        }
      }
    }
    Log("[CDelegateAccessCache::SaveInCache] - method returned: %lu", static_cast<unsigned long>(result));
  } catch (...) {
    Log("[CDelegateAccessCache::SaveInCache] - unexpected exception");
    result = kCacheFailure;
  }
  return result;
}

// The table is not cleared first: entries it already holds win over those read from the cache.
uint32_t CDelegateAccessCache::LoadFromCache(CComPtr<IQVCacheService> cache, const std::string& user,
                                             CDelegateAccessInfo& table) {
  uint32_t result = kCacheFailure;
  try {
    Log("[CDelegateAccessCache::LoadFromCache] - start for user: %s", user.c_str());
    if (!cache) {
      Log("[CDelegateAccessCache::LoadFromCache] - cache pointer is null");
    } else if (!user.empty()) {
      CComInitializer com(COINIT_MULTITHREADED);
      std::string text;
      HRESULT hr = cache->Fetch(user, &text, kSection);
      if (FAILED(hr)) {
        LogWithSystemError(static_cast<uint32_t>(hr), "[CDelegateAccessCache::LoadFromCache] - unexpected error");
      } else if (text.empty()) {
        // An empty value and a failed fetch return the same code; only the log tells them apart.
        Log("[CDelegateAccessCache::LoadFromCache] - retrieved empty value");
      } else if (table.Load(text)) {
        result = 0;
      }
    }
    Log("[CDelegateAccessCache::LoadFromCache] - method returned: %lu", static_cast<unsigned long>(result));
  } catch (...) {
    Log("[CDelegateAccessCache::LoadFromCache] - unexpected exception");
    result = kCacheFailure;
  }
  return result;
}
