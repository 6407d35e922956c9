// Device states and the default speaker over a private PulseAudio daemon, the
// permission library stand-in and cameras of a fixture root.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <json/writer.h>

#include <filesystem>

#include "platform/audio/pulse_devices.h"
#include "plugins/fennick/device_checker.h"
#include "plugins/fennick/tests/fennick_fixture.h"
#include "testing/pulse/pulse_audio_daemon.h"

namespace fennick_test {
namespace {

namespace fs = std::filesystem;

// A camera of the fixture root: its card name and what it refuses.
struct FakeCamera : public fennick::CameraDevice {
  // A fake whose three answers are fixed at construction: an empty card makes the name query fail,
  // and the two flags decide whether the format and the stream are accepted.
  FakeCamera(std::string card, bool format, bool stream)
      : card(std::move(card)), format(format), stream(stream) {}
  // The name is written even when the query fails, so a checker that ignored the result would see
  // a camera named "".
  bool QueryName(std::string* name) override {
    *name = card;
    return !card.empty();
  }
  bool SetFormat() override { return format; }
  bool Stream() override { return stream; }
  std::string card;
  bool format;
  bool stream;
};

// Each test calls Start() itself, after SetUp has put the sound server, the camera lister and the
// device root in place, so the plug-in starts with all three settled.
class DevicesTest : public FennickTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse_.Start()) << pulse_.log();
    environment_.Set("PULSE_SERVER", pulse_.server());
    // The lister returns cameras only for the root written to the app settings below. The 6 and 7
    // of the refusing cameras can therefore appear only if that setting reaches the device check.
    fennick::SetCameraListerForTesting([](const std::string& root) {
      std::vector<std::unique_ptr<fennick::CameraDevice>> cameras;
      if (root != "/fixture/dev")
        return cameras;
      cameras.push_back(std::make_unique<FakeCamera>("", true, true));  // unreadable
      cameras.push_back(std::make_unique<FakeCamera>("Front Camera", true, true));
      cameras.push_back(std::make_unique<FakeCamera>("No Format Cam", false, true));
      cameras.push_back(std::make_unique<FakeCamera>("No Stream Cam", true, false));
      return cameras;
    });
    Json::Value extra(Json::objectValue);
    extra["fennick_video_device_root"] = "/fixture/dev";
    WriteAppJson(extra);
  }
  // The lister is set through a free function and would outlive this fixture, so it is cleared for
  // whichever test runs next.
  void TearDown() override { fennick::SetCameraListerForTesting(nullptr); }

  // Asks through the real method call and returns the answer's "devicestate". A failed call is
  // reported with its text but does not stop the test.
  int State(int type, const std::string& name) {
    Json::Value params(Json::objectValue);
    params["devicetype"] = type;
    params["devicename"] = name;
    Json::StreamWriterBuilder builder;
    zarn_testing::RecordedAnswer answer =
        Call("GetDeviceState", Json::writeString(builder, params));
    EXPECT_TRUE(answer.success) << answer.text;
    return Parse(answer.text)["devicestate"].asInt();
  }

  // Installs the stand-in (or its build without the camera export) with
  // the given answers.
  std::string InstallPermissionLibrary(const char* library, const std::string& answers) {
    const std::string folder = program_.Path("extensions/device_permission_check");
    fs::create_directories(folder);
    // Overwriting lets one test install a second build over the first.
    fs::copy_file(library, folder + "/libVarrowdell.so", fs::copy_options::overwrite_existing);
    program_.WriteFile("extensions/device_permission_check/answers.txt", answers);
    // The modes are set explicitly rather than left to the umask or the copied file, because the
    // plug-in refuses a library or folder that others can write to.
    chmod(program_.Path("extensions").c_str(), 0755);
    chmod(folder.c_str(), 0755);
    chmod((folder + "/libVarrowdell.so").c_str(), 0755);
    return folder;
  }

  zarn_testing::PulseAudioDaemon pulse_;
};

