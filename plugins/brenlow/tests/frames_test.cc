#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/test_pattern/test_pattern.h"
#include "plugins/brenlow/tests/brenlow_test_support.h"
#include "plugins/brenlow/zego_callback_objects.h"
#include "plugins/brenlow/zego_media_stream_engine.h"
#include "testing/support/wait_until.h"
#include "zego/zego_avkit.h"
#include "zego/zego_script.h"

namespace ems {

// What the engine's start, room, streams and filters fill, read by the
// lifetime test.
class EngineTestAccess {
 public:
  struct Tables {
    size_t filter_factories, play_stream_params, playstream_infos, kadun_starts;
    bool operator==(const Tables& other) const {
      return filter_factories == other.filter_factories &&
             play_stream_params == other.play_stream_params &&
             playstream_infos == other.playstream_infos && kadun_starts == other.kadun_starts;
    }
  };
  static Tables Of(ZegoMediaStreamEngine* engine) {
    std::lock_guard<std::recursive_mutex> lock(engine->context_->lock());
    std::lock_guard<std::mutex> kadun(engine->kadun_mutex_);
    return {engine->filter_factories_.size(), engine->play_stream_params_.size(),
            engine->playstream_infos_.size(),
            engine->kadun_starts_7_.size() + engine->kadun_starts_9_.size()};
  }
};

}  // namespace ems

namespace brenlow_testing {
namespace {

namespace script = platform::zego::script;

void PushPattern(const std::string& stream, uint32_t frame_number) {
  platform::test_pattern::PatternSpec spec;
  spec.source = stream.empty() ? "empty" : stream;
  spec.frame_number = frame_number;
  platform::test_pattern::I420Picture picture;
  ASSERT_TRUE(platform::test_pattern::MakeI420(spec, 320, 180, &picture));
  script::PushFrame(stream, 320, 180, picture.y, picture.u, picture.v);
}

class Frames : public BrenlowTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Initialize(), 0);
    StartEngine();
  }
  // The rotation the delegate received for the next frame of |stream|.
  int RotationOf(const std::string& stream, const std::string& path) {
    const uint64_t before = host_.media().frame_count(path);
    PushPattern(stream, static_cast<uint32_t>(before + 1));
    EXPECT_TRUE(host_.media().WaitForFrames(path, before + 1));
    auto frames = host_.media().frames(path);
    return frames.empty() ? -1 : frames.back().rotation;
  }
};

TEST_F(Frames, MirrorCodeFollowsBothFlagsAndTheKindOfStream) {
  struct Case {
    bool preview;
    bool play;
    int local;
    int remote;
  } cases[] = {{false, false, 0, 0}, {true, false, 361, 0}, {false, true, 0, 361},
               {true, true, 361, 361}};
  const std::string main_stream = ZEGO::EXTERNAL_RENDER::kZegoVideoDataMainPublishingStream;
  const std::string aux_stream = ZEGO::EXTERNAL_RENDER::kZegoVideoDataAuxPublishingStream;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.preview) + std::to_string(c.play));
    ASSERT_EQ(Answer("SetPreViewMirror", c.preview ? R"({"isMirror":true})" : R"({"isMirror":false})")
                  .substr(0, 2),
              "S:");
    ASSERT_EQ(Answer("SetPlayViewMirror", c.play ? R"({"isMirror":true})" : R"({"isMirror":false})")
                  .substr(0, 2),
              "S:");
    EXPECT_EQ(RotationOf(main_stream, main_stream), c.local);
    EXPECT_EQ(RotationOf(aux_stream, aux_stream), c.local);
    EXPECT_EQ(RotationOf("played", "played"), c.remote);
  }
}

TEST_F(Frames, FrameArgumentsAsTheHostReadsThem) {
  PushPattern("", 9);
  ASSERT_TRUE(host_.media().WaitForFrames("-1", 1));
  const auto frame = host_.media().frames("-1").back();
  EXPECT_EQ(frame.provider, "zego");
  EXPECT_EQ(frame.width, 320);
  EXPECT_EQ(frame.height, 180);
  EXPECT_EQ(frame.y_stride, 320);
  EXPECT_EQ(frame.u_stride, 160);
  EXPECT_EQ(frame.v_stride, 160);
  EXPECT_FLOAT_EQ(frame.frame_rate, 24.0f);
  EXPECT_EQ(frame.rotation, 0);
  EXPECT_EQ(frame.reserved1, 0);
  EXPECT_EQ(frame.reserved2, 0);
  EXPECT_EQ(frame.extension_name, "zego_ext");
  const auto reading = platform::test_pattern::ReadI420(frame.y.data(), 320, 320, 180);
  ASSERT_TRUE(reading.found);
  EXPECT_EQ(reading.source_hash, platform::test_pattern::SourceHash("empty"));
  EXPECT_EQ(reading.frame_number, 9u);
}

