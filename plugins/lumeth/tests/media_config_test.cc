/*
 * Feeds a table of config.json texts to the MediaConfig singleton and checks the text
 * ReadConfigFile returns and what each getter then gives. The rows run in order on the same
 * instance, so they also show that a new read drops the values of the last one: cameraFps is 20
 * after the "integral real" row and 15 again after the row that follows it.
 */
#include "plugins/lumeth/media_config.h"

#include <gtest/gtest.h>

#include <string>

#include "plugins/lumeth/lumeth_settings.h"
#include "testing/support/temp_folder.h"

namespace {

TEST(MediaConfig, ValuesFromConfigJsonOrDefaults) {
  struct Case {
    const char* name;
    const char* file;  // null: no config.json
    int camera_cap_width;
    int camera_fps;
    int camera_bitrate;
    int sample_rate;
    int channel_num;
    std::string app_id;
    std::string version;
  } const kCases[] = {
      {"no file", nullptr, 300, 15, 512000, 16000, -1, lumeth::kDefaultAppId, ""},
      {"not JSON", "{cameraFps: 20", 300, 15, 512000, 16000, -1, lumeth::kDefaultAppId, ""},
      {"not an object", "[1, 2]", 300, 15, 512000, 16000, -1, lumeth::kDefaultAppId, ""},
      {"empty", "", 300, 15, 512000, 16000, -1, lumeth::kDefaultAppId, ""},
      {"text where a number belongs", R"({"cameraFps": "20", "appId": 5})", 300, 15, 512000,
       16000, -1, lumeth::kDefaultAppId, ""},
      {"integral real", R"({"cameraFps": 20.0, "cameraBitrate": 1e6})", 300, 20, 1000000, 16000,
       -1, lumeth::kDefaultAppId, ""},
      {"fraction and out of range", R"({"cameraFps": 20.5, "sampleRate": 1e12})", 300, 15, 512000,
       16000, -1, lumeth::kDefaultAppId, ""},
      {"values", R"({"cameraCapWidth": 640, "channelNum": 2, "appId": "a1", "version": "1.2"})",
       640, 15, 512000, 16000, 2, "a1", "1.2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    zarn_testing::TempFolder folder;
    // Null leaves the folder without the file, while "" writes an empty one; both must end in the
    // defaults.
    if (c.file)
      folder.WriteFile("config.json", c.file);
    lumeth::MediaConfig& config = lumeth::MediaConfig::Instance();
    // The raw text comes back even when it doesn't parse: "{cameraFps: 20" is returned unchanged
    // while the getters fall back to their defaults.
    EXPECT_EQ(config.ReadConfigFile(folder.path() + "/"), c.file ? c.file : "");
    EXPECT_EQ(config.cameraCapWidth(), c.camera_cap_width);
    EXPECT_EQ(config.cameraFps(), c.camera_fps);
    EXPECT_EQ(config.cameraBitrate(), c.camera_bitrate);
    EXPECT_EQ(config.sampleRate(), c.sample_rate);
    EXPECT_EQ(config.channelNum(), c.channel_num);
    EXPECT_EQ(config.appId(), c.app_id);
    EXPECT_EQ(config.version(), c.version);
    // No row sets these two keys, so their defaults must hold after each read.
    EXPECT_EQ(config.reportSrvUrl(), lumeth::kDefaultReportServerUrl);
    EXPECT_EQ(config.logPath(), "");
  }
}

}  // namespace
