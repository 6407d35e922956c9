// The simulated SDK's devices, side information, mixing, sound levels, media
// players and external audio device.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/json.h"
#include "platform/base/wav_file.h"
#include "platform/test_pattern/test_pattern.h"
#include "testing/support/temp_folder.h"
#include "testing/support/wait_until.h"
#include "zego/zego_avkit.h"
#include "zego/zego_script.h"

namespace {

namespace script = platform::zego::script;

// Both InitSDK calls pass the literal 32 as the length of this array, so its size and those
// literals have to change together. The elements after the first three are zero.
unsigned char kSignature[32] = {1, 2, 3};

// A text that does not parse fails the test but does not stop it: the caller goes on with whatever
// the value then holds, and the text is printed with the failure.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(platform::base::ParseJson(text, &value)) << text;
  return value;
}

// Notes every callback of the interfaces these functions drive.
class Recorder : public ZEGO::AV::IZegoAudioRecordCallback,
                 public ZEGO::AUDIO_OBSERVER::IZegoAudioObserverCallback,
                 public ZEGO::AUDIO_ENCRYPT_DECRYPT::IZegoAudioEncryptDecryptCallback,
                 public ZEGO::EXTERNAL_RENDER::IZegoVideoRenderCallback,
                 public ZEGO::AV::IZegoLiveCallback,
                 public ZEGO::AV::IZegoDeviceStateCallback,
                 public ZEGO::MEDIASIDEINFO::IZegoMediaSideCallback,
                 public ZEGO::MIXSTREAM::IZegoMixStreamCallback,
                 public ZEGO::SOUNDLEVEL::IZegoSoundLevelCallback {
 public:
  using ZEGO::AV::IZegoAudioRecordCallback::OnAudioRecordCallback;
  // The type is passed through and becomes the sixth field of the summary. The four observer
  // callbacks below receive no type and put 0 there.
  void OnAudioRecordCallback(const unsigned char* data,
                             int length,
                             int rate,
                             int channels,
                             int bits,
                             unsigned int type) override {
    Audio("record", data, length, rate, channels, bits, static_cast<int>(type));
  }
  // The digit in the observer names follows the mask given to StartAudioObserver: 13 is 1 + 4 + 8
  // and brings observer1, observer3 and observer4, while 2 brings observer2.
  void OnCaptureAudioData(const unsigned char* d, int n, int r, int c, int b) override {
    Audio("observer1", d, n, r, c, b, 0);
  }
  void OnPlaybackAudioData(const unsigned char* d, int n, int r, int c, int b) override {
    Audio("observer2", d, n, r, c, b, 0);
  }
  void OnMixAudioData(const unsigned char* d, int n, int r, int c, int b) override {
    Audio("observer3", d, n, r, c, b, 0);
  }
  void OnAuxAudioData(const unsigned char* d, int n, int r, int c, int b) override {
    Audio("observer4", d, n, r, c, b, 0);
  }
  // Halves every sample: what it leaves is what the players hear.
  void OnAudioEncryptDecryptCallback(const char*,
                                     const unsigned char* in,
                                     int in_length,
                                     unsigned char* out,
                                     int* out_length,
                                     int capacity) override {
    // Lengths are in bytes. Clamping to the capacity keeps the loop from writing past the output
    // buffer, and the clamped length is what is reported back.
    const int length = std::min(in_length, capacity);
    const auto* samples = reinterpret_cast<const int16_t*>(in);
    auto* halved = reinterpret_cast<int16_t*>(out);
    // Two bytes make a sample, hence length / 2 rounds. Halving the samples halves the level, so a
    // stream published at 60 is heard at 30.
    for (int i = 0; i < length / 2; ++i)
      halved[i] = static_cast<int16_t>(samples[i] / 2);
    *out_length = length;
  }
  void OnVideoDataCallback(const unsigned char** data,
                           int*,
                           const char* stream,
                           int width,
                           int height,
                           int strides[4],
                           int) override {
    // A frame is noted when its first plane holds a readable pattern whose source hash is that of
    // the stream's own name. A note such as "frame:mix1:320x240" therefore shows that the picture
    // belongs to mix1, and any other picture leaves no trace.
    const auto reading = platform::test_pattern::ReadI420(data[0], strides[0], width, height);
    if (reading.found && reading.source_hash == platform::test_pattern::SourceHash(stream))
      Note("frame:" + std::string(stream) + ":" + std::to_string(width) + "x" +
           std::to_string(height));
  }
  // The error alone is kept, so tests wait for "login:0" whatever user or room they logged in
  // with.
  void OnLoginChannel(const char*, const char*, unsigned int error) override {
    Note("login:" + std::to_string(error));
  }
  // A null device is written as "null" instead of being read. The last field is 0 for a device
  // plugged in and 1 for one pulled out: "audio:0:mic-a:1" is microphone mic-a leaving.
  void OnAudioDeviceStateChanged(int type, ZEGO::AV::DeviceInfo* info, int state) override {
    Note("audio:" + std::to_string(type) + ":" + (info ? info->szDeviceId : "null") + ":" +
         std::to_string(state));
  }
  void OnVideoDeviceStateChanged(ZEGO::AV::DeviceInfo* info, int state) override {
    Note("video:" + std::string(info ? info->szDeviceId : "null") + ":" + std::to_string(state));
  }
  // The fields are device type, id, volume type, volume and mute. "volume:0:mic-a:0:20:1" is mic-a
  // muted while its volume stays at 20.
  void OnAudioVolumeChanged(int type,
                            const char* id,
                            int volume_type,
                            unsigned int volume,
                            bool muted) override {
    Note("volume:" + std::to_string(type) + ":" + id + ":" + std::to_string(volume_type) + ":" +
         std::to_string(volume) + ":" + (muted ? "1" : "0"));
  }
  void OnDeviceError(const char* name, int code) override {
    Note("error:" + std::string(name) + ":" + std::to_string(code));
  }
  // The string is built from pointer and length, so zero or unprintable bytes survive, among them
  // the four header bytes in front of the payload.
  void onRecvMediaSideInfo(const char* stream, const unsigned char* data, int length) override {
    Note("side:" + std::string(stream) + ":" +
         std::string(reinterpret_cast<const char*>(data), length));
  }
  void OnMixStream(const ZEGO::MIXSTREAM::ZegoMixStreamResult& result,
                   const char* output,
                   int seq) override {
    std::string missing;
    // Each missing input is appended with a comma before it, right after the error code:
    // "mix:mix1:9:0,nope" is output mix1, sequence 9, error 0 and the input nope missing. With
    // nothing missing the note ends at the code.
    for (int i = 0; i < result.nNonExistsStreamCount; ++i)
      missing += std::string(",") + result.ppNonExistsStreamIDList[i];
    Note("mix:" + std::string(output) + ":" + std::to_string(seq) + ":" +
         std::to_string(result.uiErrorCode) + missing);
  }
  // One update gives one note holding all its streams, with levels cut to whole numbers. Has
  // compares whole notes, so "levels:s1=42" matches only while s1 is the sole stream reported.
  void OnSoundLevelUpdate(ZEGO::SOUNDLEVEL::ZegoSoundLevelInfo* list, unsigned int count) override {
    std::string text = "levels";
    for (unsigned int i = 0; i < count; ++i)
      text += ":" + std::string(list[i].szStreamID) + "=" +
              std::to_string(static_cast<int>(list[i].soundLevel));
    Note(text);
  }
  // A null level is noted as -1, which keeps it apart from the 0 of a silent capture.
  void OnCaptureSoundLevelUpdate(ZEGO::SOUNDLEVEL::ZegoSoundLevelInfo* level) override {
    Note("capture=" + std::to_string(static_cast<int>(level ? level->soundLevel : -1)));
  }

  // "<what>:<bytes>:<rate>:<channels>:<bits>:<type>:<peak>" for audio.
  void Audio(const char* what,
             const unsigned char* data,
             int length,
             int rate,
             int channels,
             int bits,
             int type) {
    // The peak is worked out before the lock is taken, so the mutex is held just for the two maps.
    // Null data gives a peak of 0 and still counts as a callback.
    int peak = 0;
    const auto* samples = reinterpret_cast<const int16_t*>(data);
    // The samples are widened to int before abs, so the lowest one, -32768, gives 32768, which an
    // int16_t could not hold.
    for (int i = 0; data && i < length / 2; ++i)
      peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    std::lock_guard<std::mutex> lock(mutex_);
    // The newest summary replaces the one before it; how many came is known from the count alone.
    // Tests wait on the count or on the text and then take the last field as the peak.
    last_audio_[what] = std::string(what) + ":" + std::to_string(length) + ":" +
                        std::to_string(rate) + ":" + std::to_string(channels) + ":" +
                        std::to_string(bits) + ":" + std::to_string(type) + ":" +
                        std::to_string(peak);
    ++audio_counts_[what];
  }
  // Reading a kind that never arrived inserts an empty string and returns it, so an empty result
  // means no audio of that kind so far.
  std::string LastAudio(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_audio_[what];
  }
  int AudioCount(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    return audio_counts_[what];
  }
  // Returns a copy taken under the lock, so a caller can walk through it while callbacks go on
  // appending to the original.
  std::vector<std::string> notes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notes_;
  }
  // Goes through notes() and does not lock here: the mutex is not recursive, and holding it around
  // that call would deadlock. The whole note has to be equal, a prefix is not enough.
  bool Has(const std::string& note) {
    for (const auto& n : notes())
      if (n == note)
        return true;
    return false;
  }
  // Drops the notes but leaves the audio summaries and counts, so a test that counts audio after
  // this call still starts from the old numbers.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    notes_.clear();
  }

 private:
  // Takes the lock itself and so must not be called by code that already holds it. The callbacks
  // build their text first and lock just for the append.
  void Note(const std::string& note) {
    std::lock_guard<std::mutex> lock(mutex_);
    notes_.push_back(note);
  }
  // Guards the three containers below, which callbacks fill while the test thread reads them.
  std::mutex mutex_;
  std::vector<std::string> notes_;
  std::map<std::string, std::string> last_audio_;
  std::map<std::string, int> audio_counts_;
};

