/*
 * Wraps dlopen, dlsym and dlclose so that a library handle has one owner. Load hands out an object
 * only after a successful open, so GetSymbol and the destructor can rely on a non-null handle.
 */
#include "platform/os/dynamic_library.h"

#include <dlfcn.h>
#include <errno.h>

namespace platform {
namespace os {

int DynamicLibrary::Load(const std::string& path,
                         std::unique_ptr<DynamicLibrary>* library,
                         std::string* error_text) {
  if (library == nullptr || path.empty())
    return EINVAL;
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    if (error_text)
      *error_text = reason ? reason : "unknown loader error";
    return ENOENT;
  }
  // Reached only on success: a failed load leaves the caller's previous library in place.
  library->reset(new DynamicLibrary(handle, path));
  return 0;
}

DynamicLibrary::DynamicLibrary(void* handle, std::string path)
    : handle_(handle), path_(std::move(path)) {}

DynamicLibrary::~DynamicLibrary() {
  // Addresses obtained from GetSymbol must not be used after this.
  dlclose(handle_);
}

void* DynamicLibrary::GetSymbol(const std::string& name) {
  // A symbol's value may legitimately be null, so failure is told by dlerror.
  dlerror();
  void* address = dlsym(handle_, name.c_str());
  const char* reason = dlerror();
  if (reason != nullptr) {
    last_error_ = reason;
    return nullptr;
  }
  last_error_.clear();
  return address;
}

}  // namespace os
}  // namespace platform
