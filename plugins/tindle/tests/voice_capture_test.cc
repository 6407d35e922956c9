// StartRecord and StopRecord on an ALSA virtual microphone: a file pcm over
// the null device that plays a synthesised reading.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <shared_mutex>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/base64.h"
#include "platform/base/json.h"
#include "plugins/scaffold/extension_context.h"
#include "plugins/tindle/voice_extension_engine.h"
#include "testing/pulse/pulse_audio_daemon.h"
#include "testing/support/fake_extension_host.h"
#include "testing/support/recording_sleeper.h"
#include "testing/support/temp_folder.h"
#include "tools/packtool/toy_assess.h"
#include "tools/packtool/toy_pack.h"

namespace tindle {
namespace {

class VoiceCaptureTest : public ::testing::Test {
 protected:
  void Prepare(const std::string& device, const std::vector<int16_t>& samples,
               const std::string& backend = "alsa") {
    module_ = temp_.path() + "/extensions/tn_demo/Tindle/1.0.0.1/";
    std::filesystem::create_directories(module_ + "module");
    packtool::ToyPackFiles files;
    std::string error;
    ASSERT_TRUE(packtool::WriteToyPack(temp_.path(), &files, &error, true)) << error;
    std::filesystem::rename(files.pack, module_ + kModulePack);
    const std::string raw = temp_.path() + "/reading.raw";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * 2));
    const std::string config = temp_.path() + "/asound.conf";
    std::ofstream(config) << "pcm.tindle_file_mic {\n type file\n slave.pcm \"null\"\n"
                             " file \"/dev/null\"\n infile \""
                          << raw << "\"\n format \"raw\"\n}\n";
    environment_.Set("ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + config);
    Json::Value app(Json::objectValue);
    app["tindle_audio_backend"] = backend;
    app["tindle_audio_device"] = device;
    app["tindle_class_api_host"] = "https://127.0.0.1:9";
    std::ofstream(temp_.path() + "/app.json") << platform::base::WriteCompactJson(app);
    VoiceSeams seams;
    seams.sleeper = &sleeper_;
    seams.module_folder = module_;
    seams.program_folder = temp_.path();
    seams.after_capture_start = after_capture_start_;
    SetVoiceSeamsForTesting(seams);
    context_.Attach(&host_, &host_.events());
    engine_.Initialize(&context_);
  }
  void TearDown() override {
    engine_.UnInitialize();
    context_.Detach();
    SetVoiceSeamsForTesting(VoiceSeams());
  }
  // Waits until the capture holds at least |bytes|. The file microphone
  // hands out its buffers as fast as they are read back, so a capture that
  // has not grown for ten seconds has stopped (its thread ended): that fails
  // at once, with what it holds.
  ::testing::AssertionResult WaitForCapture(size_t bytes) {
    size_t held = engine_.captured_bytes_for_testing();
    auto grew = std::chrono::steady_clock::now();
    while (held < bytes) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const size_t now_held = engine_.captured_bytes_for_testing();
      if (now_held != held) {
        held = now_held;
        grew = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - grew > std::chrono::seconds(10)) {
        return ::testing::AssertionFailure()
               << "the capture stopped at " << held << " of " << bytes << " bytes";
      }
    }
    return ::testing::AssertionSuccess();
  }
  std::vector<zarn_testing::RecordedAnswer> Call(const std::string& method,
                                                 const std::string& params,
                                                 size_t answers) {
    zarn_testing::RecordingMethodCallback callback;
    engine_.DispatchMethod(method, params, &callback);
    callback.WaitForAnswers(answers);
    return callback.answers();
  }
  static std::string Msg(const zarn_testing::RecordedAnswer& a) {
    Json::Value v;
    platform::base::ParseJsonObject(a.text, &v);
    return v["msg"].asString();
  }

