// libTindle.so loaded by the fake host from an installed version folder that
// holds libMirabel.so and the assessment pack under module/.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/base64.h"
#include "platform/base/json.h"
#include "platform/base/whole_file.h"
#include "testing/support/fake_extension_host.h"
#include "testing/support/killed_write.h"
#include "testing/support/small_disk.h"
#include "testing/support/temp_folder.h"
#include "testing/support/wait_until.h"
#include "tools/packtool/toy_assess.h"
#include "tools/packtool/toy_pack.h"

namespace {

namespace fs = std::filesystem;
using zarn_testing::RecordedAnswer;

// Each test gets a fresh temporary version folder with copies of both libraries and a toy pack,
// and an initialised plug-in without a loaded engine: a test that evaluates has to call ModuleInit
// first.
class TindlePluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trailing slash lets the tests append file names directly. The plug-in keeps its voice/
    // folder in here, so the recordings it saves stay inside the temporary folder.
    version_ = temp_.path() + "/extensions/tn_demo/Tindle/1.0.0.1/";
    fs::create_directories(version_ + "module");
    fs::copy_file(TINDLE_PATH, version_ + "libTindle.so");
    fs::copy_file(MIRABEL_PATH, version_ + "libMirabel.so");
    packtool::ToyPackFiles files;
    std::string error;
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a
    // half-built folder.
    ASSERT_TRUE(packtool::WriteToyPack(temp_.path(), &files, &error, true)) << error;
    fs::rename(files.pack, version_ + "module/s_assess_quick_0916");
    // The libraries and the pack are in place before the library is loaded and initialised from
    // that folder.
    ASSERT_EQ(host_.Load(version_ + "libTindle.so"), 0) << host_.load_error();
    ASSERT_EQ(host_.Initialize(), 0);
  }

  // Hands back one answer only, so a second answer to the same call would go unnoticed here.
  RecordedAnswer Call(const std::string& method, const std::string& params) {
    auto callback = host_.CallMethod(method, params);
    return callback->First();
  }
  // The parse result is ignored on purpose of the callers' checks: a text without msg yields the
  // empty string, since jsoncpp turns a null value into one. The NoSuchMethod case relies on that.
  static std::string Msg(const RecordedAnswer& a) {
    Json::Value v;
    platform::base::ParseJsonObject(a.text, &v);
    return v["msg"].asString();
  }
  // Takes the samples as they are and states their length in bytes: three seconds of silence,
  // 48000 samples, give a len of 96000. The language is a parameter so that a test can send one
  // the plug-in refuses.
  std::string Evaluation(const std::string& id, int language, const std::string& text,
                         const std::vector<int16_t>& samples) {
    Json::Value p(Json::objectValue);
    p["buf"] = platform::base::Base64Encode(
        std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2));
    p["len"] = static_cast<int>(samples.size() * 2);
    p["text"] = text;
    p["id"] = id;
    p["fileName"] = "rec/" + id + ".wav";
    p["language"] = language;
    return platform::base::WriteCompactJson(p);
  }
  // The default token is one ModuleInit accepts; PageMethods passes another, with a line break in
  // it, to see it refused.
  std::string ModuleInitParams(const std::string& token = "token: abc") {
    Json::Value p(Json::objectValue);
    p["token"] = token;
    p["serverHost"] = "https://127.0.0.1:9/sts";  // nothing answers there
    return platform::base::WriteCompactJson(p);
  }

  // Members are destroyed in reverse order, so the host goes before the temporary folder its
  // library was loaded from.
  zarn_testing::TempFolder temp_;
  std::string version_;
  zarn_testing::FakeExtensionHost host_;
};

