/*
 * Mounts throwaway file systems through shell commands and mount(2), each tied to the lifetime of
 * an object. A constructor stops at the first step that fails and leaves its flag false, and a
 * destructor undoes only the steps that the flags and the loop device name record. FailingDisk
 * stacks a LoopDisk on its own tmpfs, so its teardown runs from the inner mount outward.
 */
#include "pc_update_exe/tests/test_file_systems.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace prandel_test {

namespace {

namespace fs = std::filesystem;

// Answers the raw std::system() status, so callers only compare it with 0. Paths go between single
// quotes and must not hold one themselves.
int Run(const std::string& command, const std::string& output = "/dev/null") {
  return std::system((command + " > '" + output + "' 2> /dev/null").c_str());
}

}  // namespace

LoopDisk::LoopDisk(const std::string& image, const std::string& mount_point, int megabytes)
    : mount_point_(mount_point) {
  if (geteuid() != 0)
    return;
  fs::create_directories(mount_point_);
  // truncate makes a sparse file that takes space only as blocks are written, which is how a 40 MB
  // image fits at first on FailingDisk's 3 MB tmpfs.
  if (Run("truncate -s " + std::to_string(megabytes) + "M '" + image + "' && mkfs.ext4 -q -F '" +
          image + "'") != 0)
    return;
  const std::string loop_file = image + ".loop";
  if (Run("losetup -f --show '" + image + "'", loop_file) != 0)
    return;
  std::ifstream(loop_file) >> loop_;
  // loop_ stays set when the mount fails, so the destructor still detaches the device.
  mounted_ = !loop_.empty() && Run("mount '" + loop_ + "' '" + mount_point_ + "'") == 0;
}

LoopDisk::~LoopDisk() {
  // A process still inside it does not keep it: it goes lazily then.
  if (mounted_ && Run("umount '" + mount_point_ + "'") != 0)
    Run("umount -l '" + mount_point_ + "'");
  if (!loop_.empty())
    Run("losetup -d '" + loop_ + "'");
}

FailingDisk::FailingDisk(const std::string& folder) : folder_(folder) {
  if (geteuid() != 0)
    return;
  const std::string backing = folder_ + "/backing";
  fs::create_directories(backing);
  if (Run("mount -t tmpfs -o size=3m tmpfs '" + backing + "'") != 0)
    return;
  backing_mounted_ = true;
  disk_ = std::make_unique<LoopDisk>(backing + "/disk.img", Mount(), 40);
}

FailingDisk::~FailingDisk() {
  // The loop device keeps the image file open, which would make the tmpfs below busy, so the disk
  // goes first.
  disk_.reset();
  if (backing_mounted_)
    Run("umount '" + folder_ + "/backing'");
}

std::string FailingDisk::Hold(const std::string& folder) const {
  const std::string stored = Mount() + "/" + fs::path(folder).filename().string();
  // A failed copy throws, so the original is removed only once its copy is complete.
  fs::copy(folder, stored, fs::copy_options::recursive);
  fs::remove_all(folder);
  fs::create_directory_symlink(stored, folder);
  return stored;
}

MemoryFolder::MemoryFolder(const std::string& folder, const char* type, const char* size)
    : folder_(folder) {
  if (geteuid() != 0)
    return;
  fs::create_directories(folder_);
  // By default a tmpfs large enough for an install tree of the built programs.
  const std::string options = std::string("mode=0755") +
                              (std::string(type) == "tmpfs" ? std::string(",size=") + size : "");
  mounted_ = mount(type, folder_.c_str(), type, 0, options.c_str()) == 0;
}

MemoryFolder::~MemoryFolder() {
  if (!mounted_)
    return;
  // What the test left inside goes with the mount.
  std::error_code error;
  // A lazily detached mount lives on while a process is inside it, so deleting the files first
  // keeps them from staying in memory.
  for (const auto& entry : fs::directory_iterator(folder_, error))
    fs::remove_all(entry.path(), error);
  umount2(folder_.c_str(), MNT_DETACH);
}

}  // namespace prandel_test
