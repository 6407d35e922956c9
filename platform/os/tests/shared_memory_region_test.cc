/*
 * Exercises named shared memory between processes and within one. The fixture gives each test the
 * same per-process name and unlinks it afterwards, so a test starts without a leftover region.
 * Child processes run a helper program in a write or a read mode and report through their exit
 * code, while the other tests compare errno values and bytes seen through separate mappings.
 */
#include "platform/os/shared_memory_region.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "platform/os/tests/test_helper_paths.h"
#include "testing/support/child_process_runner.h"

namespace platform {
namespace os {
namespace {

constexpr int kChildTimeoutMs = 10000;

// A mapping name unique to this test process, in the Windows form with a
// backslash and a slash, removed again at the end.
class SharedMemoryRegionTest : public ::testing::Test {
 protected:
  // The result is ignored because some tests end with the name already unlinked or never created.
  void TearDown() override { SharedMemoryRegion::Unlink(name_); }

  const std::string name_ = "Local\\zarn/os_test_" + std::to_string(getpid());
};

TEST_F(SharedMemoryRegionTest, WrittenByOneProcessReadByAnother) {
  const std::string text = "payload \xE8\xAF\xBE\xE5\xA0\x82 across processes";
  int exit_code = -1;
  // The writer has exited before the parent opens the region, so the contents must outlive the
  // process that created them.
  ASSERT_EQ(0, zarn_testing::RunChildProcess(HelperOptions("shm-write", {name_, text}), kChildTimeoutMs,
                                        &exit_code));
  ASSERT_EQ(0, exit_code);

  std::unique_ptr<SharedMemoryRegion> region;
  ASSERT_EQ(0, SharedMemoryRegion::Open(name_, &region));
  // The extra byte is the terminating NUL, which the string construction below relies on to find
  // the end.
  ASSERT_EQ(text.size() + 1, region->size());
  EXPECT_EQ(text, std::string(static_cast<const char*>(region->data())));
}

TEST_F(SharedMemoryRegionTest, WrittenHereReadByAChild) {
  const std::string text = "from the parent";
  std::unique_ptr<SharedMemoryRegion> region;
  ASSERT_EQ(0, SharedMemoryRegion::Create(name_, 4096, &region));
  memcpy(region->data(), text.c_str(), text.size() + 1);

  struct Case {
    std::string expected;
    int exit_code;
  };
  // The mismatching case must exit with 1. Without it, a helper that never compared the text would
  // pass too.
  const Case kCases[] = {{text, 0}, {"something else", 1}};
  for (const Case& c : kCases) {
    int exit_code = -1;
    ASSERT_EQ(0, zarn_testing::RunChildProcess(HelperOptions("shm-read", {name_, c.expected}),
                                          kChildTimeoutMs, &exit_code));
    EXPECT_EQ(c.exit_code, exit_code) << c.expected;
  }
}

TEST_F(SharedMemoryRegionTest, CreateIsExclusiveAndPrivate) {
  std::unique_ptr<SharedMemoryRegion> first;
  ASSERT_EQ(0, SharedMemoryRegion::Create(name_, 100, &first));
  // A fresh region must read as zeros over its whole reported size, not just the 100 bytes asked
  // for.
  for (size_t i = 0; i < first->size(); ++i)
    ASSERT_EQ(0, static_cast<const char*>(first->data())[i]);

  std::unique_ptr<SharedMemoryRegion> second;
  EXPECT_EQ(EEXIST, SharedMemoryRegion::Create(name_, 100, &second));
  EXPECT_EQ(nullptr, second);

  struct stat st;
  // The mapped name is appended straight to "/dev/shm", so it must begin with a slash and stand
  // for a single file there.
  ASSERT_EQ(0, stat(("/dev/shm" + SharedMemoryNameFor(name_)).c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(SharedMemoryRegionTest, OpenAfterUnlinkFailsButOpenRegionsStayUsable) {
  std::unique_ptr<SharedMemoryRegion> created;
  ASSERT_EQ(0, SharedMemoryRegion::Create(name_, 64, &created));
  std::unique_ptr<SharedMemoryRegion> opened;
  ASSERT_EQ(0, SharedMemoryRegion::Open(name_, &opened));
  static_cast<char*>(created->data())[0] = 'z';
  EXPECT_EQ('z', static_cast<const char*>(opened->data())[0]);

  ASSERT_EQ(0, SharedMemoryRegion::Unlink(name_));
  std::unique_ptr<SharedMemoryRegion> again;
  EXPECT_EQ(ENOENT, SharedMemoryRegion::Open(name_, &again));
  EXPECT_EQ(ENOENT, SharedMemoryRegion::Unlink(name_));
  // Unlinking removes only the name. Both mappings still share the same memory, so a write through
  // one shows in the other.
  static_cast<char*>(opened->data())[1] = 'q';
  EXPECT_EQ('q', static_cast<const char*>(created->data())[1]);
}

TEST_F(SharedMemoryRegionTest, ZeroSizeIsRefused) {
  std::unique_ptr<SharedMemoryRegion> region;
  EXPECT_EQ(EINVAL, SharedMemoryRegion::Create(name_, 0, &region));
  EXPECT_EQ(ENOENT, SharedMemoryRegion::Open(name_, &region)) << "nothing left behind";
}

}  // namespace
}  // namespace os
}  // namespace platform
