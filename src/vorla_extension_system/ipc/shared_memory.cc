/*
 * Creates, opens, maps and reads blocks of shared memory, either as named POSIX objects or as
 * anonymous sealed ones, and makes and checks the names they use. An instance starts empty;
 * Create, CreateSealed or Open gives it a descriptor, and each refuses while one is held. Map and
 * Read then work on that descriptor, both taking the real size from fstat first. Unmap drops the
 * view; Close drops the descriptors and, for a block from Create, the name.
 */
#include "src/vorla_extension_system/ipc/shared_memory.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/os/sealed_block.h"

namespace vorla_extension {

namespace {

// Must stay a power of two, because the rounding below clears low bits with a mask of this value
// minus 1.
constexpr uint64_t kSectionGranularity = 0x10000;

std::string ObjectName(const std::string& name) {
  return "/" + name;
}

// Object names must be one path component; anything else is refused before
// it reaches shm_open.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name.size() < 200 && name.find('/') == std::string::npos &&
         name != "." && name != "..";
}

}  // namespace

SharedMemory::SharedMemory() = default;

// Close does not touch the view, so Unmap is needed here as well; a view left mapped would last
// until the process ends.
SharedMemory::~SharedMemory() {
  Unmap();
  Close();
}

bool SharedMemory::Create(const SharedMemoryOptions& options) {
  if (options.size == 0 || fd_ >= 0)
    return false;
  // Adding 0xffff and clearing the low 16 bits rounds up: 1 gives 65536, 65536 stays, 65537 gives
  // 131072. The sum is 64-bit so that a size above 0xffff0000 becomes 0x100000000 and is refused,
  // where 32 bits would wrap to 0.
  const uint64_t section =
      (static_cast<uint64_t>(options.size) + kSectionGranularity - 1) & ~(kSectionGranularity - 1);
  if (section > UINT32_MAX)
    return false;
  name_ = options.name ? *options.name : std::string();
  if (!IsPlainName(name_))
    return false;
  // O_EXCL makes an existing object an error, so success proves that this call made the object and
  // may later unlink its name.
  int fd = shm_open(ObjectName(name_).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) {
      requested_size_ = 0;
      external_section_ = true;
    }
    return false;
  }
  // The mode asked for is filtered by the umask; make it exactly 0600.
  fchmod(fd, 0600);
  // A new object has length 0 until this call sizes it. On failure the name is unlinked here,
  // because owns_name_ is not set yet and Close would leave it behind.
  if (ftruncate(fd, static_cast<off_t>(section)) != 0) {
    close(fd);
    shm_unlink(ObjectName(name_).c_str());
    return false;
  }
  fd_ = fd;
  owns_name_ = true;
  external_section_ = false;
  read_only_ = false;
  section_size_ = static_cast<uint32_t>(section);
  requested_size_ = options.size;
  return true;
}

bool SharedMemory::CreateSealed(const std::string& name, uint32_t size) {
  if (size == 0 || fd_ >= 0 || !IsPlainName(name))
    return false;
  const uint64_t section =
      (static_cast<uint64_t>(size) + kSectionGranularity - 1) & ~(kSectionGranularity - 1);
  if (section > UINT32_MAX)
    return false;
  // The name is only a label here and may repeat. Sizing comes before the seals, as F_SEAL_GROW
  // would block it, and F_SEAL_SEAL then fixes the set; with no write seal, the creator can still
  // fill the block through fd_.
  const int fd = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0)
    return false;
  // Peers get a descriptor of their own that cannot write: opened anew
  // through /proc, it does not share this one's write access.
  const int read_only =
      ftruncate(fd, static_cast<off_t>(section)) == 0 &&
              fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0
          ? open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC)
          : -1;
  // -1 stands for a failure in sizing, sealing or reopening. Closing the one descriptor frees the
  // memory, since no name holds it.
  if (read_only < 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  read_only_fd_ = read_only;
  name_ = name;
  // The name was never linked in /dev/shm, so Close must not unlink it: that could remove a
  // different object of the same name.
  owns_name_ = false;
  external_section_ = false;
  read_only_ = false;
  section_size_ = static_cast<uint32_t>(section);
  requested_size_ = size;
  return true;
}

bool SharedMemory::ReadSealed(int fd, size_t bytes, std::string* out) {
  // The callback is what fills |out|, so the string stays empty when ReadSealedBlock does not run
  // it.
  out->clear();
  // Assigned from the view: one copy, and no zero-filling of the string.
  return platform::os::ReadSealedBlock(
      fd, bytes, [&](const void* view) { out->assign(static_cast<const char*>(view), bytes); });
}

bool SharedMemory::Open(const std::string& name) {
  name_ = name;
  read_only_ = true;
  if (fd_ >= 0 || !IsPlainName(name))
    return false;
  int fd = shm_open(ObjectName(name).c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0)
    return false;
  fd_ = fd;
  external_section_ = true;
  owns_name_ = false;
  section_size_ = 0;
  return true;
}

