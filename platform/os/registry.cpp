/*
 * Stores configuration as a map of keys to maps of named values, compared as exact, case-sensitive
 * strings.
 */
#include "platform/os/registry.h"

// Indexing creates an empty key when it is missing and leaves the values of an existing one alone.
void CRegistry::AddKey(const std::string& key) { keys_[key]; }

void CRegistry::SetValue(const std::string& key, const std::string& name, const std::string& value) {
  // Creates the key if needed and overwrites an earlier value.
  keys_[key][name] = value;
}

bool CRegistry::KeyExists(const std::string& key) const { return keys_.count(key) != 0; }

std::optional<std::string> CRegistry::QueryValue(const std::string& key, const std::string& name) const {
  auto k = keys_.find(key);
  if (k == keys_.end()) return std::nullopt;
  auto v = k->second.find(name);
  if (v == k->second.end()) return std::nullopt;
  return v->second;
}
