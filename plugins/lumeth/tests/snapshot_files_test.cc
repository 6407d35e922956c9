// The still pictures that wait for the SDK: over an object's life, pictures
// the SDK never gives leave at most the bound waiting, and a picture asked
// afterwards still reaches its file.
#include "plugins/lumeth/snapshot_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "testing/support/temp_folder.h"

namespace {

TEST(PendingSnapshots, PicturesTheSdkNeverGivesLeaveTheBoundAndALaterOneIsWritten) {
  zarn_testing::TempFolder folder;
  lumeth::PendingSnapshots pending("Test");
  int next_id = 0;
  auto request = [&](const std::string& name) {
    return pending.Request([&] { return next_id++; }, [&] { return folder.Path(name); });
  };
  // A lesson's worth of pictures asked of a stream that stopped before its
  // next frame: none arrives.
  const int kLost = 10000;
  for (int i = 0; i < kLost; ++i)
    ASSERT_EQ(request("lost" + std::to_string(i) + ".jpg"), i);
  EXPECT_EQ(pending.size(), lumeth::kMaxPendingSnapshots);

  // The requests kept are the latest: the one asked last still gets its
  // file, one forgotten at the bound does not.
  pending.Deliver(kLost - 1, "late", 4);
  EXPECT_EQ(folder.ReadFile("lost" + std::to_string(kLost - 1) + ".jpg"), "late");
  pending.Deliver(0, "gone", 4);
  EXPECT_NE(access(folder.Path("lost0.jpg").c_str(), F_OK), 0);

  // An honest picture afterwards is written, and what waits is back below
  // the bound.
  const int honest = request("honest.jpg");
  pending.Deliver(honest, "picture", 7);
  EXPECT_EQ(folder.ReadFile("honest.jpg"), "picture");
  EXPECT_LT(pending.size(), lumeth::kMaxPendingSnapshots);

  // A refused snapshot keeps nothing; a path no file can have is not kept.
  EXPECT_EQ(pending.Request([] { return -1; }, [&] { return folder.Path("refused.jpg"); }), -1);
  const size_t before = pending.size();
  const int too_long = request(std::string(PATH_MAX, 'n'));
  EXPECT_EQ(pending.size(), before);
  pending.Deliver(too_long, "x", 1);
}

}  // namespace
