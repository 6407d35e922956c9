/*
 * Checks the conversions between the SDK's records and JSON, and the Base64 and UTF-16 helpers
 * beside them. Records are filled by hand and passed straight to the converters, with no plug-in,
 * host or started SDK, so the tests share no state and need no order. Besides plain values they
 * pin the edges: counts larger than their arrays, text fields without a terminator, null or empty
 * lists, and input that must be refused whole.
 */
#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/json.h"
#include "plugins/brenlow/zego_records_json.h"

namespace brenlow {
namespace {

// JsonCpp keeps an object's members sorted by name, so the expected texts list them
// alphabetically, whatever order a converter sets them in.
std::string Compact(const Json::Value& value) {
  return platform::base::WriteCompactJson(value);
}

TEST(RecordsJson, StreamInfoWithRtmpOnly) {
  ZEGO::AV::ZegoStreamInfo info;
  std::strcpy(info.szStreamID, "s1");
  info.arrRtmpURLs[0] = "rtmp://a";
  info.arrRtmpURLs[1] = "rtmp://b";
  info.uiRtmpURLCount = 2;
  // Lists with a count of 0 come out as empty arrays, not as missing members.
  EXPECT_EQ(Compact(StreamInfoToJson(info)),
            R"({"arrFlvRULs":[],"arrHlsURLs":[],"arrRtmpURLs":["rtmp://a","rtmp://b"],)"
            R"("szMixStreamID":"","szStreamID":"s1","uiFlvURLCount":0,"uiHlsURLCount":0,)"
            R"("uiRtmpURLCount":2})");
}

TEST(RecordsJson, CountsAboveCapacityAreClampedAndFieldsWithoutNulStopAtTheirEnd) {
  ZEGO::AV::ZegoStreamInfo info;
  // Filling the whole field leaves no terminator, so a converter that looked for one would read on
  // into the next member.
  std::memset(info.szStreamID, 'x', sizeof(info.szStreamID));
  std::memset(info.szMixStreamID, 'y', sizeof(info.szMixStreamID));
  for (auto& url : info.arrHlsURLs)
    url = "h";
  // The count claims 1000 entries where the array has 10: the list stops at 10, while the count
  // member still reports 1000.
  info.uiHlsURLCount = 1000;
  Json::Value json = StreamInfoToJson(info);
  EXPECT_EQ(json["szStreamID"].asString(), std::string(512, 'x'));
  EXPECT_EQ(json["szMixStreamID"].asString(), std::string(512, 'y'));
  EXPECT_EQ(json["arrHlsURLs"].size(), 10u);
  EXPECT_EQ(json["uiHlsURLCount"].asUInt(), 1000u);

  ZEGO::MIXSTREAM::ZegoMixStreamResult result;
  for (auto& id : result.ppNonExistsStreamIDList)
    id = "gone";
  result.nNonExistsStreamCount = 40;
  EXPECT_EQ(MixStreamResultToJson(result)["ppNonExistsStreamIDList"].size(), 12u);
  // Unlike the URL lists of a stream, this list is null, not an empty array, when its count is 0.
  result.nNonExistsStreamCount = 0;
  EXPECT_TRUE(MixStreamResultToJson(result)["ppNonExistsStreamIDList"].isNull());

  ZEGO::AV::DeviceInfo device;
  std::memset(device.szDeviceName, 'n', sizeof(device.szDeviceName));
  std::strcpy(device.szDeviceId, "cam");
  EXPECT_EQ(DeviceInfoToJson(&device)["szDeviceName"].asString(), std::string(512, 'n'));
  EXPECT_EQ(DeviceInfoToJson(nullptr), Json::Value(""));
}

TEST(RecordsJson, SoundLevelsAndRelayStates) {
  std::map<std::string, Json::Value> params;
  params["s1"]["rtmp"] = "rtmp://x";
  // A stored parameter beats the measured value of the same name: s1 keeps this text instead of
  // 0.5, while s2, with nothing stored, shows its measured 2.0.
  params["s1"]["soundLevel"] = "stored wins";
  ZEGO::SOUNDLEVEL::ZegoSoundLevelInfo levels[2];
  std::strcpy(levels[0].szStreamID, "s1");
  levels[0].soundLevel = 0.5f;
  std::strcpy(levels[1].szStreamID, "s2");
  levels[1].soundLevel = 2.0f;
  EXPECT_EQ(Compact(SoundLevelListToJson(levels, 2, params)),
            R"([{"rtmp":"rtmp://x","soundLevel":"stored wins","szStreamID":"s1"},)"
            R"({"soundLevel":2.0,"szStreamID":"s2"}])");
  // No levels, by count or by null pointer, give an empty string rather than an empty array.
  EXPECT_EQ(SoundLevelListToJson(levels, 0, params), Json::Value(""));
  EXPECT_EQ(SoundLevelListToJson(nullptr, 2, params), Json::Value(""));

  ZEGO::AV::ZegoStreamRelayCDNInfo relay;
  std::strcpy(relay.rtmpURL, "rtmp://r");
  relay.state = 1;
  relay.detail = 2;
  relay.stateTime = 3;
  EXPECT_EQ(Compact(RelayCdnStatesToJson(&relay, 1)),
            R"([{"detail":2,"rtmpURL":"rtmp://r","state":1,"stateTime":3}])");
  EXPECT_EQ(RelayCdnStatesToJson(&relay, 0), Json::Value(""));
}

TEST(RecordsJson, QualityRecordsReadTheirFields) {
  ZEGO::AV::ZegoPlayQuality play;
  // The values checked below are not 0, because a missing member would also read as 0.
  play.fps = 15;
  play.avTimestampDiff = -7;
  play.width = 640;
  Json::Value json = PlayQualityToJson(play);
  EXPECT_EQ(json["avTimestampDiff"].asInt(), -7);
  EXPECT_EQ(json["width"].asInt(), 640);
  // The member count catches a field added or dropped that has no value check of its own.
  EXPECT_EQ(json.size(), 15u);
  ZEGO::AV::ZegoPublishQuality publish;
  publish.quality = 2;
  EXPECT_EQ(PublishQualityToJson(publish)["quality"].asInt(), 2);
  EXPECT_EQ(PublishQualityToJson(publish).size(), 7u);
}

TEST(RecordsJson, ParseMixStreamInput) {
  struct Case {
    const char* name;
    std::string json;
    bool ok;
    int sound_level_id;
  } cases[] = {
      {"complete", R"({"szStreamID":"s","layout":{"top":1,"left":2,"bottom":3,"right":4},
                       "uSoundLevelID":7})", true, 7},
      {"no sound level id", R"({"szStreamID":"s","layout":{"top":1,"left":2,"bottom":3,"right":4}})",
       true, 0},
      {"missing bottom", R"({"szStreamID":"s","layout":{"top":1,"left":2,"right":4}})", false, 0},
      {"top 10.5", R"({"szStreamID":"s","layout":{"top":10.5,"left":2,"bottom":3,"right":4}})",
       false, 0},
      {"sound level id as text",
       R"({"szStreamID":"s","layout":{"top":1,"left":2,"bottom":3,"right":4},"uSoundLevelID":"1"})",
       false, 0},
      {"content control out of range",
       R"({"szStreamID":"s","layout":{"top":1,"left":2,"bottom":3,"right":4},"nContentControl":1e12})",
       false, 0},
      {"id of 512 bytes",
       R"({"szStreamID":")" + std::string(512, 'i') +
           R"(","layout":{"top":1,"left":2,"bottom":3,"right":4}})",
       false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value value;
    ASSERT_TRUE(platform::base::ParseJson(c.json, &value));
    ZEGO::MIXSTREAM::ZegoMixStreamInput input;
    // A value the parser must overwrite: 100 is expected afterwards for accepted and refused input
    // alike, so nothing the caller left in the record survives.
    input.nVolume = 5;
    EXPECT_EQ(ParseMixStreamInput(value, &input), c.ok);
    EXPECT_EQ(input.uSoundLevelID, c.sound_level_id);
    EXPECT_EQ(input.nVolume, 100);
    if (!c.ok) {
      // A refusal leaves no half-filled record: with "bottom" missing, the valid id "s" and top 1
      // are not kept either.
      EXPECT_EQ(input.szStreamID[0], '\0');
      EXPECT_EQ(input.layout.top, 0);
    } else {
      EXPECT_STREQ(input.szStreamID, "s");
      EXPECT_EQ(input.layout.bottom, 3);
    }
  }
}

