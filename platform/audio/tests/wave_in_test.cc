// The wave-input layer on real capture systems: ALSA through a file pcm that
// plays a known recording without real-time pacing, and PulseAudio through a
// private daemon with a pipe source fed from a FIFO.
#include "platform/audio/wave_in.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/pulse/pulse_audio_daemon.h"
#include "testing/support/temp_folder.h"
#include "testing/support/process_probe.h"

namespace platform {
namespace audio {
namespace {

// 960 bytes are 30 ms at the 32000 bytes a second of 16 kHz mono 16-bit sound, so the 16 buffers
// together hold 480 ms.
constexpr int kBufferBytes = 960;
constexpr int kBufferCount = 16;

using zarn_testing::ThreadCount;

// A recognisable recording: a ramp that never repeats within 60 s.
std::string Pattern(size_t bytes, int seed) {
  // Samples are little-endian 16-bit values that step by 7 before the low bit is forced on: with
  // seed 3 the first is 3 and the second 10 | 1 = 11. The low bit keeps every sample from being
  // zero, so the pattern cannot be mistaken for silence. With an odd size the last byte stays
  // zero.
  std::string out(bytes, '\0');
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const uint16_t v = static_cast<uint16_t>((i / 2) * 7 + seed) | 1;
    out[i] = static_cast<char>(v & 0xFF);
    out[i + 1] = static_cast<char>(v >> 8);
  }
  return out;
}

// A device with 16 buffers that captures until |bytes| arrived or the time
// bound passed, re-adding each filled buffer as the recorder does.
class Capture {
 public:
  // Runs before the members are destroyed, so the device is closed before the queue, buffers and
  // headers it uses go away.
  ~Capture() { Close(); }
  int Open(const AudioSettings& settings) {
    int r = WaveInOpen(&device_, WaveFormat(), &queue_, 7, settings);
    if (r != kWaveOk)
      return r;
    // The buffers are queued before the start, so the first samples read have a place to go. A
    // failure part-way leaves device_ set, and Close then takes back whatever was queued.
    for (int i = 0; i < kBufferCount; ++i) {
      buffers_[i].resize(kBufferBytes);
      headers_[i].data = buffers_[i].data();
      headers_[i].buffer_length = kBufferBytes;
      if ((r = WaveInPrepareHeader(device_, &headers_[i])) != kWaveOk ||
          (r = WaveInAddBuffer(device_, &headers_[i])) != kWaveOk)
        return r;
    }
    return WaveInStart(device_);
  }
  std::string Collect(size_t bytes, std::chrono::milliseconds bound) {
    std::string captured;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // Whole buffers are appended, so the result can be longer than asked: one byte wanted gives
    // 960 once a buffer fills. The deadline is looked at between waits of up to 200 ms, so a
    // silent source can hold the call that much past it.
    while (captured.size() < bytes && std::chrono::steady_clock::now() < deadline) {
      ThreadMessage m;
      if (!queue_.Get(&m, 200))
        continue;
      EXPECT_EQ(m.id, kMessageWaveInData);
      EXPECT_EQ(m.device, device_);
      EXPECT_TRUE(m.header->flags & kHeaderDone);
      // The bytes must be copied out before the buffer is added again, because adding sets
      // bytes_recorded to 0 and lets the device thread overwrite the data.
      captured.append(m.header->data, m.header->bytes_recorded);
      EXPECT_EQ(WaveInAddBuffer(device_, m.header), kWaveOk);
    }
    return captured;
  }
  void Close() {
    if (!device_)
      return;
    // The reset must come first: a header still in the queue makes its unprepare and the close
    // answer kWaveStillPlaying.
    EXPECT_EQ(WaveInReset(device_), kWaveOk);
    for (auto& h : headers_)
      EXPECT_EQ(WaveInUnprepareHeader(device_, &h), kWaveOk);
    EXPECT_EQ(WaveInClose(device_), kWaveOk);
    // Clearing the handle makes a second Close do nothing, as when the destructor follows an
    // explicit call.
    device_ = nullptr;
  }
  WaveInDevice* device() { return device_; }
  ThreadMessageQueue& queue() { return queue_; }
  WaveHeader* header(int i) { return &headers_[i]; }

