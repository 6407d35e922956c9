#include "platform/base/wav_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testing/support/temp_folder.h"

namespace platform {
namespace base {
namespace {

void WriteBytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string ReadBytes(const std::string& path) {
  std::string bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f)
    return bytes;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
    bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

TEST(WavFile, RoundTripKeepsSamplesRateAndChannels) {
  testing::TempFolder folder;
  const std::string path = folder.path() + "/a.wav";
  const std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 1234, -4321};
  ASSERT_TRUE(WriteWav(path, samples, nullptr, 8000, 1));
  std::vector<int16_t> read;
  int rate = 0, channels = 0;
  ASSERT_TRUE(ReadWav(path, &read, &rate, &channels));
  EXPECT_EQ(samples, read);
  EXPECT_EQ(8000, rate);
  EXPECT_EQ(1, channels);
  EXPECT_EQ(44u + samples.size() * 2, ReadBytes(path).size());
}

TEST(WavFile, RefusesOtherFormsAndDamagedFiles) {
  testing::TempFolder folder;
  const std::string good_path = folder.path() + "/good.wav";
  ASSERT_TRUE(WriteWav(good_path, {10, 20, 30, 40}, nullptr));
  const std::string good = ReadBytes(good_path);
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string not_riff = good;
  not_riff.replace(0, 4, "RIFX");
  std::string not_pcm = good;
  not_pcm[20] = 3;  // IEEE float
  std::string eight_bit = good;
  eight_bit[34] = 8;
  std::string truncated = good.substr(0, good.size() - 3);
  const Case cases[] = {
      {"not RIFF", not_riff},
      {"not PCM", not_pcm},
      {"not 16-bit", eight_bit},
      {"truncated data", truncated},
      {"header only", good.substr(0, 20)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    const std::string path = folder.path() + "/bad.wav";
    WriteBytes(path, c.bytes);
    std::vector<int16_t> samples;
    int rate = 0, channels = 0;
    EXPECT_FALSE(ReadWav(path, &samples, &rate, &channels)) << c.name;
  }
  std::vector<int16_t> samples;
  int rate = 0, channels = 0;
  EXPECT_FALSE(ReadWav(folder.path() + "/missing.wav", &samples, &rate, &channels));
}

}  // namespace
}  // namespace base
}  // namespace platform
