#include "platform/base/wav_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
  zarn_testing::TempFolder folder;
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
  zarn_testing::TempFolder folder;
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

// A 44-byte header with every field given, followed by |data| bytes.
struct Fields {
  uint16_t format = 1;
  uint16_t channels = 1;
  uint32_t rate = 16000;
  uint32_t byte_rate = 32000;
  uint16_t block_align = 2;
  uint16_t bits = 16;
  uint32_t data_size = 4;
};

template <typename T>
void Put(std::string& out, T value) {
  for (size_t i = 0; i < sizeof(T); ++i)
    out.push_back(static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xff));
}

std::string Header(const Fields& f, size_t data_bytes) {
  std::string out = "RIFF";
  Put<uint32_t>(out, static_cast<uint32_t>(36 + data_bytes));
  out += "WAVEfmt ";
  Put<uint32_t>(out, 16);
  Put(out, f.format);
  Put(out, f.channels);
  Put(out, f.rate);
  Put(out, f.byte_rate);
  Put(out, f.block_align);
  Put(out, f.bits);
  out += "data";
  Put(out, f.data_size);
  return out + std::string(data_bytes, '\x01');
}

Fields Format(uint32_t rate, uint16_t channels, uint32_t data_size) {
  Fields f;
  f.rate = rate;
  f.channels = channels;
  f.block_align = static_cast<uint16_t>(channels * 2);
  f.byte_rate = rate * channels * 2;
  f.data_size = data_size;
  return f;
}

// Every header field is checked against the file; a damaged one is refused
// before anything is sized from it (a 44-byte file declaring 4 GiB of data
// once had the reader allocate and fill 4 GiB).
TEST(WavFile, HeaderFieldsAreCheckedAgainstTheFile) {
  zarn_testing::TempFolder folder;
  Fields huge_data;
  huge_data.data_size = 0xffffffffu;
  Fields wrapping_rate = Format(0x40000000u, 4, 8);  // rate x channels wraps to 0
  Fields no_channels = Format(16000, 0, 4);
  Fields bad_align = Format(16000, 2, 4);
  bad_align.block_align = 2;
  Fields bad_byte_rate = Format(16000, 1, 4);
  bad_byte_rate.byte_rate = 1;
  struct Case {
    const char* name;
    std::string bytes;
    bool readable;
    int64_t duration_ms;
  };
  const Case cases[] = {
      {"44 bytes declaring 4 GiB", Header(huge_data, 0), false, 0},
      {"data one byte past the file", Header(Format(16000, 1, 5), 4), false, 0},
      {"48 bytes with a wrapping rate", Header(wrapping_rate, 8), false, 0},
      {"rate zero", Header(Format(0, 1, 4), 4), false, 0},
      {"rate at its bound", Header(Format(kMaxWavSampleRate, 1, 4), 4), true, 0},
      {"rate just past its bound", Header(Format(kMaxWavSampleRate + 1, 1, 4), 4), false, 0},
      {"no channels", Header(no_channels, 4), false, 0},
      {"channels at their bound", Header(Format(8000, kMaxWavChannels, 72), 72), true, 0},
      {"channels just past their bound", Header(Format(8000, kMaxWavChannels + 1, 76), 76), false,
       0},
      {"block alignment not the channels'", Header(bad_align, 4), false, 0},
      {"byte rate not the format's", Header(bad_byte_rate, 4), false, 0},
      {"one second", Header(Format(8000, 2, 32000), 32000), true, 1000},
  };
  for (const Case& c : cases) {
    const std::string path = folder.path() + "/case.wav";
    WriteBytes(path, c.bytes);
    WavHeader header;
    EXPECT_EQ(c.readable, ReadWavHeader(path, &header)) << c.name;
    EXPECT_EQ(c.readable, ParseWavHeader(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                         c.bytes.size(), &header))
        << c.name;
    std::vector<int16_t> samples;
    int rate = 0, channels = 0;
    EXPECT_EQ(c.readable, ReadWav(path, &samples, &rate, &channels)) << c.name;
    if (c.readable) {
      EXPECT_EQ(c.duration_ms, header.DurationMs()) << c.name;
      EXPECT_EQ(header.data_bytes / 2, samples.size()) << c.name;
    }
  }
}

// A sound header whose data chunk comes after |empty_chunks| empty chunks
// and a "JUNK" chunk of |junk| bytes, with a RIFF size |riff_delta| off the
// file's.
std::string Chunked(int empty_chunks, uint32_t junk, int riff_delta = 0) {
  const std::string sound = Header(Format(16000, 1, 4), 4);
  std::string out = sound.substr(0, 36);
  for (int i = 0; i < empty_chunks; ++i)
    out += std::string("LIST\0\0\0\0", 8);
  if (junk > 0) {
    out += "JUNK";
    Put<uint32_t>(out, junk);
    out += std::string(junk, '\0');
  }
  out += sound.substr(36);
  const uint32_t riff = static_cast<uint32_t>(static_cast<int64_t>(out.size()) - 8 + riff_delta);
  for (int i = 0; i < 4; ++i)
    out[4 + i] = static_cast<char>((riff >> (8 * i)) & 0xff);
  return out;
}

// What comes before the samples is bounded in chunks and bytes, and lies
// inside the RIFF chunk: a file of tiny chunks once held the reader for a
// read per 8 bytes.
TEST(WavFile, ChunksBeforeTheDataAreBoundedAndInsideTheRiffChunk) {
  zarn_testing::TempFolder folder;
  // The format chunk counts: the data may come after this many others.
  const int others = kMaxWavChunksBeforeData - 1;
  // Bytes before the data chunk: RIFF header, format chunk, JUNK header.
  const uint32_t junk = static_cast<uint32_t>(kMaxWavBytesBeforeData - 12 - 24 - 8);
  struct Case {
    const char* name;
    std::string bytes;
    bool readable;
  };
  const Case cases[] = {
      {"chunks at their bound", Chunked(others, 0), true},
      {"one chunk past their bound", Chunked(others + 1, 0), false},
      {"bytes at their bound", Chunked(0, junk), true},
      {"bytes past their bound", Chunked(0, junk + 2), false},
      {"RIFF size of the file", Chunked(0, 0), true},
      {"RIFF size longer than the file", Chunked(0, 0, 1000), true},
      {"data past the RIFF size", Chunked(0, 0, -1), false},
      {"chunks past the RIFF size", Chunked(2, 0, -20), false},
  };
  for (const Case& c : cases) {
    const std::string path = folder.path() + "/case.wav";
    WriteBytes(path, c.bytes);
    WavHeader header;
    EXPECT_EQ(c.readable, ReadWavHeader(path, &header)) << c.name;
    EXPECT_EQ(c.readable, ParseWavHeader(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                         c.bytes.size(), &header))
        << c.name;
  }
}

// A FIFO where a WAV was expected is refused at once: nobody writes to it,
// and opening it for reading would wait for a writer without end.
TEST(WavFile, AFifoIsRefusedWithoutWaitingForAWriter) {
  zarn_testing::TempFolder folder;
  const std::string path = folder.path() + "/fifo.wav";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  WavHeader header;
  EXPECT_FALSE(ReadWavHeader(path, &header));
  std::vector<int16_t> samples;
  int rate = 0, channels = 0;
  EXPECT_FALSE(ReadWav(path, &samples, &rate, &channels));
}

}  // namespace
}  // namespace base
}  // namespace platform
