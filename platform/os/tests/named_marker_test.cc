/*
 * Checks that a marker counts as held exactly while some holder of that name lives, whether the
 * holder is this process or another. Unlike a lock, several holders may share one name, and asking
 * about it takes nothing. The helper's marker-hold mode supplies the foreign holder and reports
 * through a ready file once it holds.
 */
#include "platform/os/named_marker.h"

#include <errno.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "platform/os/tests/test_helper_paths.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/temp_folder.h"

namespace platform {
namespace os {
namespace {

constexpr int kChildTimeoutMs = 10000;

class NamedMarkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(runtime_root_.path().empty());
    environment_.Set("XDG_RUNTIME_DIR", runtime_root_.path());
  }

  zarn_testing::TempFolder runtime_root_;
  zarn_testing::ScopedEnvironment environment_;
  const std::string name_ = "update_download7";
};

TEST_F(NamedMarkerTest, HeldOnlyWhileTheHoldingProcessLives) {
  EXPECT_FALSE(NamedMarker::IsHeld(name_)) << "never held";
  const std::string ready_file = runtime_root_.path() + "/ready";
  zarn_testing::ScopedChildProcess child;
  ASSERT_EQ(0, child.Start(HelperOptions("marker-hold", {name_, "30", ready_file})));
  ASSERT_EQ("held", WaitForFileContent(ready_file, kChildTimeoutMs));
  EXPECT_TRUE(NamedMarker::IsHeld(name_));
  EXPECT_TRUE(NamedMarker::IsHeld(name_)) << "testing does not take the marker away";
  // This asks for "update_download78", which begins with the held name, so matching by prefix
  // would wrongly find it.
  EXPECT_FALSE(NamedMarker::IsHeld(name_ + "8")) << "another name";

  std::unique_ptr<NamedMarker> ours;
  ASSERT_EQ(0, NamedMarker::Hold(name_, &ours)) << "a second holder is allowed";
  // Letting go of our hold must not clear the name while the child still holds it.
  ours.reset();
  EXPECT_TRUE(NamedMarker::IsHeld(name_));

  // A killed holder leaves its entry behind, but nothing that counts.
  child.Kill();  // kills and reaps
  EXPECT_FALSE(NamedMarker::IsHeld(name_));
}

TEST_F(NamedMarkerTest, OwnHoldCountsUntilReleasedAndEmptyNamesAreRefused) {
  std::unique_ptr<NamedMarker> marker;
  ASSERT_EQ(0, NamedMarker::Hold(name_, &marker));
  EXPECT_TRUE(NamedMarker::IsHeld(name_));
  marker.reset();
  EXPECT_FALSE(NamedMarker::IsHeld(name_));
  // The marker is null after the reset, so this call starts with no hold of ours in place.
  EXPECT_EQ(EINVAL, NamedMarker::Hold("", &marker));
  EXPECT_FALSE(NamedMarker::IsHeld(""));
}

}  // namespace
}  // namespace os
}  // namespace platform