  std::function<void(const CWaveIn&)> after_capture_start_;
  zarn_testing::TempFolder temp_;
  zarn_testing::ScopedEnvironment environment_;
  zarn_testing::RecordingSleeper sleeper_;
  std::string module_;
  zarn_testing::FakeExtensionHost host_;
  ExtensionContext context_;
  VoiceExtensionEngine engine_;
};

// Runs the calling thread, and the threads it starts, on one processor while
// it lives (the |index|th of those it may use); the old set of processors
// comes back after.
class OnOneProcessor {
 public:
  explicit OnOneProcessor(int index) {
    CPU_ZERO(&old_);
    sched_getaffinity(0, sizeof(old_), &old_);
    const int allowed = CPU_COUNT(&old_);
    int chosen = -1;
    for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE && allowed > 0; ++cpu) {
      if (CPU_ISSET(cpu, &old_) && seen++ == index % allowed) {
        chosen = cpu;
        break;
      }
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(chosen >= 0 ? chosen : 0, &one);
    pinned_ = chosen >= 0 && sched_setaffinity(0, sizeof(one), &one) == 0;
  }
  ~OnOneProcessor() { sched_setaffinity(0, sizeof(old_), &old_); }
  bool pinned() const { return pinned_; }

 private:
  cpu_set_t old_;
  bool pinned_ = false;
};

TEST_F(VoiceCaptureTest, StopRecordLoadsTheEngineAndScoresTheCapture) {
  const std::vector<int16_t> reading = packtool::ToyReadingOfWords(
      packtool::ToyAssessEnglish(), {"AM", "OU", "IE", "MO"}, 21);
  Prepare("tindle_file_mic", reading);
  const size_t bytes = reading.size() * 2;
  // Every start captures, also when the recorder's threads share one
  // processor with the caller: the file microphone's first buffer may then
  // come back before the start has returned. Each round has a new recorder,
  // on the next processor.
  for (int round = 0; round < 150; ++round) {
    OnOneProcessor one(round);
    ASSERT_TRUE(one.pinned());
    ASSERT_EQ(Call("StartRecord", "", 1)[0].code, 0);
    ASSERT_TRUE(WaitForCapture(bytes)) << "start " << round;
    engine_.UnInitialize();
    engine_.Initialize(&context_);
  }
  auto start = Call("StartRecord", "", 1);
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].code, 0);
  EXPECT_EQ(Msg(start[0]), "[VoiceExtensionEngine::OnCallMethod_StartRecord]");
  ASSERT_EQ(Call("StartRecord", "", 1)[0].code, 0) << "a second start changes nothing";
  ASSERT_TRUE(WaitForCapture(bytes));
  const std::string captured = engine_.captured_for_testing();
  ASSERT_GE(captured.size(), bytes);
  EXPECT_EQ(captured.compare(0, bytes, reinterpret_cast<const char*>(reading.data()), bytes), 0)
      << "the capture begins with the file's bytes";

  const auto answers = Call("StopRecord", "{\"text\":\"am ou ie mo\",\"file\":\"f\",\"language\":1}", 2);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].code, 0);
  EXPECT_EQ(Msg(answers[0]), "[VoiceExtensionEngine::OnCallMethod_ModuleInit]: ret = 0");
  EXPECT_EQ(answers[1].code, 0);
  ASSERT_TRUE(host_.events().WaitForEvents(1, std::chrono::seconds(30)));
  Json::Value payload;
  ASSERT_TRUE(platform::base::ParseJsonObject(host_.events().events()[0].data, &payload));
  EXPECT_GE(payload["total_score"].asInt(), 80) << host_.events().events()[0].data;
}

