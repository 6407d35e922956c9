// File systems the install tests mount for themselves (they need root): a
// disk that cannot store what it takes, and a memory file system (ramfs
// keeps no extended attributes; tmpfs keeps none of a user's on some
// kernels, Debian 12's among them, and unlike ramfs tells its free space).
#ifndef PC_UPDATE_EXE_TESTS_TEST_FILE_SYSTEMS_H_
#define PC_UPDATE_EXE_TESTS_TEST_FILE_SYSTEMS_H_

#include <memory>
#include <string>

namespace prandel_test {

// A small ext4 disk of its own: an image of |megabytes| at |image| on a loop
// device, mounted on |mount_point| (created when missing) for the life of
// the object. Needs root and the loop tools; Ready() tells whether it was
// mounted. A process still inside it when the object goes does not keep it.
class LoopDisk {
 public:
  LoopDisk(const std::string& image, const std::string& mount_point, int megabytes);
  ~LoopDisk();
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;

  bool Ready() const { return mounted_; }

 private:
  std::string mount_point_;
  std::string loop_;
  bool mounted_ = false;
};

// A disk that takes writes into its cache but cannot store them: an ext4
// image on a loop device whose backing file lies on a tmpfs too small for
// it. Needs root and the loop tools; Ready() tells whether it was made.
class FailingDisk {
 public:
  explicit FailingDisk(const std::string& folder);
  ~FailingDisk();
  FailingDisk(const FailingDisk&) = delete;
  FailingDisk& operator=(const FailingDisk&) = delete;

  bool Ready() const { return disk_ && disk_->Ready(); }
  std::string Mount() const { return folder_ + "/mount"; }
  // Moves |folder| onto this disk and leaves a link to it in its place;
  // answers where it lies now.
  std::string Hold(const std::string& folder) const;

 private:
  std::string folder_;
  bool backing_mounted_ = false;
  std::unique_ptr<LoopDisk> disk_;
};

// A memory file system of |type| ("ramfs" or "tmpfs") mounted on |folder|
// (created when missing) for the life of the object; emptied and unmounted
// lazily at the end, so that a process still inside it does not keep it.
// Needs root; Ready() tells whether it was mounted. A tmpfs holds |size|
// (mount's notation, "16k").
class MemoryFolder {
 public:
  MemoryFolder(const std::string& folder, const char* type, const char* size = "512m");
  ~MemoryFolder();
  MemoryFolder(const MemoryFolder&) = delete;
  MemoryFolder& operator=(const MemoryFolder&) = delete;

  bool Ready() const { return mounted_; }
  const std::string& path() const { return folder_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

}  // namespace prandel_test

#endif  // PC_UPDATE_EXE_TESTS_TEST_FILE_SYSTEMS_H_