// Starts the SDK with one microphone, one speaker and one camera and with a single recorder behind
// all the callback interfaces. The recorder is a member of the fixture, so it is still alive while
// TearDown stops the SDK.
class ZegoMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    // The SDK keeps its calls once a test asks for them.
    script::ClearCalls();
    // The first argument is the kind of device: 0 for microphones, 1 for speakers, 2 for cameras.
    // The same numbers are used by PlugDevice, UnplugDevice and ChosenDevice.
    script::SetDevices(0, Parse(R"([{"id":"mic-a","name":"Mic A","volume":40}])"));
    script::SetDevices(1, Parse(R"([{"id":"spk-a","name":"Speaker A"}])"));
    // A capability is height, width and frame rate in that order: [720,1280,30] is read back as
    // height 720, width 1280 and 30 frames.
    script::SetDevices(2, Parse(R"([{"id":"cam-a","name":"Cam A",
                                     "capabilities":[[360,640,15],[720,1280,30]]}])"));
    ZEGO::AV::SetCallback(&recorder_);
    ZEGO::AV::SetAudioRecordCallback(&recorder_);
    ZEGO::AUDIO_OBSERVER::SetAudioObserverCallback(&recorder_);
    ZEGO::AUDIO_ENCRYPT_DECRYPT::SetAudioEncryptDecryptCallback(&recorder_);
    ZEGO::EXTERNAL_RENDER::SetVideoRenderCallback(&recorder_);
    ZEGO::AV::SetDeviceStateCallback(&recorder_);
    ZEGO::MEDIASIDEINFO::SetMediaSideCallback(&recorder_);
    ZEGO::MIXSTREAM::SetMixStreamCallback(&recorder_);
    ZEGO::SOUNDLEVEL::SetSoundLevelCallback(&recorder_);
    // If this fails, the test body is skipped, but TearDown still runs.
    ASSERT_TRUE(ZEGO::AV::InitSDK(1, kSignature, 32));
  }
  // The capture level and the microphone switch are put back here because they are not tied to the
  // fixture object. A test that an ASSERT ends between EnableMic(false) and EnableMic(true) would
  // otherwise leave the next one with a silent microphone.
  void TearDown() override {
    ZEGO::AV::UninitSDK();
    script::ClearRules();
    script::ClearCalls();
    script::SetCaptureLevel(50);
    ZEGO::AV::EnableMic(true);
  }
  Recorder recorder_;
};

