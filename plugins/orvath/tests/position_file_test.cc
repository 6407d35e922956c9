#include "plugins/orvath/position_file.h"

#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "testing/support/temp_folder.h"

namespace {

TEST(PositionFile, EveryWriteReplacesTheWholeNumber) {
  testing::TempFolder folder;
  const std::string path = folder.Path("position.txt");
  EXPECT_EQ(PositionFile::Read(path), -1);
  PositionFile file;
  ASSERT_TRUE(file.Open(path));
  EXPECT_EQ(PositionFile::Read(path), -1);  // empty
  for (double value : {123456789.5, 42.25, -1.0, 7.0, 1000000.125, 3.5}) {
    file.Write(value);
    EXPECT_DOUBLE_EQ(PositionFile::Read(path), value);
    EXPECT_EQ(folder.ReadFile("position.txt").size(), std::to_string(value).size());
  }
  file.CloseAndDelete();
  EXPECT_EQ(PositionFile::Read(path), -1);
}

TEST(PositionFile, AReaderRacingTheWriterSeesOnlyWrittenNumbers) {
  testing::TempFolder folder;
  const std::string path = folder.Path("position.txt");
  PositionFile file;
  ASSERT_TRUE(file.Open(path));
  const double kValues[] = {98765432.123456, 5.5, -1.0, 123.000001};
  file.Write(kValues[0]);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i)
      file.Write(kValues[i % 4]);
    done = true;
  });
  std::set<double> allowed(std::begin(kValues), std::end(kValues));
  int reads = 0;
  while (!done) {
    const double seen = PositionFile::Read(path);
    ASSERT_TRUE(allowed.count(seen)) << seen;
    ++reads;
  }
  writer.join();
  EXPECT_GT(reads, 0);
}

}  // namespace
