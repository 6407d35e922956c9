// The page methods of the media players (WAV files of the data folder),
// against the simulated SDK in this process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/wav_file.h"
#include "plugins/brenlow/tests/media_methods_fixture.h"
#include "zego/zego_script.h"

namespace brenlow_testing {
namespace {

namespace script = platform::zego::script;

// The fields of a 44-byte WAV header.
struct WavFields {
  // WavBytes writes the fields in the order of the file's header and callers fill them by
  // position, so reordering them changes what each initializer means.
  uint16_t format, channels;
  uint32_t rate, byte_rate;
  uint16_t block_align, bits;
  // The size the header claims, which WavBytes does not compare with the data it appends, so a
  // header can disagree with its file.
  uint32_t data_size;
};

template <typename T>
void PutLittleEndian(std::string& out, T value) {
  // Writes the lowest byte first, and the type of the value sets the width: 36 as uint32_t gives
  // 24 00 00 00 in hex, while a uint16_t gives two bytes.
  for (size_t i = 0; i < sizeof(T); ++i)
    out.push_back(static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xff));
}

std::string WavBytes(const WavFields& f, const std::string& data) {
  std::string out = "RIFF";
  // RIFF counts what follows its first 8 bytes: a 44-byte header leaves 36, plus the real data.
  PutLittleEndian<uint32_t>(out, static_cast<uint32_t>(36 + data.size()));
  out += "WAVEfmt ";
  // The length of the format fields that follow: 2 + 2 + 4 + 4 + 2 + 2.
  PutLittleEndian<uint32_t>(out, 16);
  PutLittleEndian(out, f.format);
  PutLittleEndian(out, f.channels);
  PutLittleEndian(out, f.rate);
  PutLittleEndian(out, f.byte_rate);
  PutLittleEndian(out, f.block_align);
  PutLittleEndian(out, f.bits);
  out += "data";
  PutLittleEndian(out, f.data_size);
  return out + data;
}

off_t FileSize(const std::string& path) {
  struct stat st;
  // The -1 for a failed stat cannot equal a real size.
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A sound WAV of about |bytes| whose samples come after one empty chunk per
// 8 bytes (a sparse file: the chunks read as zeros).
bool WriteChunkedWav(const std::string& path, uint64_t bytes) {
  std::string head = WavBytes({1, 1, 16000, 32000, 2, 16, 4}, std::string(4, '\1'));
  const std::string data = head.substr(36);
  head.resize(36);
  // Needs at least 48 bytes, or the unsigned subtraction wraps. For 256 MiB it is (268435456 - 36
  // - 12) / 8 = 33554426 chunks, and the file comes out at exactly the size asked for.
  const uint64_t empty_chunks = (bytes - head.size() - data.size()) / 8;
  const uint64_t data_at = head.size() + 8 * empty_chunks;
  const uint32_t riff_size = static_cast<uint32_t>(data_at + data.size() - 8);
  // Bytes 4 to 7 still hold the size of the small WAV, so they are replaced with that of the whole
  // file.
  for (int i = 0; i < 4; ++i)
    head[4 + i] = static_cast<char>((riff_size >> (8 * i)) & 0xff);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  const bool ok =
      pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
      pwrite(fd, data.data(), data.size(), static_cast<off_t>(data_at)) ==
          static_cast<ssize_t>(data.size());
  // Closing comes first in the condition so that the descriptor is released even when a write
  // failed.
  return close(fd) == 0 && ok;
}

TEST_F(MediaMethods, MediaPlayerPlaysAWavOfTheDataFolderAndRefusesOtherPaths) {
  const std::string path = app_data_.Path("zarnclient/tarvolesk/media/tone.wav");
  app_data_.WriteFile("zarnclient/tarvolesk/media/tone.wav", "");
  // 1.5 s of 16 kHz mono.
  ASSERT_TRUE(platform::base::WriteWav(path, std::vector<int16_t>(24000, 100), nullptr));
  const std::string outside = app_data_.WriteFile("elsewhere/tone.wav", "x");
  // Begins like a path in the data folder, but its two parent steps lead to the same file as
  // |outside|.
  const std::string escape = app_data_.Path("zarnclient/tarvolesk/../../elsewhere/tone.wav");
  // The rows are one session of player 0, so their order matters. The duration is 24000 samples /
  // 16000 per second = 1500 ms. SetPlayerType shows that index 3 reaches the SDK as 0.
  Run({
      {"InitWithType", R"({"type":1,"index":0})", "", {"InitWithType:[1,0]"}, Ret("true"), ""},
      {"SetVolume", R"({"volume":50,"index":0})", "", {"SetVolume:[50,0]"}, Ret("true"), ""},
      {"Start",
       R"({"path":")" + path + R"(","repeat":false,"index":0})",
       "",
       {"Start:[\"" + path + "\",false,0]"},
       Ret("true"),
       ""},
      {"GetDuration", R"({"index":0})", "", {"GetDuration:[0]"}, Ret("1500"), ""},
      {"GetAudioStreamCount", R"({"index":0})", "", {"GetAudioStreamCount:[0]"}, Ret("1"), ""},
      {"SetAudioStream",
       R"({"streamIndex":0,"index":0})",
       "",
       {"SetAudioStream:[0,0]"},
       Ret("0"),
       ""},
      {"SetAudioStream",
       R"({"streamIndex":1,"index":0})",
       "",
       {"SetAudioStream:[1,0]"},
       Ret("-1"),
       ""},
      {"Pause", R"({"index":0})", "", {"Pause:[0]"}, Ret("true"), ""},
      {"SeekTo", R"({"duration":1000,"index":0})", "", {"SeekTo:[1000,0]"}, Ret("true"), ""},
      // Paused, the position stays where the seek put it.
      {"GetCurrentDuration", R"({"index":0})", "", {"GetCurrentDuration:[0]"}, Ret("1000"), ""},
      {"Resume", R"({"index":0})", "", {"Resume:[0]"}, Ret("true"), ""},
      {"Stop", R"({"index":0})", "", {"Stop:[0]"}, Ret("true"), ""},
      {"GetCurrentDuration", R"({"index":0})", "", {"GetCurrentDuration:[0]"}, Ret("0"), ""},
      {"SetPlayerType", R"({"type":2,"index":3})", "", {"SetPlayerType:[2,0]"}, Ret("true"), ""},
  });
  // WAVs whose header does not agree with the file: the player would stay
  // stopped, so Start answers the method's error, not success.
  const std::string huge_data = app_data_.WriteFile(
      "zarnclient/tarvolesk/media/huge_data.wav",
      WavBytes({1, 1, 16000, 32000, 2, 16, 0xffffffffu}, std::string()));
  // The rate times the 8-byte frame is 2^30 * 8 = 2^33, which is 0 in 32 bits and so equals the
  // byte rate in the header. Only wider arithmetic sees the disagreement.
  const std::string wrapping_rate = app_data_.WriteFile(
      "zarnclient/tarvolesk/media/wrapping_rate.wav",
      WavBytes({1, 4, 0x40000000u, 0, 8, 16, 4}, std::string(4, '\1')));
  // The header claims almost 4 GiB of samples, yet the file ends right after it.
  ASSERT_EQ(FileSize(huge_data), 44);
  ASSERT_EQ(FileSize(wrapping_rate), 48);
  const std::string chunked = app_data_.Path("zarnclient/tarvolesk/media/chunked.wav");
  ASSERT_TRUE(WriteChunkedWav(chunked, 256u << 20));
  for (const std::string& hostile : {outside, escape, std::string("/etc/passwd"),
                                     app_data_.Path("zarnclient/tarvolesk/media"), huge_data,
                                     wrapping_rate, chunked}) {
    const std::string params = R"({"path":")" + hostile + R"(","repeat":true,"index":0})";
    script::ClearCalls();
    EXPECT_EQ(Answer("Start", params), "F2:" + params);
    // The path and the header must be judged before the player is called, so no SDK call is
    // recorded.
    EXPECT_TRUE(script::Calls().empty());
  }
}

}  // namespace
}  // namespace brenlow_testing