TEST_F(ZegoMedia, DeviceListsAreNewArraysFreedOnlyWhenHandedOut) {
  int count = 0;
  ZEGO::AV::DeviceInfo* list = ZEGO::AV::GetAudioDeviceList(ZEGO::AV::AudioDevice_Input, count);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(list[0].szDeviceId, "mic-a");
  EXPECT_STREQ(list[0].szDeviceName, "Mic A");
  // An object on the stack that no list call handed out. Freeing it has to leave it alone and be
  // logged as "unknown".
  ZEGO::AV::DeviceInfo foreign;
  ZEGO::AV::FreeDeviceList(&foreign);
  ZEGO::AV::FreeDeviceList(list);
  // Freed once; a second free is only logged.
  ZEGO::AV::FreeDeviceList(list);
  // The journal keeps the order of the calls: the foreign object, the list, then the list again.
  // Just the middle one names something handed out at that moment.
  const auto frees = script::Calls("FreeDeviceList");
  ASSERT_EQ(frees.size(), 3u);
  EXPECT_EQ(frees[0].args[0], "unknown");
  EXPECT_EQ(frees[1].args[0], "object");
  EXPECT_EQ(frees[2].args[0], "unknown");

  // The count is still 1 from the list above, so reading 0 afterwards shows that it is written
  // even when null is returned.
  script::SetDevices(2, Json::Value(Json::arrayValue));
  EXPECT_EQ(ZEGO::AV::GetVideoDeviceList(count), nullptr);
  EXPECT_EQ(count, 0);
}

