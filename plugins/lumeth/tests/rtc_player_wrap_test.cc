// The RTC player's status filter, and the wrap's frame-interval monitor and
// reports on an injected clock, with its events going to a fake host; the
// manager's preset ids and scale settings.
#include "plugins/lumeth/rtc_player_wrap.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "plugins/lumeth/media_ids.h"
#include "plugins/lumeth/rtc_player_manager.h"
#include "plugins/lumeth/tests/lumeth_host_fixture.h"
#include "testing/support/fake_clock.h"

namespace {

// The codes the page gets for a sequence of SDK statuses after a Play.
std::vector<int> Reported(const std::vector<int>& statuses) {
  // One state and one ready flag serve the whole sequence, because whether a status passes depends
  // on the ones before it.
  lumeth::PlayStatusState state;
  bool first_stream_ready = false;
  std::vector<int> reported;
  for (int status : statuses) {
    bool clears = false;
    const int code = lumeth::FilterRtcPlayStatus(&state, &first_stream_ready, status, &clears);
    // A negative code means the filter dropped the status, so the result can be shorter than the
    // input.
    if (code >= 0)
      reported.push_back(code);
  }
  return reported;
}

// Every row starts from fresh state through Reported. In the second row 2014 is reported as 2007
// and opens the way for buffering: the first 2012 gives 2005 and its repeat nothing, then the
// first 2013 gives 2006 and its repeat nothing.
TEST(RtcPlayStatusFilter, Sequences) {
  struct Case {
    const char* name;
    std::vector<int> sdk;
    std::vector<int> page;
  } const kCases[] = {
      {"buffering before the picture is dropped", {2012, 2013, 2014}, {2007}},
      {"after 2014 the pair alternates", {2014, 2012, 2012, 2013, 2013}, {2007, 2005, 2006}},
      {"after 2007 too", {2007, 2012, 2013, 2012}, {2004, 2005, 2006, 2005}},
      {"2007 twice gives one 2004", {2007, 2007}, {2004}},
      {"other codes map and pass", {1999, 2003, 2004, 2006, 2018, 2009}, {1999, 2013, 2008, 2003, 2012, 2009}},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(Reported(c.sdk), c.page) << c.name;
}

// The filter's diagnostic lines for a sequence after a Play, in order.
TEST(RtcPlayStatusFilter, WritesItsDiagnosticLines) {
  const std::string p = "[RtcPlayerWrap::onPlayStatus] ";
  lumeth::PlayStatusState state;
  bool ready = false, clears = false;
  std::vector<std::string> lines;
  // Buffering before the picture, the picture (2007 reported 2004) twice,
  // then 2005, a second 2005, 2006 and a second 2006.
  for (int status : {2012, 2007, 2007, 2012, 2012, 2013, 2013})
    lumeth::FilterRtcPlayStatus(&state, &ready, status, &clears, &lines);
  // Seven statuses give eight lines: the early 2012 writes one, each 2007 writes two, each later
  // 2012 one, and the second 2013 one. The first 2013 is accepted and adds no line. The order and
  // the exact text both count.
  const std::vector<std::string> expected = {
      p + "if (!firstVideoSize_ && (status_code == st_buffer_play || status_code == "
          "st_buffer_null))",
      p + "if ((status_code == st_videoSize) || (status_code == st_streamReady))",
      p + "if (!firstStreamReady_) ",
      p + "if ((status_code == st_videoSize) || (status_code == st_streamReady))",
      p + "if (firstStreamReady_) ",
      p + "if (bufferNullCount_ - bufferPlayCount_ == 0) bufferNullCount_: 1",
      p + "if (bufferNullCount_ - bufferPlayCount_ != 0)",
      p + "if (bufferNullCount_ - bufferPlayCount_ != 1) bufferNullCount_: 1",
  };
  EXPECT_EQ(lines, expected);
}

// The null count stands one ahead of the play count, which is the state of a buffering that has
// begun and not ended. The 2013 closes it at the top of the 32-bit range, and both counts must
// come out as 0, so that the next 2012 is again taken as a new start and gives 2005.
TEST(RtcPlayStatusFilter, CountersWrapAtTheTop) {
  lumeth::PlayStatusState state;
  // Set by hand in place of a picture status; without it the filter would drop 2013 and 2012 as
  // buffering before the picture.
  state.started = true;
  state.buffer_null_count = std::numeric_limits<uint32_t>::max();
  state.buffer_play_count = std::numeric_limits<uint32_t>::max() - 1;
  bool ready = false, clears = false;
  EXPECT_EQ(lumeth::FilterRtcPlayStatus(&state, &ready, 2013, &clears), 2006);
  EXPECT_EQ(state.buffer_null_count, 0u);
  EXPECT_EQ(state.buffer_play_count, 0u);
  EXPECT_EQ(lumeth::FilterRtcPlayStatus(&state, &ready, 2012, &clears), 2005);
}

class RtcPlayerWrapTest : public LumethHostFixture {
 protected:
  // The base fixture is set up first, then the media service that the wraps and the manager work
  // on.
  void SetUp() override {
    LumethHostFixture::SetUp();
    lumeth::MediaWrap::GetInstance().initMediaService();
  }
  // Picks events by the name in their JSON head and returns their parsed data in the order sent.
  // Nothing here clears the record, so counts add up over a whole test.
  std::vector<Json::Value> Events(const std::string& name) {
    std::vector<Json::Value> found;
    for (const zarn_testing::RecordedEvent& event : events_.events()) {
      const Json::Value head = Parsed(event.event);
      if (head["event_name"] == name)
        found.push_back(Parsed(event.data));
    }
    return found;
  }
  // Builds a 4x4 I420 frame: 16 luma bytes and two 2x2 chroma planes. The planes are static
  // because the frame carries bare pointers that must stay valid after the return; frames
  // therefore share them.
  static VantorMediaSdk::MediaFrame Frame(int kind) {
    static uint8_t y[16] = {}, u[4] = {}, v[4] = {};
    VantorMediaSdk::MediaFrame frame{};
    frame.mediaType = kind;
    frame.format = VantorMediaSdk::MEDIA_FORMAT_I420;
    frame.width = 4;
    frame.height = 4;
    frame.y = y;
    frame.u = u;
    frame.v = v;
    frame.strideY = 4;
    frame.strideU = 2;
    frame.strideV = 2;
    return frame;
  }
};

// The thresholds are exclusive: a video gap of 600 is quiet and 601 is reported, for audio 200 and
// 201. The clock is declared before the wrap, so it outlives the wrap that holds its address.
TEST_F(RtcPlayerWrapTest, FrameGapsAboveTheirThresholds) {
  zarn_testing::FakeClock clock;
  lumeth::RtcPlayerWrap wrap(&clock);
  ASSERT_TRUE(wrap.CreateRtcPlayer(0, 0, 4, 4));
  struct Case {
    int kind;
    const char* event;
    const char* field;
    int64_t quiet_gap;
    int64_t reported_gap;
  } const kCases[] = {
      {VantorMediaSdk::MediaVideoRender, "VideoFrameInterval", "video_ifg", 600, 601},
      {VantorMediaSdk::MediaAudioRender, "AudioFrameInterval", "audio_ifg", 200, 201},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.event);
    // The first frame has nothing before it.
    wrap.OnMediaData(Frame(c.kind), 0);
    clock.Advance(c.quiet_gap);
    wrap.OnMediaData(Frame(c.kind), 0);
    EXPECT_TRUE(Events(c.event).empty());
    // The gap is counted from the previous frame, not from the first: the video event must say
    // 601, not 1201.
    clock.Advance(c.reported_gap);
    wrap.OnMediaData(Frame(c.kind), 0);
    const std::vector<Json::Value> found = Events(c.event);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0][c.field].asInt64(), c.reported_gap);
  }
  EXPECT_TRUE(wrap.Destroy());
  // After Destroy no frame builds an event.
  clock.Advance(5000);
  // A gap of 5000 is far above the video threshold, so the count staying at 1 shows that Destroy
  // ended the monitoring.
  wrap.OnMediaData(Frame(VantorMediaSdk::MediaVideoRender), 0);
  EXPECT_EQ(Events("VideoFrameInterval").size(), 1u);
}

