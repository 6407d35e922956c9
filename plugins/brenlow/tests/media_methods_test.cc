// The page methods of devices, volumes, audio processing, sound levels,
// mixing, side information, media players, the external audio device and
// auxiliary audio, against the simulated SDK in this process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/json.h"
#include "platform/base/wav_file.h"
#include "plugins/brenlow/tests/brenlow_test_support.h"
#include "plugins/brenlow/zego_media_stream_engine.h"
#include "zego/zego_script.h"

namespace brenlow_testing {
namespace {

namespace script = platform::zego::script;

// Builds the text of a successful answer: the prefix S: and an object whose single member is ret.
// The value goes in as written, so a string needs its own quotes, and a nested object or array
// must bring its leading line break and tabs to match the answer exactly.
std::string Ret(const std::string& value) {
  return "S:{\n\t\"ret\" : " + value + "\n}\n";
}

// Lists the calls recorded since the last ClearCalls, in the order made, each as the name, a colon
// and the arguments in compact JSON. A microphone listing of type 0 and count 0 reads
// GetAudioDeviceList:[0,0].
std::vector<std::string> CallsSeen() {
  std::vector<std::string> seen;
  for (const auto& call : script::Calls())
    seen.push_back(call.name + ":" + platform::base::WriteCompactJson(call.args));
  return seen;
}

// A parse failure is reported with the text but does not stop the test, since gtest's fatal
// assertions cannot be used in a function that returns a value.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(platform::base::ParseJson(text, &value)) << text;
  return value;
}

// The SDK's default tables: one device of each kind.
void DefaultDevices() {
  // The first argument is the kind of device: 0 for microphones, 1 for speakers and 2 for cameras.
  // Each call gives the whole table for its kind, which is how a test's own devices are undone.
  script::SetDevices(0, Parse(R"([{"id":"zegosim-mic-0","name":"Simulated Microphone"}])"));
  script::SetDevices(1, Parse(R"([{"id":"zegosim-speaker-0","name":"Simulated Speaker"}])"));
  // A capability is height, width and frame rate, so the second one is answered as width 1280,
  // height 720 and frameRate 30.
  script::SetDevices(2, Parse(R"([{"id":"zegosim-camera-0","name":"Simulated Camera",
                                   "capabilities":[[360,640,15],[720,1280,30]]}])"));
}

// Begins with a line break and is indented from one tab, because it is compared as the value of
// ret inside an answer.
const char kMicList[] =
    "\n\t[\n\t\t{\n\t\t\t\"szDeviceId\" : \"zegosim-mic-0\",\n\t\t\t\"szDeviceName\" : "
    "\"Simulated Microphone\"\n\t\t}\n\t]";

// The fields of a 44-byte WAV header.
struct WavFields {
  // The members stand in the order WavBytes writes them, and the tests fill them by position, so
  // moving one changes the files made. The widths matter too, as each field is written with the
  // size of its type.
  uint16_t format, channels;
  // In a consistent header byte_rate is rate times block_align, such as 16000 times 2 for 32000.
  // Nothing here enforces that, so a test can write a header that contradicts itself.
  uint32_t rate, byte_rate;
  uint16_t block_align, bits;
  // The size the header claims, which need not be that of the data that follows.
  uint32_t data_size;
};

// Appends the lowest byte first, whatever the byte order of the machine. The type sets the number
// of bytes: 16000 as a 32-bit value becomes 80 3E 00 00 in hex.
template <typename T>
void PutLittleEndian(std::string& out, T value) {
  // Widened to 64 bits before the shift, so that the same expression serves the 16-bit and the
  // 32-bit fields.
  for (size_t i = 0; i < sizeof(T); ++i)
    out.push_back(static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xff));
}

// Puts a 44-byte header before the data. The RIFF size comes from the data really given, while the
// size in the data chunk is the caller's, so the two can be made to disagree.
std::string WavBytes(const WavFields& f, const std::string& data) {
  std::string out = "RIFF";
  // The RIFF size leaves out its own first 8 bytes: the 36 other header bytes and 4 of data give
  // 40. The type is named because the sum would otherwise be written in the width of size_t.
  PutLittleEndian<uint32_t>(out, static_cast<uint32_t>(36 + data.size()));
  out += "WAVEfmt ";
  // The length of the format fields that follow: two of 2 bytes, two of 4 and two more of 2 make
  // 16.
  PutLittleEndian<uint32_t>(out, 16);
  // From here the template takes its width from the field, 2 or 4 bytes.
  PutLittleEndian(out, f.format);
  PutLittleEndian(out, f.channels);
  PutLittleEndian(out, f.rate);
  PutLittleEndian(out, f.byte_rate);
  PutLittleEndian(out, f.block_align);
  PutLittleEndian(out, f.bits);
  out += "data";
  // The claimed size is written unchecked against data.size().
  PutLittleEndian(out, f.data_size);
  return out + data;
}

// Answers -1 when the file cannot be examined, which no real size equals, so a comparison with an
// expected size fails.
off_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A sound WAV of about |bytes| whose samples come after one empty chunk per
// 8 bytes (a sparse file: the chunks read as zeros).
bool WriteChunkedWav(const std::string& path, uint64_t bytes) {
  // Starts from a valid 48-byte file: 36 bytes up to the end of the format chunk, then a 12-byte
  // data chunk with 4 bytes of samples. The two parts are separated so that the gap can go between
  // them.
  std::string head = WavBytes({1, 1, 16000, 32000, 2, 16, 4}, std::string(4, '\1'));
  const std::string data = head.substr(36);
  head.resize(36);
  // For 268435456 bytes, taking off 36 and 12 and dividing by 8 gives 33554426 chunks. The
  // division rounds down, so the file may be up to 7 bytes short of the request. The request must
  // be at least 48 bytes, or the unsigned subtraction wraps.
  const uint64_t empty_chunks = (bytes - head.size() - data.size()) / 8;
  // Where the data chunk lands: 36 plus 8 times 33554426 is 268435444 in that example.
  const uint64_t data_at = head.size() + 8 * empty_chunks;
  // WavBytes knew nothing of the gap, so the RIFF size is worked out again. The example gives
  // 268435444 plus 12 minus 8, or 268435448. The field has 32 bits, which limits the sizes this
  // can describe.
  const uint32_t riff_size = static_cast<uint32_t>(data_at + data.size() - 8);
  // Bytes 4 to 7 of the header hold the RIFF size, lowest byte first.
  for (int i = 0; i < 4; ++i)
    head[4 + i] = static_cast<char>((riff_size >> (8 * i)) & 0xff);
  // Truncating matters because the gap is never written: bytes left from a longer earlier file
  // would show up in it as something other than empty chunks.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  // Just 48 bytes are written, at the two ends. Eight zero bytes in between read as a chunk with a
  // zero name and a length of zero. A short write counts as failure.
  const bool ok =
      pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
      pwrite(fd, data.data(), data.size(), static_cast<off_t>(data_at)) ==
          static_cast<ssize_t>(data.size());
  // The close comes first in the expression, so the descriptor is released even when a write
  // failed.
  return close(fd) == 0 && ok;
}