TEST_F(Frames, WithoutADelegateOrAfterUninitFramesAreDropped) {
  host_.withhold_media = true;
  PushPattern("dropped", 1);
  ASSERT_TRUE(script::WaitCallbacksIdle());
  host_.withhold_media = false;
  // A later frame arriving proves the first was dropped, not late.
  PushPattern("later", 2);
  ASSERT_TRUE(host_.media().WaitForFrames("later", 1));
  EXPECT_EQ(host_.media().frame_count("dropped"), 0u);

  ASSERT_EQ(Answer("DestroyEngine", ""), "S:");
  PushPattern("after", 3);  // no SDK callback thread any more: nothing is queued
  EXPECT_FALSE(script::IsInitialized());
  EXPECT_EQ(host_.media().frame_count("after"), 0u);
}

TEST_F(Frames, LocalPreviewReachesTheHostUnderTheMainPublishingStream) {
  ASSERT_EQ(Answer("SetPreViewMirror", R"({"isMirror":true})").substr(0, 2), "S:");
  ASSERT_EQ(Answer("StartPreview", R"({"idx":0})").substr(0, 2), "S:");
  const std::string main_stream = ZEGO::EXTERNAL_RENDER::kZegoVideoDataMainPublishingStream;
  ASSERT_TRUE(host_.media().WaitForFrames(main_stream, 2));
  EXPECT_EQ(host_.media().frames(main_stream).back().rotation, 361);
  EXPECT_EQ(host_.media().frames(main_stream).back().width, 640);
}

TEST(FilterGlue, AnswersOfThePassThroughFilter) {
  struct Client : AVE::VideoFilter::Client {
    void* GetInterface() override { return nullptr; }
    void Destroy() override { ++destroyed; }
    int destroyed = 0;
  } client;
  ems::VideoFilterFactoryGlue factory;
  AVE::VideoFilter* filter = factory.Create();
  ASSERT_NE(filter, nullptr);
  filter->AllocateAndStart(&client);
  EXPECT_EQ(filter->SupportBufferType(), 1);
  auto* pool = static_cast<AVE::VideoBufferPool*>(filter->GetInterface());
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->DequeueInputBuffer(640, 360, 640), 0);
  EXPECT_EQ(pool->GetInputBuffer(0), nullptr);
  pool->QueueInputBuffer(0, 640, 360, 640, 0);
  EXPECT_EQ(client.destroyed, 0);
  filter->StopAndDeAllocate();
  EXPECT_EQ(client.destroyed, 1);
  factory.Destroy(filter);
}

// Every factory handed to the SDK stays with the engine (the SDK may still use
// an earlier one), up to kMaxFilterFactories; a call past them is refused
// and makes none. That they go with the engine is left to LeakSanitizer
// under make asan, which reports one that does not.
TEST_F(Frames, RepeatedFilterFactoriesAreKeptByTheEngineUpToTheBound) {
  const size_t bound = ems::ZegoMediaStreamEngine::kMaxFilterFactories;
  for (size_t i = 0; i < bound; ++i)
    ASSERT_EQ(Answer("SetVideoFilterFactory", R"({"idx":0})").substr(0, 2), "S:");
  EXPECT_EQ(impl_->engine()->filter_factory_count(), bound);
  EXPECT_EQ(script::VideoFilterFactoryCount(), 1u);
  EXPECT_EQ(Answer("SetVideoFilterFactory", R"({"idx":1})"), "F2:{\"idx\":1}");
  EXPECT_EQ(impl_->engine()->filter_factory_count(), bound);
  EXPECT_EQ(script::VideoFilterFactoryCount(), 1u);
  EXPECT_TRUE(HasLog("zego::SetVideoFilterFactory refused past 16 factories, idx=1"));
}

