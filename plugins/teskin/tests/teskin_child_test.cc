// Brenlow ("zego_ext") and Teskin ("teskin") in one extension child, through
// the real child host, with a registry process between the child and a
// second SDK in this process (client B) that publishes "s1".
#include <libyuv/convert_argb.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "platform/base/base64.h"
#include "platform/base/json.h"
#include "platform/base/wav_file.h"
#include "platform/test_pattern/test_pattern.h"
#include "plugins/brenlow/tests/registry_process.h"
#include "src/core_services/core_services_shutdown.h"
#include "src/logging/logging.h"
#include "src/settings/core_settings.h"
#include "testing/extension_child/extension_child_fixture.h"
#include "testing/support/temp_folder.h"
#include "testing/support/wait_until.h"
#include "zego/zego_avkit.h"

namespace {

using namespace std::chrono_literals;
using vorla_extension::testing_support::ExtensionChildFixture;
using vorla_extension::testing_support::PageMessage;
using vorla_extension::testing_support::ParseJson;

// Turns a log of one JSON object per line into strings of name and arguments, such as
// PlayStream["s1",0,null], which callers compare whole. A line that does not parse is skipped, as
// a half-written last line would be while the child is still logging. A missing file gives an
// empty list.
std::vector<std::string> CallLog(const std::string& path) {
  std::vector<std::string> calls;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    Json::Value value;
    if (platform::base::ParseJsonObject(line, &value))
      calls.push_back(value["call"].asString() + platform::base::WriteCompactJson(value["args"]));
  }
  return calls;
}

// Whether the client log (the children write the browser's) holds |text|.
bool LogHolds(const std::string& log_file, const std::string& text) {
  // Reads the whole file anew on each call, so it can be polled while the children write. A file
  // that does not exist yet gives empty text and so false.
  std::ifstream file(log_file);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return bytes.find(text) != std::string::npos;
}

// The data of the first event |name| a page got whose data holds |needle|.
std::string EventData(const std::vector<PageMessage>& messages,
                      const std::string& name,
                      const std::string& needle = "") {
  for (const auto& message : messages) {
    if (message.name != "AddListener")
      continue;
    // Events reach the page as messages named "AddListener" whose text holds the event name
    // between bars, followed by the data. Searching with both bars keeps a name from matching
    // inside a longer one.
    const size_t at = message.text.find("|" + name + "|");
    if (at == std::string::npos)
      continue;
    // Skips the name and its two bars: for "|OnKaDunEvent|" that is 14 characters past |at|.
    const std::string data = message.text.substr(at + name.size() + 2);
    if (data.find(needle) != std::string::npos)
      return data;
  }
  return "";
}

// Client B's render callback: counts the frames of "mix1" whose pattern
// names "mix1".
class MixWatcher : public ZEGO::EXTERNAL_RENDER::IZegoVideoRenderCallback {
 public:
  void OnVideoDataCallback(const unsigned char** data,
                           int*,
                           const char* stream,
                           int width,
                           int height,
                           int strides[4],
                           int) override {
    if (std::string(stream) != "mix1")
      return;
    // The luma plane alone is enough to read the pattern. Checking the hash as well keeps a frame
    // that has the right stream name but other content from being counted.
    const auto reading = platform::test_pattern::ReadI420(data[0], strides[0], width, height);
    if (reading.found && reading.source_hash == platform::test_pattern::SourceHash("mix1"))
      ++frames;
  }
  // Atomic because the callback runs inside the SDK while the test thread polls the count.
  std::atomic<int> frames{0};
};

