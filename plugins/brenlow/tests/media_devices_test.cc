// The page methods of devices: lists, choices, capabilities and the lists'
// release, against the simulated SDK in this process.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugins/brenlow/tests/media_methods_fixture.h"
#include "zego/zego_script.h"

namespace brenlow_testing {
namespace {

namespace script = platform::zego::script;

// The cases share one started engine and one set of default tables. Run compares the whole list of
// SDK calls, so a listing that gave back no list, or gave it back twice, fails its case. The
// page's own FreeDeviceList expects an empty call list and the answer 0. The lengths are those of
// the ids: "zegosim-camera-0" has 16 characters and "zegosim-speaker-0" 17, while the SDK is
// handed 512 even where the page passes 0.
TEST_F(MediaMethods, DevicesAreListedChosenAndFreed) {
  // Fields per case are method, parameters, rule, SDK calls, answer and log line. An empty rule
  // changes nothing in the SDK and an empty log text skips the log check. Pointers show up in the
  // calls as the word "object".
  Run({
      {"GetAudioDeviceList",
       R"({"deviceType":0,"device_count":0})",
       "",
       {"GetAudioDeviceList:[0,0]", "FreeDeviceList:[\"object\"]"},
       Ret(kMicList),
       std::string("zego::GetAudioDeviceList device_list=") +
           "[\n\t{\n\t\t\"szDeviceId\" : \"zegosim-mic-0\",\n\t\t\"szDeviceName\" : "
           "\"Simulated Microphone\"\n\t}\n]\n"},
      {"GetVideoDeviceList",
       R"({"device_count":3})",
       "",
       {"GetVideoDeviceList:[3]", "FreeDeviceList:[\"object\"]"},
       Ret("\n\t[\n\t\t{\n\t\t\t\"szDeviceId\" : \"zegosim-camera-0\",\n\t\t\t\"szDeviceName\" : "
           "\"Simulated Camera\"\n\t\t}\n\t]"),
       ""},
      {"GetCameraSupportedResolution",
       R"({"deviceId":"zegosim-camera-0"})",
       "",
       {"GetVideoDevCapabilityList:[\"zegosim-camera-0\",0]"},
       "S:[\n\t{\n\t\t\"frameRate\" : 15,\n\t\t\"height\" : 360,\n\t\t\"width\" : 640\n\t},\n\t{\n"
       "\t\t\"frameRate\" : 30,\n\t\t\"height\" : 720,\n\t\t\"width\" : 1280\n\t}\n]\n",
       ""},
      {"SetAudioDevice",
       R"({"deviceType":0,"pszDeviceID":"zegosim-mic-0"})",
       "",
       {"SetAudioDevice:[0,\"zegosim-mic-0\"]"},
       Ret("true"),
       "zego::SetAudioDevice deviceType=0 pszDeviceID=zegosim-mic-0"},
      {"SetAudioDevice",
       R"({"deviceType":0,"pszDeviceID":"nope"})",
       "",
       {"SetAudioDevice:[0,\"nope\"]"},
       Ret("false"),
       ""},
      {"SetVideoDevice",
       R"({"pszDeviceID":"zegosim-camera-0","idx":1})",
       "",
       {"SetVideoDevice:[\"zegosim-camera-0\",1]"},
       Ret("true"),
       "zego::SetVideoDevice idx=1 pszDeviceID=zegosim-camera-0"},
      {"GetDefaultVideoDeviceId",
       "",
       "",
       {"GetDefaultVideoDeviceId:[\"object\",512]"},
       Ret("\n\t{\n\t\t\"deviceId\" : \"zegosim-camera-0\",\n\t\t\"deviceIdLength\" : 16\n\t}"),
       ""},
      {"GetDefaultAudioDeviceId",
       R"({"deviceType":1,"deviceId":"","deviceIdLength":0})",
       "",
       {"GetDefaultAudioDeviceId:[1,\"object\",512]"},
       Ret("\n\t{\n\t\t\"deviceId\" : \"zegosim-speaker-0\",\n\t\t\"deviceIdLength\" : 17\n\t}"),
       ""},
      {"SetAudioVolumeNotify",
       R"({"deviceType":0,"deviceId":"zegosim-mic-0"})",
       "",
       {"SetAudioVolumeNotify:[0,\"zegosim-mic-0\"]"},
       Ret("true"),
       "zego::SetAudioVolumeNotifydeviceType=0 deviceId=zegosim-mic-0"},
      {"StopAudioVolumeNotify",
       R"({"deviceType":0,"deviceId":"zegosim-mic-0"})",
       "",
       {"StopAudioVolumeNotify:[0,\"zegosim-mic-0\"]"},
       Ret("true"),
       ""},
      {"FreeDeviceList",
       R"({"parrDeviceList":{"szDeviceId":"a","szDeviceName":"b"}})",
       "",
       {},
       Ret("0"),
       ""},
  });
}

// The microphone table is replaced for each case. An empty table answers true instead of an empty
// array, and its default id is empty with length 0. With three devices the default is the first
// one, m1, with length 2.
TEST_F(MediaMethods, DeviceTablesOfZeroOneAndThreeDevices) {
  struct TableCase {
    // The table as JSON text, which also serves as the trace message and tells the empty case
    // apart below.
    std::string table;
    std::string list_answer;
    std::string default_answer;
  } cases[] = {
      {"[]", Ret("true"), Ret("\n\t{\n\t\t\"deviceId\" : \"\",\n\t\t\"deviceIdLength\" : 0\n\t}")},
      {R"([{"id":"m1","name":"One"}])",
       Ret("\n\t[\n\t\t{\n\t\t\t\"szDeviceId\" : \"m1\",\n\t\t\t\"szDeviceName\" : "
           "\"One\"\n\t\t}\n\t]"),
       Ret("\n\t{\n\t\t\"deviceId\" : \"m1\",\n\t\t\"deviceIdLength\" : 2\n\t}")},
      {R"([{"id":"m1","name":"One"},{"id":"m2","name":"Two"},{"id":"m3","name":"Three"}])",
       Ret("\n\t[\n\t\t{\n\t\t\t\"szDeviceId\" : \"m1\",\n\t\t\t\"szDeviceName\" : "
           "\"One\"\n\t\t},\n"
           "\t\t{\n\t\t\t\"szDeviceId\" : \"m2\",\n\t\t\t\"szDeviceName\" : \"Two\"\n\t\t},\n"
           "\t\t{\n\t\t\t\"szDeviceId\" : \"m3\",\n\t\t\t\"szDeviceName\" : \"Three\"\n\t\t}\n\t]"),
       Ret("\n\t{\n\t\t\"deviceId\" : \"m1\",\n\t\t\"deviceIdLength\" : 2\n\t}")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    // Kind 0 is the microphones, matching deviceType 0 in both calls below. The fixture's TearDown
    // puts the default table back, so the last table here does not reach the next test.
    script::SetDevices(0, Parse(c.table));
    // Clearing here keeps the counts below to this case. Otherwise the one-device case's calls
    // would still be counted in the three-device case.
    script::ClearCalls();
    EXPECT_EQ(Answer("GetAudioDeviceList", R"({"deviceType":0,"device_count":0})"), c.list_answer);
    // Every list the SDK handed out went back to it.
    const auto gets = script::Calls("GetAudioDeviceList").size();
    const bool listed = c.table != "[]";
    // For the empty table no free is expected, however many times the SDK was asked for a list.
    // For the others the two counts must match.
    EXPECT_EQ(script::Calls("FreeDeviceList").size(), listed ? gets : 0u);
    // The page's own "x" and 512 must not come back: for the one-device table the answer holds m1
    // and 2.
    EXPECT_EQ(Answer("GetDefaultAudioDeviceId",
                     R"({"deviceType":0,"deviceId":"x","deviceIdLength":512})"),
              c.default_answer);
  }
}

// Two different failures give the same answer, F2 with the parameters echoed, so the log text is
// what tells a device without capabilities from a parameter of the wrong kind.
TEST_F(MediaMethods, CapabilitiesOfNoneAnswerFailureTwoWithAnErrorLine) {
  // Kind 2 is the cameras. This entry has no capabilities member, which is what makes the SDK's
  // list come back empty.
  script::SetDevices(2, Parse(R"([{"id":"bare","name":"Bare"}])"));
  const std::string params = R"({"deviceId":"bare"})";
  // The SDK's own callbacks (its start, on its thread) may log beside the
  // call: look for each call's line among them, never at the last line.
  struct Case {
    std::string params;
    std::string line;
  };
  // The text is valid JSON with the right member, but a number stands where the method wants a
  // string.
  const std::string bad = R"({"deviceId":1})";
  const Case cases[] = {
      {params, "zego::GetCameraSupportedResolution" + params + "ret_count is zero."},
      {bad, "zego::GetCameraSupportedResolution" + bad + "json param is wrong."},
  };
  for (const Case& c : cases) {
    // Counted before the call, so that LogsSince starts at the first line the call can have added.
    const size_t logs = host_.api().log_lines().size();
    EXPECT_EQ(Answer("GetCameraSupportedResolution", c.params), "F2:" + c.params);
    const auto lines = LogsSince(logs);
    const auto line = std::find_if(lines.begin(), lines.end(),
                                   [&](const auto& one) { return one.text == c.line; });
    // Fatal, because the iterator is dereferenced on the next line.
    ASSERT_NE(line, lines.end()) << c.line;
    EXPECT_EQ(line->level, 3) << c.line;
  }
}

}  // namespace
}  // namespace brenlow_testing
