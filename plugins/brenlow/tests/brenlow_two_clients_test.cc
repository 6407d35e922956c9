// Brenlow loaded by the stdin client, each client a process of its own: two
// clients in one room meeting through a zego_registry process, and a client
// alone for what one process keeps.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/base64.h"
#include "platform/test_pattern/test_pattern.h"
#include "plugins/brenlow/tests/registry_process.h"
#include "testing/stdin_client/stdin_client_process.h"
#include "testing/support/temp_folder.h"
#include "testing/support/wait_until.h"

namespace {

using zarn_testing::StdinClientProcess;

using brenlow_test::RegistryProcess;

const std::string kSuccessTrue = "{\n\t\"ret\" : true\n}\n";
const std::string kSuccessZero = "{\n\t\"ret\" : 0\n}\n";

std::string StartEngineParams() {
  return R"({"appId": 4321, "businessType": 2, "appSignature": ")" +
         platform::base::Base64Encode(std::string(32, '\x11')) + "\"}";
}

std::string Text(const Json::Value& answer) {
  return answer["success"].asBool() ? answer["text"].asString()
                                    : "failure " + answer["code"].asString();
}

// Frames of |path| printed so far.
std::vector<Json::Value> FramesOf(StdinClientProcess& client, const std::string& path) {
  std::vector<Json::Value> frames;
  for (const auto& line : client.Lines())
    if (line.isMember("frame") && line["frame"].asString() == path)
      frames.push_back(line);
  return frames;
}

bool HasEvent(StdinClientProcess& client,
              const std::string& name,
              const std::vector<std::string>& fragments) {
  return !client
              .WaitFor([&](const Json::Value& line) {
                if (!line.isMember("event") || line["event"].asString() != name)
                  return false;
                for (const auto& fragment : fragments)
                  if (line["data"].asString().find(fragment) == std::string::npos)
                    return false;
                return true;
              })
              .isNull();
}

// Waits for |count| more frames of |path| than |seen|.
bool MoreFrames(StdinClientProcess& client, const std::string& path, size_t seen, size_t count) {
  return zarn_testing::WaitUntil([&] { return FramesOf(client, path).size() >= seen + count; },
                                 std::chrono::milliseconds(20000));
}