// One row of a Run table. Rows are run in order on the same engine, so a row may depend on what an
// earlier one set.
struct Case {
  std::string method;
  std::string params;
  std::string rule;  // "name=json" for one call
  // The full list in order. An empty one states that the method must answer without calling the
  // SDK.
  std::vector<std::string> calls;
  // The whole answer text, with S: for success or F and a number for failure in front.
  std::string answer;
  std::string log;  // "" for none checked
};

// Gives each test a started engine over the default devices and the table runner Run. The SDK's
// tables live outside the fixture, which is why they are reset on both sides of a test.
class MediaMethods : public BrenlowTest {
 protected:
  void SetUp() override {
    // Set before the engine starts, so the start already finds the default devices.
    DefaultDevices();
    // Fatal, so the engine is not started after a failed Initialize.
    ASSERT_EQ(Initialize(), 0);
    StartEngine();
  }
  // Undoes tables a test replaced, also when the test stopped at a fatal failure.
  void TearDown() override { DefaultDevices(); }

  // Returns copies of the log lines from position |from| on. A position past the end gives an
  // empty result, since it is clamped to the size.
  std::vector<zarn_testing::RecordedLogLine> LogsSince(size_t from) {
    // One copy supplies both iterators, and lines logged meanwhile cannot move them.
    auto all = host_.api().log_lines();
    return std::vector<zarn_testing::RecordedLogLine>(all.begin() + std::min(from, all.size()),
                                                      all.end());
  }

  // For each case the recorded calls are cleared, an optional rule is set, the method is called,
  // and then the answer, the calls and the log are compared. The checks are not fatal, so the
  // later rows still run after a failure.
  void Run(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.method + " " + c.params);
      // Leaves out the calls of the engine's start and of the earlier rows.
      script::ClearCalls();
      if (!c.rule.empty()) {
        // The first equals sign ends the name, so the JSON after it may contain more of them.
        // "EnableSpk=false" makes the SDK's EnableSpk give false.
        const size_t equals = c.rule.find('=');
        // The 1 limits the rule to one call, so the next row gets the SDK's usual result again.
        script::SetRule(c.rule.substr(0, equals), Parse(c.rule.substr(equals + 1)), 1);
      }
      // Taken just before the call, so a matching line from an earlier row does not count.
      const size_t logs = host_.api().log_lines().size();
      // The answer has to come first, since making the call is what fills the list compared below.
      EXPECT_EQ(Answer(c.method, c.params), c.answer);
      EXPECT_EQ(CallsSeen(), c.calls);
      if (!c.log.empty()) {
        bool found = false;
        // Searches all new lines for an exact match instead of looking at the last, as callbacks
        // can log around the same time.
        for (const auto& line : LogsSince(logs))
          found = found || line.text == c.log;
        EXPECT_TRUE(found) << c.log;
      }
    }
  }
};