// A videoRate of 0.0005 is reported as 0, while the same value in cpuAppUsage goes through. The
// usage is compared with a tolerance because it starts as a float; 12.5 is exact in binary and
// needs none.
TEST_F(RtcPlayerWrapTest, StatisticsRatesAndUsage) {
  lumeth::RtcPlayerWrap wrap;
  ASSERT_TRUE(wrap.CreateRtcPlayer(0, 0, 4, 4));
  VantorMediaSdk::LivePlayerStatistics record{};
  record.videoRate = 0.0005f;
  record.videoCodeRate = 12.5f;
  record.cpuAppUsage = 0.0005f;
  record.delay = 77;
  wrap.OnPlayerStaticInfo(&record);
  const std::vector<Json::Value> reports = Events("rtcPlayCycleDataReport");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["transBitRate"].asDouble(), 0.0);
  EXPECT_EQ(reports[0]["videoRate"].asDouble(), 0.0);
  EXPECT_EQ(reports[0]["codecBitRate"].asDouble(), 12.5);
  EXPECT_NEAR(reports[0]["cpuAppUsage"].asDouble(), 0.0005, 1e-7);
  EXPECT_EQ(reports[0]["delay"], 77);
  EXPECT_EQ(reports[0]["errorcode"], 7001);
  EXPECT_TRUE(wrap.Destroy());
}

}  // namespace

