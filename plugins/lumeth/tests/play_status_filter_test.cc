/*
 * Feeds SDK play statuses one at a time to the filter and checks the codes that come out, then
 * checks the JSON text built from a config file. The filter's memory is a PlayStatusState owned by
 * the caller, so the answer to a status depends on those fed before it. The config test goes
 * through the shared MediaConfig instead, which must read the file before the text is built.
 */
#include "plugins/lumeth/play_status_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <json/json.h>

#include "plugins/lumeth/live_player_manager.h"
#include "plugins/lumeth/media_config.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "testing/support/temp_folder.h"

namespace {

TEST(PlayStatusFilter, SequencesOfSdkStatusesGiveThePagesCodes) {
  struct Case {
    const char* name;
    bool playing;
    std::vector<int> sdk;
    std::vector<int> reported;
  } const kCases[] = {
      {"1999 passes first", true, {1999, 2000}, {1999, 2000}},
      {"buffering before the picture is dropped", true, {2012, 2013, 2014}, {2007}},
      {"after the picture the pair alternates",
       true,
       {2014, 2012, 2012, 2013, 2013},
       {2007, 2005, 2006}},
      {"2006 never leads", true, {2014, 2013, 2012, 2013}, {2007, 2005, 2006}},
      {"the mapped rows",
       true,
       {2000, 2001, 2002, 2003, 2004, 2005, 2006, 2007, 2015, 2016, 2017, 2018},
       {2000, 2001, 2002, 2013, 2008, 2014, 2003, 2004, 2009, 2010, 2011, 2012}},
      {"unknown codes unchanged", true, {2008, 2011, 3000}, {2008, 2011, 3000}},
      {"2001 passes while not playing, 2002 does not", false, {2001, 2002, 2014}, {2001}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new state for each row, because 2014 leaves a mark: after it, 2012 and 2013 give 2005 and
    // 2006 where they were dropped before. A repeated 2012 or 2013 gives nothing, so the third
    // row's five statuses make three codes.
    lumeth::PlayStatusState state;
    state.created = true;
    state.playing = c.playing;
    std::vector<int> reported;
    for (int status : c.sdk) {
      const int code = lumeth::FilterLivePlayStatus(&state, status);
      // A negative answer means the status is dropped, as 2002 and 2014 are in the last row.
      if (code >= 0)
        reported.push_back(code);
    }
    EXPECT_EQ(reported, c.reported);
  }
}

TEST(PlayStatusFilter, NothingCountsBeforeCreation) {
  lumeth::PlayStatusState state;
  state.playing = true;
  EXPECT_EQ(lumeth::FilterLivePlayStatus(&state, 2001), -1);
  EXPECT_EQ(lumeth::FilterLivePlayStatus(&state, 1999), -1);
}

TEST(PlayStatusFilter, PairCountersWrapAtTheLargestValue) {
  lumeth::PlayStatusState state;
  state.created = state.playing = state.started = true;
  // One below the largest 32-bit value. The 2012 takes the null count to 4294967295, and the 2013
  // must then leave both at 0. Adding one would only bring the play count to 4294967295, so the
  // two are reset together.
  state.buffer_null_count = state.buffer_play_count = 4294967294u;
  EXPECT_EQ(lumeth::FilterLivePlayStatus(&state, 2012), 2005);
  EXPECT_EQ(state.buffer_null_count, 4294967295u);
  EXPECT_EQ(lumeth::FilterLivePlayStatus(&state, 2013), 2006);
  EXPECT_EQ(state.buffer_null_count, 0u);
  EXPECT_EQ(state.buffer_play_count, 0u);
  EXPECT_EQ(lumeth::FilterLivePlayStatus(&state, 2012), 2005);
  EXPECT_EQ(lumeth::FilterLivePlayStatus(&state, 2013), 2006);
}

TEST(LivePlayerReportConfig, OrdinaryValuesGiveTheUsualBytesAndQuotesStayValidJson) {
  testing::TempFolder folder;
  folder.WriteFile("config.json",
                   R"({"appId": "a1", "confId": "c", "userId": "u", "userName": "n",)"
                   R"( "logPath": "/l/", "sampleRate": 48000, "channelNum": 2})");
  lumeth::MediaConfig::Instance().ReadConfigFile(folder.path() + "/");
  const std::string text = lumeth::BuildReportConfig();
  // A search from position 0 that returns 0 means the text starts with this prefix. The prefix
  // ends before the value of delayShiftTime, which may therefore be anything.
  EXPECT_EQ(text.rfind(R"({"appId": "a1", "sampleRate": "48000", "channelNum": "2", "confId": "c", )"
                      R"("userId": "u", "userName": "n","logPath": "/l/","delayShiftTime": ")",
                      0),
            0u)
      << text;

  folder.WriteFile("config.json", R"({"userName": "a \"quoted\\ name"})");
  lumeth::MediaConfig::Instance().ReadConfigFile(folder.path() + "/");
  Json::Value parsed;
  ASSERT_TRUE(lumeth::ParseJson(lumeth::BuildReportConfig(), &parsed));
  EXPECT_EQ(parsed["userName"].asString(), "a \"quoted\\ name");
}

}  // namespace