// Follows the device methods from listing through choosing to freeing. Both list methods must hand
// their list back to the SDK in the same call. An unknown id is still passed on, and the SDK's
// refusal is answered as ret false under the success prefix.
TEST_F(MediaMethods, DevicesAreListedChosenAndFreed) {
  // The page's values are passed on as they are for device_count, giving 0 and 3 in the calls, but
  // not for deviceIdLength, where the SDK sees 512 although the page says 0. The last row expects
  // no call at all: the page's FreeDeviceList answers 0 without reaching the SDK.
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

// Checks the shape of the list answer as the table grows: true for no device, an array of one,
// then an array of three in table order. The default device is the first entry, or an empty id of
// length 0 when there is none.
TEST_F(MediaMethods, DeviceTablesOfZeroOneAndThreeDevices) {
  struct TableCase {
    // Given to the SDK, shown in the trace, and compared with the empty array to decide whether a
    // free is expected.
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
  // The cases use one engine, so each list must come from the table as it is now and not from the
  // one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    // Replaces the whole table of kind 0, the kind both calls below ask for with deviceType 0.
    script::SetDevices(0, Parse(c.table));
    // The counts below must cover one listing only, not those of earlier cases.
    script::ClearCalls();
    EXPECT_EQ(Answer("GetAudioDeviceList", R"({"deviceType":0,"device_count":0})"), c.list_answer);
    // Every list the SDK handed out went back to it.
    const auto gets = script::Calls("GetAudioDeviceList").size();
    const bool listed = c.table != "[]";
    // A listing that found devices needs as many frees as gets. One that found none expects no
    // free, because there is no list to give back.
    EXPECT_EQ(script::Calls("FreeDeviceList").size(), listed ? gets : 0u);
    // The id and length sent by the page are placeholders: neither "x" nor 512 appears in any
    // expected answer.
    EXPECT_EQ(Answer("GetDefaultAudioDeviceId",
                     R"({"deviceType":0,"deviceId":"x","deviceIdLength":512})"),
              c.default_answer);
  }
}

// Having no capabilities and sending a bad parameter both answer F2 followed by the parameters, so
// the page cannot tell them apart. The log line can, and its level is checked with its text.
TEST_F(MediaMethods, CapabilitiesOfNoneAnswerFailureTwoWithAnErrorLine) {
  // Replaces the default camera by one without a capabilities member. TearDown brings the default
  // back.
  script::SetDevices(2, Parse(R"([{"id":"bare","name":"Bare"}])"));
  const std::string params = R"({"deviceId":"bare"})";
  // The SDK's own callbacks (its start, on its thread) may log beside the
  // call: look for each call's line among them, never at the last line.
  struct Case {
    std::string params;
    std::string line;
  };
  // Well-formed JSON that fails on the kind of deviceId, a number where a string is wanted.
  const std::string bad = R"({"deviceId":1})";
  const Case cases[] = {
      {params, "zego::GetCameraSupportedResolution" + params + "ret_count is zero."},
      {bad, "zego::GetCameraSupportedResolution" + bad + "json param is wrong."},
  };
  for (const Case& c : cases) {
    // The start of the range searched below, so the first case's line cannot satisfy the second.
    const size_t logs = host_.api().log_lines().size();
    EXPECT_EQ(Answer("GetCameraSupportedResolution", c.params), "F2:" + c.params);
    // Kept in a local, because the iterator found in it is used until the end of the loop body.
    const auto lines = LogsSince(logs);
    const auto line = std::find_if(lines.begin(), lines.end(),
                                   [&](const auto& one) { return one.text == c.line; });
    // Stops here when the line is missing, since the next check reads through the iterator.
    ASSERT_NE(line, lines.end()) << c.line;
    EXPECT_EQ(line->level, 3) << c.line;
  }
}

// Most getters follow their setter and expect the value just set, such as 30 for the microphone
// and 70 for the speaker, so the order of the rows matters. Rules stand in where the SDK's usual
// result would not tell whether the method passes it on.
TEST_F(MediaMethods, VolumesMutesAndAudioSwitches) {
  // Members without braces, so that each row can add a volume or a mute flag before closing the
  // object.
  const std::string mic = R"("deviceId":"zegosim-mic-0")";
  const std::string spk = R"("deviceId":"zegosim-speaker-0")";
  // The answers follow each method's own kind of result. With a rule of false, EnableSpk answers
  // false but EnableAEC still answers 0, so the latter does not hand on the SDK's result. A sound
  // level given as 3 is answered as 3.0, being a fraction type. Log texts must match to the
  // character, spacing included, and flags appear in them as 0 or 1.
  Run({
      {"SetMicDeviceVolume",
       "{" + mic + R"(,"volume":30})",
       "",
       {"SetMicDeviceVolume:[\"zegosim-mic-0\",30]"},
       Ret("0"),
       "zego::SetMicDeviceVolume deviceId=zegosim-mic-0 volume=30"},
      {"GetMicDeviceVolume",
       "{" + mic + "}",
       "",
       {"GetMicDeviceVolume:[\"zegosim-mic-0\"]"},
       Ret("30"),
       ""},
      {"SetSpeakerDeviceVolume",
       "{" + spk + R"(,"volume":70})",
       "",
       {"SetSpeakerDeviceVolume:[\"zegosim-speaker-0\",70]"},
       Ret("0"),
       "zego::SetSpeakerDeviceVolume deviceId=zegosim-speaker-0 volume=70"},
      {"GetSpeakerDeviceVolume",
       "{" + spk + "}",
       "",
       {"GetSpeakerDeviceVolume:[\"zegosim-speaker-0\"]"},
       Ret("70"),
       "zego::GetSpeakerDeviceVolume deviceId=zegosim-speaker-0"},
      {"SetSpeakerSimpleVolume",
       "{" + spk + R"(,"volume":20})",
       "",
       {"SetSpeakerSimpleVolume:[\"zegosim-speaker-0\",20]"},
       Ret("0"),
       "zego::SetSpeakerSimpleVolume deviceId=zegosim-speaker-0 volume=20"},
      {"GetSpeakerSimpleVolume",
       "{" + spk + "}",
       "",
       {"GetSpeakerSimpleVolume:[\"zegosim-speaker-0\"]"},
       Ret("20"),
       ""},
      {"SetMicDeviceMute",
       "{" + mic + R"(,"mute":true})",
       "",
       {"SetMicDeviceMute:[\"zegosim-mic-0\",true]"},
       Ret("0"),
       "zego::SetMicDeviceMute deviceId=zegosim-mic-0 mute=1"},
      {"GetMicDeviceMute",
       "{" + mic + "}",
       "",
       {"GetMicDeviceMute:[\"zegosim-mic-0\"]"},
       Ret("true"),
       ""},
      {"SetSpeakerDeviceMute",
       "{" + spk + R"(,"mute":true})",
       "",
       {"SetSpeakerDeviceMute:[\"zegosim-speaker-0\",true]"},
       Ret("0"),
       "zego::SetSpeakerDeviceMute deviceId=zegosim-speaker-0 mute=1"},
      {"GetSpeakerDeviceMute",
       "{" + spk + "}",
       "",
       {"GetSpeakerDeviceMute:[\"zegosim-speaker-0\"]"},
       Ret("true"),
       ""},
      {"SetSpeakerSimpleMute",
       "{" + spk + R"(,"mute":false})",
       "",
       {"SetSpeakerSimpleMute:[\"zegosim-speaker-0\",false]"},
       Ret("0"),
       "zego::SetSpeakerSimpleMute deviceId=zegosim-speaker-0 mute=0"},
      {"GetSpeakerSimpleMute",
       "{" + spk + "}",
       "",
       {"GetSpeakerSimpleMute:[\"zegosim-speaker-0\"]"},
       Ret("false"),
       ""},
      {"EnableMic",
       R"({"bEnable":true})",
       "",
       {"EnableMic:[true]"},
       Ret("true"),
       "zego::EnableMic bEnable=1"},
      {"EnableSpk",
       R"({"bEnable":false})",
       "EnableSpk=false",
       {"EnableSpk:[false]"},
       Ret("false"),
       "zego::EnableSpkbEnable=0"},
      {"SetSpeakerPhoneOn",
       R"({"bOn":true})",
       "",
       {"SetSpeakerPhoneOn:[true]"},
       Ret("true"),
       "zego::SetSpeakerPhoneOnbOn=1"},
      {"GetAudioRouteType", "", "GetAudioRouteType=2", {"GetAudioRouteType:[]"}, Ret("2"), ""},
      {"SetAudioDeviceMode",
       R"({"mode":2})",
       "",
       {"SetAudioDeviceMode:[2]"},
       Ret("0"),
       "zego::SetAudioDeviceMode mode=2"},
      {"EnableNoiseSuppress",
       R"({"bEnable":true})",
       "",
       {"EnableNoiseSuppress:[true]"},
       Ret("true"),
       "zego::EnableNoiseSuppress bEnable=1"},
      {"SetNoiseSuppressMode",
       R"({"level":3})",
       "",
       {"SetNoiseSuppressMode:[3]"},
       Ret("true"),
       "zego::SetNoiseSuppressMode level=3"},
      {"EnableTransientNoiseSuppress",
       R"({"enable":true})",
       "",
       {"EnableTransientNoiseSuppress:[true]"},
       Ret("true"),
       "zego::EnableTransientNoiseSuppress enable=1"},
      {"EnableAGC", R"({"bEnable":false})", "", {"EnableAGC:[false]"}, Ret("true"), ""},
      {"EnableAEC",
       R"({"bEnable":true})",
       "EnableAEC=false",
       {"EnableAEC:[true]"},
       Ret("0"),
       "zego::EnableAEC bEnable=1"},
      {"SetAECMode", R"({"mode":1})", "", {"SetAECMode:[1]"}, Ret("0"), "zego::SetAECMode mode=1"},
      {"EnableVAD",
       R"({"bEnable":true})",
       "",
       {"EnableVAD:[true]"},
       Ret("0"),
       "zego::EnableVADbEnable=1"},
      {"EnableDTX", R"({"bEnable":true})", "", {"EnableDTX:[true]"}, Ret("0"), ""},
      {"SetAudioBitrate", R"({"bitrate":48000})", "", {"SetAudioBitrate:[48000]"}, Ret("true"), ""},
      {"SetAudioChannelCount", R"({"count":2})", "", {"SetAudioChannelCount:[2]"}, Ret("0"), ""},
      {"EnableLoopback", R"({"bEnable":true})", "", {"EnableLoopback:[true]"}, Ret("true"), ""},
      {"SetLoopbackVolume", R"({"volume":40})", "", {"SetLoopbackVolume:[40]"}, Ret("0"), ""},
      {"EnableSelectedAudioRecord",
       R"({"uMask":4,"nSampleRate":44100,"nChannels":1})",
       "",
       {"EnableSelectedAudioRecord:[4,44100,1]"},
       Ret("true"),
       ""},
      {"SetAudioRecordCallback", "", "", {"SetAudioRecordCallback:[\"object\"]"}, Ret("true"), ""},
      {"EnableVirtualStereo",
       R"({"bEnable":true,"angle":90})",
       "",
       {"EnableVirtualStereo:[true,90]"},
       Ret("true"),
       ""},
      {"EnableReverb",
       R"({"bEnable":true,"mode":1})",
       "",
       {"EnableReverb:[true,1]"},
       Ret("true"),
       ""},
      {"EnableAudioEncryptDecrypt",
       R"({"enable":true})",
       "",
       {"EnableAudioEncryptDecrypt:[true]"},
       Ret("0"),
       ""},
      {"SetAudioEncryptDecryptCallback",
       "",
       "",
       {"SetAudioEncryptDecryptCallback:[\"object\"]"},
       Ret("0"),
       ""},
      {"GetCaptureSoundLevel",
       "",
       "GetCaptureSoundLevel=12.5",
       {"GetCaptureSoundLevel:[]"},
       Ret("12.5"),
       ""},
      {"GetRemoteSoundLevel",
       R"({"channelIndex":1})",
       "GetRemoteSoundLevel=3",
       {"GetRemoteSoundLevel:[1]"},
       Ret("3.0"),
       ""},
      {"SetSoundLevelMonitorCycle",
       R"({"timeInMS":200})",
       "",
       {"SetSoundLevelMonitorCycle:[200]"},
       Ret("true"),
       "zego::SetSoundLevelMonitorCycle timeInMS=200"},
      {"StartSoundLevelMonitor", "", "", {"StartSoundLevelMonitor:[]"}, Ret("true"), ""},
      {"StopSoundLevelMonitor", "", "", {"StopSoundLevelMonitor:[]"}, Ret("true"), ""},
  });
  // The SetAECMode row answers a plain 0, so the mode is read back from the SDK to show that it
  // was really set.
  EXPECT_EQ(script::Switch("SetAECMode"), Json::Value(1));
}

// Each of these calls must be turned down before it reaches the SDK, with F2 and the page's
// parameters unchanged.
TEST_F(MediaMethods, ParametersOfTheWrongKindAreRefused) {
  // Each row breaks one thing: a flag or number sent as a string, a member left out, an array for
  // an object, a negative length, or a count outside its range, such as -1 and 65 channels. A
  // dataLen of 4 is refused for the three characters "abc", as it would read past them. The Start
  // rows give a path outside the data folder and a relative one.
  const char* kCases[][2] = {
      {"EnableMic", R"({"bEnable":"true"})"},
      {"GetDefaultAudioDeviceId", R"({"deviceType":0,"deviceId":"","deviceIdLength":-1})"},
      {"GetDefaultAudioDeviceId", R"({"deviceType":0,"deviceIdLength":5})"},
      {"FreeDeviceList", R"({"parrDeviceList":{"szDeviceId":"a"}})"},
      {"FreeDeviceList", R"({"parrDeviceList":[]})"},
      {"GetAudioDeviceList", R"({"deviceType":0})"},
      {"SetMicDeviceVolume", R"({"deviceId":"zegosim-mic-0","volume":"30"})"},
      {"EnableVirtualStereo", R"({"bEnable":true})"},
      {"SetAudioMixMode", R"({"mixMode":1,"channels":[1,"2"],"num":2})"},
      {"SetAudioMixMode", R"({"mixMode":1,"channels":[1],"num":-1})"},
      {"SetAudioMixMode", R"({"mixMode":1,"channels":[1],"num":65})"},
      {"SendMediaSideInfo", R"({"inData":"abc","dataLen":4,"bPacket":false,"idx":0})"},
      {"SendMediaSideInfo", R"({"inData":"abc","dataLen":-1,"bPacket":false,"idx":0})"},
      {"Start", R"({"path":"/etc/passwd","repeat":false,"index":0})"},
      {"Start", R"({"path":"relative.wav","repeat":false,"index":0})"},
      {"SeekTo", R"({"duration":10})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c[0]) + " " + c[1]);
    // Without this the calls made while the engine started would fail the check for none.
    script::ClearCalls();
    // The echo is the text as sent, not a rewritten form of the JSON.
    EXPECT_EQ(Answer(c[0], c[1]), std::string("F2:") + c[1]);
    // A refusal after a partial call would give the same answer, so the absence of calls is
    // checked as well.
    EXPECT_TRUE(script::Calls().empty());
  }
}

// These rows build on each other: capture on channel 1 is started before it is stopped, and the
// second stop answers 2 instead of 0. The aux type set near the end is read back after the table.
TEST_F(MediaMethods, MixingSideInformationExternalAudioAndAux) {
  // An array is fitted to the given count: channels 4 and 5 with num 3 reach the SDK as 4, 5, 0,
  // and with num 1 as 4 alone. Likewise a dataLen of 4 sends "hell" of "hello". Methods treat an
  // SDK failure differently: for channel 7 StartCapture answers success with ret 3,
  // StartAudioExCapture answers F2. Two mixing setters and SetAUXAudioType answer 0 with no SDK
  // call.
  Run({
      {"SetMixStreamOutputAudioConfig", R"({"config":1})", "", {}, Ret("0"), ""},
      {"SetMixEnginePlayoutVolume", R"({"volume":50})", "", {}, Ret("0"), ""},
      {"MixEnginePlayout",
       R"({"bEnable":true})",
       "MixEnginePlayout=3",
       {"MixEnginePlayout:[true]"},
       Ret("3"),
       ""},
      {"EnableMixSystemPlayout",
       R"({"bEnable":true})",
       "",
       {"EnableMixSystemPlayout:[true]"},
       Ret("0"),
       ""},
      // Entries past the array are 0.
      {"SetAudioMixMode",
       R"({"mixMode":1,"channels":[4,5],"num":3})",
       "",
       {"SetAudioMixMode:[1,[4,5,0],3]"},
       Ret("true"),
       "[MediaStreamEngine::OnCallMethod_SetAudioMixMode] ret: 1"},
      {"SetAudioMixMode",
       R"({"mixMode":1,"channels":[4,5],"num":1})",
       "",
       {"SetAudioMixMode:[1,[4],1]"},
       Ret("true"),
       ""},
      {"SetAudioMixMode",
       R"({"mixMode":9,"channels":[],"num":0})",
       "SetAudioMixMode=false",
       {"SetAudioMixMode:[9,[],0]"},
       R"(F2:{"mixMode":9,"channels":[],"num":0})",
       "[MediaStreamEngine::OnCallMethod_SetAudioMixMode] ret: 0"},
      {"SetMediaSideFlags",
       R"({"bStart":true,"bOnlyAudioPublish":false,"mediaInfoType":2,"seiSendType":1,"idx":0})",
       "",
       {"SetMediaSideFlags:[true,false,2,1,0]"},
       Ret("0"),
       ""},
      {"SendMediaSideInfo",
       R"({"inData":"hello","dataLen":4,"bPacket":false,"idx":0})",
       "",
       {"SendMediaSideInfo:[\"hell\",4,false,0]"},
       Ret("0"),
       ""},
      {"SetMediaSideCallback", "", "", {"SetMediaSideCallback:[\"object\"]"}, Ret("0"), ""},
      {"EnableExternalAudioDevice",
       R"({"bEnable":true})",
       "",
       {"zego_external_audio_device_enable:[true]"},
       Ret("0"),
       ""},
      {"SetAudioSrcForAuxiliaryPublishChannel",
       R"({"type":1})",
       "",
       {"zego_external_audio_device_set_audio_src_for_auxiliary_publish_channel:[1]"},
       Ret("0"),
       ""},
      {"StartCapture",
       R"({"publish_channel":7})",
       "",
       {"zego_external_audio_device_start_capture:[7]"},
       Ret("3"),
       ""},
      {"StartAudioExCapture",
       R"({"channel":7})",
       "",
       {"zego_external_audio_device_start_capture:[7]"},
       R"(F2:{"channel":7})",
       "[MediaStreamEngine::OnCallMethod_StartAudioExCapture] ret: 3 channel: 7"},
      {"StartAudioExCapture",
       R"({"channel":1})",
       "",
       {"zego_external_audio_device_start_capture:[1]"},
       Ret("0"),
       "[MediaStreamEngine::OnCallMethod_StartAudioExCapture] ret: 0 channel: 1"},
      {"StopCapture",
       R"({"publish_channel":1})",
       "",
       {"zego_external_audio_device_stop_capture:[1]"},
       Ret("0"),
       ""},
      {"StopCapture",
       R"({"publish_channel":1})",
       "",
       {"zego_external_audio_device_stop_capture:[1]"},
       Ret("2"),
       ""},
      {"StartRender", "", "", {"zego_external_audio_device_start_render:[]"}, Ret("0"), ""},
      {"StopRender", "", "", {"zego_external_audio_device_stop_render:[]"}, Ret("0"), ""},
      {"SetAudioAuxSource",
       R"({"source":2})",
       "",
       {"zego_external_audio_device_set_audio_source:[1,2]"},
       Ret("0"),
       "[MediaStreamEngine::OnCallMethod_SetAudioAuxSource] ret: 0 source: 2"},
      {"SetAudioAuxSource",
       R"({"source":-1})",
       "",
       {"zego_external_audio_device_set_audio_source:[1,-1]"},
       R"(F2:{"source":-1})",
       "[MediaStreamEngine::OnCallMethod_SetAudioAuxSource] ret: 3 source: -1"},
      {"SetAUXAudioType",
       R"({"type":3})",
       "",
       {},
       Ret("0"),
       "[MediaStreamEngine::OnCallMethod_SetAUXAudioType] type: 3"},
      {"EnableAux", R"({"bEnable":true})", "", {"EnableAux:[true]"}, Ret("true"), ""},
      {"SetAuxCallback", "", "", {"SetAuxCallback:[\"object\"]"}, Ret("true"), ""},
      {"SetAuxVolume", R"({"volume":30})", "", {"SetAuxVolume:[30]"}, Ret("0"), ""},
      {"MuteLocalBackground", R"({"bMute":true})", "", {"MuteAux:[true]"}, Ret("true"), ""},
  });
  // SetAUXAudioType made no SDK call, so its effect can be seen only in the engine.
  EXPECT_EQ(impl_->engine()->aux_audio_type(), 3);
  // The table switched the external device on. This turns it off again and checks the answer of
  // that direction too.
  EXPECT_EQ(Answer("EnableExternalAudioDevice", R"({"bEnable":false})"), Ret("0"));
}

// Adds a complete MixStream request that a test can alter one member at a time, and access to the
// configuration that arrived at the SDK.
class MixStream : public MediaMethods {
 protected:
  // A complete configuration with |extra| members added or replaced.
  static std::string Params(const std::string& extra, int seq = 4) {
    // Accepted as it stands, so a refusal is due to the change a test makes. Its counts agree with
    // its contents: one input stream in the list, and two characters of user data with a length of
    // 2.
    Json::Value config = Parse(
        R"({"szOutputStream":"mix1","bOutputIsUrl":false,"nOutputFps":15,"nOutputBitrate":800,
            "nOutputAudioBitrate":48000,"nOutputWidth":640,"nOutputHeight":360,
            "nOutputAudioConfig":1,"nInputStreamCount":1,"pUserData":"ud","nLenOfUserData":2,
            "pInputStreamList":[{"szStreamID":"s1","layout":{"top":1,"left":2,"bottom":3,
            "right":4}}],"pOutputBackgroundImage":"bg"})");
    // An empty |extra| means no changes, but an empty text is not JSON, so it is replaced by an
    // empty object.
    const Json::Value changes = Parse(extra.empty() ? "{}" : extra);
    for (const auto& name : changes.getMemberNames()) {
      // The string "<absent>" is a marker that removes the member altogether, which a JSON value
      // such as null could not express. Any other value replaces or adds the member.
      if (changes[name].isString() && changes[name].asString() == "<absent>")
        config.removeMember(name);
      else
        config[name] = changes[name];
    }
    // The page's request wraps the configuration and has the sequence number beside it, not
    // inside.
    Json::Value params;
    params["config"] = config;
    params["seq"] = seq;
    return platform::base::WriteCompactJson(params);
  }
  // The configuration the SDK received.
  Json::Value Received() {
    const auto calls = script::Calls("MixStream");
    // The first argument of the latest call, or null when there was none. Comparing null with
    // expected values then fails, where reading the last element of an empty list would be
    // undefined.
    return calls.empty() ? Json::Value() : calls.back().args[0];
  }
};

// Follows one request both ways: the configuration as the SDK received it, then the result that
// comes back to the page as an event.
TEST_F(MixStream, ConfigurationReachesTheSdkAndItsResultComesAsAnEvent) {
  // Received takes the latest MixStream call, so earlier ones are cleared away first.
  script::ClearCalls();
  ASSERT_EQ(Answer("MixStream", Params("")), Ret("true"));
  const Json::Value config = Received();
  EXPECT_EQ(config["szOutputStream"], "mix1");
  // The request has no nChannels member, so 1 is the value filled in for it.
  EXPECT_EQ(config["nChannels"], 1);
  EXPECT_EQ(config["pUserData"], "ud");
  EXPECT_EQ(config["pOutputBackgroundImage"], "bg");
  // The page's named edges become an array in the order top, left, bottom, right, here 1, 2, 3, 4.
  // The two members the page left out arrive as 0.
  EXPECT_EQ(platform::base::WriteCompactJson(config["pInputStreamList"]),
            R"([{"layout":[1,2,3,4],"nContentControl":0,"szStreamID":"s1","uSoundLevelID":0}])");
  // The default sequence number of Params, handed over as the second argument.
  EXPECT_EQ(script::Calls("MixStream").back().args[1], 4);
  EXPECT_TRUE(HasLog("zego::MixStreamstart parse ZegoMixStreamConfig"));
  // "s1" is published by nobody.
  ASSERT_TRUE(script::WaitCallbacksIdle());
  // The loop below checks nothing when no such event exists, so the flag is needed to make that a
  // failure.
  bool found = false;
  for (const auto& event : Events()) {
    // Searching backwards from position 0 is a test for the prefix, and the bar keeps out longer
    // event names that begin alike.
    if (event.rfind("IZegoMixStreamOnMixStream|", 0) != 0)
      continue;
    found = true;
    // The one input stream does not exist, so the count is 1 and the event names it.
    EXPECT_NE(event.find("\"nNonExistsStreamCount\" : 1"), std::string::npos) << event;
    EXPECT_NE(event.find("\"s1\""), std::string::npos) << event;
  }
  EXPECT_TRUE(found);
}

// The stated counts decide what is sent, within limits. A count of 2 with one entry adds a second
// input of zeros and an empty id. A count of 0 sends no inputs. Empty user data is sent as null
// with length 0, even when the page claims 9.
TEST_F(MixStream, InputCountsAndUserDataTable) {
  struct MixCase {
    std::string extra;
    // When false, the fields after it are not looked at, and the request must come back as a
    // failure without an SDK call.
    bool accepted;
    std::string inputs;  // compact, when accepted
    // A null value stands for no user data.
    Json::Value user_data;
    int user_data_length;
  } cases[] = {
      {R"({"nInputStreamCount":0,"pInputStreamList":[]})", true, "null", "ud", 2},
      {R"({"nInputStreamCount":2})", true,
       R"([{"layout":[1,2,3,4],"nContentControl":0,"szStreamID":"s1","uSoundLevelID":0},)"
       R"({"layout":[0,0,0,0],"nContentControl":0,"szStreamID":"","uSoundLevelID":0}])",
       "ud", 2},
      {R"({"pUserData":"","nLenOfUserData":9})", true,
       R"([{"layout":[1,2,3,4],"nContentControl":0,"szStreamID":"s1","uSoundLevelID":0}])",
       Json::Value(), 0},
      {R"({"nInputStreamCount":-1})", false, "", Json::Value(), 0},
      {R"({"nInputStreamCount":65})", false, "", Json::Value(), 0},
      {R"({"nLenOfUserData":3})", false, "", Json::Value(), 0},
      {R"({"nLenOfUserData":-1})", false, "", Json::Value(), 0},
      {R"({"pOutputBackgroundImage":"<absent>"})", false, "", Json::Value(), 0},
      {R"({"nChannels":"2"})", false, "", Json::Value(), 0},
      {R"({"bWithSoundLevel":1})", false, "", Json::Value(), 0},
  };
  // The refused rows cover counts of -1 and 65, user data lengths of 3 for two characters and of
  // -1, a missing background image, and optional members of the wrong kind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    script::ClearCalls();
    // Kept, because a refusal must echo exactly this text.
    const std::string params = Params(c.extra);
    const std::string answer = Answer("MixStream", params);
    if (!c.accepted) {
      EXPECT_EQ(answer, "F2:" + params);
      EXPECT_TRUE(script::Calls().empty());
      // Nothing arrived at the SDK, so there is no configuration to compare.
      continue;
    }
    EXPECT_EQ(answer, Ret("true"));
    const Json::Value config = Received();
    // A reference into config, which stays alive to the end of the loop body.
    const Json::Value& inputs = config["pInputStreamList"];
    // An empty array and a missing list are both taken as "null", so the check does not depend on
    // which of them the SDK recorded.
    EXPECT_EQ(inputs.empty() ? std::string("null") : platform::base::WriteCompactJson(inputs),
              c.inputs);
    EXPECT_EQ(config["pUserData"], c.user_data);
    // For empty user data this must be 0: passing on the 9 would describe bytes that are not
    // there.
    EXPECT_EQ(config["nLenOfUserData"], c.user_data_length);
  }
}

