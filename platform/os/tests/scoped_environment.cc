/*
 * Ties process-wide state to object lifetime. Both setters store a variable's earlier value in
 * saved_ before changing it, and the destructor writes those values back or unsets the name again.
 * The temporary folder class creates its directory on construction and deletes it on destruction.
 */
#include "platform/os/tests/scoped_environment.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace platform {
namespace os {

ScopedEnvironment::~ScopedEnvironment() {
  for (const auto& entry : saved_) {
    if (entry.second.first)
      setenv(entry.first.c_str(), entry.second.second.c_str(), 1);
    else
      unsetenv(entry.first.c_str());
  }
}

void ScopedEnvironment::Remember(const std::string& name) {
  // Only the first touch is recorded: after Set("A", "1") and Set("A", "2"), the destructor still
  // restores the value A had before both.
  if (saved_.count(name))
    return;
  const char* value = getenv(name.c_str());
  saved_[name] = value ? std::make_pair(true, std::string(value)) : std::make_pair(false, "");
}

void ScopedEnvironment::Set(const std::string& name, const std::string& value) {
  Remember(name);
  setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::Unset(const std::string& name) {
  Remember(name);
  unsetenv(name.c_str());
}

ScopedTempFolder::ScopedTempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zarn_os_test_XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real name only on success.
  // Otherwise path_ stays empty and the destructor removes nothing.
  if (mkdtemp(&pattern[0]) != nullptr)
    path_ = pattern;
}

ScopedTempFolder::~ScopedTempFolder() {
  if (path_.empty())
    return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace os
}  // namespace platform