TEST_F(TindlePluginTest, PageMethods) {
  const std::string prefix = "[VoiceExtensionEngine::OnCallMethod_";
  // The rows run in order against one engine, so moving one changes what others expect. Refused
  // ModuleInit calls leave it unloaded, so the next good one answers 0 and a repeat answers 200;
  // after ModuleUnInit an Evaluation gets 255 again, as at the start.
  struct Case {
    const char* method;
    std::string params;
    int code;
    std::string msg;
  } kCases[] = {
      {"NoSuchMethod", "{}", 1, ""},
      {"Evaluation", Evaluation("e0", 1, "am", {}), 255, prefix + "Evaluation] not init"},
      {"ModuleInit", ModuleInitParams("token: a\r\nX-Other: b"), 2,
       prefix + "ModuleInit] param error"},
      {"ModuleInit", "{\"token\":1,\"serverHost\":\"x\"}", 2, prefix + "ModuleInit] param error"},
      {"ModuleInit", ModuleInitParams(), 0, prefix + "ModuleInit]: ret = 0"},
      {"ModuleInit", ModuleInitParams(), 200, prefix + "ModuleInit]: ret = 200"},
      {"Evaluation", Evaluation("e1", 2, "am", {}), 2, prefix + "Evaluation] param error"},
      {"Evaluation", "not json", 2, prefix + "Evaluation] param error"},
      {"ResourceExists", "{}", 2, prefix + "ResourceExists] param error"},
      {"DownloadResource", "[{\"url\":1}]", 2, prefix + "DownloadResource] param error"},
      {"ModuleUnInit", "", 0, prefix + "ModuleUnInit]"},
      {"Evaluation", Evaluation("e2", 1, "am", {}), 255, prefix + "Evaluation] not init"},
  };
  for (const Case& c : kCases) {
    const RecordedAnswer a = Call(c.method, c.params);
    // Even the rows with code 0 arrive with success false, so a caller has to read the code.
    // ResourceExists with a valid list, in the next test, is answered with success true.
    EXPECT_FALSE(a.success) << c.method;
    EXPECT_EQ(a.code, c.code) << c.method << " " << c.params;
    EXPECT_EQ(Msg(a), c.msg) << c.method;
  }
}

TEST_F(TindlePluginTest, ResourcePathAndExistence) {
  const RecordedAnswer path = Call("GetResourcePath", "");
  EXPECT_EQ(path.code, 0);
  Json::Value inner;
  // The msg text is itself a JSON object, so the path comes out only after a second parse.
  ASSERT_TRUE(platform::base::ParseJsonObject(Msg(path), &inner));
  const std::string resource = temp_.path() + "/localpages/resource/";
  EXPECT_EQ(inner["path"].asString(), resource);
  // Works whether or not the folder exists already.
  fs::create_directories(resource);
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // plug-in is asked about it.
  std::ofstream(resource + "a.txt") << "x";
  Json::Value list(Json::arrayValue);
  // One file that exists, one that does not, and one that exists outside the resource folders.
  // SetUp copied the library there, so a false for it can only come from the folder rule.
  for (const std::string& p : {resource + "a.txt", resource + "b.txt", version_ + "libTindle.so"}) {
    Json::Value e(Json::objectValue);
    e["path"] = p;
    list.append(e);
  }
  const RecordedAnswer exists = Call("ResourceExists", platform::base::WriteCompactJson(list));
  ASSERT_TRUE(exists.success);
  Json::Value answer;
  ASSERT_TRUE(platform::base::ParseJson(exists.text, &answer));
  // The answers carry no check of their path, only their position, so the count has to hold before
  // the three are indexed in request order.
  ASSERT_EQ(answer.size(), 3u);
  EXPECT_TRUE(answer[0]["exists"].asBool());
  EXPECT_FALSE(answer[1]["exists"].asBool());
  EXPECT_FALSE(answer[2]["exists"].asBool()) << "outside the resource folders";
}

TEST_F(TindlePluginTest, EvaluationScoresAndKeepsTheRecordingLocally) {
  ASSERT_EQ(Call("ModuleInit", ModuleInitParams()).code, 0);
  const std::vector<int16_t> reading = packtool::ToyReadingOfWords(
      packtool::ToyAssessEnglish(), {"AM", "OU", "IE", "MO"}, 3);
  // Code 0 only says that the evaluation was accepted; the score comes later in an event.
  const RecordedAnswer a = Call("Evaluation", Evaluation("r1", 1, "am ou ie mo", reading));
  EXPECT_EQ(a.code, 0);
  ASSERT_TRUE(host_.events().WaitForEvents(1, std::chrono::seconds(30)));
  const auto event = host_.events().events()[0];
  Json::Value first, payload;
  // An event carries two JSON texts: this one names the event and the request id, while data holds
  // the scores.
  ASSERT_TRUE(platform::base::ParseJsonObject(event.event, &first));
  EXPECT_EQ(first["eventName"].asString(), "Evaluation");
  EXPECT_EQ(first["id"].asString(), "r1");
  ASSERT_TRUE(platform::base::ParseJsonObject(event.data, &payload)) << event.data;
  // A lower bound rather than an exact score, for a reading that speaks just the words of the
  // text.
  EXPECT_GE(payload["total_score"].asInt(), 80) << event.data;
  // The credential service is unreachable, so after three tries the
  // recording is kept in voice/.
  ASSERT_EQ(host_.Uninitialize(), 0);
  // Read only after Uninitialize, when the job has ended and the file is final. The request named
  // rec/r1.wav, but the local copy lies directly in voice/.
  std::ifstream saved(version_ + "voice/r1.wav", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(saved)), {});
  // The size equals the raw samples, two bytes each, so the copy has no WAV header despite its
  // extension.
  EXPECT_EQ(bytes.size(), reading.size() * 2);
  // Without an engine every call answers 4 with the empty text.
  const RecordedAnswer after = Call("GetResourcePath", "");
  EXPECT_EQ(after.code, 4);
  EXPECT_EQ(after.text, "");
}