TEST_F(ZegoMedia, CapabilitiesDefaultsAndChoice) {
  int count = 0;
  const ZEGO::AV::DeviceVideoCapabilityInfo* caps =
      ZEGO::AV::GetVideoDevCapabilityList("cam-a", count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(caps[1].height, 720);
  EXPECT_EQ(caps[1].width, 1280);
  EXPECT_EQ(caps[1].frameRate, 30);
  EXPECT_EQ(ZEGO::AV::GetVideoDevCapabilityList("nope", count), nullptr);
  EXPECT_EQ(count, 0);

  // The length goes in as the size of the buffer and comes out as the length of the id without its
  // terminator: 8 goes in and 5 comes out for "mic-a".
  char id[8] = {0};
  unsigned int length = sizeof(id);
  ZEGO::AV::GetDefaultAudioDeviceId(ZEGO::AV::AudioDevice_Input, id, &length);
  EXPECT_EQ(length, 5u);
  EXPECT_STREQ(id, "mic-a");
  char small[3] = {'x', 'x', 'x'};
  // Has to be set again, since the call before left 5 in it. The three bytes offered are too few
  // for "cam-a", and the x's show whether anything was written.
  length = sizeof(small);
  ZEGO::AV::GetDefaultVideoDeviceId(small, &length);
  EXPECT_EQ(length, 5u);  // set, but nothing copied that does not fit
  EXPECT_EQ(small[0], 'x');

  EXPECT_FALSE(ZEGO::AV::SetAudioDevice(0, "nope"));
  // The second argument is the channel, so the choice is looked up below as kind 2, channel 1.
  EXPECT_TRUE(ZEGO::AV::SetVideoDevice("cam-a", 1));
  EXPECT_EQ(script::ChosenDevice(2, 1), "cam-a");
}

// Names of no device and channels of none leave the SDK's tables at their
// size: 100,000 distinct 1 KB ids, then an honest call is still served. Not
// in the fixture, which has the SDK keep a journal of every call.
TEST(ZegoMediaTables, NamesOfNothingLeaveTheTablesAtTheirSize) {
  script::SetDevices(0, Parse(R"([{"id":"mic-t","name":"Mic T"}])"));
  script::SetDevices(2, Parse(R"([{"id":"cam-t","name":"Cam T",
                                   "capabilities":[[360,640,15],[720,1280,30]]}])"));
  ASSERT_TRUE(ZEGO::AV::InitSDK(1, kSignature, 32));
  const std::string camera = "cam-t";
  int count = 0;
  ASSERT_NE(ZEGO::AV::GetVideoDevCapabilityList(camera.c_str(), count), nullptr);
  ASSERT_TRUE(ZEGO::AV::SetVideoDevice(camera.c_str(), 0));
  ASSERT_TRUE(ZEGO::AV::SetAudioDevice(0, "mic-t"));
  // Taken after the honest calls, so that the entries they leave belong to the baseline and any
  // growth measured later comes from the loop.
  const size_t one_lesson = script::KeptEntries();
  constexpr int kIds = 100000;
  for (int i = 0; i < kIds; ++i) {
    std::string id = std::to_string(i);
    // The number in front keeps the ids distinct and the x's pad them to 1024 characters: 7
    // becomes "7" followed by 1023 x's.
    id.resize(1024, 'x');
    EXPECT_EQ(ZEGO::AV::GetVideoDevCapabilityList(id.c_str(), count), nullptr);
    EXPECT_FALSE(ZEGO::AV::SetVideoDevice(id.c_str(), 0));
    // Channels 0 and 1 are accepted elsewhere in this test, so the refused ones start at 2 and run
    // to 100001. The camera is a real one here, which leaves the channel as the reason for the
    // refusal.
    EXPECT_FALSE(ZEGO::AV::SetVideoDevice(camera.c_str(), i + 2));
    EXPECT_FALSE(ZEGO::AV::SetAudioDevice(1, id.c_str()));
    ZEGO::MEDIASIDEINFO::SetMediaSideFlags(true, false, 1, 0, i + 2);
    // EXPECT does not leave the loop, so without this a single broken rule could be reported up to
    // 100,000 times for each check.
    if (HasFailure())
      break;
  }
  EXPECT_EQ(script::KeptEntries(), one_lesson);
  EXPECT_NE(ZEGO::AV::GetVideoDevCapabilityList(camera.c_str(), count), nullptr);
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(ZEGO::AV::SetVideoDevice(camera.c_str(), 1));
  EXPECT_EQ(script::ChosenDevice(2, 1), camera);
  ZEGO::AV::UninitSDK();
}

TEST_F(ZegoMedia, VolumesNotifyOnlyWhileAskedAndPluggingFiresDeviceEvents) {
  // Set before notification is asked for, so 10 must not show up in the notes. Neither may the 30
  // set after it is stopped, which leaves the 20 and the mute.
  ZEGO::AV::SetMicDeviceVolume("mic-a", 10);
  ASSERT_TRUE(ZEGO::AV::SetAudioVolumeNotify(0, "mic-a"));
  ZEGO::AV::SetMicDeviceVolume("mic-a", 20);
  ZEGO::AV::SetMicDeviceMute("mic-a", true);
  ASSERT_TRUE(ZEGO::AV::StopAudioVolumeNotify(0, "mic-a"));
  ZEGO::AV::SetMicDeviceVolume("mic-a", 30);
  ASSERT_TRUE(script::PlugDevice(0, Parse(R"({"id":"mic-b","name":"Mic B"})")));
  ASSERT_TRUE(script::UnplugDevice(0, "mic-a"));
  ASSERT_TRUE(script::UnplugDevice(2, "cam-a"));
  // The notes are compared as a whole list below, so the callbacks still under way have to be
  // delivered first or the list could come up short.
  ASSERT_TRUE(script::WaitCallbacksIdle());
  EXPECT_EQ(
      recorder_.notes(),
      (std::vector<std::string>{"volume:0:mic-a:0:20:0", "volume:0:mic-a:0:20:1", "audio:0:mic-b:0",
                                "audio:0:mic-a:1", "video:cam-a:1", "error:Cam A:-1"}));
  // Mic B was plugged in without a volume and reads 60, while the unplugged mic-a reads -1.
  EXPECT_EQ(ZEGO::AV::GetMicDeviceVolume("mic-b"), 60);
  EXPECT_EQ(ZEGO::AV::GetMicDeviceVolume("mic-a"), -1);
}

