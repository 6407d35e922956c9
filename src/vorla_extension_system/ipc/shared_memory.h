#ifndef SRC_VORLA_EXTENSION_SYSTEM_IPC_SHARED_MEMORY_H_
#define SRC_VORLA_EXTENSION_SYSTEM_IPC_SHARED_MEMORY_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace vorla_extension {

struct SharedMemoryOptions {
  bool open_existing = false;
  const std::string* name = nullptr;
  uint32_t size = 0;
  bool executable = false;
  bool share_read_only = false;
};

// A named block of memory that one process creates and another opens by name.
// The name is the creator's text (a UUID in practice); the POSIX object is
// "/" + name, mode 0600, so only the same user can open it.
//
// A POSIX object outlives every handle, unlike the section it stands for, so
// the creator removes the name when it drops the block; a peer that still has
// the block mapped keeps a valid mapping.
class SharedMemory {
 public:
  SharedMemory();
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // Creates the named object with the size rounded up to 64 KiB. Fails for
  // size 0, a missing or empty name, or a name that exists already (the object
  // is left closed).
  bool Create(const SharedMemoryOptions& options);
  // Creates an anonymous block (no object in /dev/shm, so no other process
  // can open it by name) of |size| rounded up to 64 KiB, sealed against
  // shrinking and growing: a peer that maps the descriptor it was handed can
  // never be cut short by a SIGBUS. |name| is the block's name on the wire;
  // the memory itself travels only as read_only_fd().
  bool CreateSealed(const std::string& name, uint32_t size);
  // Opens an existing object read-only; its mapped size comes from the object.
  bool Open(const std::string& name);
  // Maps |bytes| bytes from offset 0; an opened object can map at most its
  // real size.
  bool Map(size_t bytes);
  bool Unmap();
  // Copies the first |bytes| bytes of an opened object with pread, so an
  // object that its maker shrinks meanwhile gives a short read (false), never
  // the SIGBUS of a view past the object's end.
  bool Read(size_t bytes, std::string* out) const;
  // Whether the object still has its name: false once anyone removed it.
  // A sealed block has no name anyone could remove.
  bool IsNameLinked() const;
  // A descriptor of a sealed block that can only read it (the one handed to
  // peers), or -1.
  int read_only_fd() const { return read_only_fd_; }

  // Copies the first |bytes| bytes of a sealed block that a peer handed over
  // as |fd| into |out|. Refuses (false) a descriptor that is not a block
  // sealed against shrinking, or one smaller than |bytes|.
  static bool ReadSealed(int fd, size_t bytes, std::string* out);
  // Closes the descriptor; the creator also removes the name.
  void Close();

  // A section check that only has a meaning for Windows sections.
  static bool CheckSectionNotImage(int handle) {
    (void)handle;
    return true;
  }

  // Removes a name without opening it (a dead peer's leftovers); false when
  // there was none.
  static bool Remove(const std::string& name);
  // The size of the named object, or -1 when it cannot be opened.
  static int64_t ObjectSize(const std::string& name);

  void* memory() const { return mapped_address_; }
  size_t mapped_size() const { return mapped_size_; }
  const std::string& name() const { return name_; }
  uint32_t section_size() const { return section_size_; }
  uint32_t requested_size() const { return requested_size_; }

 private:
  bool external_section_ = false;
  int fd_ = -1;
  int read_only_fd_ = -1;
  uint32_t section_size_ = 0;
  std::string name_;
  size_t mapped_size_ = 0;
  void* mapped_address_ = nullptr;
  bool read_only_ = false;
  uint32_t requested_size_ = 0;
  bool owns_name_ = false;
};

// True for the canonical lower-case UUID text (8-4-4-4-12 hexadecimal digits);
// only such names from the wire may name a block.
bool IsUuidBlockName(const std::string& name);
// A fresh random version-4 UUID in canonical text form.
std::string NewUuidBlockName();

}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_IPC_SHARED_MEMORY_H_