 private:
  ThreadMessageQueue queue_;
  WaveInDevice* device_ = nullptr;
  std::vector<char> buffers_[kBufferCount];
  WaveHeader headers_[kBufferCount];
};

TEST(ThreadMessageQueue, DeliversInOrderAndTimesOut) {
  ThreadMessageQueue queue;
  ThreadMessage m;
  EXPECT_FALSE(queue.Get(&m, 10));
  queue.Post(ThreadMessage{kMessageWaveInData, nullptr, nullptr});
  queue.PostQuit();
  // A zero time-out takes a message that is already there. The next Get has no limit and returns
  // because the quit message is queued like any other, behind the data.
  ASSERT_TRUE(queue.Get(&m, 0));
  EXPECT_EQ(m.id, kMessageWaveInData);
  ASSERT_TRUE(queue.Get(&m));
  EXPECT_EQ(m.id, kMessageQuit);
  EXPECT_EQ(queue.size(), 0u);
}

TEST(WaveIn, FormatQuery) {
  // block_align has to be channels * 2 and the byte rate the sample rate times block_align, as in
  // 44100 * 4 = 176400. The three-channel and 96000 Hz rows keep both products right, so only the
  // limits on channels (1 or 2) and rate (8000 to 48000) turn them down. The last row has 16000
  // where 16000 * 2 = 32000 is needed.
  const struct Case {
    uint16_t tag, channels, bits, align;
    uint32_t rate, bytes_per_sec;
    int result;
  } kCases[] = {
      {kWaveFormatPcm, 1, 16, 2, 16000, 32000, kWaveOk},
      {kWaveFormatPcm, 2, 16, 4, 44100, 176400, kWaveOk},
      {3, 1, 16, 2, 16000, 32000, kWaveBadFormat},              // not PCM
      {kWaveFormatPcm, 1, 8, 1, 16000, 16000, kWaveBadFormat},  // 8-bit
      {kWaveFormatPcm, 3, 16, 6, 16000, 96000, kWaveBadFormat},
      {kWaveFormatPcm, 1, 16, 2, 96000, 192000, kWaveBadFormat},
      {kWaveFormatPcm, 1, 16, 2, 16000, 16000, kWaveBadFormat},  // rates disagree
  };
  for (const Case& c : kCases) {
    WaveFormat f;
    f.format_tag = c.tag;
    f.channels = c.channels;
    f.bits_per_sample = c.bits;
    f.block_align = c.align;
    f.samples_per_sec = c.rate;
    f.avg_bytes_per_sec = c.bytes_per_sec;
    EXPECT_EQ(WaveInQueryFormat(f), c.result) << c.channels << " " << c.rate;
  }
}

// ALSA reads a file pcm over the null device: the capture is the file, byte
// for byte, as fast as the buffers come back.
class AlsaFileCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    recording_ = Pattern(96000, 3);  // 3 s
    const std::string raw = folder_.WriteFile("reading.raw", recording_);
    const std::string config = folder_.WriteFile(
        "asound.conf", "pcm.zarn_file_mic {\n type file\n slave.pcm \"null\"\n file \"/dev/null\"\n"
                       " infile \"" + raw + "\"\n format \"raw\"\n}\n");
    // The path is a colon-separated list: the stock configuration is read first, then the file
    // that adds the test's pcm.
    environment_.Set("ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + config);
  }
  zarn_testing::TempFolder folder_;
  zarn_testing::ScopedEnvironment environment_;
  std::string recording_;
};

TEST_F(AlsaFileCapture, CaptureBeginsWithTheFileBytes) {
  Capture capture;
  ASSERT_EQ(capture.Open(AudioSettings{"alsa", "zarn_file_mic"}), kWaveOk);
  EXPECT_STREQ(WaveInBackendName(capture.device()), "alsa");
  // The recording fills 96000 / 960 = 100 buffers while only 16 exist, so buffers have to be
  // reused without a byte lost or moved. The ten extra buffers are a margin; the checks look at
  // the first 96000 bytes.
  const std::string captured = capture.Collect(recording_.size() + 10 * kBufferBytes,
                                               std::chrono::milliseconds(20000));
  ASSERT_GE(captured.size(), recording_.size());
  EXPECT_TRUE(captured.compare(0, recording_.size(), recording_) == 0);
}

// "auto" takes ALSA when no PulseAudio server answers, and PulseAudio when one
// does.
TEST_F(AlsaFileCapture, AutoPicksTheBackendThatAnswers) {
  {
    // No server listens at this path in the test's own folder, so the PulseAudio open fails and
    // WaveInOpen goes on to ALSA. The block ends before the daemon starts.
    zarn_testing::ScopedEnv no_server("PULSE_SERVER", ("unix:" + folder_.Path("none")).c_str());
    Capture capture;
    ASSERT_EQ(capture.Open(AudioSettings{"auto", "zarn_file_mic"}), kWaveOk);
    EXPECT_STREQ(WaveInBackendName(capture.device()), "alsa");
  }
  zarn_testing::PulseAudioDaemon daemon;
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  Capture capture;
  // PulseAudio is tried first and opens, so "auto" does not get as far as ALSA here.
  ASSERT_EQ(capture.Open(AudioSettings{"auto", zarn_testing::kPulseNullSource}), kWaveOk);
  EXPECT_STREQ(WaveInBackendName(capture.device()), "pulse");
}

// Follows buffers through a device that is never started: queued by the add, held against
// unprepare and close, given back empty by the reset in the order they were added, and only then
// released.
TEST_F(AlsaFileCapture, QueuedBuffersComeBackOnResetAndBlockTheClose) {
  const int threads = ThreadCount();
  ThreadMessageQueue queue;
  WaveInDevice* device = nullptr;
  ASSERT_EQ(WaveInOpen(&device, WaveFormat(), &queue, 0, AudioSettings{"alsa", "zarn_file_mic"}),
            kWaveOk);
  std::vector<char> data[3];
  WaveHeader headers[3];
  WaveHeader unprepared;
  std::vector<char> spare(kBufferBytes);
  unprepared.data = spare.data();
  unprepared.buffer_length = kBufferBytes;
  // Data and length are valid, so the missing prepare is what gets refused.
  EXPECT_EQ(WaveInAddBuffer(device, &unprepared), kWaveUnprepared);
  for (int i = 0; i < 3; ++i) {
    data[i].resize(kBufferBytes);
    headers[i].data = data[i].data();
    headers[i].buffer_length = kBufferBytes;
    ASSERT_EQ(WaveInPrepareHeader(device, &headers[i]), kWaveOk);
    ASSERT_EQ(WaveInAddBuffer(device, &headers[i]), kWaveOk);
  }
  // Not started: nothing is filled, and queued buffers hold the device.
  EXPECT_EQ(WaveInUnprepareHeader(device, &headers[0]), kWaveStillPlaying);
  EXPECT_EQ(WaveInClose(device), kWaveStillPlaying);
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(WaveInReset(device), kWaveOk);
  for (int i = 0; i < 3; ++i) {
    ThreadMessage m;
    ASSERT_TRUE(queue.Get(&m, 10000));
    EXPECT_EQ(m.header, &headers[i]);
    EXPECT_EQ(m.header->bytes_recorded, 0u);
    // Both bits are in the mask, so this checks that the done bit is set and also that the
    // in-queue bit is clear.
    EXPECT_EQ(m.header->flags & (kHeaderDone | kHeaderInQueue), kHeaderDone);
    EXPECT_EQ(WaveInUnprepareHeader(device, &headers[i]), kWaveOk);
  }
  EXPECT_EQ(WaveInClose(device), kWaveOk);
  EXPECT_EQ(zarn_testing::ThreadCountSettlesAt(threads), threads) << "the device thread is joined";
  // The closed pointer is only looked up among the open devices, not followed, so using it again
  // gets an error code.
  EXPECT_EQ(WaveInClose(device), kWaveInvalidHandle);
  EXPECT_EQ(WaveInStart(device), kWaveInvalidHandle);
}

TEST(WaveIn, UnknownDeviceOpensNothing) {
  const int threads = ThreadCount();
  ThreadMessageQueue queue;
  // A non-null start value shows that a failed open writes null to the handle and does not just
  // leave it alone.
  WaveInDevice* device = reinterpret_cast<WaveInDevice*>(1);
  EXPECT_EQ(WaveInOpen(&device, WaveFormat(), &queue, 0, AudioSettings{"alsa", "zarn_no_such_pcm"}),
            kWaveBadDevice);
  EXPECT_EQ(device, nullptr);
  WaveFormat eight_bit;
  eight_bit.bits_per_sample = 8;
  // The format is checked before a backend is tried, so this answer does not depend on which sound
  // systems are present.
  EXPECT_EQ(WaveInOpen(&device, eight_bit, &queue, 0, AudioSettings()), kWaveBadFormat);
  EXPECT_EQ(zarn_testing::ThreadCountSettlesAt(threads), threads);
}

// PulseAudio: a pipe source fed from a FIFO. The capture starts with a lead of
// silence of unknown length, so the fed samples are located, not assumed at
// offset 0.
TEST(PulseCapture, CapturesTheSamplesFedToThePipeSource) {
  // Declared before the capture, so the capture is destroyed first, while its server is still
  // there.
  zarn_testing::PulseAudioDaemon daemon;
  const std::string fifo = daemon.Path("mic.fifo");
  ASSERT_TRUE(daemon.Start({"load-module module-pipe-source source_name=zarn_pipe file=" + fifo +
                            " format=s16le rate=16000 channels=1"}))
      << daemon.log();
  Capture capture;
  ASSERT_EQ(capture.Open(AudioSettings{"pulse", "zarn_pipe"}), kWaveOk) << daemon.log();
  EXPECT_STREQ(WaveInBackendName(capture.device()), "pulse");
  const std::string pattern = Pattern(32000, 11);  // 1 s
  // The pipe source delivers only what the FIFO holds, in whole fragments:
  // half a second of silence behind the pattern pushes all of it through.
  const std::string fed = pattern + std::string(16000, '\0');
  // Opening a FIFO for writing without blocking fails if nobody has it open for reading, so a good
  // descriptor also shows that the pipe source holds the other end.
  const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  const auto poll_one = [](int f) {
    pollfd p{f, POLLOUT, 0};
    poll(&p, 1, 100);
  };
  ASSERT_GE(fd, 0) << fifo;
  size_t written = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A write may take only part of the data or find the FIFO full, so written moves on by what was
  // taken and poll_one waits up to 100 ms for room.
  while (written < fed.size() && std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = write(fd, fed.data() + written, fed.size() - written);
    if (n > 0)
      written += static_cast<size_t>(n);
    else
      poll_one(fd);
  }
  close(fd);
  ASSERT_EQ(written, fed.size());
  std::string captured;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // The search covers everything gathered so far, since the pattern can begin in one round and end
  // in a later one.
  while (captured.find(pattern) == std::string::npos && std::chrono::steady_clock::now() < end)
    captured += capture.Collect(32000, std::chrono::milliseconds(500));
  EXPECT_NE(captured.find(pattern), std::string::npos) << captured.size() << " bytes captured";
  capture.Close();
}

// A pipe source without a writer delivers nothing: the device thread waits
// inside its read, and the reset and close still end it.
TEST(PulseCapture, CloseEndsAReadThatGetsNothing) {
  zarn_testing::PulseAudioDaemon daemon;
  ASSERT_TRUE(daemon.Start({"load-module module-pipe-source source_name=zarn_pipe file=" +
                            daemon.Path("mic.fifo") + " format=s16le rate=16000 channels=1"}))
      << daemon.log();
  // Counted with the daemon already running, so that starting it cannot shift the figure.
  const int threads = ThreadCount();
  Capture capture;
  ASSERT_EQ(capture.Open(AudioSettings{"pulse", "zarn_pipe"}), kWaveOk);
  // One byte is asked for, so a single filled buffer would end the wait early and fail the check.
  // With none returned, all 16 are still queued when Close begins.
  EXPECT_EQ(capture.Collect(1, std::chrono::milliseconds(300)), "");
  capture.Close();
  EXPECT_EQ(zarn_testing::ThreadCountSettlesAt(threads), threads);
}

TEST(PulseCapture, UnknownSourceOrNoServerOpensNothing) {
  zarn_testing::PulseAudioDaemon daemon;
  ASSERT_TRUE(daemon.Start()) << daemon.log();
  ThreadMessageQueue queue;
  WaveInDevice* device = nullptr;
  EXPECT_EQ(WaveInOpen(&device, WaveFormat(), &queue, 0, AudioSettings{"pulse", "zarn_nothing"}),
            kWaveBadDevice);
  // The same daemon accepts a source it has, so the refusal above comes from the name and not from
  // a server out of reach.
  ASSERT_EQ(WaveInOpen(&device, WaveFormat(), &queue, 0,
                       AudioSettings{"pulse", zarn_testing::kPulseNullSource}),
            kWaveOk);
  // No buffer was added, so the close needs no reset before it.
  EXPECT_EQ(WaveInClose(device), kWaveOk);
  daemon.Stop();
  // With the daemon stopped the open fails at the connection, and the caller sees the same code as
  // for an unknown source.
  EXPECT_EQ(WaveInOpen(&device, WaveFormat(), &queue, 0, AudioSettings{"pulse", ""}),
            kWaveBadDevice);
}

}  // namespace
}  // namespace audio
}  // namespace platform
