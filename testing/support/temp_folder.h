#ifndef TESTING_SUPPORT_TEMP_FOLDER_H_
#define TESTING_SUPPORT_TEMP_FOLDER_H_

#include <map>
#include <string>
#include <utility>

namespace zarn_testing {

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

// For a folder whose owner lives to the end of the process on purpose (a
// fixture shared by all the tests or benchmarks of a program, never
// destroyed): removes the folder when the process exits normally.
void RemoveAtExit(const TempFolder& folder);

// Sets or clears environment variables for the life of the object and
// restores every touched variable afterwards.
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

  // Original value per touched name: (was set, value).
  std::map<std::string, std::pair<bool, std::string>> saved_;
};

// One variable set (or, with null, cleared) for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const char* value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  ScopedEnvironment environment_;
};

}  // namespace zarn_testing

#endif  // TESTING_SUPPORT_TEMP_FOLDER_H_
