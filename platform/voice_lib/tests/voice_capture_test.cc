// The "device" source through PulseAudio: a private daemon with a pipe source
// fed a generated tone; the WAV saved at stop holds that tone. The capture
// starts with a lead of silence of unknown length, so the tone is judged by
// its energy and its dominant frequency, not by exact bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "platform/base/wav_file.h"
#include "platform/voice_lib/vantor_voice.h"
#include "platform/voice_lib/voice_script.h"
#include "testing/pulse/pulse_audio_daemon.h"
#include "testing/support/wait_until.h"

namespace platform {
namespace voice_lib {
namespace {

constexpr double kToneHz = 1000.0;

// The power of |hz| in |samples| (Goertzel).
double PowerAt(const std::vector<int16_t>& samples, double hz) {
  const double coefficient = 2 * std::cos(2 * M_PI * hz / 16000.0);
  double s1 = 0, s2 = 0;
  for (int16_t sample : samples) {
    const double s0 = sample + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

TEST(VoiceCapture, DeviceSourceRecordsTheToneFedToThePipeSource) {
  testing::PulseAudioDaemon daemon;
  const std::string fifo = daemon.Path("mic.fifo");
  ASSERT_TRUE(daemon.Start({"load-module module-pipe-source source_name=zarn_pipe file=" + fifo +
                            " format=s16le rate=16000 channels=1"}))
      << daemon.log();
  script::Script scripted;
  scripted.source = "device";
  scripted.audio_backend = "pulse";
  scripted.audio_device = "zarn_pipe";
  script::SetScript(scripted);
  script::ClearCallRecord();

  VANTORVoice::_SDKNEWPARA params;
  params.cloud = true;
  params.app_key = "a";
  params.secret_key = "b";
  params.service_url = "wss://127.0.0.1:9";
  const int session = VANTORVoice::session_new(&params);
  ASSERT_GE(session, 0);
  VANTORVoice::_SDKSTARTPARA start;
  start.core_type = 9;
  start.ref_text = "tone";
  ASSERT_EQ(0, VANTORVoice::session_start(session, &start));
  ASSERT_EQ(0, VANTORVoice::start_record());

  // One second of tone, then half a second of silence that pushes all of it
  // through the pipe source's whole fragments.
  std::string fed;
  for (int i = 0; i < 16000; ++i) {
    const int16_t v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * kToneHz * i / 16000.0));
    fed.push_back(static_cast<char>(v & 0xff));
    fed.push_back(static_cast<char>((v >> 8) & 0xff));
  }
  fed += std::string(16000, '\0');
  const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0) << fifo;
  size_t written = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (written < fed.size() && std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = write(fd, fed.data() + written, fed.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
    } else {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
    }
  }
  close(fd);
  ASSERT_EQ(fed.size(), written);
  EXPECT_TRUE(testing::WaitUntil([] { return script::GetCallRecord().held_samples >= 24000; },
                                 std::chrono::milliseconds(15000)))
      << script::GetCallRecord().held_samples << " samples captured";

  const std::string saved = daemon.Path("saved.wav");
  ASSERT_EQ(0, VANTORVoice::stop_record_eval(session, saved.c_str()));
  ASSERT_EQ(0, VANTORVoice::session_delete(session));
  std::vector<int16_t> samples;
  int rate = 0, channels = 0;
  ASSERT_TRUE(base::ReadWav(saved, &samples, &rate, &channels));
  ASSERT_GE(samples.size(), 16000u);
  double energy = 0;
  for (int16_t s : samples)
    energy += static_cast<double>(s) * s;
  EXPECT_GT(energy / samples.size(), 1e6);  // a tone of amplitude 8000 for a good part
  const double tone = PowerAt(samples, kToneHz);
  for (double other : {250.0, 500.0, 1500.0, 3000.0})
    EXPECT_GT(tone, 100 * PowerAt(samples, other)) << other;
  script::ClearScript();
}

}  // namespace
}  // namespace voice_lib
}  // namespace platform