// The device's first buffers reach the capture thread before StartRecord's start has
// returned (held here until they have, as a loaded machine may): they are captured, and so is
// everything after them.
TEST_F(VoiceCaptureTest, BuffersArrivingBeforeTheStartReturnsAreCaptured) {
  after_capture_start_ = [](const CWaveIn& recorder) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (recorder.buffers_seen() < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  const std::vector<int16_t> reading(16000, 1000);
  Prepare("tindle_file_mic", reading);
  ASSERT_EQ(Call("StartRecord", "", 1)[0].code, 0);
  ASSERT_TRUE(WaitForCapture(reading.size() * 2));
  const std::string captured = engine_.captured_for_testing();
  EXPECT_EQ(captured.compare(0, reading.size() * 2,
                             reinterpret_cast<const char*>(reading.data()), reading.size() * 2),
            0)
      << "the capture begins with the first buffer";
}

// With the module loaded, ModuleInit and StopRecord answer while evaluations hold the engine:
// the host's calling thread never waits for a running evaluation. The stop carries a full
// recording (60 s), the most the calling thread ever hands to an evaluation.
TEST_F(VoiceCaptureTest, ALoadedModuleAnswersWhileEvaluationsRun) {
  Prepare("tindle_file_mic", std::vector<int16_t>(1600, 0));
  const std::string init = "{\"token\":\"token: a\",\"serverHost\":\"https://127.0.0.1:9/\"}";
  ASSERT_EQ(Call("ModuleInit", init, 1)[0].code, 0);
  ASSERT_EQ(Call("StartRecord", "", 1)[0].code, 0);
  ASSERT_TRUE(WaitForCapture(kMaxCapturedBytes));
  // As a running evaluation does.
  std::shared_lock<std::shared_mutex> evaluating(engine_.evaluation_gate_for_testing());
  zarn_testing::RecordingMethodCallback init_again;
  zarn_testing::RecordingMethodCallback stop;
  std::thread page([&] {
    engine_.DispatchMethod("ModuleInit", init, &init_again);
    engine_.DispatchMethod("StopRecord", "{\"text\":\"am\",\"file\":\"f\",\"language\":1}", &stop);
  });
  const bool answered = init_again.WaitForAnswers(1) && stop.WaitForAnswers(2);
  evaluating.unlock();
  page.join();
  ASSERT_TRUE(answered);
  EXPECT_EQ(init_again.answers()[0].code, 200);
  EXPECT_EQ(stop.answers()[0].code, 200);
  EXPECT_EQ(stop.answers()[1].code, 0);
}

TEST_F(VoiceCaptureTest, StopRecordParamsAndAMissingLanguage) {
  Prepare("tindle_file_mic", std::vector<int16_t>(16000, 0));
  for (const char* bad : {"{}", "{\"text\":\"a\"}", "[]", "x"}) {
    const auto a = Call("StopRecord", bad, 1);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].code, 2) << bad;
    EXPECT_EQ(Msg(a[0]), "[VoiceExtensionEngine::OnCallMethod_StopRecord] param error");
  }
  const auto answers = Call("StopRecord", "{\"text\":\"am\",\"file\":\"f\"}", 2);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].code, 0);
  EXPECT_EQ(answers[1].code, 2) << "Evaluation without a language";
  EXPECT_EQ(Call("StopRecord", "{\"text\":\"am\",\"file\":\"f\"}", 2)[0].code, 200);
}

TEST_F(VoiceCaptureTest, SeventySecondsKeepTheFirstSixty) {
  Prepare("tindle_file_mic", std::vector<int16_t>(70 * 16000, 1000));
  ASSERT_EQ(Call("StartRecord", "", 1)[0].code, 0);
  ASSERT_TRUE(WaitForCapture(kMaxCapturedBytes));
  const size_t size = engine_.captured_bytes_for_testing();
  EXPECT_LE(size, kMaxCapturedBytes + kWaveBufferBytes);
}

TEST_F(VoiceCaptureTest, UnknownDeviceUnwindsTheStartAndStillAnswersZero) {
  Prepare("no_such_pcm", std::vector<int16_t>(16000, 0));
  EXPECT_EQ(Call("StartRecord", "", 1)[0].code, 0);
  EXPECT_EQ(engine_.captured_bytes_for_testing(), 0u);
  // Uninitialize during a capture joins the thread: TearDown runs it with
  // nothing left behind (sanitizer builds check the buffers).
}

