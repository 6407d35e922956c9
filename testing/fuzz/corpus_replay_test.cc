// Replays every stored input of one fuzz target, seeds and past findings
// alike, in the normal build (and under the sanitizers).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include ZARN_FUZZ_HEADER

namespace {

TEST(ZARN_FUZZ_SUITE, EveryStoredInputRunsClean) {
  const std::filesystem::path folder(ZARN_FUZZ_CORPUS);
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  size_t inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    EXPECT_EQ(ZARN_FUZZ_FUNCTION(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0)
        << entry.path();
    ++inputs;
  }
  EXPECT_GT(inputs, 0u);
}

}  // namespace
