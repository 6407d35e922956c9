#ifndef PLATFORM_OS_DYNAMIC_LIBRARY_H_
#define PLATFORM_OS_DYNAMIC_LIBRARY_H_

#include <memory>
#include <string>

namespace platform {
namespace os {

// A loaded shared object (standing for a loaded DLL), unloaded on destruction.
// Symbols are bound at load (RTLD_NOW), so a missing dependency fails Load
// rather than a later call, and stay local to the library (RTLD_LOCAL) so that
// plug-ins with same-named symbols do not bind to each other.
class DynamicLibrary {
 public:
  // Returns 0, or ENOENT with the loader's reason in |error_text| (optional).
  static int Load(const std::string& path,
                  std::unique_ptr<DynamicLibrary>* library,
                  std::string* error_text = nullptr);

  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Address of |name|, or nullptr (reason in last_error()).
  void* GetSymbol(const std::string& name);

  // The loader's text for the last failed GetSymbol; empty when none failed.
  const std::string& last_error() const { return last_error_; }
  const std::string& path() const { return path_; }

 private:
  DynamicLibrary(void* handle, std::string path);

  void* handle_;
  std::string path_;
  std::string last_error_;
};

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_DYNAMIC_LIBRARY_H_
