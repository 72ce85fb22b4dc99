// Registry values supplied by the host's configuration. A key that the host did not configure
// cannot be opened; a value that it did not set cannot be read.
#pragma once

#include <map>
#include <optional>
#include <string>

class CRegistry {
 public:
  // Makes the key exist (so it can be opened) without any value.
  void AddKey(const std::string& key);
  void SetValue(const std::string& key, const std::string& name, const std::string& value);

  bool KeyExists(const std::string& key) const;
  // The value text, or empty when the key or the value is missing.
  std::optional<std::string> QueryValue(const std::string& key, const std::string& name) const;

 private:
  std::map<std::string, std::map<std::string, std::string>> keys_;
};