TEST_F(ZegoMedia, SideInformationReachesThePlayersOfTheStreamBounded) {
  ASSERT_TRUE(ZEGO::AV::LoginChannel("u", "n", "room", 0));
  // The registry's answer: what follows goes over the link in order.
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return recorder_.Has("login:0"); }));
  ASSERT_TRUE(ZEGO::AV::StartPublish2("t", "s1", 0, 0, 0));
  ASSERT_TRUE(ZEGO::AV::PlayStream("s1", 0, nullptr));
  // Before the flags nothing is sent.
  ZEGO::MEDIASIDEINFO::SendMediaSideInfo(reinterpret_cast<const unsigned char*>("early"), 5, false,
                                         0);
  // The number arrives in front of each payload with its highest byte first, so 0x01020304 is
  // received as the bytes 1, 2, 3, 4.
  ZEGO::MEDIASIDEINFO::SetMediaSideFlags(true, false, 0x01020304, 0, 0);
  // Exactly the limit has to pass and one byte more has to be dropped. The limit covers the
  // payload alone, as the full-length one arrives with its four header bytes on top.
  const std::string longest(ZEGO::MEDIASIDEINFO::kMaxSideInfoBytes, 'y');
  ZEGO::MEDIASIDEINFO::SendMediaSideInfo(reinterpret_cast<const unsigned char*>(longest.data()),
                                         static_cast<int>(longest.size()), false, 0);
  const std::string too_long(ZEGO::MEDIASIDEINFO::kMaxSideInfoBytes + 1, 'x');
  ZEGO::MEDIASIDEINFO::SendMediaSideInfo(reinterpret_cast<const unsigned char*>(too_long.data()),
                                         static_cast<int>(too_long.size()), false, 0);
  // Sent last on purpose: packets keep their order, so once this one has arrived the fate of those
  // before it is settled and the list can be compared.
  ZEGO::MEDIASIDEINFO::SendMediaSideInfo(reinterpret_cast<const unsigned char*>("hello"), 5, false,
                                         0);
  const std::string header("\x01\x02\x03\x04", 4);
  const std::string expected = "side:s1:" + header + "hello";
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return recorder_.Has(expected); }));
  // Only the packets within the bound and after the flags arrived, in order.
  std::vector<std::string> sides;
  for (const auto& note : recorder_.notes())
    if (note.rfind("side:", 0) == 0)
      sides.push_back(note);
  EXPECT_EQ(sides, (std::vector<std::string>{"side:s1:" + header + longest, expected}));
  // Calls are journaled even when nothing is sent. Index 2 is the oversized one, after "early" and
  // the longest, and null stands where its data would be.
  EXPECT_TRUE(script::Calls("SendMediaSideInfo")[2].args[0].isNull());
}

TEST_F(ZegoMedia, MixReportsTheInputsNobodyPublishes) {
  ASSERT_TRUE(ZEGO::AV::LoginChannel("u", "n", "room", 0));
  ASSERT_TRUE(ZEGO::AV::StartPublish2("t", "a1", 0, 0, 0));
  ZEGO::MIXSTREAM::ZegoMixStreamInput inputs[2];
  std::strcpy(inputs[0].szStreamID, "a1");
  std::strcpy(inputs[1].szStreamID, "nope");
  ZEGO::MIXSTREAM::ZegoCompleteMixStreamConfig config;
  std::strcpy(config.szOutputStream, "mix1");
  config.pInputStreamList = inputs;
  config.nInputStreamCount = 2;
  config.nOutputWidth = 320;
  config.nOutputHeight = 240;
  // An input nobody publishes does not make the call fail: it returns true, and the missing name
  // comes with the callback, along with the 9 given here.
  EXPECT_TRUE(ZEGO::MIXSTREAM::MixStream(config, 9));
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return recorder_.Has("mix:mix1:9:0,nope"); }));
  // The output is a stream of its own that players receive.
  ASSERT_TRUE(ZEGO::AV::PlayStream("mix1", 1, nullptr));
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return recorder_.Has("frame:mix1:320x240"); }));

  // Each case breaks one rule and keeps the rest valid, so a refusal can be put down to that rule.
  // The output name is "m" wherever the name is not the point.
  struct Bad {
    const char* why;
    int count;
    int user_data_length;
    const char* output;
  } bad[] = {{"no output", 0, 0, ""},
             {"negative count", -1, 0, "m"},
             {"count above the bound", ZEGO::MIXSTREAM::kMaxMixInputs + 1, 0, "m"},
             {"user data without a buffer", 0, 4, "m"}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.why);
    ZEGO::MIXSTREAM::ZegoCompleteMixStreamConfig refused;
    std::strcpy(refused.szOutputStream, b.output);
    // The array has two entries, fewer than the count above the bound claims, so that count must
    // be refused before the entries are read. For zero or negative counts the pointer is null.
    refused.pInputStreamList = b.count > 0 ? inputs : nullptr;
    refused.nInputStreamCount = b.count;
    refused.nLenOfUserData = b.user_data_length;
    EXPECT_FALSE(ZEGO::MIXSTREAM::MixStream(refused, 1));
  }
}

