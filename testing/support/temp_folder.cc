#include "testing/support/temp_folder.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

namespace zarn_testing {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "zarn_test_XXXXXX").string();
  if (char* made = mkdtemp(pattern.data()))
    path_ = made;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  if (!path_.empty())
    fs::remove_all(path_, ignored);
}

std::string TempFolder::Path(const std::string& relative) const {
  return (fs::path(path_) / relative).string();
}

std::string TempFolder::WriteFile(const std::string& relative, const std::string& contents) const {
  fs::path full = fs::path(path_) / relative;
  std::error_code ignored;
  fs::create_directories(full.parent_path(), ignored);
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  return full.string();
}

std::string TempFolder::ReadFile(const std::string& relative) const {
  std::ifstream in(fs::path(path_) / relative, std::ios::binary);
  std::ostringstream body;
  body << in.rdbuf();
  return body.str();
}

void RemoveAtExit(const TempFolder& folder) {
  // Never destroyed, so that they are still there when the exit handler runs.
  static std::mutex* lock = new std::mutex;
  static std::vector<std::string>* paths = new std::vector<std::string>;
  static bool registered = false;
  std::lock_guard<std::mutex> guard(*lock);
  if (!registered) {
    registered = true;
    std::atexit([] {
      std::lock_guard<std::mutex> guard(*lock);
      std::error_code ignored;
      for (const std::string& path : *paths)
        fs::remove_all(path, ignored);
    });
  }
  if (!folder.path().empty())
    paths->push_back(folder.path());
}

ScopedEnvironment::~ScopedEnvironment() {
  for (const auto& entry : saved_) {
    if (entry.second.first)
      setenv(entry.first.c_str(), entry.second.second.c_str(), 1);
    else
      unsetenv(entry.first.c_str());
  }
}

void ScopedEnvironment::Remember(const std::string& name) {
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

ScopedEnv::ScopedEnv(const std::string& name, const char* value) {
  if (value)
    environment_.Set(name, value);
  else
    environment_.Unset(name);
}

}  // namespace zarn_testing
