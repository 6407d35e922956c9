// Replays every stored fuzz input, seeds and past findings alike, through its
// target in the normal build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "wire_fuzz_targets.h"

namespace jw_chat {
namespace fuzz {
namespace {

// Pairs each corpus folder with its target and feeds it every file as raw bytes. Most rules are
// enforced by abort inside the targets, which ends the test process at once, so returning 0 is all
// that is left to compare here. A missing folder stops the whole test, while an empty one only
// fails the count check and the remaining targets still run.
TEST(FuzzCorpus, EveryStoredInputRunsClean) {
  struct Target {
    const char* folder;
    int (*run)(const uint8_t*, size_t);
  } const kTargets[] = {
      {"login_resp", FuzzLoginResp},
      {"room_bin", FuzzRecvRoomBinMessage},
      {"tars_skip", FuzzTarsSkipAll},
      {"frame_unpack", FuzzFrameUnpack},
      {"history_entry", FuzzHistoryEntry},
      {"notice", FuzzNotice},
      {"task_answer", FuzzTaskAnswer},
      {"dispatch_answer", FuzzDispatchAnswer},
      {"config_answer", FuzzConfigAnswer},
      {"stored_summary", FuzzStoredSummary},
  };
  for (const Target& t : kTargets) {
    SCOPED_TRACE(t.folder);
    const std::filesystem::path folder = std::filesystem::path(QUILLET_FUZZ_CORPUS) / t.folder;
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    size_t inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::ifstream file(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
      EXPECT_EQ(t.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0)
          << entry.path();
      ++inputs;
    }
    // Task answers are checked in batches of 64, so after 70 non-empty inputs the last 6 would
    // still sit in the queue unchecked; this lets them through.
    if (t.run == FuzzTaskAnswer)
      CheckQueuedTaskAnswers();
    EXPECT_GT(inputs, 0u);
  }
}

}  // namespace
}  // namespace fuzz
}  // namespace jw_chat