TEST_F(ZegoMedia, SoundLevelMonitorReportsPlayedStreamsAndTheCapture) {
  ASSERT_TRUE(ZEGO::AV::LoginChannel("u", "n", "room", 0));
  ASSERT_TRUE(ZEGO::AV::PlayStream("s1", 0, nullptr));
  script::SetStreamLevel("s1", 42);
  script::SetCaptureLevel(17);
  // The capture's level is measured from the microphone's buffers.
  ASSERT_TRUE(ZEGO::SOUNDLEVEL::SetSoundLevelMonitorCycle(100));
  EXPECT_FALSE(ZEGO::SOUNDLEVEL::SetSoundLevelMonitorCycle(5));
  ASSERT_TRUE(ZEGO::SOUNDLEVEL::StartSoundLevelMonitor());
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return recorder_.Has("levels:s1=42"); }));
  // Checked without a wait of its own, so it relies on the capture's level having been reported by
  // the time the stream's level is seen.
  EXPECT_TRUE(recorder_.Has("capture=17"));
  EXPECT_EQ(ZEGO::AV::GetRemoteSoundLevel(0), 42.0f);
  // Silenced channel, muted microphone.
  ZEGO::AV::ActivateAudioPlayStream(0, false);
  ZEGO::AV::EnableMic(false);
  // Cleared after both switches are off, so that levels noted before them cannot satisfy the
  // checks that follow.
  recorder_.Clear();
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return recorder_.Has("levels:s1=0"); }));
  EXPECT_TRUE(recorder_.Has("capture=0"));
  EXPECT_EQ(ZEGO::AV::GetCaptureSoundLevel(), 0.0f);
  ZEGO::AV::EnableMic(true);
  ASSERT_TRUE(ZEGO::SOUNDLEVEL::StopSoundLevelMonitor());
}

TEST_F(ZegoMedia, MediaPlayerDurationsPositionsAndStreams) {
  zarn_testing::TempFolder folder;
  const std::string wav = folder.Path("two-seconds.wav");
  // 64,000 samples over 2 channels are 32,000 frames, which at 16,000 Hz last 2 seconds, hence the
  // duration of 2000 ms.
  ASSERT_TRUE(platform::base::WriteWav(wav, std::vector<int16_t>(64000, 1), nullptr, 16000, 2));
  ZEGO::MEDIAPLAYER::InitWithType(0, 1);
  ZEGO::MEDIAPLAYER::Start(wav.c_str(), false, 1);
  EXPECT_EQ(ZEGO::MEDIAPLAYER::GetDuration(1), 2000);
  EXPECT_EQ(ZEGO::MEDIAPLAYER::GetAudioStreamCount(1), 1);
  EXPECT_EQ(ZEGO::MEDIAPLAYER::SetAudioStream(0, 1), 0);
  // The file has a single audio stream, so index 0 is its last valid one and 1 is answered with
  // -1.
  EXPECT_EQ(ZEGO::MEDIAPLAYER::SetAudioStream(1, 1), -1);
  // Paused before seeking, because a running player moves on with the clock and the exact
  // comparison with 1500 could miss.
  ZEGO::MEDIAPLAYER::Pause(1);
  ZEGO::MEDIAPLAYER::SeekTo(1500, 1);
  EXPECT_EQ(ZEGO::MEDIAPLAYER::GetCurrentDuration(1), 1500);
  ZEGO::MEDIAPLAYER::Resume(1);
  // Playing on, the position moves with the clock up to the end.
  ASSERT_TRUE(
      zarn_testing::WaitUntil([] { return ZEGO::MEDIAPLAYER::GetCurrentDuration(1) > 1500; }));
  ASSERT_TRUE(
      zarn_testing::WaitUntil([] { return ZEGO::MEDIAPLAYER::GetCurrentDuration(1) == 2000; }));

  const std::string mp4 = folder.WriteFile("clip.mp4", "not audio");
  ZEGO::MEDIAPLAYER::Start(mp4.c_str(), true, 2);
  EXPECT_EQ(ZEGO::MEDIAPLAYER::GetDuration(2), 0);  // no table entry: stays stopped
  // The file's bytes are not audio, so the length comes from this entry for its path. It is looked
  // up at Start, which is why the player is started again. The stream count stays 0.
  script::SetMediaDuration(mp4, 700);
  ZEGO::MEDIAPLAYER::Start(mp4.c_str(), true, 2);
  EXPECT_EQ(ZEGO::MEDIAPLAYER::GetDuration(2), 700);
  EXPECT_EQ(ZEGO::MEDIAPLAYER::GetAudioStreamCount(2), 0);
  EXPECT_EQ(ZEGO::MEDIAPLAYER::GetDuration(ZEGO::MEDIAPLAYER::kMaxPlayers), 0);
}

// A damaged WAV is no WAV: the player stays stopped instead of sizing
// anything from the header (a 48-byte file whose rate x channels wrapped to 0
// once ended the process with a division by zero; a 44-byte one declaring
// 4 GiB of data had all of it allocated).
TEST_F(ZegoMedia, MediaPlayerRefusesDamagedWavFiles) {
  zarn_testing::TempFolder folder;
  const std::string good = folder.Path("good.wav");
  // Two samples are 4 bytes of data, which after the 44-byte header make the 48-byte file that the
  // first case starts from.
  ASSERT_TRUE(platform::base::WriteWav(good, std::vector<int16_t>(2, 1), nullptr, 16000, 2));
  const std::string header = folder.ReadFile("good.wav").substr(0, 44);
  std::string wrapping = header + std::string(4, '\x01');
  // Channels are at offset 22 and the rate at 24, lowest byte first. 4 x 2^30 is 2^32, which is 0
  // in 32 bits. The lengths are spelled out because the literals contain zero bytes, at which a
  // plain string constructor would stop.
  wrapping.replace(22, 2, std::string("\x04\x00", 2));          // 4 channels
  wrapping.replace(24, 4, std::string("\x00\x00\x00\x40", 4));  // at 2^30 Hz
  std::string huge = header;
  // The size of the data is at offset 40. Four 0xff bytes declare 2^32 - 1 bytes while the file
  // ends right after its header.
  huge.replace(40, 4, std::string(4, '\xff'));
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"48 bytes, wrapping rate", wrapping}, {"44 bytes, 4 GiB of data", huge}};
  for (const auto& c : cases) {
    const std::string path = folder.WriteFile("damaged.wav", c.bytes);
    ZEGO::MEDIAPLAYER::InitWithType(0, 1);
    ZEGO::MEDIAPLAYER::Start(path.c_str(), false, 1);
    EXPECT_EQ(ZEGO::MEDIAPLAYER::GetDuration(1), 0) << c.name;
    EXPECT_EQ(ZEGO::MEDIAPLAYER::GetAudioStreamCount(1), 0) << c.name;
  }
}