// A local copy whose save was killed at any step of its write leaves nothing once the plug-in
// starts again; a whole copy beside it stays.
TEST_F(TindlePluginTest, ALocalCopyKilledMidwayIsGoneAtTheNextStart) {
  using platform::base::WholeFileWriter;
  // No recording has been saved yet, so the test makes the folder itself.
  fs::create_directories(version_ + "voice");
  std::ofstream(version_ + "voice/kept.wav") << "whole";
  for (const auto step : {WholeFileWriter::kStepOpened, WholeFileWriter::kStepWritten,
                          WholeFileWriter::kStepSynced, WholeFileWriter::kStepClosed}) {
    // Each save's open sweeps the one killed before it; the last is left for the start.
    ASSERT_TRUE(zarn_testing::KillWriteAt(step, [&] {
      // The save goes through the writer directly, without an evaluation, so each kill lands at a
      // chosen step of the 1 MiB write.
      platform::base::WriteWholeFile(version_ + "voice/r1.wav", std::string(1 << 20, 'r'));
    }));
  }
  // SetUp has already initialised the plug-in, so it must be shut down before the Initialize below
  // can count as a new start.
  ASSERT_EQ(host_.Uninitialize(), 0);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(version_ + "voice"))
    names.push_back(entry.path().filename().string());
  // Two names are kept.wav and one leftover: of the four killed saves, the first three were swept
  // by the save that followed.
  ASSERT_EQ(names.size(), 2u) << "the last killed save's file is there before the start";
  ASSERT_EQ(host_.Initialize(), 0);
  names.clear();
  for (const auto& entry : fs::directory_iterator(version_ + "voice"))
    names.push_back(entry.path().filename().string());
  // The exact list shows both halves: the leftover is gone, with no r1.wav in its place, and the
  // whole copy is still there.
  EXPECT_EQ(names, std::vector<std::string>{"kept.wav"});
}

TEST_F(TindlePluginTest, DecodeWithoutSpeechSendsRetAndEmptyPayload) {
  ASSERT_EQ(Call("ModuleInit", ModuleInitParams()).code, 0);
  // Three seconds at 16000 samples a second, all zero.
  const std::vector<int16_t> silence(3 * 16000, 0);
  // Silence is not refused up front: the call answers 0 and the result shows only in the event.
  EXPECT_EQ(Call("Evaluation", Evaluation("s", 1, "am ou", silence)).code, 0);
  ASSERT_TRUE(host_.events().WaitForEvents(1, std::chrono::seconds(30)));
  const auto event = host_.events().events()[0];
  Json::Value first;
  ASSERT_TRUE(platform::base::ParseJsonObject(event.event, &first));
  EXPECT_EQ(first["ret"].asInt(), -4);
  // The payload stays a valid, empty JSON object, so a page can parse it as it does a scored one.
  EXPECT_EQ(event.data, "{}");
}

