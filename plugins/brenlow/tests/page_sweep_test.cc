// Every page method of "zego_ext" with the extremes of each number it reads,
// while the SDK publishes: one answer each, no crash, and once the SDK is
// uninitialised no thread of the sweep is left.
//
// The methods are swept in ranges, one test (and so one process) each: the
// thousands of calls with large parameter objects took minutes under a
// sanitizer on a loaded machine, and ctest runs the ranges side by side.
#include <dirent.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "plugins/brenlow/tests/brenlow_test_support.h"
#include "plugins/brenlow/zego_media_stream_engine.h"
#include "platform/base/json.h"

namespace brenlow_testing {
namespace {

int ThreadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks))
      count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

// The values, as JSON texts: 0, -1, the int limits and beyond, huge
// doubles, and text that looks like a number.
const char* const kExtremes[] = {"0",     "-1",     "2147483647", "-2147483648", "2147483648",
                                 "1e300", "-1e300", "\"NaN\"",    "\"1e999\""};

// Every number a handler of "zego_ext" reads, by its member name.
const char* const kNumericKeys[] = {
    "angle",         "bottom",         "channelIdx",     "channelIndex",   "codecId",
    "dataLen",       "deviceIdLength", "deviceType",     "device_count",   "encoderCRF",
    "flag",          "idx",            "index",          "left",           "level",
    "logFileSize",   "mediaInfoType",  "mixMode",        "mode",           "nBitrate",
    "nChannelIdx",   "nChannelIndex",  "nChannels",      "nFps",           "nHeight",
    "nInputStreamCount", "nIntervalSecond", "nLenOfUserData", "nNetType", "nOrientation",
    "nOutputAudioBitrate", "nOutputAudioConfig", "nOutputBackgroundColor", "nOutputBitrate",
    "nOutputFps",    "nOutputHeight",  "nOutputWidth",   "nRotation",      "nSampleRate",
    "nSignatureSize", "nType",         "nWidth",         "num",            "properites",
    "right",         "scaleMode",      "seiSendType",    "seq",            "strategy",
    "timeInMS",      "top",            "type",           "uMask",          "uiAppID",
    "uiChnIndex",    "videoLayer",     "volume",         "value",          "percent"};

// Members as the handlers accept them.
Json::Value BaseParams(const std::string& folder) {
  Json::Value base(Json::objectValue);
  for (const char* key : kNumericKeys)
    base[key] = 0;
  base["nFps"] = 15;
  base["nOutputFps"] = 15;
  base["nWidth"] = 64;
  base["nHeight"] = 48;
  base["nOutputWidth"] = 64;
  base["nOutputHeight"] = 48;
  base["nChannels"] = 1;
  base["nSampleRate"] = 16000;
  base["timeInMS"] = 1000;
  base["num"] = 1;
  base["nInputStreamCount"] = 1;
  base["logFileSize"] = 1048576;
  base["nSignatureSize"] = 32;
  base["pBufAppSignature"] = Signature32();
  for (const char* text : {"pszStreamID", "pszTitle", "pszUserID", "pszUserName", "pszChannelID",
                           "pszMsg", "pszInfo", "szOutputStream", "inData", "pUserData"}) {
    base[text] = "sweep";
  }
  base["dataLen"] = 5;
  base["nLenOfUserData"] = 5;
  for (const char* text : {"pszDeviceID", "deviceId", "pRtmpUrl", "pOutputBackgroundImage"})
    base[text] = "";
  base["filePath"] = folder + "/missing.png";
  base["path"] = folder + "/missing.mp3";
  base["pszLogDir"] = "";
  for (const char* flag : {"bActive", "bAlphaEnv", "bEnable", "bEnalbe", "bNetworkConnected",
                           "bOnlyAudioPublish", "bOutputIsUrl", "bPacket", "bRequired", "bStart",
                           "bTestEnv", "bUseVideoCapture", "bVerbose", "bWithSoundLevel",
                           "isMirror", "mute", "repeat"}) {
    base[flag] = false;
  }
  base["channels"] = Json::Value(Json::arrayValue);
  base["channels"].append(0);
  Json::Value input(Json::objectValue);
  input["szStreamID"] = "sweep";
  input["layout"]["left"] = 0;
  input["layout"]["top"] = 0;
  input["layout"]["right"] = 64;
  input["layout"]["bottom"] = 48;
  base["pInputStreamList"] = Json::Value(Json::arrayValue);
  base["pInputStreamList"].append(input);
  base["config"] = base;
  return base;
}