TEST_F(ZegoMedia, ExternalAudioDeviceCodesAndFrames) {
  // The order matters here: a start is refused until the device is enabled, and a stop is refused
  // until that channel's capture has been started.
  EXPECT_NE(zego_external_audio_device_start_capture(1), 0);  // disabled
  EXPECT_EQ(zego_external_audio_device_enable(true), 0);
  EXPECT_NE(zego_external_audio_device_start_capture(5), 0);  // no such channel
  EXPECT_NE(zego_external_audio_device_stop_capture(1), 0);   // not started
  EXPECT_EQ(zego_external_audio_device_start_capture(1), 0);
  EXPECT_NE(zego_external_audio_device_stop_render(), 0);
  EXPECT_EQ(zego_external_audio_device_start_render(), 0);

  zego_audio_frame* frame = zego_audio_frame_create();
  zego_audio_frame_set_frame_type(frame, 4097);
  zego_audio_frame_set_frame_config(frame, 2, 48000);
  // 960 samples of 2 channels at 2 bytes each are 3840 bytes, exactly what the accepted call
  // describes.
  const std::vector<unsigned char> pcm(3840, 1);
  EXPECT_TRUE(zego_audio_frame_set_frame_data(frame, 960, pcm.data()));
  // The buffer is far shorter than 48001 samples, so this has to be refused before any of it is
  // copied. The frame keeps its 960 samples, as the journal shows below.
  EXPECT_FALSE(zego_audio_frame_set_frame_data(frame, 48001, pcm.data()));
  EXPECT_EQ(zego_external_audio_device_on_record_audio_frame(1, frame), 0);
  // Capture was started on channel 1 and not on channel 0, so the same frame is refused there.
  EXPECT_NE(zego_external_audio_device_on_record_audio_frame(0, frame), 0);
  zego_audio_frame_destroy(frame);
  // Every frame function takes null.
  zego_audio_frame_set_frame_type(nullptr, 1);
  zego_audio_frame_set_frame_config(nullptr, 1, 1);
  EXPECT_FALSE(zego_audio_frame_set_frame_data(nullptr, 1, pcm.data()));
  zego_audio_frame_destroy(nullptr);
  EXPECT_NE(zego_external_audio_device_on_record_audio_frame(1, nullptr), 0);
  const auto frames = script::Calls("zego_external_audio_device_on_record_audio_frame");
  ASSERT_GE(frames.size(), 1u);
  // The first journal entry is the accepted frame. The arguments are the channel and then the
  // frame, whose keys the JSON library writes in alphabetical order.
  EXPECT_EQ(platform::base::WriteCompactJson(frames[0].args),
            R"([1,{"channels":2,"sampleRate":48000,"samples":960,"type":4097}])");
}