// Plays a real file through a full sequence of player calls and then checks that Start turns down
// paths outside the data folder, a folder, and WAVs it must not hand to the player.
TEST_F(MediaMethods, MediaPlayerPlaysAWavOfTheDataFolderAndRefusesOtherPaths) {
  const std::string path = app_data_.Path("zarnclient/tarvolesk/media/tone.wav");
  app_data_.WriteFile("zarnclient/tarvolesk/media/tone.wav", "");
  // 1.5 s of 16 kHz mono.
  ASSERT_TRUE(platform::base::WriteWav(path, std::vector<int16_t>(24000, 100), nullptr));
  // A file that exists, so a refusal comes from where it lies and not from its absence.
  const std::string outside = app_data_.WriteFile("elsewhere/tone.wav", "x");
  // Begins inside the data folder, but the two steps up lead to the same outside file. A check
  // that compared just the beginning of the text would let it through.
  const std::string escape = app_data_.Path("zarnclient/tarvolesk/../../elsewhere/tone.wav");
  // The player keeps its state from row to row. 24000 samples at 16000 a second last 1500 ms, and
  // the file has one audio stream, so stream 0 is accepted and stream 1 answers -1. The pause
  // comes before the seek because a playing file would move on from 1000 before the position is
  // read. After Stop the position is 0.
  Run({
      {"InitWithType", R"({"type":1,"index":0})", "", {"InitWithType:[1,0]"}, Ret("true"), ""},
      {"SetVolume", R"({"volume":50,"index":0})", "", {"SetVolume:[50,0]"}, Ret("true"), ""},
      {"Start",
       R"({"path":")" + path + R"(","repeat":false,"index":0})",
       "",
       {"Start:[\"" + path + "\",false,0]"},
       Ret("true"),
       ""},
      {"GetDuration", R"({"index":0})", "", {"GetDuration:[0]"}, Ret("1500"), ""},
      {"GetAudioStreamCount", R"({"index":0})", "", {"GetAudioStreamCount:[0]"}, Ret("1"), ""},
      {"SetAudioStream",
       R"({"streamIndex":0,"index":0})",
       "",
       {"SetAudioStream:[0,0]"},
       Ret("0"),
       ""},
      {"SetAudioStream",
       R"({"streamIndex":1,"index":0})",
       "",
       {"SetAudioStream:[1,0]"},
       Ret("-1"),
       ""},
      {"Pause", R"({"index":0})", "", {"Pause:[0]"}, Ret("true"), ""},
      {"SeekTo", R"({"duration":1000,"index":0})", "", {"SeekTo:[1000,0]"}, Ret("true"), ""},
      // Paused, the position stays where the seek put it.
      {"GetCurrentDuration", R"({"index":0})", "", {"GetCurrentDuration:[0]"}, Ret("1000"), ""},
      {"Resume", R"({"index":0})", "", {"Resume:[0]"}, Ret("true"), ""},
      {"Stop", R"({"index":0})", "", {"Stop:[0]"}, Ret("true"), ""},
      {"GetCurrentDuration", R"({"index":0})", "", {"GetCurrentDuration:[0]"}, Ret("0"), ""},
      {"SetPlayerType", R"({"type":2,"index":3})", "", {"SetPlayerType:[2,0]"}, Ret("true"), ""},
  });
  // WAVs whose header does not agree with the file: the player would stay
  // stopped, so Start answers the method's error, not success.
  const std::string huge_data = app_data_.WriteFile(
      "zarnclient/tarvolesk/media/huge_data.wav",
      WavBytes({1, 1, 16000, 32000, 2, 16, 0xffffffffu}, std::string()));
  // The header hides an overflow: a rate of 0x40000000 times 8 bytes a frame is 2 to the power of
  // 33, whose low 32 bits are 0, just the byte rate written here. A comparison made in 32 bits
  // would find the two equal.
  const std::string wrapping_rate = app_data_.WriteFile(
      "zarnclient/tarvolesk/media/wrapping_rate.wav",
      WavBytes({1, 4, 0x40000000u, 0, 8, 16, 4}, std::string(4, '\1')));
  // The header alone, though it claims 0xffffffff bytes of samples. The size check makes sure the
  // zero bytes in the header did not cut the file short.
  ASSERT_EQ(FileSize(huge_data), 44);
  // 44 bytes of header and the 4 of samples, so the data size agrees and the rate is what is
  // wrong.
  ASSERT_EQ(FileSize(wrapping_rate), 48);
  const std::string chunked = app_data_.Path("zarnclient/tarvolesk/media/chunked.wav");
  // 256 MiB in length, with 33554426 empty chunks before the samples. Its sizes are consistent,
  // yet Start must refuse it as well.
  ASSERT_TRUE(WriteChunkedWav(chunked, 256u << 20));
  // Besides the prepared files the list has a system file and the media folder itself, which lies
  // in the right place but is not a file.
  for (const std::string& hostile : {outside, escape, std::string("/etc/passwd"),
                                     app_data_.Path("zarnclient/tarvolesk/media"), huge_data,
                                     wrapping_rate, chunked}) {
    // The path is put into the JSON as it is, so it must contain no quotes or backslashes.
    const std::string params = R"({"path":")" + hostile + R"(","repeat":true,"index":0})";
    script::ClearCalls();
    EXPECT_EQ(Answer("Start", params), "F2:" + params);
    // The player must not have been asked to open the file at all.
    EXPECT_TRUE(script::Calls().empty());
  }
}