// How many ranges the methods are swept in.
constexpr int kRanges = 8;

class PageSweepTest : public BrenlowTest, public ::testing::WithParamInterface<int> {};

TEST_P(PageSweepTest, EveryMethodAnswersExtremeNumbersOnceAndLeavesNoThread) {
  // A sanitizer starts a helper thread of its own at the first thread a
  // program makes; make one first so that it is counted before the sweep.
  std::thread([] {}).join();
  const int threads_before = ThreadCount();
  ASSERT_EQ(Initialize(), 0);
  StartEngine();
  // The main channel previews and publishes while the sweep runs.
  ASSERT_EQ(Answer("StartPreview", R"({"idx": 0})").substr(0, 2), "S:");
  Answer("StartPublish2",
         R"({"pszTitle": "t", "pszStreamID": "sweep-main", "flag": 0, "seq": 0, "idx": 0})");
  const int threads_publishing = ThreadCount();
  Json::FastWriter writer;
  const Json::Value base = BaseParams(app_data_.path());
  struct Sent {
    std::string method;
    std::string params;
    std::shared_ptr<zarn_testing::RecordingMethodCallback> answers;
  };
  std::vector<Sent> sent;
  auto call = [&](const std::string& method, const Json::Value& params) {
    const std::string text = writer.write(params);
    sent.push_back({method, text, Call(method, text)});
    sent.back().answers->WaitForAnswers(1, std::chrono::seconds(5));
    const std::vector<zarn_testing::RecordedAnswer> answers = sent.back().answers->answers();
    return answers.empty() ? std::string("none")
                           : std::to_string(answers[0].success) + " " +
                                 std::to_string(answers[0].code) + " " + answers[0].text;
  };
  const std::vector<std::string> methods = impl_->engine()->method_names();
  // Range |r| holds [size * r / kRanges, size * (r + 1) / kRanges): together
  // the ranges hold every method once.
  const size_t first = methods.size() * GetParam() / kRanges;
  const size_t last = methods.size() * (GetParam() + 1) / kRanges;
  ASSERT_LT(first, last);
  for (size_t index = first; index < last; ++index) {
    const std::string& method = methods[index];
    // Ending the SDK or the engine belongs after the sweep.
    if (method == "UninitSDK")
      continue;
    const std::string base_answer = call(method, base);
    std::vector<std::string> read;
    for (const char* key : kNumericKeys) {
      Json::Value wrong = base;
      wrong[key] = "wrong";
      if (method == "MixStream")
        wrong["config"][key] = "wrong";
      if (call(method, wrong) != base_answer)
        read.push_back(key);
    }
    for (const char* extreme : kExtremes) {
      Json::Value value;
      platform::base::ParseJson(extreme, &value);
      Json::Value all = base;
      for (const char* key : kNumericKeys) {
        all[key] = value;
        all["config"][key] = value;
      }
      call(method, all);
      for (const std::string& key : read) {
        Json::Value one = base;
        one[key] = value;
        one["config"][key] = value;
        call(method, one);
      }
    }
    // The base parameters play one stream and mix into one output; without
    // them, no page number has made a channel, a player or a mix of its own.
    Answer("StopPlayStream", R"({"pszStreamID": "sweep"})");
    Json::Value end_mix = base;
    end_mix["config"]["nInputStreamCount"] = 0;
    end_mix["config"]["pInputStreamList"] = Json::Value(Json::arrayValue);
    Answer("MixStream", writer.write(end_mix));
    EXPECT_LE(ThreadCount(), threads_publishing) << method;
  }
  // A later call is answered: no late answer is owed.
  ASSERT_EQ(Answer("GetMaxPlayChannelCount", "").substr(0, 2), "S:");
  for (const Sent& call_sent : sent) {
    ASSERT_EQ(call_sent.answers->answers().size(), 1u)
        << call_sent.method << " " << call_sent.params;
  }
  // The SDK's end and the extension's take every thread the sweep made.
  Answer("UninitSDK", "{}");
  ASSERT_EQ(impl_->Uninitialize(), 0);
  const auto joined = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ThreadCount() > threads_before && std::chrono::steady_clock::now() < joined)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_LE(ThreadCount(), threads_before);
}

INSTANTIATE_TEST_SUITE_P(MethodRanges, PageSweepTest, ::testing::Range(0, kRanges));

}  // namespace
}  // namespace brenlow_testing