TEST_F(ZegoMedia, MicrophoneAudioReachesRecordingAndTheObserverInTheirFormats) {
  script::SetCaptureLevel(40);
  ASSERT_TRUE(ZEGO::AV::EnableSelectedAudioRecord(4, 48000, 2));
  EXPECT_FALSE(ZEGO::AUDIO_OBSERVER::StartAudioObserver(0, 44100, 1));
  EXPECT_FALSE(ZEGO::AUDIO_OBSERVER::StartAudioObserver(13, 7, 1));
  ASSERT_TRUE(ZEGO::AUDIO_OBSERVER::StartAudioObserver(13, 44100, 1));
  ASSERT_TRUE(zarn_testing::WaitUntil(
      [&] { return recorder_.AudioCount("record") > 2 && recorder_.AudioCount("observer4") > 2; }));
  // 10 ms each: 480 stereo frames and 441 mono samples; 40 % of full scale.
  const int peak = 32767 * 40 / 100;
  // Takes the number after the last colon and allows 2 % either way: the peak is 32767 x 40 / 100
  // = 13106, and the difference must stay below 262.
  auto near_peak = [&](const std::string& note, const std::string& prefix) {
    if (note.rfind(prefix, 0) != 0)
      return false;
    const int got = std::stoi(note.substr(note.rfind(':') + 1));
    return std::abs(got - peak) < peak / 50;
  };
  // The second field is in bytes: 480 frames x 2 channels x 2 bytes are 1920, and 441 mono samples
  // are 882. The 4 near the end is the mask recording was enabled with.
  EXPECT_TRUE(near_peak(recorder_.LastAudio("record"), "record:1920:48000:2:16:4:"))
      << recorder_.LastAudio("record");
  EXPECT_TRUE(near_peak(recorder_.LastAudio("observer1"), "observer1:882:44100:1:16:0:"))
      << recorder_.LastAudio("observer1");
  EXPECT_TRUE(near_peak(recorder_.LastAudio("observer3"), "observer3:882:44100:1:16:0:"));
  EXPECT_TRUE(near_peak(recorder_.LastAudio("observer4"), "observer4:882:44100:1:16:0:"));
  EXPECT_EQ(recorder_.AudioCount("observer2"), 0);  // bit 2 not asked for

  // A disabled microphone gives silence.
  ZEGO::AV::EnableMic(false);
  ASSERT_TRUE(zarn_testing::WaitUntil(
      [&] { return recorder_.LastAudio("record") == "record:1920:48000:2:16:4:0"; }));
  EXPECT_EQ(ZEGO::AV::GetCaptureSoundLevel(), 0.0f);
  ZEGO::AV::EnableMic(true);

  // Stopped, the observer gets nothing more while recording goes on.
  ASSERT_TRUE(ZEGO::AUDIO_OBSERVER::StopAudioObserver());
  // Read after the observer is stopped. The recording then serves as the clock: once more than
  // three further buffers have been recorded, an observer still running would have moved well past
  // this number.
  const int observed = recorder_.AudioCount("observer1");
  const int recorded = recorder_.AudioCount("record");
  ASSERT_TRUE(
      zarn_testing::WaitUntil([&] { return recorder_.AudioCount("record") > recorded + 3; }));
  EXPECT_LE(recorder_.AudioCount("observer1"), observed + 1);  // one buffer may be in flight
}

TEST_F(ZegoMedia, PlayersHearThePublishedLevelThroughEncryptionVolumeAndActivation) {
  ASSERT_TRUE(ZEGO::AV::LoginChannel("u", "n", "room", 0));
  // The login has to be answered before the stream is published and played, as the levels waited
  // for below come over the link.
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return recorder_.Has("login:0"); }));
  script::SetCaptureLevel(60);
  ASSERT_TRUE(ZEGO::AV::StartPublish2("t", "loud", 0, 0, 0));
  ASSERT_TRUE(ZEGO::AV::PlayStream("loud", 0, nullptr));
  ASSERT_TRUE(zarn_testing::WaitUntil([] { return ZEGO::AV::GetRemoteSoundLevel(0) == 60.0f; }));
  // The recorder's callback halves the samples, so the 60 published is heard as 30.
  ZEGO::AUDIO_ENCRYPT_DECRYPT::EnableAudioEncryptDecrypt(true);
  ASSERT_TRUE(zarn_testing::WaitUntil([] { return ZEGO::AV::GetRemoteSoundLevel(0) == 30.0f; }));
  // Switched off before the volume is lowered. With both in effect the level would be a quarter,
  // 15, and not the 30 waited for.
  ZEGO::AUDIO_ENCRYPT_DECRYPT::EnableAudioEncryptDecrypt(false);
  ZEGO::AV::SetPlayVolume(50, 0);
  ASSERT_TRUE(zarn_testing::WaitUntil([] { return ZEGO::AV::GetRemoteSoundLevel(0) == 30.0f; }));
  // The observer's playback data is the played stream's tone at that level.
  ASSERT_TRUE(ZEGO::AUDIO_OBSERVER::StartAudioObserver(2, 44100, 1));
  const int heard = 32767 * 30 / 100;
  // Gives -1 as long as no playback audio has come, so that missing data is not taken for the peak
  // of 0 that silence gives.
  auto playback_peak = [&] {
    const std::string note = recorder_.LastAudio("observer2");
    return note.empty() ? -1 : std::stoi(note.substr(note.rfind(':') + 1));
  };
  // 32767 x 30 / 100 is 9830, so a peak from 9631 to 10029 is accepted.
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return std::abs(playback_peak() - heard) < 200; }))
      << recorder_.LastAudio("observer2");
  // The reported level drops at once and is checked without waiting. The observer's audio follows
  // with a later buffer and needs the wait.
  ZEGO::AV::ActivateAudioPlayStream(0, false);
  EXPECT_EQ(ZEGO::AV::GetRemoteSoundLevel(0), 0.0f);
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return playback_peak() == 0; }));
  // Muted publishing sends silence; unmuted, the level comes back.
  ZEGO::AV::ActivateAudioPlayStream(0, true);
  ASSERT_TRUE(zarn_testing::WaitUntil([] { return ZEGO::AV::GetRemoteSoundLevel(0) == 30.0f; }));
  ASSERT_EQ(ZEGO::AV::MuteAudioPublish(true, 0), 0);
  ASSERT_TRUE(zarn_testing::WaitUntil([] { return ZEGO::AV::GetRemoteSoundLevel(0) == 0.0f; }));
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return playback_peak() == 0; }));
  ASSERT_EQ(ZEGO::AV::MuteAudioPublish(false, 0), 0);
  // The play volume is still 50, so the level returns to 30 and not to the published 60.
  ASSERT_TRUE(zarn_testing::WaitUntil([] { return ZEGO::AV::GetRemoteSoundLevel(0) == 30.0f; }));
}

}  // namespace
