#include "testing/support/temp_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace testing {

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

ScopedEnv::ScopedEnv(const std::string& name, const char* value) : name_(name) {
  if (const char* old = getenv(name.c_str())) {
    had_value_ = true;
    old_value_ = old;
  }
  if (value)
    setenv(name.c_str(), value, 1);
  else
    unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (had_value_)
    setenv(name_.c_str(), old_value_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

}  // namespace testing
