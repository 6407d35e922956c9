/*
 * Checks a file that holds one playing position, written through an open PositionFile and read
 * back by path alone. Reading gives -1 when there is no file or no number in it yet. The tests
 * write numbers of changing length, read while another thread writes, and kill writes part way, to
 * show that a reader gets a whole number each time and that deleting leaves the folder empty.
 */
#include "plugins/orvath/position_file.h"

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/base/whole_file.h"
#include "testing/support/killed_write.h"
#include "testing/support/temp_folder.h"

namespace {

TEST(PositionFile, EveryWriteReplacesTheWholeNumber) {
  zarn_testing::TempFolder folder;
  const std::string path = folder.Path("position.txt");
  EXPECT_EQ(PositionFile::Read(path), -1);
  PositionFile file;
  ASSERT_TRUE(file.Open(path));
  EXPECT_EQ(PositionFile::Read(path), -1);  // empty
  // Long and short numbers alternate to expose leftover digits. Writing 42.25 over
  // "123456789.500000" in place would give "42.250000.500000", which may still parse as 42.25; the
  // size check catches it, 16 bytes instead of 9.
  for (double value : {123456789.5, 42.25, -1.0, 7.0, 1000000.125, 3.5}) {
    file.Write(value);
    EXPECT_DOUBLE_EQ(PositionFile::Read(path), value);
    EXPECT_EQ(folder.ReadFile("position.txt").size(), std::to_string(value).size());
  }
  file.CloseAndDelete();
  EXPECT_EQ(PositionFile::Read(path), -1);
}

TEST(PositionFile, AReaderRacingTheWriterSeesOnlyWrittenNumbers) {
  zarn_testing::TempFolder folder;
  const std::string path = folder.Path("position.txt");
  PositionFile file;
  ASSERT_TRUE(file.Open(path));
  // No value has more than six decimals, the number std::to_string writes, so each reads back as
  // exactly the same double and can be looked up in a set.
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

// A process killed at any step of a write leaves the number it had or the new one, never a cut
// one; the next write takes over what it left, and a deleted position file leaves nothing.
TEST(PositionFile, AWriteKilledAtAnyStepLeavesNothingOnceDeleted) {
  using platform::base::WholeFileWriter;
  zarn_testing::TempFolder folder;
  const std::string path = folder.Path("position.txt");
  PositionFile file;
  ASSERT_TRUE(file.Open(path));
  file.Write(12.5);
  const auto kill_at = [&](WholeFileWriter::Step step) {
    return zarn_testing::KillWriteAt(step, [&] { file.Write(99999.25); });
  };
  // The old 12.5 is expected even after kStepClosed, so the new number takes its place only after
  // that step.
  for (const auto step : {WholeFileWriter::kStepOpened, WholeFileWriter::kStepWritten,
                          WholeFileWriter::kStepClosed}) {
    ASSERT_TRUE(kill_at(step));
    EXPECT_DOUBLE_EQ(PositionFile::Read(path), 12.5);
  }
  file.Write(7.0);
  EXPECT_DOUBLE_EQ(PositionFile::Read(path), 7.0);
  // Killed once more, then the playing ends.
  ASSERT_TRUE(kill_at(WholeFileWriter::kStepWritten));
  file.CloseAndDelete();
  // Looks at the whole folder, not just position.txt, so that a partly written file left under
  // another name would fail the test too.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