// ModuleUnInit during three long readings answers without waiting for them:
// their decodes stop between slices and none of them sends an event (or
// uploads); the engine loads again and scores the next reading.
TEST_F(TindlePluginTest, ModuleUnInitCancelsReadingsInFlight) {
  ASSERT_EQ(Call("ModuleInit", ModuleInitParams()).code, 0);
  std::vector<int16_t> long_reading;
  // Whole readings are appended until there are at least 896000 samples, 56 seconds. The length
  // matters: a reading that finished before ModuleUnInit would never log a cancellation, and the
  // wait for three would time out.
  while (long_reading.size() < 56u * 16000) {
    const std::vector<int16_t> part = packtool::ToyReadingOfWords(
        packtool::ToyAssessEnglish(), {"AM", "OU", "IE", "MO"}, 3);
    long_reading.insert(long_reading.end(), part.begin(), part.end());
  }
  // Three is the number of decoder ids the pool holds for a language, so each of these readings
  // can have a decoder at once; a fourth would find none free.
  for (const char* id : {"long0", "long1", "long2"})
    ASSERT_EQ(Call("Evaluation", Evaluation(id, 1, "am ou ie mo", long_reading)).code, 0);
  EXPECT_EQ(Call("ModuleUnInit", "").code, 0);
  // The cancelled jobs give their decoders back, then say so.
  const auto cancelled_count = [this] {
    // The log is the only sign of a cancelled job, as it sends no event. The shared prefix long
    // matches all three ids and leaves out the later reading, after.
    int n = 0;
    for (const auto& line : host_.api().log_lines())
      n += line.text.find("Evaluation] cancelled, id:long") != std::string::npos;
    return n;
  };
  // Waiting here means the cancelled jobs have given their decoders back before the engine is
  // loaded again.
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return cancelled_count() == 3; },
                                       std::chrono::milliseconds(30000)));
  // Loaded again, a short reading is scored: its event is the only one.
  ASSERT_EQ(Call("ModuleInit", ModuleInitParams()).code, 0);
  const std::vector<int16_t> reading = packtool::ToyReadingOfWords(
      packtool::ToyAssessEnglish(), {"AM", "OU", "IE", "MO"}, 3);
  ASSERT_EQ(Call("Evaluation", Evaluation("after", 1, "am ou ie mo", reading)).code, 0);
  ASSERT_TRUE(host_.events().WaitForEvents(1, std::chrono::seconds(30)));
  // Every job has ended once the plug-in is uninitialised.
  ASSERT_EQ(host_.Uninitialize(), 0);
  // Collected after Uninitialize, so no late event from a cancelled reading can be missed.
  std::vector<std::string> ids;
  for (const auto& event : host_.events().events()) {
    Json::Value first;
    ASSERT_TRUE(platform::base::ParseJsonObject(event.event, &first));
    ids.push_back(first["id"].asString());
  }
  EXPECT_EQ(ids, std::vector<std::string>{"after"});
  EXPECT_FALSE(fs::exists(version_ + "voice/long0.wav")) << "a cancelled reading was kept";
}

// The upload fails and the disk holds only half the recording: no cut
// recording is left under its name (nor a partial file beside it), and the
// failure is logged.
TEST_F(TindlePluginTest, ARecordingTheDiskCannotHoldIsNotKeptCut) {
  const std::vector<int16_t> reading = packtool::ToyReadingOfWords(
      packtool::ToyAssessEnglish(), {"AM", "OU", "IE", "MO"}, 3);
  const size_t bytes = reading.size() * 2;
  // The two bounds keep the sizes below meaningful: above 16384 bytes the room is at least 8192,
  // and below 1 MiB the recording would fit on the empty disk, so only the filler makes it fail.
  ASSERT_GT(bytes, 16384u);
  ASSERT_LT(bytes, 1048576u);
  const std::string voice = version_ + "voice";
  // The body reports through the text it returns, empty for success, because GoogleTest's ASSERT
  // macros cannot be used in a function that returns a value.
  const std::string outcome =
      zarn_testing::OnAOneMebibyteDisk(voice, temp_.path() + "/report", [&]() -> std::string {
        // Room for about half of the recording is left.
        const size_t room = bytes / 2 / 4096 * 4096;
        std::ofstream(voice + "/filler", std::ios::binary) << std::string(1048576 - room, 'f');
        if (Call("ModuleInit", ModuleInitParams()).code != 0)
          return "ModuleInit failed";
        if (Call("Evaluation", Evaluation("r1", 1, "am ou ie mo", reading)).code != 0)
          return "Evaluation refused";
        if (!host_.events().WaitForEvents(1, std::chrono::seconds(30)))
          return "no Evaluation event";
        // Shutting down ends the job, so the failed upload and the attempt to save are both over
        // before the folder is examined.
        if (host_.Uninitialize() != 0)
          return "Uninitialize failed";
        std::string wrong;
        // Anything but the filler counts as left over, whatever its name, so a partial file under
        // a temporary name is caught as well.
        for (const auto& entry : fs::directory_iterator(voice)) {
          if (entry.path().filename() != "filler")
            wrong += "left " + entry.path().filename().string() + " of " +
                     std::to_string(entry.file_size()) + " bytes; ";
        }
        bool logged = false;
        // The line has to name the full path of this recording, so a failed write of some other
        // file does not satisfy the check.
        for (const auto& line : host_.api().log_lines())
          logged = logged || line.text.find("writeFile fail path:" + voice + "/r1.wav") !=
                                 std::string::npos;
        if (!logged)
          wrong += "no log line tells the copy failed";
        return wrong;
      });
  // Where the small disk cannot be set up the test is skipped rather than failed, as nothing was
  // tried.
  if (outcome == "skip")
    GTEST_SKIP() << "no mount namespace or tmpfs here";
  EXPECT_EQ(outcome, "");
}

}  // namespace
