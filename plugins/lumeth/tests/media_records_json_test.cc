/*
 * Fills SDK statistics records byte by byte, converts them to JSON and checks key names, number
 * types and special cases. Each test writes known values at fixed offsets into a Buffer, copies
 * the bytes out as a record and passes that to one of the ToJson functions. The offsets thus pin
 * the record layout as well as the conversion: a field that moves in the struct makes these tests
 * fail.
 */
#include "plugins/lumeth/media_records_json.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Records are built from byte buffers at their fixed offsets, as the SDK
// fills them.
template <typename Record>
struct Buffer {
  // Starts as zeros, so a field that no Put touches reads as 0 or as an empty text.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(sizeof(Record), 0);
  template <typename T>
  void Put(size_t offset, T value) {
    // Copied bytewise, so the value needs no alignment at its offset. The caller must keep offset
    // plus the value's size within the record.
    std::memcpy(&bytes[offset], &value, sizeof(value));
  }
  Record Get() const {
    Record record;
    std::memcpy(&record, bytes.data(), sizeof(record));
    return record;
  }
};

TEST(MediaRecordsJson, StreamAndRtcPlayerRecords) {
  Buffer<VantorMediaSdk::RtcPlayerStatistics> buffer;
  buffer.Put<float>(0, 24.5f);
  // Above 2147483647, the largest signed 32-bit value, so a conversion through int would not give
  // this number back.
  buffer.Put<uint32_t>(20, 4000000000u);
  buffer.Put<int32_t>(36, 2);
  buffer.Put<uint16_t>(48, 0xffff);  // real-time volume -1
  // The video half begins at byte 60 and repeats the audio half's layout: its volume is at 60 +
  // 48, as the audio one is at 48.
  buffer.Put<int32_t>(60 + 52, 1280);
  buffer.Put<int32_t>(60 + 56, 720);
  buffer.Put<uint16_t>(60 + 48, 300);
  Json::Value json = lumeth::RtcPlayerStatisticsToJson(buffer.Get());
  EXPECT_EQ(json["relaySvr"], "");  // present also when empty
  EXPECT_DOUBLE_EQ(json["a"]["renderFrameRate"].asDouble(), 24.5);
  EXPECT_TRUE(json["a"]["pktLostCount"].isUInt());
  EXPECT_EQ(json["a"]["pktLostCount"].asUInt(), 4000000000u);
  EXPECT_EQ(json["a"]["as"]["channel"], 2);
  EXPECT_EQ(json["a"]["as"]["realTimeVolume"], -1);
  EXPECT_EQ(json["v"]["as"]["realTimeVolume"], 300);
  EXPECT_EQ(json["v"]["vs"]["width"], 1280);
  EXPECT_EQ(json["v"]["vs"]["height"], 720);
  EXPECT_EQ(json.size(), 3u);
  EXPECT_EQ(json["a"].size(), 10u);

  // A relay text that fills its field without a NUL is cut at the field.
  std::memset(&buffer.bytes[120], 'r', buffer.bytes.size() - 120);
  json = lumeth::RtcPlayerStatisticsToJson(buffer.Get());
  EXPECT_EQ(json["relaySvr"].asString().size(), buffer.bytes.size() - 120);
}

