#ifndef PLATFORM_OS_SHARED_MEMORY_REGION_H_
#define PLATFORM_OS_SHARED_MEMORY_REGION_H_

#include <stddef.h>

#include <memory>
#include <string>

namespace platform {
namespace os {

// The POSIX shared memory name standing for the Windows mapping name
// |windows_name| (any text, '\\' and '/' included): "/zarn_<uid>_", the name
// with every byte outside [A-Za-z0-9._-] turned into '_' (cut to a bounded
// length), then "_" and a hash of the original name, so that names differing
// only in rewritten bytes stay apart. The uid keeps users of one machine apart,
// as per-session Windows names are.
std::string SharedMemoryNameFor(const std::string& windows_name);

// A named shared memory region mapped read/write, standing for a named Windows
// file mapping. The mapping and descriptor are released on destruction; the name
// lives on until Unlink, so a reader can open what a writer that has already
// ended left behind.
class SharedMemoryRegion {
 public:
  // Creates a new region of |size| bytes (zero-filled, mode 0600). Returns 0,
  // EEXIST when the name is taken, EINVAL for size 0, or another errno value.
  static int Create(const std::string& windows_name,
                    size_t size,
                    std::unique_ptr<SharedMemoryRegion>* region);

  // Opens an existing region with its current size. Returns 0, ENOENT when
  // there is none, EACCES when it belongs to another user, or an errno value.
  static int Open(const std::string& windows_name, std::unique_ptr<SharedMemoryRegion>* region);

  // Removes the name; regions already open stay usable.
  static int Unlink(const std::string& windows_name);

  ~SharedMemoryRegion();
  SharedMemoryRegion(const SharedMemoryRegion&) = delete;
  SharedMemoryRegion& operator=(const SharedMemoryRegion&) = delete;

  void* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  SharedMemoryRegion(int fd, void* data, size_t size);

  static int Map(int fd, size_t size, std::unique_ptr<SharedMemoryRegion>* region);

  int fd_;
  void* data_;
  size_t size_;
};

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_SHARED_MEMORY_REGION_H_