bool SharedMemory::Map(size_t bytes) {
  // One view at a time: Unmap has to come before another Map.
  if (fd_ < 0 || mapped_address_ || bytes == 0)
    return false;
  if (external_section_ && !CheckSectionNotImage(fd_))
    return false;
  struct stat st;
  if (fstat(fd_, &st) != 0)
    return false;
  // Touching pages past the end of the object raises SIGBUS, so a view never
  // reaches beyond the object's real size.
  const size_t object_size = static_cast<size_t>(st.st_size);
  if (bytes > object_size)
    return false;
  // A descriptor from Open is read-only, and a writable shared view of it would be refused by
  // mmap.
  const int protection = read_only_ ? PROT_READ : PROT_READ | PROT_WRITE;
  // The maker writes its block whole before anyone reads it: its pages come
  // in with the view, one call instead of a fault per page.
  const int flags = read_only_ ? MAP_SHARED : MAP_SHARED | MAP_POPULATE;
  void* address = MAP_FAILED;
  for (int attempt = 0; attempt < 2 && address == MAP_FAILED; ++attempt)
    address = mmap(nullptr, bytes, protection, flags, fd_, 0);
  if (address == MAP_FAILED)
    return false;
  mapped_address_ = address;
  // The view covers whole pages up to the object's end, as the region query of
  // a Windows view would report.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // With 4096-byte pages, 5000 bytes round to 8192; an object of 65536 then gives 8192, one of
  // 6000 gives 6000. The result is also the length Unmap passes to munmap, which works on whole
  // pages.
  const size_t rounded = (bytes + page - 1) / page * page;
  mapped_size_ = rounded < object_size ? rounded : object_size;
  if (mapped_size_ < bytes)
    mapped_size_ = bytes;
  return true;
}

bool SharedMemory::Read(size_t bytes, std::string* out) const {
  out->clear();
  if (fd_ < 0 || bytes == 0)
    return false;
  struct stat st;
  // Checked before the resize, so a |bytes| larger than the object costs no allocation.
  if (fstat(fd_, &st) != 0 || static_cast<uint64_t>(st.st_size) < bytes)
    return false;
  out->resize(bytes);
  size_t done = 0;
  while (done < bytes) {
    // pread takes its own offset, so the descriptor's position is neither used nor moved. It may
    // return less than asked, so each turn continues at |done|.
    const ssize_t n = pread(fd_, &(*out)[done], bytes - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR)
      continue;
    // 0 means the object now ends before |bytes|. The partial copy is dropped, so |out| holds all
    // or nothing.
    if (n <= 0) {
      out->clear();
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool SharedMemory::IsNameLinked() const {
  // A memfd has no directory entry, so its link count would read as a removed name; the sealed
  // case is answered before the count is taken.
  if (read_only_fd_ >= 0)
    return true;
  struct stat st;
  return fd_ >= 0 && fstat(fd_, &st) == 0 && st.st_nlink > 0;
}

bool SharedMemory::Unmap() {
  if (!mapped_address_)
    return false;
  munmap(mapped_address_, mapped_size_);
  mapped_address_ = nullptr;
  mapped_size_ = 0;
  return true;
}

// Leaves a mapped view in place, so memory() stays usable until Unmap. Each field is reset once
// handled, so the destructor's call after an explicit Close finds nothing left to do.
void SharedMemory::Close() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (read_only_fd_ >= 0) {
    close(read_only_fd_);
    read_only_fd_ = -1;
  }
  if (owns_name_) {
    shm_unlink(ObjectName(name_).c_str());
    owns_name_ = false;
  }
  section_size_ = 0;
}

bool SharedMemory::Remove(const std::string& name) {
  if (!IsPlainName(name))
    return false;
  return shm_unlink(ObjectName(name).c_str()) == 0;
}

// For a block made by Create this is the rounded size: one requested as 1 byte reports 65536.
int64_t SharedMemory::ObjectSize(const std::string& name) {
  if (!IsPlainName(name))
    return -1;
  int fd = shm_open(ObjectName(name).c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  struct stat st;
  int64_t size = fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  close(fd);
  return size;
}

bool IsUuidBlockName(const std::string& name) {
  // The version digit is not checked below, so names from NewOwnedBlockName, whose first 16 digits
  // are an id, pass too.
  if (name.size() != 36)
    return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-')
        return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::string NewUuidBlockName() {
  unsigned char bytes[16];
  size_t filled = 0;
  while (filled < sizeof(bytes)) {
    // getrandom may be interrupted or deliver only part, so the loop goes on until all 16 bytes
    // are filled.
    ssize_t n = getrandom(bytes + filled, sizeof(bytes) - filled, 0);
    if (n > 0)
      filled += static_cast<size_t>(n);
  }
  // The upper half of byte 6 becomes the version 4 and the top two bits of byte 8 the variant:
  // 0xab turns into 0x4b, 0xff into 0xbf.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 land at text positions 8, 13, 18 and 23, the ones
    // IsUuidBlockName tests.
    if (i == 4 || i == 6 || i == 8 || i == 10)
      text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0f]);
  }
  return text;
}

}  // namespace vorla_extension