TEST(MediaRecordsJson, LivePlayerReportClampsRates) {
  Buffer<VantorMediaSdk::LivePlayerStatistics> buffer;
  buffer.Put<float>(0, 30.0f);
  // Rates this small must come out as exactly 0, here and for videoRate, while 30 and 800 pass
  // unchanged.
  buffer.Put<float>(4, 0.0009f);
  buffer.Put<int16_t>(48, -3);
  buffer.Put<float>(64, 0.0005f);  // videoRate
  buffer.Put<float>(68, 800.0f);
  buffer.Put<uint32_t>(84, 5);
  buffer.Put<int32_t>(96, 2);
  buffer.Put<int32_t>(100, 48000);
  buffer.Put<int32_t>(112, 640);
  buffer.Put<int32_t>(116, 360);
  buffer.Put<int32_t>(632, 3);
  buffer.Put<float>(636, 0.5f);
  buffer.Put<float>(640, 0.0005f);  // cpuAppUsage, not clamped
  Json::Value json = lumeth::LivePlayerStatisticsToJson(buffer.Get(), "rtmp://h/a", 2, 101);
  EXPECT_DOUBLE_EQ(json["audioRenderFrameRate"].asDouble(), 30.0);
  EXPECT_DOUBLE_EQ(json["audioRate"].asDouble(), 0.0);
  EXPECT_DOUBLE_EQ(json["videoRate"].asDouble(), 0.0);
  EXPECT_DOUBLE_EQ(json["videoCodeRate"].asDouble(), 800.0);
  // Compared with a tolerance, because the float nearest to 0.0005 is not the same number as the
  // double.
  EXPECT_NEAR(json["cpuAppUsage"].asDouble(), 0.0005, 1e-9);
  EXPECT_EQ(json["volume"], -3);
  EXPECT_EQ(json["pktLostRate"].asUInt(), 5u);
  EXPECT_EQ(json["channel"], 2);
  EXPECT_EQ(json["samplerate"], 48000);
  EXPECT_EQ(json["width"], 640);
  EXPECT_EQ(json["height"], 360);
  EXPECT_EQ(json["quality"], 3);
  // This code comes from neither the record nor the arguments; the conversion puts it in itself.
  EXPECT_EQ(json["errorcode"], 7001);
  EXPECT_EQ(json["url"], "rtmp://h/a");
  EXPECT_EQ(json["lineid"], 2);
  EXPECT_EQ(json["id"], 101);
}

TEST(MediaRecordsJson, PushReportNetworkStateAndSpeed) {
  struct Case {
    int32_t network_state;
    // States 0 and 2 pass through, while 7 and -5 both become -1.
    int expected;
  } const kCases[] = {{0, 0}, {2, 2}, {7, -1}, {-5, -1}};
  for (const Case& c : kCases) {
    Buffer<VantorMediaSdk::PushStatistics> buffer;
    buffer.Put<int16_t>(48, 77);
    // This one field feeds both "speed" and "videonetworksendrate", so both are checked for the
    // clamp.
    buffer.Put<float>(72, 0.0009f);
    buffer.Put<float>(76, 900.0f);
    buffer.Put<int32_t>(40, 44100);
    buffer.Put<int32_t>(128, 1280);
    buffer.Put<int32_t>(648, c.network_state);
    Json::Value urls(Json::arrayValue);
    urls.append("rtmp://h/a");
    Json::Value json = lumeth::PushStatisticsToJson(buffer.Get(), urls, 102);
    EXPECT_EQ(json["networkstate"], c.expected) << c.network_state;
    EXPECT_EQ(json["volum"], 77);
    // The push report spells the key "volum", and it must not also carry the usual spelling.
    EXPECT_FALSE(json.isMember("volume"));
    EXPECT_DOUBLE_EQ(json["speed"].asDouble(), 0.0);
    EXPECT_DOUBLE_EQ(json["videonetworksendrate"].asDouble(), 0.0);
    EXPECT_DOUBLE_EQ(json["videoencoderate"].asDouble(), 900.0);
    EXPECT_EQ(json["samplerate"], 44100);
    EXPECT_EQ(json["width"], 1280);
    EXPECT_EQ(json["urls"], urls);
    EXPECT_EQ(json["id"], 102);
  }
  // A rate well above the clamp shows that the two keys carry the field's value and are not simply
  // 0.
  Buffer<VantorMediaSdk::PushStatistics> fast;
  fast.Put<float>(72, 512.0f);
  Json::Value json = lumeth::PushStatisticsToJson(fast.Get(), Json::Value(Json::arrayValue), 1);
  EXPECT_DOUBLE_EQ(json["speed"].asDouble(), 512.0);
  EXPECT_DOUBLE_EQ(json["videonetworksendrate"].asDouble(), 512.0);
}

}  // namespace
