#ifndef TESTING_SUPPORT_TEMP_FOLDER_H_
#define TESTING_SUPPORT_TEMP_FOLDER_H_

#include <string>

namespace testing {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes away.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with a relative name.
  std::string Path(const std::string& relative) const;
  // Writes a file (creating parent folders) and answers its full path.
  std::string WriteFile(const std::string& relative, const std::string& contents) const;
  // Reads a whole file; empty when it does not exist.
  std::string ReadFile(const std::string& relative) const;

 private:
  std::string path_;
};

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const char* value);  // null unsets
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_value_ = false;
  std::string old_value_;
};

}  // namespace testing

#endif  // TESTING_SUPPORT_TEMP_FOLDER_H_