// Pins the set of names the page can call. Adding, removing or renaming a method has to be matched
// here and in both counts.
TEST_F(MediaMethods, TheTableHoldsEveryPageMethod) {
  const std::set<std::string> expected = {"SetLogLevel",
                                          "InitSDK",
                                          "UninitSDK",
                                          "SetCallback",
                                          "SetDeviceStateCallback",
                                          "LoginChannel",
                                          "LogoutChannel",
                                          "PlayStream",
                                          "StopPlayStream",
                                          "SetView",
                                          "SetViewMode",
                                          "SetSpeakerPhoneOn",
                                          "EnableSpk",
                                          "SetPreviewView",
                                          "SetPreviewViewMode",
                                          "StartPreview",
                                          "StopPreview",
                                          "StartPublish2",
                                          "StopPublish",
                                          "SetVideoBitrate",
                                          "SetVideoFPS",
                                          "SetVideoEncodeResolution",
                                          "SetVideoCaptureResolution",
                                          "GetCameraSupportedResolution",
                                          "SetFrontCam",
                                          "EnableMic",
                                          "EnableCamera",
                                          "EnableTorch",
                                          "TakeSnapshotPreview",
                                          "TakeSnapshotRender",
                                          "RequireHardwareAccelerated",
                                          "UploadLog",
                                          "SetVerbose",
                                          "GetAudioRouteType",
                                          "SetVideoKeyFrameInterval",
                                          "InitPlatform",
                                          "SetBusinessType",
                                          "GetMaxPlayChannelCount",
                                          "SetMediaCaptureFactory",
                                          "SetAudioPrep2",
                                          "SetCallback2",
                                          "SetViewRotation",
                                          "SetPreviewRotation",
                                          "SetAppOrientation",
                                          "EnableSelectedAudioRecord",
                                          "SetAudioRecordCallback",
                                          "MuteLocalBackground",
                                          "EnableLoopback",
                                          "EnableNoiseSuppress",
                                          "SetNoiseSuppressMode",
                                          "EnableTransientNoiseSuppress",
                                          "EnableAGC",
                                          "SetAudioDeviceMode",
                                          "SetAudioBitrate",
                                          "SetPlayVolume",
                                          "SetLoopbackVolume",
                                          "EnableAEC",
                                          "ActivateAudioPlayStream",
                                          "ActivateVideoPlayStream",
                                          "SetVideoCodecId",
                                          "EnablePreviewMirror",
                                          "SetVideoMirrorMode",
                                          "GetCaptureSoundLevel",
                                          "GetRemoteSoundLevel",
                                          "SetPlatformInfo",
                                          "GetSDKVersion",
                                          "GetSDKVersion2",
                                          "SetLiveEventCallback",
                                          "SetNetworkConnected",
                                          "GetAudioDeviceList",
                                          "SetAudioDevice",
                                          "GetVideoDeviceList",
                                          "FreeDeviceList",
                                          "SetVideoDevice",
                                          "SetVideoEncoderRateControlConfig",
                                          "SetVideoFilterFactory",
                                          "SetWaterMarkImagePath",
                                          "SetPublishWaterMarkRect",
                                          "SetPreviewWaterMarkRect",
                                          "SetPlayQualityMoniterCycle",
                                          "SetPublishQualityMoniterCycle",
                                          "SetMixStreamOutputAudioConfig",
                                          "SetCustomPublishTarget",
                                          "SetUseTestEnv",
                                          "SetUseAlphaEnv",
                                          "SetCapturePipelineScaleMode",
                                          "EnableCheckPoc",
                                          "SetLatencyMode",
                                          "SetAudioChannelCount",
                                          "SetAuxVolume",
                                          "EnableDTX",
                                          "EnableTrafficControl",
                                          "SetConfig",
                                          "SetAECMode",
                                          "AddPublishTarget",
                                          "SetCDNPublishTarget",
                                          "DeletePublishTarget",
                                          "EnableVAD",
                                          "SetMinVideoBitrateForTrafficControl",
                                          "MuteVideoPublish",
                                          "SetAuxCallback",
                                          "EnableAux",
                                          "EnableAudioEncryptDecrypt",
                                          "SetAudioEncryptDecryptCallback",
                                          "EnableVirtualStereo",
                                          "EnableReverb",
                                          "EnableExternalAudioDevice",
                                          "SetAudioSrcForAuxiliaryPublishChannel",
                                          "StartCapture",
                                          "StopCapture",
                                          "StartRender",
                                          "StopRender",
                                          "SetVideoCaptureFactory",
                                          "SetMediaSideFlags",
                                          "SendMediaSideInfo",
                                          "SetMediaSideCallback",
                                          "MixEnginePlayout",
                                          "SetMixEnginePlayoutVolume",
                                          "MixStream",
                                          "SetCaptureRotation",
                                          "SetSoundLevelMonitorCycle",
                                          "StartSoundLevelMonitor",
                                          "StopSoundLevelMonitor",
                                          "InitWithType",
                                          "SetVolume",
                                          "Start",
                                          "Stop",
                                          "Pause",
                                          "Resume",
                                          "SeekTo",
                                          "GetDuration",
                                          "GetCurrentDuration",
                                          "SetAudioStream",
                                          "SetPlayerType",
                                          "GetAudioStreamCount",
                                          "SetZegoConfig",
                                          "SetPreViewMirror",
                                          "SetPlayViewMirror",
                                          "IsStreamVideoMuted",
                                          "IsStreamAudioMuted",
                                          "MuteStreamAudio",
                                          "MuteStreamVideo",
                                          "SetAudioMixMode",
                                          "SetAudioAuxSource",
                                          "StartAudioExCapture",
                                          "SetAUXAudioType",
                                          "EnableMixSystemPlayout",
                                          "GetMicDeviceVolume",
                                          "SetMicDeviceVolume",
                                          "GetSpeakerDeviceVolume",
                                          "SetSpeakerDeviceVolume",
                                          "GetSpeakerSimpleVolume",
                                          "SetSpeakerSimpleVolume",
                                          "GetSpeakerDeviceMute",
                                          "SetSpeakerDeviceMute",
                                          "GetMicDeviceMute",
                                          "SetMicDeviceMute",
                                          "GetSpeakerSimpleMute",
                                          "SetSpeakerSimpleMute",
                                          "GetDefaultVideoDeviceId",
                                          "GetDefaultAudioDeviceId",
                                          "SetAudioVolumeNotify",
                                          "StopAudioVolumeNotify"};
  // A set keeps equal names once, so this count also shows that no name above was entered twice.
  // Were one doubled, the comparison below could hide a missing method.
  ASSERT_EQ(expected.size(), 163u);
  // This finds names the engine lacks, and the count after it finds names the engine has beyond
  // these. Neither check is enough alone.
  for (const auto& name : expected)
    EXPECT_TRUE(impl_->engine()->HasMethod(name)) << name;
  EXPECT_EQ(impl_->engine()->method_count(), 163u);
  // Names are matched with their case. An unknown name answers F1 with nothing after it, unlike
  // F2, which echoes the parameters.
  for (const char* other_case : {"getduration", "ENABLEMIC", "mixStream"})
    EXPECT_EQ(Answer(other_case, "{}"), "F1:") << other_case;
}

