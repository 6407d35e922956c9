/*
 * Checks that a named lock keeps out other holders, across processes and inside one, and comes
 * free when its holder unlocks, is destroyed, exits or is killed. The rival process is the helper
 * in its lock-hold mode, which takes the lock, writes a ready file and then sleeps. The test must
 * see that file before it tries the lock itself, or it could win the race and find nothing to
 * block it.
 */
#include "platform/os/named_lock.h"

#include <errno.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "platform/os/process_control.h"
#include "testing/support/temp_folder.h"
#include "platform/os/tests/test_helper_paths.h"
#include "testing/support/child_process_runner.h"

namespace platform {
namespace os {
namespace {

constexpr int kChildTimeoutMs = 10000;

// Each test gets its own runtime folder; children inherit it.
class NamedLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(runtime_root_.path().empty());
    environment_.Set("XDG_RUNTIME_DIR", runtime_root_.path());
  }

  zarn_testing::TempFolder runtime_root_;
  zarn_testing::ScopedEnvironment environment_;
  const std::string name_ = "Global\\zarn/single instance";
};

TEST_F(NamedLockTest, ChildHoldingTheLockBlocksUsUntilItEnds) {
  enum class End { kExits, kIsKilled };
  for (End end : {End::kExits, End::kIsKilled}) {
    SCOPED_TRACE(end == End::kExits ? "child exits" : "child is killed");
    const std::string ready_file = runtime_root_.path() + "/ready";
    // The ready file of the first round would satisfy the wait below before the second child holds
    // the lock.
    unlink(ready_file.c_str());
    // The blocked checks must finish within the 0.5 s. The 30 s outlast the 10000 ms wait further
    // down, so in the killed round only the kill can free the lock in time.
    const char* hold_seconds = end == End::kExits ? "0.5" : "30";
    zarn_testing::ScopedChildProcess child;
    ASSERT_EQ(0, child.Start(HelperOptions("lock-hold", {name_, hold_seconds, ready_file})));
    ASSERT_EQ("locked", WaitForFileContent(ready_file, kChildTimeoutMs));

    std::unique_ptr<NamedLock> lock;
    ASSERT_EQ(0, NamedLock::Create(name_, &lock));
    EXPECT_EQ(EWOULDBLOCK, lock->TryLock());
    EXPECT_EQ(ETIMEDOUT, lock->LockWithTimeout(50));
    EXPECT_FALSE(lock->is_held());

    if (end == End::kIsKilled)
      child.Kill();
    EXPECT_EQ(0, lock->LockWithTimeout(kChildTimeoutMs));
    EXPECT_TRUE(lock->is_held());
    int exit_code = -1;
    if (end == End::kExits) {
      ASSERT_EQ(0, child.Wait(kChildTimeoutMs, &exit_code));
      EXPECT_EQ(0, exit_code);
    }
  }
}

TEST_F(NamedLockTest, TwoHoldersInOneProcessExcludeEachOther) {
  std::unique_ptr<NamedLock> first;
  std::unique_ptr<NamedLock> second;
  ASSERT_EQ(0, NamedLock::Create(name_, &first));
  ASSERT_EQ(0, NamedLock::Create(name_, &second));
  ASSERT_EQ(0, first->TryLock());
  EXPECT_EQ(0, first->TryLock()) << "asking again while holding is fine";
  // A lock owned by the process as a whole, as fcntl record locks are, would be granted here.
  EXPECT_EQ(EWOULDBLOCK, second->TryLock());
  first->Unlock();
  EXPECT_FALSE(first->is_held());
  EXPECT_EQ(0, second->TryLock());
  second.reset();
  EXPECT_EQ(0, first->TryLock()) << "destruction releases";
}

TEST_F(NamedLockTest, LockFileIsPrivateAndInTheRuntimeFolder) {
  std::unique_ptr<NamedLock> lock;
  ASSERT_EQ(0, NamedLock::Create(name_, &lock));
  // The slash inside the name must not open a subfolder: the path up to its last slash is the
  // folder itself.
  EXPECT_EQ(runtime_root_.path() + "/zarnclient/",
            lock->path().substr(0, lock->path().rfind('/') + 1));
  struct stat st;
  ASSERT_EQ(0, stat(lock->path().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  std::unique_ptr<NamedLock> unnamed;
  EXPECT_EQ(EINVAL, NamedLock::Create("", &unnamed));
}

}  // namespace
}  // namespace os
}  // namespace platform
