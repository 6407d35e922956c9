#ifndef PLATFORM_OS_TESTS_SCOPED_ENVIRONMENT_H_
#define PLATFORM_OS_TESTS_SCOPED_ENVIRONMENT_H_

#include <map>
#include <string>

namespace platform {
namespace os {

// Sets or clears environment variables for one test and restores them after.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);

 private:
  void Remember(const std::string& name);

  // Original value per touched name; absent names map to nullptr-like flag.
  std::map<std::string, std::pair<bool, std::string>> saved_;
};

// A fresh private folder under the system temporary folder, removed with its
// contents on destruction.
class ScopedTempFolder {
 public:
  ScopedTempFolder();
  ~ScopedTempFolder();
  ScopedTempFolder(const ScopedTempFolder&) = delete;
  ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_TESTS_SCOPED_ENVIRONMENT_H_