// The page parameters of a PlayStream with "rtmp" ride on the stream's
// events until its StopPlayStream; past kMaxPlayStreamParams streams played
// and never stopped, a new stream's are not kept, so a page cannot grow them
// without end.
TEST_F(MediaMethods, PlayParametersAreKeptUntilTheStopAndBounded) {
  // The stream's name is part of its address, so carried can recognise the parameters of that very
  // stream. The answer is ignored, since the events are what is tested.
  auto play = [&](const std::string& stream) {
    Answer("PlayStream", R"({"pszStreamID":")" + stream + R"(","uiChnIndex":0,"rtmp":"rtmp://cdn/)" +
                             stream + R"("})");
  };
  // Whether the last event of |stream| carried its page parameters.
  auto carried = [&](const std::string& stream) {
    std::string last;
    // The last match wins, because a stream played twice has older events too. The closing quote
    // is part of the search, so looking for s1 does not find s10.
    for (const std::string& event : Events())
      if (event.find("\"pszStreamID\" : \"" + stream + "\"") != std::string::npos)
        last = event;
    // Without any event the function would return false, which would look like parameters that
    // were not kept.
    EXPECT_FALSE(last.empty()) << stream;
    return last.find("rtmp://cdn/" + stream) != std::string::npos;
  };
  const size_t bound = ems::ZegoMediaStreamEngine::kMaxPlayStreamParams;
  // Fills the store exactly to its limit with different streams, none of which is stopped.
  for (size_t i = 0; i < bound; ++i)
    play("s" + std::to_string(i));
  // At the limit the first stream still has its parameters, so filling up pushes out no older
  // entry.
  EXPECT_TRUE(carried("s0"));
  play("late");
  // One stream too many still plays and has events, but they come without its page parameters.
  EXPECT_FALSE(carried("late"));
  // Stopping a stream gives up its parameters and so makes one place free.
  Answer("StopPlayStream", R"({"pszStreamID":"s0"})");
  // The first play of this stream was not remembered, so it has to be played again to take the
  // free place.
  play("late");
  EXPECT_TRUE(carried("late"));
}

}  // namespace
}  // namespace brenlow_testing