namespace {

using RtcPlayerManagerTest = RtcPlayerWrapTest;

// Runs on the same fixture under a second suite name. A player can be created with an id given in
// advance, and ids handed out later must lie above it.
TEST_F(RtcPlayerManagerTest, PresetIdsAndTheScaleSettings) {
  lumeth::RtcPlayerManager manager;
  const std::string pos = R"("pos": {"x": 0, "y": 0, "width": 4, "height": 4})";
  // Fifty above the counter, so a counter left where it was would give the page's player a smaller
  // id than the preset.
  const int preset = lumeth::NextMediaObjectId() + 50;
  zarn_testing::RecordingMethodCallback restored;
  manager.CreateRtcPlayer(R"({"renderid": "r", )" + pos + "}", &restored, preset);
  EXPECT_EQ(Parsed(restored.First().text)["id"], preset);
  zarn_testing::RecordingMethodCallback page;
  manager.CreateRtcPlayer(R"({"renderid": "p", )" + pos + "}", &page);
  EXPECT_GT(Parsed(page.First().text)["id"].asInt(), preset);

  const std::string id = std::to_string(preset);
  zarn_testing::RecordingMethodCallback scaled;
  // The size asked for is rounded up, 1278x719 to 1280x720, and the strides follow the rounded
  // width: 1280 for luma, 640 for each chroma plane.
  manager.SetXBScale(R"({"id": )" + id + R"(, "is_need_xb_scale": true, "width": 1278, "height": 719})",
                     &scaled);
  EXPECT_TRUE(scaled.First().success);
  bool on = false;
  int width = 0, height = 0, strides[3] = {};
  manager.Find(preset)->ScaleSettings(&on, &width, &height, strides);
  EXPECT_TRUE(on);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 720);
  EXPECT_EQ(strides[0], 1280);
  EXPECT_EQ(strides[1], 640);
  EXPECT_EQ(strides[2], 640);
  for (const char* size : {R"("width": 0, "height": 10)", R"("width": -4, "height": 10)",
                           R"("width": 16385, "height": 10)", R"("width": 10, "height": 16385)"}) {
    SCOPED_TRACE(size);
    zarn_testing::RecordingMethodCallback refused;
    // Each size is refused with code 2 before it can touch the settings made above.
    manager.SetXBScale(R"({"id": )" + id + R"(, "is_need_xb_scale": true, )" + size + "}",
                       &refused);
    EXPECT_EQ(refused.First().code, 2);
    EXPECT_EQ(refused.First().text, "[RtcPlayerManager::SetXBScale] param error");
    manager.Find(preset)->ScaleSettings(&on, &width, &height, strides);
    EXPECT_EQ(width, 1280);  // the old scaling stays
  }
  manager.UnInit();
  EXPECT_EQ(platform::media_sdk::script::CountObjects(
                platform::media_sdk::script::ObjectKind::kRtcPlayer),
            0);
}

}  // namespace