TEST(BrenlowTwoClients, PublishPlayAndStop) {
  RegistryProcess registry;
  const std::string port = registry.Start(ZEGO_REGISTRY_PATH);
  ASSERT_FALSE(port.empty());
  zarn_testing::TempFolder folder_a, folder_b;
  const std::vector<std::string> arguments = {BRENLOW_PLUGIN_PATH, "zego_ext", "0", "--frames"};
  StdinClientProcess a, b;
  ASSERT_TRUE(a.Start(STDIN_CLIENT_PATH, arguments,
                      {"ZEGOSIM_REGISTRY=127.0.0.1:" + port, "LOCALAPPDATA=" + folder_a.path()}));
  ASSERT_TRUE(b.Start(STDIN_CLIENT_PATH, arguments,
                      {"ZEGOSIM_REGISTRY=127.0.0.1:" + port, "LOCALAPPDATA=" + folder_b.path()}));

  // A publishes its two channels, mirrored locally.
  EXPECT_EQ(Text(a.Call("StartEngine", StartEngineParams())), "");
  EXPECT_EQ(Text(a.Call("LoginChannel", R"({"pszUserID":"a","pszUserName":"A","pszChannelID":"room","nNetType":0})")),
            kSuccessTrue);
  EXPECT_EQ(Text(a.Call("SetPreViewMirror", R"({"isMirror":true})")), kSuccessZero);
  EXPECT_EQ(Text(a.Call("StartPreview", R"({"idx":0})")), kSuccessTrue);
  EXPECT_EQ(Text(a.Call("StartPreview", R"({"idx":1})")), kSuccessTrue);
  EXPECT_EQ(Text(a.Call("StartPublish2", R"({"pszTitle":"one","pszStreamID":"t1","seq":1,"idx":0,"flag":0})")),
            kSuccessTrue);
  EXPECT_EQ(Text(a.Call("StartPublish2", R"({"pszTitle":"two","pszStreamID":"t2","seq":2,"idx":1,"flag":0})")),
            kSuccessTrue);
  EXPECT_TRUE(HasEvent(a, "OnLoginChannel", {"\"room\""}));
  EXPECT_TRUE(HasEvent(a, "OnPublishStateUpdate", {"\"pszStreamID\" : \"t1\"", "live/t1"}));
  EXPECT_TRUE(HasEvent(a, "OnPublishStateUpdate", {"\"pszStreamID\" : \"t2\"", "live/t2"}));
  ASSERT_TRUE(MoreFrames(a, "zegosim-local-main", 0, 2));
  ASSERT_TRUE(MoreFrames(a, "zegosim-local-aux", 0, 2));
  EXPECT_EQ(FramesOf(a, "zegosim-local-main").back()["rotation"].asInt(), 361);
  EXPECT_EQ(FramesOf(a, "zegosim-local-aux").back()["rotation"].asInt(), 361);
  EXPECT_EQ(FramesOf(a, "zegosim-local-main").back()["sender"].asString(), "zego_ext");

  // B plays t1 and sees A's code for it, in order.
  EXPECT_EQ(Text(b.Call("StartEngine", StartEngineParams())), "");
  EXPECT_EQ(Text(b.Call("LoginChannel", R"({"pszUserID":"b","pszUserName":"B","pszChannelID":"room","nNetType":0})")),
            kSuccessTrue);
  EXPECT_EQ(Text(b.Call("PlayStream", R"({"pszStreamID":"t1","uiChnIndex":0})")), kSuccessTrue);
  ASSERT_TRUE(MoreFrames(b, "t1", 0, 5));
  uint32_t last = 0;
  for (const auto& frame : FramesOf(b, "t1")) {
    EXPECT_EQ(frame["rotation"].asInt(), 0);
    ASSERT_TRUE(frame["code"].isObject());
    EXPECT_EQ(frame["code"]["source"].asUInt(), platform::test_pattern::SourceHash("t1"));
    EXPECT_GT(frame["code"]["number"].asUInt(), last);
    last = frame["code"]["number"].asUInt();
  }
  for (const char* event : {"OnPlayStateUpdate", "OnRecvRemoteVideoFirstFrame",
                            "OnRenderRemoteVideoFirstFrame", "OnVideoSizeChanged"})
    EXPECT_TRUE(HasEvent(b, event, {"t1"})) << event;

  // t2 from its RTMP address on channel 1: its play events carry the extras.
  EXPECT_EQ(Text(b.Call("PlayStream", R"({"pszStreamID":"t2","uiChnIndex":1,"rtmp":"rtmp://cdn/t2"})")),
            kSuccessTrue);
  EXPECT_TRUE(HasEvent(b, "OnPlayStateUpdate", {"\"pszStreamID\" : \"t2\"", "\"rtmp\" : \"rtmp://cdn/t2\"",
                                                "\"uiChnIndex\" : 1"}));
  ASSERT_TRUE(MoreFrames(b, "t2", 0, 3));

  // Channel 0's video off: t1 stops while t2 goes on; playing t1 again keeps it off.
  EXPECT_EQ(Text(b.Call("ActivateVideoPlayStream", R"({"nChannelIdx":0,"bActive":false})")),
            kSuccessZero);
  size_t t1_frames = FramesOf(b, "t1").size();
  ASSERT_TRUE(MoreFrames(b, "t2", FramesOf(b, "t2").size(), 5));
  EXPECT_LE(FramesOf(b, "t1").size(), t1_frames + 1);  // at most one already on its way
  t1_frames = FramesOf(b, "t1").size();
  EXPECT_EQ(Text(b.Call("PlayStream", R"({"pszStreamID":"t1","uiChnIndex":0})")), kSuccessTrue);
  ASSERT_TRUE(MoreFrames(b, "t2", FramesOf(b, "t2").size(), 5));
  EXPECT_EQ(FramesOf(b, "t1").size(), t1_frames);

  // Stopping t2 raises state 1 and ends its frames.
  EXPECT_EQ(Text(b.Call("StopPlayStream", R"({"pszStreamID":"t2"})")), kSuccessTrue);
  EXPECT_TRUE(HasEvent(b, "OnZegoPlayStateUpdate", {"\"eState\" : 1", "\"pszStreamID\" : \"t2\""}));
  const size_t t2_frames = FramesOf(b, "t2").size();
  ASSERT_TRUE(MoreFrames(a, "zegosim-local-main", FramesOf(a, "zegosim-local-main").size(), 5));
  EXPECT_LE(FramesOf(b, "t2").size(), t2_frames + 1);

  // A stops: its frames end, and B hears that t1 is gone.
  EXPECT_EQ(Text(a.Call("DestroyEngine", "")), "");
  const size_t a_frames = FramesOf(a, "zegosim-local-main").size();
  EXPECT_TRUE(HasEvent(b, "OnPlayStateUpdate", {"\"eState\" : 6", "\"pszStreamID\" : \"t1\""}));
  EXPECT_EQ(FramesOf(a, "zegosim-local-main").size(), a_frames);
  EXPECT_EQ(a.Quit(), 0);
  EXPECT_EQ(b.Quit(), 0);
}

// Brenlow keeps a play channel's audio switch for the channels the SDK
// plays (0 to 11), and a PlayStream on the channel sets its volume from it;
// a channel past them, or a negative one, keeps nothing, so a page naming
// channel numbers without end makes no entry for each.
TEST(BrenlowOneClient, OnlyTheChannelsTheSdkPlaysKeepTheirSwitches) {
  zarn_testing::TempFolder folder;
  StdinClientProcess client;
  ASSERT_TRUE(client.Start(STDIN_CLIENT_PATH, {BRENLOW_PLUGIN_PATH, "zego_ext", "0"},
                           {"LOCALAPPDATA=" + folder.path()}));
  ASSERT_EQ(Text(client.Call("StartEngine", StartEngineParams())), "");
  struct Case {
    const char* name;
    std::string activate_channel;  // nChannelIdx of ActivateAudioPlayStream
    std::string play_channel;      // uiChnIndex of PlayStream
    const char* volume;            // what the PlayStream sets
  } const cases[] = {
      {"the first channel", "0", "0", "0"},
      {"the last channel", "11", "11", "0"},
      {"the first past them", "12", "12", "100"},
      {"far past them", "40", "40", "100"},
      {"negative", "-1", "4294967295", "100"},
  };
  int stream = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "s" + std::to_string(stream++);
    EXPECT_EQ(Text(client.Call("ActivateAudioPlayStream",
                               R"({"nChannelIdx":)" + c.activate_channel + R"(,"bActive":false})")),
              kSuccessZero);
    client.Call("PlayStream",
                R"({"pszStreamID":")" + id + R"(","uiChnIndex":)" + c.play_channel + "}");
    const std::string head = "zego::PlayStreampszStreamID=" + id + " uiChnIndex=" + c.play_channel;
    const Json::Value line = client.WaitFor([&](const Json::Value& line) {
      return line.isMember("log") && line["log"].asString().compare(0, head.size(), head) == 0;
    });
    EXPECT_EQ(line["log"].asString(), head + " SetPlayVolume= " + c.volume);
  }
  EXPECT_EQ(client.Quit(), 0);
}

}  // namespace