// Holds what lies around the child: the registry process, client B's SDK in this process with "s1"
// published, and the files and folders the child gets. SetUp follows a fixed order, since the
// registry's port must be known before client B starts and before the child's environment is put
// together. The child itself is created by the test from FixtureOptions(), so each step towards it
// is visible there.
class TeskinChildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client's log, which the children write too.
    settings::CoreSettings core;
    core.tn = "edu";
    core.environment = "test";
    core.data_folder = folder_.path();
    settings::SetCoreSettings(core);
    logging::InitLogging("debug");
    log_file_ = logging::GetLogFilePath("zarn_client");
    port_ = registry_.Start(ZEGO_REGISTRY_PATH);
    // A failure here ends SetUp and skips the test body, but TearDown still runs.
    ASSERT_FALSE(port_.empty());
    // A runtime folder named by XDG_RUNTIME_DIR has to be accessible to its owner alone.
    chmod(runtime_.path().c_str(), 0700);
    // For client B in this process, and so set before InitSDK. The child gets the same address
    // through its own environment in FixtureOptions().
    environment_.Set("ZEGOSIM_REGISTRY", "127.0.0.1:" + port_);
    static unsigned char signature[32] = {1};
    ZEGO::EXTERNAL_RENDER::SetVideoRenderCallback(&mix_watcher_);
    // The child's StartEngine uses the same app id, 9876, while its signature differs from this
    // one.
    ASSERT_TRUE(ZEGO::AV::InitSDK(9876, signature, 32));
    ASSERT_TRUE(ZEGO::AV::StartPublish2("b", "s1", 0, 0, 0));
    // Played back in the child, with delays counted from LoginChannel. One microphone is unplugged
    // after 20 ms, and events 7 and 8 for "s1" follow 250 ms apart. The device list replaces the
    // single microphone by two, which gives the unplug event and the device choice a second one to
    // name.
    script_ = folder_.WriteFile("script.json",
                                R"({"fire": [
              {"after": "LoginChannel", "delayMs": 20, "callback": "UnplugDevice",
               "args": {"kind": 0, "id": "zegosim-mic-1"}},
              {"after": "LoginChannel", "delayMs": 30, "callback": "OnAVKitEvent",
               "args": {"event": 7, "pInfo": {"keys": ["StreamID"], "values": ["s1"]}}},
              {"after": "LoginChannel", "delayMs": 280, "callback": "OnAVKitEvent",
               "args": {"event": 8, "pInfo": {"keys": ["StreamID"], "values": ["s1"]}}}],
            "devices": {"0": [{"id": "zegosim-mic-0", "name": "Simulated Microphone"},
                              {"id": "zegosim-mic-1", "name": "Second Microphone"}]}})");
  }
  void TearDown() override {
    // Stops client B while |mix_watcher_|, which it was given as a bare pointer, still exists;
    // members are destroyed after TearDown.
    ZEGO::AV::UninitSDK();
    core_services::ShutdownCoreServices();
  }

  ExtensionChildFixture::Options FixtureOptions() {
    ExtensionChildFixture::Options options;
    options.plugins = {{"zego_ext", BRENLOW_PLUGIN_PATH, {ZEGOAVKIT_PATH}},
                       {"teskin", TESKIN_PLUGIN_PATH, {}}};
    // Listing both extensions under the one process id is what puts them into the same child.
    options.process_config = R"({"extension_process_id": "zego",
         "extension_config": [{"extension_id": "zego_ext"}, {"extension_id": "teskin"}]})";
    // The call log lies in the test's own folder, so it outlives a killed child and the calls of
    // its successor are added to the same file.
    options.child_environment = {"ZEGOSIM_CALL_LOG=" + folder_.Path("calls.jsonl"),
                                 "ZEGOSIM_SCRIPT=" + script_, "ZEGOSIM_REGISTRY=127.0.0.1:" + port_,
                                 "XDG_RUNTIME_DIR=" + runtime_.path()};
    options.watch_period_ms = 100;
    return options;
  }

  // One call answered once; its answer.
  PageMessage Call(ExtensionChildFixture& f,
                   const std::string& extension,
                   const std::string& method,
                   const std::string& params,
                   int timeout_ms = 20000) {
    const int id = next_request_++;
    f.Call(id, extension, method, params, f.harness.browser1);
    // If no answer comes in time the test is marked as failed but goes on with an empty message,
    // so callers may use the result without a check.
    const auto answers = f.harness.browser1->AnswersFor(id, 1, timeout_ms);
    EXPECT_EQ(answers.size(), 1u) << method;
    return answers.empty() ? PageMessage() : answers[0];
  }

  // A snapshot of |stream| as a 24-bit BMP, checked against the pattern of
  // the frame number it carries; false when the answer is not a snapshot.
  bool SnapshotShowsPattern(ExtensionChildFixture& f, const std::string& stream) {
    const PageMessage answer =
        Call(f, "teskin", "TakeSnapshot",
             R"({"uiChnIndex":"nosupport","pszStreamID":")" + stream + "\"}");
    const Json::Value parsed = ParseJson(answer.text);
    if (answer.code != 0 || parsed["result"].asInt() != 1)
      return false;
    std::string bmp;
    // A file shorter than the header counts as no snapshot, which also makes the header reads
    // below stay inside the string.
    if (!platform::base::Base64Decode(parsed["data"].asString(), &bmp) || bmp.size() < 54)
      return false;
    const auto* file = reinterpret_cast<const uint8_t*>(bmp.data());
    const auto code = platform::test_pattern::ReadBmp(file, bmp.size());
    EXPECT_TRUE(code.found);
    EXPECT_EQ(code.source_hash, platform::test_pattern::SourceHash(stream));
    // Takes the low two of the four little-endian bytes, enough for sides up to 65535: 640 is
    // stored as 80 02 and read as 128 + 512.
    const int width = static_cast<int>(file[18] | file[19] << 8);
    const int height = static_cast<int>(file[22] | file[23] << 8);
    // The stream moves on, so which frame was captured is not known beforehand. The frame number
    // read from the snapshot is used to draw the same picture again for comparison.
    platform::test_pattern::PatternSpec spec;
    spec.source = stream;
    spec.frame_number = code.frame_number;
    platform::test_pattern::I420Picture picture;
    EXPECT_TRUE(platform::test_pattern::MakeI420(spec, width, height, &picture));
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    libyuv::I420ToRGB24(picture.y.data(), picture.y_stride(), picture.u.data(),
                        picture.chroma_stride(), picture.v.data(), picture.chroma_stride(),
                        rgb.data(), width * 3, width, height);
    // The file's rows are padded to a multiple of 4 while |rgb| is packed, so the two need
    // different row lengths: at width 5 they are 16 and 15.
    const int row_size = (width * 3 + 3) & ~3;
    int worst = 0;
    for (int row = 0; row < height; ++row) {
      for (int i = 0; i < width * 3; ++i) {
        // Counts file rows from the bottom and |rgb| rows from the top, so both values belong to
        // the same pixel.
        const int got = file[54 + (height - 1 - row) * row_size + i];
        worst = std::max(worst, std::abs(got - rgb[static_cast<size_t>(row) * width * 3 + i]));
      }
    }
    // Allows a difference of 2 per colour byte instead of asking for equality, as the frame has
    // passed through the streaming path and is compared with a fresh drawing.
    EXPECT_LE(worst, 2);
    // Wrong colours or a wrong stream fail the test through the expectations above; the return
    // value only tells whether a pattern was found.
    return code.found;
  }

  zarn_testing::TempFolder folder_;
  zarn_testing::TempFolder runtime_;
  zarn_testing::ScopedEnvironment environment_;
  MixWatcher mix_watcher_;
  brenlow_test::RegistryProcess registry_;
  std::string port_;
  std::string log_file_;
  std::string script_;
  // Starts above 1 and 2, which the test uses for its two Load requests, so an answer cannot be
  // taken for that of another request.
  int next_request_ = 10;
};