TEST(RecordsJson, Base64DecodeStopsAtTheFirstCharacterOutsideTheAlphabet) {
  const std::string full = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";  // 43 characters
  ASSERT_EQ(full.size(), 43u);
  // 43 characters carry 258 bits, which is 32 bytes and 2 spare bits; the padding sign adds
  // nothing.
  EXPECT_EQ(Base64Decode(full + "=").size(), 32u);
  // Decoding ends at the space instead of skipping it: "AQID" gives 3 bytes and "BAUG" is ignored.
  EXPECT_EQ(Base64Decode("AQID BAUG"), std::string("\x01\x02\x03"));
  EXPECT_EQ(Base64Decode("AQID\nBAUG"), std::string("\x01\x02\x03"));
  // Without padding, a tail yields only its whole bytes: one extra character has 6 bits and adds
  // none, two have 12 and add one, three have 18 and add two.
  EXPECT_EQ(Base64Decode("AQIDB").size(), 3u);
  EXPECT_EQ(Base64Decode("AQIDBA").size(), 4u);
  EXPECT_EQ(Base64Decode("AQIDBAU").size(), 5u);
}

TEST(RecordsJson, WideToUtf8KeepsPairsAndReplacesLoneSurrogates) {
  EXPECT_EQ(WideToUtf8(u""), "");
  // The last character takes two UTF-16 units but must become one sequence of four bytes, so the
  // halves cannot be converted separately.
  EXPECT_EQ(WideToUtf8(u"a\u00e9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
  // The lone half is built from its number because a literal cannot name a surrogate; it becomes
  // U+FFFD, and the "x" after it is kept.
  EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
}

}  // namespace
}  // namespace brenlow
