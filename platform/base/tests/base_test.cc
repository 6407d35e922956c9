/*
 * Tests four small helpers: form encoding, the cancellable sleeper, MD5 and UUID generation. The
 * cases are independent of each other; the MD5 ones check the one-shot, file and incremental
 * routes against known digests or one another.
 */
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/base/form_encode.h"
#include "platform/base/md5.h"
#include "platform/base/sleeper.h"
#include "platform/base/uuid.h"
#include "testing/support/temp_folder.h"

namespace {

// Encoding works on bytes: a space becomes %20, not '+', and the lone byte E4 becomes %E4. '~'
// shows the effect of the caller's set, being kept in one row and written %7E in another. The row
// with length 5 carries its NUL through to %00.
TEST(FormEncode, KeepsLettersDigitsAndTheCallersSetOnly) {
  struct Case {
    std::string value;
    std::string kept;
    std::string encoded;
  };
  const Case kCases[] = {
      {"Zarn_1.0,x-y", ".,-_", "Zarn_1.0,x-y"},
      {"a~b", ".,-_", "a%7Eb"},
      {"a~b,c", "-._~", "a~b%2Cc"},
      {"a&tn=evil", ".,-_", "a%26tn%3Devil"},
      {"Intel(R) Core i7 + GPU", "-._~", "Intel%28R%29%20Core%20i7%20%2B%20GPU"},
      {std::string("a b\xE4\0", 5), ".,-_", "a%20b%E4%00"},
      {"", "", ""},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(platform::base::FormEncode(c.value, c.kept), c.encoded) << c.value;
}

TEST(RealSleeper, StopCutsTheWaitShort) {
  platform::base::RealSleeper sleeper;
  std::atomic<bool> stop{false};
  auto start = std::chrono::steady_clock::now();
  std::thread stopper([&stop] { stop = true; });
  // An hour's wait ends once the stop is seen (bounded by the 50 ms slices).
  sleeper.Sleep(3600 * 1000, [&stop] { return stop.load(); });
  stopper.join();
  // The bound is loose so that a slow machine passes, yet far below the hour asked for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  auto short_start = std::chrono::steady_clock::now();
  // nullptr makes an empty function, so nothing can cut this wait and it must last its full 20 ms.
  sleeper.Sleep(20, nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - short_start, std::chrono::milliseconds(20));
}

TEST(Md5, KnownDigests) {
  struct Case {
    std::string input;
    const char* hex;
  };
  const Case kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(platform::base::Md5Hex(c.input), c.hex) << c.input;
}

TEST(Md5, FileMatchesTextAndMissingFileFails) {
  zarn_testing::TempFolder folder;
  // Larger than the reader's 64 KiB buffer: three full reads of 65536 bytes, then one of 3392.
  std::string body(200000, 'x');
  std::string path = folder.WriteFile("big.bin", body);
  platform::base::Md5Digest digest;
  // Asserted rather than expected, because the digest is uninitialized until this call succeeds.
  ASSERT_TRUE(platform::base::Md5OfFile(path, &digest));
  EXPECT_EQ(platform::base::Md5DigestToHex(digest), platform::base::Md5Hex(body));
  EXPECT_FALSE(platform::base::Md5OfFile(folder.Path("missing"), &digest));
}

TEST(Md5, BuilderInPiecesEqualsWhole) {
  platform::base::Md5Builder builder;
  // The sizes 16 and 27 leave out each literal's NUL, which would change the digest.
  builder.Update("The quick brown ", 16);
  builder.Update("fox jumps over the lazy dog", 27);
  EXPECT_EQ(platform::base::Md5DigestToHex(builder.Finish()),
            "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(Uuid, VersionFourFormatAndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = platform::base::NewUuidV4();
    // The length must hold before the fixed positions below are indexed.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[14], '4');
    // The variant's top two bits are binary 10, which leaves 8, 9, a or b as this digit.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  // The set drops repeats, so one duplicate would leave 99.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
