// An object made on first use and never destroyed, for process-wide state that threads may
// still use while the process ends. It lives in the static storage of the module that defines
// it, not on the heap: a plug-in's library is unloaded with the plug-in, and a heap object
// whose only pointer lived in the unloaded module would be lost with every load (a leak the
// leak checker reports). In the module's own storage it goes with the module, and an empty
// container holds nothing besides.
#ifndef PLATFORM_BASE_NO_DESTRUCTOR_H_
#define PLATFORM_BASE_NO_DESTRUCTOR_H_

#include <new>
#include <utility>

namespace platform {
namespace base {

template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T& operator*() { return *get(); }
  T* operator->() { return get(); }
  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace base
}  // namespace platform

#endif  // PLATFORM_BASE_NO_DESTRUCTOR_H_
