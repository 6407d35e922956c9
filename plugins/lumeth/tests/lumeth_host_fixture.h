// Lumeth's shared services against the real simulated SDK, with the engine's
// log lines and events going to a fake host, and the SDK's log folder in a
// temp folder.
#ifndef PLUGINS_LUMETH_TESTS_LUMETH_HOST_FIXTURE_H_
#define PLUGINS_LUMETH_TESTS_LUMETH_HOST_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/media_sdk/media_sdk_script.h"
#include "plugins/lumeth/media_config.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/lumeth/media_wrap.h"
#include "plugins/scaffold/extension_context.h"
#include "testing/support/fake_extension_host.h"
#include "testing/support/recording_callbacks.h"
#include "testing/support/temp_folder.h"

class LumethHostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::media_sdk::script::Reset();
    folder_.WriteFile("config.json", "{\"logPath\": \"" + folder_.path() + "/\"}");
    lumeth::MediaConfig::Instance().ReadConfigFile(folder_.path() + "/");
    context_.Attach(&host_, &events_);
    lumeth::MediaStreamEngine::GetInstance().SetContext(&context_);
  }
  void TearDown() override {
    lumeth::MediaWrap::GetInstance().UnInitMediaSdk("", nullptr);
    lumeth::MediaStreamEngine::GetInstance().SetContext(nullptr);
    context_.Detach();
    platform::media_sdk::script::Reset();
  }

  static Json::Value Parsed(const std::string& text) {
    Json::Value value;
    EXPECT_TRUE(lumeth::ParseJson(text, &value)) << text;
    return value;
  }

  zarn_testing::TempFolder folder_;
  zarn_testing::FakeExtensionHost host_;
  zarn_testing::RecordingEventNotify events_;
  ExtensionContext context_;
};

#endif  // PLUGINS_LUMETH_TESTS_LUMETH_HOST_FIXTURE_H_