TEST_F(DevicesTest, MicrophonesAndSpeakersArePulseAudioDevices) {
  Start();
  struct Case {
    int type;
    std::string name;
    int state;
  };
  // Type 2 is a microphone and type 3 a speaker. An empty name asks for any default device, and
  // names match by exact case: "ZarnMicrophone" gives 0, "zarnmicrophone" 6.
  const Case cases[] = {
      {2, "", 0},
      {2, "ZarnMicrophone", 0},
      {2, "Monitor of ZarnSpeaker", 6},  // monitors are no microphones
      {2, "zarnmicrophone", 6},
      {3, "ZarnHeadset", 0},
      {3, "No Such Speaker", 6},
      {3, "", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(State(c.type, c.name), c.state) << c.type << " " << c.name;
  // With the null source gone only monitors can remain as sources, so even the empty microphone
  // name answers 6.
  ASSERT_EQ(pulse_.Pactl({"unload-module", "module-null-source"}), 0);
  EXPECT_EQ(State(2, ""), 6);
}

TEST_F(DevicesTest, CamerasOfTheDeviceRoot) {
  Start();
  struct Case {
    std::string name;
    int state;
  };
  // A name that matches no camera answers 0, just like a working one. Only a matched camera that
  // refuses gives another state: 6 for the format, 7 for the stream.
  const Case cases[] = {
      {"Absent Camera", 0}, {"F", 0}, {"", 0}, {"Front Camera", 0}, {"No Format Cam", 6},
      {"No Stream Cam", 7},
  };
  for (const Case& c : cases)
    EXPECT_EQ(State(1, c.name), c.state) << c.name;
}

TEST_F(DevicesTest, PermissionLibraryAnswersCameraAndMicrophoneQuestions) {
  Start();
  InstallPermissionLibrary(VARROWDELL_PATH, "camera=3\nmicrophone=5\n");
  // The plug-in's own check gives this camera 7, so a 3 can only have come from the library.
  EXPECT_EQ(State(1, "No Stream Cam"), 3);
  // 5 sends the question to the plug-in's own check.
  EXPECT_EQ(State(2, "No Such Microphone"), 6);
  // Speakers never ask it.
  program_.WriteFile("extensions/device_permission_check/answers.txt", "camera=9\nmicrophone=9\n");
  // The file now says 9 for both questions, yet the speaker still answers 0, while the microphone
  // below picks up the new 9 without a restart.
  EXPECT_EQ(State(3, "ZarnSpeaker"), 0);
  EXPECT_EQ(State(2, ""), 9);

  // Without the export the library cannot vouch for the camera.
  InstallPermissionLibrary(VARROWDELL_WITHOUT_CAMERA_PATH, "camera=3\nmicrophone=4\n");
  // The camera falls back to the own check's 7, although the answers file still says 3; the
  // microphone question keeps using the library.
  EXPECT_EQ(State(1, "No Stream Cam"), 7);
  EXPECT_EQ(State(2, ""), 4);

  // A library others could have replaced is never loaded.
  const std::string folder = InstallPermissionLibrary(VARROWDELL_PATH, "camera=3\n");
  // Only the folder is opened up here, and the file keeps 0755: write access to the folder is
  // enough to swap the file.
  chmod(folder.c_str(), 0777);
  EXPECT_EQ(State(1, "No Stream Cam"), 7);
  chmod(folder.c_str(), 0755);
  // Now the folder is closed again and the file alone is group-writable; that single bit is enough
  // for a refusal.
  chmod((folder + "/libVarrowdell.so").c_str(), 0775);
  EXPECT_EQ(State(1, "No Stream Cam"), 7);
  chmod((folder + "/libVarrowdell.so").c_str(), 0755);
  // Restoring both modes brings the 3 back within the same run, so an earlier refusal is not
  // remembered.
  EXPECT_EQ(State(1, "No Stream Cam"), 3);
}

TEST_F(DevicesTest, DeviceStateParameterErrors) {
  Start();
  const std::string refused =
      "{\n\t\"msg\" : \"[ToolEngine::OnCallMethod_GetDeviceState] param error\"\n}\n";
  // In order: no type, a type that is text, a fractional type, a name that is no text, and broken
  // JSON. All share one code and one message.
  for (const char* params : {"{}", R"({"devicetype": "1"})", R"({"devicetype": 1.5})",
                             R"({"devicetype": 1, "devicename": 7})", "{"}) {
    zarn_testing::RecordedAnswer answer = Call("GetDeviceState", params);
    EXPECT_EQ(answer.code, 2) << params;
    EXPECT_EQ(answer.text, refused) << params;
  }
}

TEST_F(DevicesTest, ChangeSysDefaultSpeakerMovesTheDefaultSink) {
  Start();
  // The headset comes first and the speaker last, so at least one round really changes the sink
  // whichever was the default before, and the failure case below starts from a known one.
  for (const char* sink : {zarn_testing::kPulseHeadsetSink, zarn_testing::kPulseSpeakerSink}) {
    zarn_testing::RecordedAnswer answer =
        Call("ChangeSysDefaultSpeaker", std::string(R"({"device_id": ")") + sink + "\"}");
    EXPECT_TRUE(answer.success);
    EXPECT_EQ(answer.text, "{\n\t\"ret\" : 0\n}\n");
    std::string current;
    ASSERT_EQ(platform::audio::GetDefaultPulseSink(&current), 0);
    EXPECT_EQ(current, sink);
  }
  zarn_testing::RecordedAnswer answer =
      Call("ChangeSysDefaultSpeaker", R"({"device_id": "no_such_sink"})");
  EXPECT_EQ(answer.code, 7);
  // The failure still carries JSON text, with a negative "ret" beside the answer code 7.
  EXPECT_LT(Parse(answer.text)["ret"].asInt(), 0);
  std::string current;
  ASSERT_EQ(platform::audio::GetDefaultPulseSink(&current), 0);
  // The refused change must leave the speaker from the last round as the default.
  EXPECT_EQ(current, zarn_testing::kPulseSpeakerSink);
  answer = Call("ChangeSysDefaultSpeaker", "{}");
  EXPECT_EQ(answer.code, 2);
  EXPECT_EQ(answer.text, "{}");
}

}  // namespace
}  // namespace fennick_test