// Ten lessons in one plug-in, each ended by the engine's stop or by the
// page's UninitSDK: what a lesson fills (filter factories, the page's play
// parameters, the play channels, the breaks of its streams) is back at one
// lesson's size when it ends, and an eleventh lesson is served whole,
// filters included.
TEST_F(Frames, TenLessonsLeaveTheEngineAtOneLessonsSize) {
  struct Case {
    const char* stop;
    const char* start;
  } const kCases[] = {{"DestroyEngine", "StartEngine"}, {"UninitSDK", "InitSDK"}};
  const std::string init =
      R"({"uiAppID":9876,"pBufAppSignature":")" + Signature32() + R"(","nSignatureSize":32})";
  const ems::EngineTestAccess::Tables empty = {0, 0, 0, 0};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.stop);
    ems::EngineTestAccess::Tables first_lesson = empty;
    for (int lesson = 1; lesson <= 11; ++lesson) {
      SCOPED_TRACE("lesson " + std::to_string(lesson));
      if (!impl_->engine()->sdk_inited()) {
        const std::string start = c.start;
        ASSERT_EQ(Answer(start, start == "InitSDK" ? init : StartEngineParams()).substr(0, 2),
                  "S:");
      }
      const std::string n = std::to_string(lesson);
      const std::vector<std::pair<std::string, std::string>> calls = {
          {"LoginChannel", R"({"pszUserID":"u","pszUserName":"U","pszChannelID":"c)" + n +
                               R"(","nNetType":0})"},
          {"StartPublish2", R"({"pszTitle":"t","pszStreamID":"a)" + n +
                                R"(","seq":1,"idx":0,"flag":0})"},
          {"PlayStream", R"({"pszStreamID":"b)" + n + R"(","uiChnIndex":0})"},
          {"PlayStream", R"({"pszStreamID":"c)" + n + R"(","uiChnIndex":1,"rtmp":"rtmp://x"})"},
          {"SetVideoFilterFactory", R"({"idx":0})"},
          {"SetVideoFilterFactory", R"({"idx":1})"}};
      for (const auto& call : calls)
        EXPECT_EQ(Answer(call.first, call.second).substr(0, 2), "S:") << call.first;
      EXPECT_EQ(Answer("SetVideoFilterFactory", R"({"idx":0})"), Ret("0"));
      // A break begins on each played stream and never ends; a stream
      // stopped in its break takes the break with it.
      impl_->engine()->HandleKaDunEvent(7, "b" + n);
      impl_->engine()->HandleKaDunEvent(9, "c" + n);
      EXPECT_EQ(Answer("PlayStream", R"({"pszStreamID":"d)" + n + R"(","uiChnIndex":2})"),
                Ret("true"));
      impl_->engine()->HandleKaDunEvent(7, "d" + n);
      EXPECT_EQ(Answer("StopPlayStream", R"({"pszStreamID":"d)" + n + R"("})"), Ret("true"));
      const ems::EngineTestAccess::Tables held = ems::EngineTestAccess::Of(impl_->engine());
      if (lesson == 1)
        first_lesson = held;
      EXPECT_EQ(held.filter_factories, 3u);
      EXPECT_EQ(held.kadun_starts, 2u);
      EXPECT_TRUE(held == first_lesson);
      ASSERT_EQ(Answer(c.stop, "").substr(0, 2), "S:");
      EXPECT_TRUE(ems::EngineTestAccess::Of(impl_->engine()) == empty);
      EXPECT_FALSE(impl_->engine()->channel_logged_in());
    }
  }
}

// A long lesson on two channels, each stream replaced by the next without a
// stop and each in a break that never ends, and plays the SDK refuses: the
// engine holds the parameters and breaks of the two streams playing, and a
// stream played afterwards on a third channel is served with its parameters.
TEST_F(Frames, StreamsReplacedOnTheirChannelLeaveTheEngineAtThePlayingOnes) {
  Answer("LoginChannel", R"({"pszUserID":"u","pszUserName":"U","pszChannelID":"c","nNetType":0})");
  // Three times the parameters' bound: past it without the release.
  const int kStreams = 3 * static_cast<int>(ems::ZegoMediaStreamEngine::kMaxPlayStreamParams);
  for (int i = 0; i < kStreams; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(Answer("PlayStream", R"({"pszStreamID":"b)" + n + R"(","uiChnIndex":0})"),
              Ret("true"));
    ASSERT_EQ(Answer("PlayStream",
                     R"({"pszStreamID":"c)" + n + R"(","uiChnIndex":1,"rtmp":"rtmp://x"})"),
              Ret("true"));
    ASSERT_EQ(Answer("PlayStream",
                     R"({"pszStreamID":"r)" + n + R"(","uiChnIndex":99,"rtmp":"rtmp://x"})"),
              Ret("false"));
    impl_->engine()->HandleKaDunEvent(7, "b" + n);
    impl_->engine()->HandleKaDunEvent(9, "c" + n);
  }
  const ems::EngineTestAccess::Tables held = ems::EngineTestAccess::Of(impl_->engine());
  EXPECT_EQ(held.play_stream_params, 1u);
  EXPECT_EQ(held.kadun_starts, 2u);
  EXPECT_EQ(Answer("PlayStream", R"({"pszStreamID":"late","uiChnIndex":2,"rtmp":"rtmp://x"})"),
            Ret("true"));
  EXPECT_EQ(ems::EngineTestAccess::Of(impl_->engine()).play_stream_params, 2u);
}

}  // namespace
}  // namespace brenlow_testing
