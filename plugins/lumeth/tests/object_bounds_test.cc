// What a page can make: live objects of each kind up to their bound, and
// capture sizes whose pixels a second stay within what a real capturer makes.
#include <string>
#include <vector>

#include "platform/media_sdk/media_sdk_script.h"
#include "plugins/lumeth/object_bound.h"
#include "plugins/lumeth/page_params.h"
#include "plugins/lumeth/tests/capture_test_fixture.h"

namespace {

namespace script = platform::media_sdk::script;

class ObjectBoundsTest : public CaptureTestFixture {
 protected:
  // The RTC capturer's calls name their table by "classType".
  static std::string Id(int id) {
    return "{\"classType\": 1, \"id\": " + std::to_string(id) + "}";
  }
};

// One past each kind's bound is the creation's parameter error; once one
// object of the kind is destroyed, a creation succeeds again.
TEST_F(ObjectBoundsTest, CreationsPastEachKindsBoundAreRefused) {
  struct Case {
    const char* create;
    std::string params_before_renderid;
    const char* destroy;
    size_t bound;
    int parameter_error;  // the kind's answer to a bad parameter
  };
  const Case kCases[] = {
      {"CreateLiveCapture", R"({"source": "camera", )", "DestroyLiveCapture",
       lumeth::kMaxLiveCapturers, 2},
      {"CreateRtcCapture", R"({"classType": 1, "source": "camera", )", "CaptureDestroy",
       lumeth::kMaxRtcCapturers, 2},
      {"CreateLivePlayer", R"({"x": 0, "y": 0, "width": 2, "height": 2, )", "DestroyLivePlayer",
       lumeth::kMaxLivePlayers, 2},
      {"CreateRtcPlayer", R"({"pos": {"x": 0, "y": 0, "width": 4, "height": 4}, )", "PlayDestroy",
       lumeth::kMaxRtcPlayers, 3},
  };
  Start();
  int renderid = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.create);
    auto create = [&] {
      return CreateWith(c.create, c.params_before_renderid + "\"renderid\": \"r" +
                                      std::to_string(++renderid) + "\"}");
    };
    std::vector<int> ids;
    for (size_t i = 0; i < c.bound; ++i) {
      const Json::Value made = create();
      ASSERT_EQ(last_code_, 0) << i;
      ids.push_back(made["id"].asInt());
    }
    create();
    EXPECT_EQ(last_code_, c.parameter_error);
    ASSERT_TRUE(Call(c.destroy, Id(ids.back())).success);
    ids.pop_back();
    ids.push_back(create()["id"].asInt());
    EXPECT_EQ(last_code_, 0);
    for (int id : ids)
      Call(c.destroy, Id(id));
  }
}

// Width x height x rate within kMaxPixelRate for every call that sets the
// three together, live and RTC, each on a capturer of its own (what settings
// make together is bounded too, elsewhere); just past it is a parameter
// error.
TEST_F(ObjectBoundsTest, SizesPastThePixelRateAreRefused) {
  Start();
  struct Call {
    const char* method;
    bool live;
    const char* rate_key;
  };
  const Call kCalls[] = {
      {"SetLiveCaptureCameraParam", true, "fps"}, {"SetLiveCaptureEncodeParam", true, "fps"},
      {"SetLiveCaptureScope", true, "fps"},       {"SetCameraParam", false, "frameRate"},
      {"SetEncodeParam", false, "frameRate"},     {"SetScope", false, "frameRate"},
  };
  struct Size {
    int width, height, rate;
    bool accepted;
  };
  const Size kSizes[] = {
      {3840, 2160, 30, true},    // at the bound
      {3840, 2160, 31, false},   // just past it
      {16384, 16384, 1, false},  // each side within its own bound
      {1920, 1080, 60, true},
  };
  for (const Call& call : kCalls) {
    for (const Size& size : kSizes) {
      SCOPED_TRACE(std::string(call.method) + " " + std::to_string(size.width) + "x" +
                   std::to_string(size.height) + "@" + std::to_string(size.rate));
      const int id =
          call.live
              ? CreateWith("CreateLiveCapture", R"({"source": "camera", "renderid": "l"})")["id"]
                    .asInt()
              : CreateWith("CreateRtcCapture",
                           R"({"classType": 1, "source": "camera", "renderid": "t"})")["id"]
                    .asInt();
      ASSERT_EQ(last_code_, 0);
      const std::string params = Id(id).substr(0, Id(id).size() - 1) + ", \"x\": 0, \"y\": 0, " +
                                 "\"width\": " + std::to_string(size.width) + ", \"height\": " +
                                 std::to_string(size.height) + ", \"" + call.rate_key +
                                 "\": " + std::to_string(size.rate) + "}";
      const zarn_testing::RecordedAnswer answer = this->Call(call.method, params);
      EXPECT_EQ(size.accepted, answer.success) << answer.text;
      if (!size.accepted) {
        EXPECT_EQ(2, answer.code);
      }
      if (call.live)
        this->Call("DestroyLiveCapture", Id(id));
      else
        this->Call("CaptureDestroy", R"({"classType": 1, "id": )" + std::to_string(id) + "}");
    }
  }
}

}  // namespace