// Three evaluations per language on six threads, round after round, with the
// engine freed in the middle: each started job sends at most one event, and
// the jobs still in flight when ModuleUnInit answers are cancelled and send
// nothing after it.
TEST_F(VoiceCaptureTest, EvaluationsOnSixThreadsWithModuleUnInitInTheMiddle) {
  Prepare("tindle_file_mic", std::vector<int16_t>(1600, 0));
  ASSERT_EQ(Call("ModuleInit", "{\"token\":\"token: a\",\"serverHost\":\"https://127.0.0.1:9/\"}", 1)[0].code, 0);
  const auto english = packtool::ToyReadingOfWords(packtool::ToyAssessEnglish(), {"AM", "OU"}, 31);
  const auto chinese = packtool::ToyReadingOfWords(
      packtool::ToyAssessChinese(), {"\xE4\xBD\xA0", "\xE5\xA5\xBD"}, 32);
  const auto params = [](const std::vector<int16_t>& samples, int language, const std::string& text,
                         int id) {
    Json::Value p(Json::objectValue);
    p["buf"] = platform::base::Base64Encode(
        std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2));
    p["len"] = 0;
    p["text"] = text;
    p["id"] = std::to_string(id);
    p["fileName"] = "c/" + std::to_string(id) + ".wav";
    p["language"] = language;
    return platform::base::WriteCompactJson(p);
  };
  std::atomic<int> started{0};
  size_t events_at_uninit = 0;
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round) {
    std::printf("round %d\n", round);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&, t, round] {
        const bool en = t % 2 == 0;
        const auto answers = Call("Evaluation",
                                  params(en ? english : chinese, en ? 1 : 0,
                                         en ? "am ou" : "\xE4\xBD\xA0\xE5\xA5\xBD",
                                         round * 6 + t),
                                  1);
        if (!answers.empty() && answers[0].code == 0)
          ++started;
      });
    }
    if (round == kRounds / 2) {
      EXPECT_EQ(Call("ModuleUnInit", "", 1)[0].code, 0);
      events_at_uninit = host_.events().events().size();
    }
    for (auto& t : threads)
      t.join();
  }
  engine_.UnInitialize();
  EXPECT_EQ(host_.events().events().size(), events_at_uninit);
  EXPECT_LE(host_.events().events().size(), static_cast<size_t>(started.load()));
  EXPECT_GT(started.load(), 0);
}

// A PulseAudio pipe source fed from a FIFO: the capture starts with a lead of
// silence of unknown length, so the fed samples are located in it.
TEST_F(VoiceCaptureTest, PulseAudioMicrophoneCapturesTheFedSamples) {
  zarn_testing::PulseAudioDaemon daemon;
  const std::string fifo = daemon.Path("mic.fifo");
  ASSERT_TRUE(daemon.Start({"load-module module-pipe-source source_name=tindle_pipe file=" + fifo +
                            " format=s16le rate=16000 channels=1"}))
      << daemon.log();
  Prepare("tindle_pipe", {}, "pulse");
  ASSERT_EQ(Call("StartRecord", "", 1)[0].code, 0);
  const std::vector<int16_t> reading = packtool::ToyReadingOfWords(
      packtool::ToyAssessEnglish(), {"AM", "OU"}, 22);
  const std::string pattern(reinterpret_cast<const char*>(reading.data()), reading.size() * 2);
  // Half a second of silence behind the reading pushes all of it through.
  const std::string fed = pattern + std::string(16000, '\0');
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
  ASSERT_EQ(written, fed.size());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  std::string captured = engine_.captured_for_testing();
  while (captured.find(pattern) == std::string::npos && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    captured = engine_.captured_for_testing();
  }
  EXPECT_NE(captured.find(pattern), std::string::npos) << captured.size() << " bytes captured";
}

}  // namespace
}  // namespace tindle