// One long run, because the steps build on each other: the child logs in, plays, publishes and
// mixes, and is then killed with all that state in place. The microphone and the played stream
// chosen early on are what the end of the test looks for in the new child, so changing them there
// means changing the last wait too.
TEST_F(TeskinChildTest, MediaAndSnapshotPluginsShareOneChild) {
  ExtensionChildFixture f(FixtureOptions());
  ASSERT_TRUE(f.installed);
  f.harness.RunOnUi([&]() { f.manager->AddBrowser(f.harness.browser1); });
  f.Load(1, "zego_ext", f.harness.browser1);
  ASSERT_EQ(f.harness.browser1->AnswersFor(1, 1).size(), 1u);
  f.Load(2, "teskin", f.harness.browser1);
  ASSERT_EQ(f.harness.browser1->AnswersFor(2, 1).size(), 1u);
  // Zero would mean no child, and two zeros would pass the next check, so this one comes first.
  ASSERT_NE(f.ChildOf("zego_ext"), 0);
  ASSERT_EQ(f.ChildOf("zego_ext"), f.ChildOf("teskin"));

  const std::string signature = platform::base::Base64Encode(std::string(32, '\x21'));
  ASSERT_EQ(Call(f, "zego_ext", "StartEngine",
                 R"({"appId": 9876, "businessType": 2, "appSignature": ")" + signature + "\"}")
                .code,
            0);
  // Devices.
  EXPECT_EQ(Call(f, "zego_ext", "GetVideoDeviceList", R"({"device_count":0})").text,
            "{\n\t\"ret\" : \n\t[\n\t\t{\n\t\t\t\"szDeviceId\" : \"zegosim-camera-0\",\n\t\t\t"
            "\"szDeviceName\" : \"Simulated Camera\"\n\t\t}\n\t]\n}\n");
  // Both entries come from the script's device list. This has to be asked before LoginChannel,
  // after which the script unplugs the second microphone.
  EXPECT_EQ(Call(f, "zego_ext", "GetAudioDeviceList", R"({"deviceType":0,"device_count":0})").text,
            "{\n\t\"ret\" : \n\t[\n\t\t{\n\t\t\t\"szDeviceId\" : \"zegosim-mic-0\",\n\t\t\t"
            "\"szDeviceName\" : \"Simulated Microphone\"\n\t\t},\n\t\t{\n\t\t\t\"szDeviceId\" : "
            "\"zegosim-mic-1\",\n\t\t\t\"szDeviceName\" : \"Second Microphone\"\n\t\t}\n\t]\n}\n");
  EXPECT_EQ(
      Call(f, "zego_ext", "GetCameraSupportedResolution", R"({"deviceId":"zegosim-camera-0"})")
          .text,
      "[\n\t{\n\t\t\"frameRate\" : 15,\n\t\t\"height\" : 360,\n\t\t\"width\" : 640\n\t},\n"
      "\t{\n\t\t\"frameRate\" : 30,\n\t\t\"height\" : 720,\n\t\t\"width\" : 1280\n\t}\n]\n");
  // This choice is looked for again after the kill, when the new child must have repeated it.
  EXPECT_EQ(
      Call(f, "zego_ext", "SetAudioDevice", R"({"deviceType":0,"pszDeviceID":"zegosim-mic-0"})")
          .text,
      "{\n\t\"ret\" : true\n}\n");

  // Room, playing and the snapshot of what the child plays.
  ASSERT_EQ(Call(f, "zego_ext", "LoginChannel",
                 R"({"pszUserID":"a","pszUserName":"A","pszChannelID":"class-1","nNetType":0})")
                .code,
            0);
  ASSERT_EQ(Call(f, "zego_ext", "PlayStream", R"({"pszStreamID":"s1","uiChnIndex":0})").code, 0);
  ASSERT_TRUE(SnapshotShowsPattern(f, "s1"));
  // The frame wait in the child has to run out inside the 20 seconds that Call allows; with a
  // longer one this would fail for want of an answer.
  const PageMessage nobody =
      Call(f, "teskin", "TakeSnapshot", R"({"uiChnIndex":"nosupport","pszStreamID":"nobody"})");
  EXPECT_EQ(nobody.code, 1);
  EXPECT_EQ(ParseJson(nobody.text)["result"].asInt(), 0);

  // Side information from B arrives as the page's text.
  ASSERT_EQ(Call(f, "zego_ext", "SetMediaSideCallback", "{}").code, 0);
  // Client B publishes "s1", so what it sends along reaches the child through the stream it plays.
  // The length 5 leaves out the terminating zero.
  ZEGO::MEDIASIDEINFO::SetMediaSideFlags(true, false, 1, 0, 0);
  ZEGO::MEDIASIDEINFO::SendMediaSideInfo(reinterpret_cast<const unsigned char*>("hello"), 5, false,
                                         0);
  ASSERT_TRUE(f.harness.browser1->WaitFor(
      [](const std::vector<PageMessage>& messages) {
        return !EventData(messages, "onRecvMediaSideInfo").empty();
      },
      20000));
  const Json::Value side =
      ParseJson(EventData(f.harness.browser1->Messages(), "onRecvMediaSideInfo"));
  EXPECT_EQ(side["pBuf"].asString(), "hello");
  EXPECT_EQ(side["dataLen"].asInt(), 5);

  // B's level reaches A's sound-level events; silenced, the channel gives 0.
  ASSERT_EQ(Call(f, "zego_ext", "SetSoundLevelMonitorCycle", R"({"timeInMS":100})").code, 0);
  ASSERT_EQ(Call(f, "zego_ext", "StartSoundLevelMonitor", "{}").code, 0);
  // Goes through the messages from index |from| and keeps the last level reported for "s1".
  // |level| stays untouched when no event names the stream, so callers set it to -1 beforehand to
  // tell silence from no report.
  auto s1_level = [](const std::vector<PageMessage>& messages, size_t from, double* level) {
    for (size_t i = from; i < messages.size(); ++i) {
      const PageMessage& message = messages[i];
      const size_t at = message.text.find("|OnSoundLevelUpdate|");
      if (message.name != "AddListener" || at == std::string::npos)
        continue;
      // 20 is the length of "|OnSoundLevelUpdate|", so the JSON starts right behind the second
      // bar.
      const Json::Value event = ParseJson(message.text.substr(at + 20));
      for (const auto& entry : event["pSoundLevelList"])
        if (entry["szStreamID"].asString() == "s1")
          *level = entry["soundLevel"].asDouble();
    }
  };
  double level = -1;
  ASSERT_TRUE(f.harness.browser1->WaitFor(
      [&](const std::vector<PageMessage>& messages) {
        s1_level(messages, 0, &level);
        return level > 0;
      },
      20000));
  ASSERT_EQ(
      Call(f, "zego_ext", "ActivateAudioPlayStream", R"({"nChannelIdx":0,"bActive":false})").code,
      0);
  // Levels reported before the channel was silenced are still in the list. Starting behind them
  // makes sure that a 0 found below is a new report.
  const size_t after_silence = f.harness.browser1->Messages().size();
  ASSERT_TRUE(f.harness.browser1->WaitFor(
      [&](const std::vector<PageMessage>& messages) {
        // Reset on each pass, so that the condition is met by a reported 0 and not by a value left
        // from before.
        level = -1;
        s1_level(messages, after_silence, &level);
        return level == 0;
      },
      20000));
  ASSERT_EQ(Call(f, "zego_ext", "StopSoundLevelMonitor", "{}").code, 0);

  // The script's events: a microphone unplugged, a stall of "s1".
  ASSERT_TRUE(f.harness.browser1->WaitFor(
      [](const std::vector<PageMessage>& messages) {
        return !EventData(messages, "OnAudioDeviceStateChanged", "zegosim-mic-1").empty() &&
               !EventData(messages, "OnKaDunEvent").empty();
      },
      20000));
  // EventData gives the first event of that name, and it already carries 8. Of the script's pair
  // it is thus the later one, 250 ms after event 7, that the page hears about first.
  EXPECT_EQ(ParseJson(EventData(f.harness.browser1->Messages(), "OnKaDunEvent"))["event"].asInt(),
            8);

  // The class stream starts the observer; its audio goes to the external
  // audio device until the aux type selects no observed kind.
  ASSERT_EQ(Call(f, "zego_ext", "StartPublish2",
                 R"({"pszTitle":"A","pszStreamID":"a1","seq":1,"idx":0,"flag":0,"classType":0})")
                .code,
            0);
  // One buffer as the call log shows it: 441 samples at 44100 per second are 10 ms. The text must
  // match in full, so the order of the keys matters too.
  const std::string relayed =
      R"(zego_external_audio_device_on_record_audio_frame[1,{"channels":1,"sampleRate":44100,)"
      R"("samples":441,"type":4097}])";
  // Reads the log from disk each time, which lets the count be polled while the child goes on
  // writing.
  auto relayed_frames = [&] {
    int count = 0;
    for (const auto& call : CallLog(folder_.Path("calls.jsonl")))
      count += call == relayed;
    return count;
  };
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return relayed_frames() > 3; }));
  ASSERT_EQ(Call(f, "zego_ext", "SetAUXAudioType", R"({"type":3})").code, 0);
  // Counted after SetAUXAudioType has been answered, so buffers relayed up to that moment belong
  // to the old setting.
  const int relayed_at_change = relayed_frames();
  // Record buffers go on meanwhile (one event per 10 ms buffer).
  auto record_events = [](const std::vector<PageMessage>& messages) {
    int count = 0;
    for (const auto& message : messages)
      count += message.name == "AddListener" &&
               message.text.find("|OnAudioRecordCallback|") != std::string::npos;
    return count;
  };
  const int records = record_events(f.harness.browser1->Messages());
  ASSERT_TRUE(f.harness.browser1->WaitFor(
      [&](const std::vector<PageMessage>& messages) {
        // More than five further buffers means over 50 ms of recording in which relaying would
        // have continued, so the unchanged count below means something.
        return record_events(messages) > records + 5;
      },
      20000));
  EXPECT_LE(relayed_frames(), relayed_at_change + 1);  // one buffer may be in flight

  // Mixing "s1", the child's own "a1" and a stream nobody publishes.
  const std::string mix = R"({"seq":3,"config":{"szOutputStream":"mix1","bOutputIsUrl":false,
      "nOutputFps":15,"nOutputBitrate":800,"nOutputAudioBitrate":48000,"nOutputWidth":640,
      "nOutputHeight":360,"nOutputAudioConfig":0,"nInputStreamCount":3,"pUserData":"",
      "nLenOfUserData":0,"pOutputBackgroundImage":"","pInputStreamList":[
      {"szStreamID":"s1","layout":{"top":0,"left":0,"bottom":180,"right":320}},
      {"szStreamID":"a1","layout":{"top":0,"left":320,"bottom":180,"right":640}},
      {"szStreamID":"nope","layout":{"top":180,"left":0,"bottom":360,"right":320}}]}})";
  EXPECT_EQ(Call(f, "zego_ext", "MixStream", mix).text, "{\n\t\"ret\" : true\n}\n");
  ASSERT_TRUE(f.harness.browser1->WaitFor(
      [](const std::vector<PageMessage>& messages) {
        return !EventData(messages, "IZegoMixStreamOnMixStream").empty();
      },
      20000));
  const Json::Value mixed =
      ParseJson(EventData(f.harness.browser1->Messages(), "IZegoMixStreamOnMixStream"));
  // Searches the compact text instead of walking the value, so the check does not depend on how
  // deep the fields lie. Of the three inputs only "nope" is missing, hence the count 1 and the
  // list with that one name.
  EXPECT_NE(platform::base::WriteCompactJson(mixed).find("\"nNonExistsStreamCount\":1"),
            std::string::npos)
      << platform::base::WriteCompactJson(mixed);
  EXPECT_NE(platform::base::WriteCompactJson(mixed).find("[\"nope\"]"), std::string::npos);
  // A third client (B's SDK here) plays the mixed output.
  ASSERT_TRUE(ZEGO::AV::PlayStream("mix1", 1, nullptr));
  // Client B counts a frame only when its pattern reads as "mix1", so this shows that the mixed
  // picture itself arrives and not merely some picture.
  EXPECT_TRUE(zarn_testing::WaitUntil([&] { return mix_watcher_.frames > 2; }, 20s));

  // The media player reads a WAV of the data folder; a path outside is refused.
  const std::string wav = f.data.Path("zarnclient/tarvolesk/media/tone.wav");
  f.data.WriteFile("zarnclient/tarvolesk/media/tone.wav", "");
  // 24000 samples last the 1500 ms expected below, which is a rate of 16000 per second.
  ASSERT_TRUE(platform::base::WriteWav(wav, std::vector<int16_t>(24000, 100), nullptr));
  EXPECT_EQ(
      Call(f, "zego_ext", "Start", R"({"path":")" + wav + R"(","repeat":false,"index":0})").code,
      0);
  EXPECT_EQ(Call(f, "zego_ext", "GetDuration", R"({"index":0})").text, "{\n\t\"ret\" : 1500\n}\n");
  // The file does exist, so code 2 is the answer to where it lies and not to a missing file.
  const std::string outside = folder_.WriteFile("outside.wav", "x");
  EXPECT_EQ(
      Call(f, "zego_ext", "Start", R"({"path":")" + outside + R"(","repeat":false,"index":0})")
          .code,
      2);

  // A snapshot waits for a stream nobody plays while the child is killed.
  const pid_t child = f.ChildOf("zego_ext");
  const int pending = next_request_++;
  // Sent through the fixture directly, since this class's Call would wait for an answer that is
  // not to come before the kill.
  f.Call(pending, "teskin", "TakeSnapshot", R"({"uiChnIndex":"nosupport","pszStreamID":"gone"})",
         f.harness.browser1);
  // The child's log shows that the request reached the snapshot plug-in, which
  // waits for a frame of "gone": the snapshot is pending there at the kill.
  ASSERT_TRUE(zarn_testing::WaitUntil(
      [&] {
        return LogHolds(
            log_file_,
            R"(MAExtensionEngine::TakeSnapshot:{"uiChnIndex":"nosupport","pszStreamID":"gone"})");
      },
      20s));
  // A timeout of 0 takes what is there now. No answer yet means that the kill meets a request that
  // is still open.
  EXPECT_TRUE(f.harness.browser1->AnswersFor(pending, 1, 0).empty());
  // SIGKILL cannot be caught, so the plug-in gets no chance to answer on its way out. The answer
  // expected further down has to come from outside the dead child.
  ASSERT_EQ(kill(child, SIGKILL), 0);
  pid_t new_child = 0;
  ASSERT_TRUE(zarn_testing::WaitUntil(
      [&] {
        new_child = f.ChildOf("zego_ext");
        // Zero covers the time in which no child runs, and the comparison the time before the
        // death is noticed.
        return new_child != 0 && new_child != child;
      },
      20s));
  EXPECT_EQ(f.ChildOf("teskin"), new_child);
  // The pending snapshot is answered once.
  ASSERT_EQ(f.harness.browser1->AnswersFor(pending, 1, 30000).size(), 1u);
  // The replay chose the microphone and played "s1" again.
  ASSERT_TRUE(zarn_testing::WaitUntil(
      [&] {
        // The log holds the calls of both children in sequence. The second InitSDK marks where the
        // new child begins, so the same calls made by the first one, at a count of 1, are not
        // mistaken for the replay.
        int inits = 0;
        bool device = false, played = false;
        for (const auto& call : CallLog(folder_.Path("calls.jsonl"))) {
          // rfind with position 0 tests whether the string starts with the name, whatever
          // arguments follow.
          inits += call.rfind("InitSDK", 0) == 0;
          device |= inits == 2 && call == "SetAudioDevice[0,\"zegosim-mic-0\"]";
          played |= inits == 2 && call == "PlayStream[\"s1\",0,null]";
        }
        return device && played;
      },
      30s));
  // A logged PlayStream shows that the call was made; the snapshot shows that frames flow again
  // and that the snapshot plug-in works in the new child.
  EXPECT_TRUE(SnapshotShowsPattern(f, "s1"));
  // Asks for two answers, waits 100 ms and expects one: the request ended by the kill must not be
  // answered again after the restart.
  EXPECT_EQ(f.harness.browser1->AnswersFor(pending, 2, 100).size(), 1u);
}

}  // namespace
