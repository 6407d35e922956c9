/*
 * Creates, opens and removes POSIX shared memory objects under names derived from Windows mapping
 * names. Create and Open each obtain a descriptor, settle the size and pass both to Map, which
 * builds the region object. Destroying a region drops its mapping and descriptor but leaves the
 * name, which Unlink or a failed Create removes.
 */
#include "platform/os/shared_memory_region.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/name_hash.h"

namespace platform {
namespace os {

namespace {

// Keeps the whole name well under NAME_MAX (255).
constexpr size_t kMaxReadablePart = 160;

bool IsPortableNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

std::string SharedMemoryNameFor(const std::string& windows_name) {
  std::string readable;
  for (char c : windows_name) {
    if (readable.size() == kMaxReadablePart)
      break;
    readable += IsPortableNameByte(c) ? c : '_';
  }
  // For uid 1000, "Local\Foo" gives "/zarn_1000_Local_Foo_" plus the hash. The hash is taken over
  // the uncut name, so long names that share their first 160 bytes do not rest on the readable
  // part alone.
  return "/zarn_" + std::to_string(geteuid()) + "_" + readable + "_" + ShortNameHash(windows_name);
}

SharedMemoryRegion::SharedMemoryRegion(int fd, void* data, size_t size)
    : fd_(fd), data_(data), size_(size) {}

SharedMemoryRegion::~SharedMemoryRegion() {
  munmap(data_, size_);
  close(fd_);
}

// Takes over |fd| in both outcomes: a failed mapping closes it, a good one hands it to the region,
// so callers must not close it afterwards. errno is saved first because close may overwrite it.
int SharedMemoryRegion::Map(int fd, size_t size, std::unique_ptr<SharedMemoryRegion>* region) {
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    int error = errno;
    close(fd);
    return error;
  }
  region->reset(new SharedMemoryRegion(fd, data, size));
  return 0;
}

int SharedMemoryRegion::Create(const std::string& windows_name,
                               size_t size,
                               std::unique_ptr<SharedMemoryRegion>* region) {
  if (size == 0 || region == nullptr)
    return EINVAL;
  const std::string name = SharedMemoryNameFor(windows_name);
  // O_EXCL makes a taken name fail with EEXIST instead of resizing a region that others may have
  // mapped.
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    return errno;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    int error = errno;
    close(fd);
    shm_unlink(name.c_str());
    return error;
  }
  int error = Map(fd, size, region);
  // Map has closed fd already; the name must go too, or a retry would get EEXIST.
  if (error != 0)
    shm_unlink(name.c_str());
  return error;
}

int SharedMemoryRegion::Open(const std::string& windows_name,
                             std::unique_ptr<SharedMemoryRegion>* region) {
  if (region == nullptr)
    return EINVAL;
  const std::string name = SharedMemoryNameFor(windows_name);
  int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0)
    return errno;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int error = errno;
    close(fd);
    return error;
  }
  // Data read from a region someone else planted under our name is not ours.
  if (st.st_uid != geteuid()) {
    close(fd);
    return EACCES;
  }
  // A new object has size 0 until its creator's ftruncate, and mmap refuses a length of 0.
  if (st.st_size <= 0) {
    close(fd);
    return EINVAL;
  }
  return Map(fd, static_cast<size_t>(st.st_size), region);
}

int SharedMemoryRegion::Unlink(const std::string& windows_name) {
  const std::string name = SharedMemoryNameFor(windows_name);
  return shm_unlink(name.c_str()) == 0 ? 0 : errno;
}

}  // namespace os
}  // namespace platform
