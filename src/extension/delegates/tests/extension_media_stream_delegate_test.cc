/*
 * Checks the path of captured frames through the media stream delegate. Arguments are examined
 * first; a complete frame then reaches the registered listeners and the current provider, whose
 * answer goes back to the sender, while a refused one reaches neither. The fixture installs a
 * recording provider and a log observer before each test and takes both out afterwards, because
 * they are set through global functions and would outlast the test. The last test uses no fixture
 * and so meets the default provider.
 */
#include "src/extension/delegates/extension_media_stream_delegate_impl.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cef/ems_provider.h"
#include "src/extension/common/extension_log.h"
#include "testing/support/media_listeners.h"
#include "testing/support/recording_ems_provider.h"

namespace Corvane {
namespace {

using CountingListener = ::zarn_testing::CountingMediaListener;

// Every frame the provider sees answers 7.
class RecordingProvider : public ::zarn_testing::RecordingEmsProvider {
 public:
  // 7 differs from the -1 of a refused frame and the 0 of the default provider, so a sender that
  // gets 7 got this provider's answer.
  RecordingProvider() { result = 7; }
};

class MediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider_ = std::make_shared<RecordingProvider>();
    platform::cef::SetEmsProvider(provider_);
    // The observer captures the fixture, so TearDown has to remove it before the fixture is
    // destroyed.
    extension_log::SetObserverForTesting([this](int, const std::string& text) {
      std::lock_guard<std::mutex> lock(log_mutex_);
      log_.push_back(text);
    });
  }
  void TearDown() override {
    extension_log::SetObserverForTesting(nullptr);
    platform::cef::SetEmsProvider(nullptr);
  }
  int Send(const char* provider,
           const char* path,
           const uint8_t* y,
           const uint8_t* u,
           const uint8_t* v,
           int width = 16) {
    // The lengths match the names the tests use, 5 for "cam_1" and 2 for "-1"; a null name goes
    // with length 0.
    return delegate_.OnIncomingCapturedI420Data(provider, provider ? 5 : 0, path, path ? 2 : 0, y,
                                                u, v, 16, 8, 8, width, 16, 24.0f, 0, 0, 0,
                                                "sender");
  }

  std::shared_ptr<RecordingProvider> provider_;
  ExtensionMediaStreamDelegateImpl delegate_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
  // Sized for a 16 by 16 frame: 16 * 16 = 256 bytes of Y, and 8 * 8 = 64 each for the half-size U
  // and V planes.
  std::vector<uint8_t> y_ = std::vector<uint8_t>(256, 16), u_ = std::vector<uint8_t>(64, 128),
                       v_ = std::vector<uint8_t>(64, 128);
};

TEST_F(MediaTest, NullArgumentsAreRefusedAndTheFirstIsLogged) {
  CountingListener listener;
  delegate_.AddListener(&listener);
  struct Case {
    const char* provider;
    const char* path;
    bool y, u, v;
    const char* logged;
  };
  // The second case lacks both path and y_data, yet only path is logged: checking stops at the
  // first null.
  const Case cases[] = {
      {nullptr, "-1", true, true, true, "provider_name"},
      {"cam_1", nullptr, false, true, true, "path"},
      {"cam_1", "-1", false, true, true, "y_data"},
      {"cam_1", "-1", true, false, true, "u_data"},
      {"cam_1", "-1", true, true, false, "v_data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    // Emptied for each case, so a size of 1 means that this call alone logged exactly one line.
    log_.clear();
    EXPECT_EQ(Send(c.provider, c.path, c.y ? y_.data() : nullptr, c.u ? u_.data() : nullptr,
                   c.v ? v_.data() : nullptr),
              -1);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], std::string("[ExtensionMediaStreamDelegateImpl::IsVideoFrameDataLegal]"
                                   " parameter: ") +
                           c.logged + "'s value is nullptr");
  }
  EXPECT_EQ(listener.frames(), 0);
  EXPECT_TRUE(provider_->frames.empty());
  EXPECT_EQ(delegate_.OnIncomingCapturedRGBAData("cam_1", 5, "-1", 2, nullptr, 0, 1, 1, 24.0f, 0, 0,
                                                 0, 0, 0, nullptr),
            -1);
  EXPECT_NE(log_.back().find(" parameter: data's value is nullptr"), std::string::npos);
  delegate_.RemoveListener(&listener);
}

TEST_F(MediaTest, ListenersAndTheProviderSeeEachFrameOnce) {
  CountingListener listener;
  EXPECT_EQ(delegate_.AddListener(&listener), 1);
  // A listener added twice is kept once, which is why the single frame below is counted once.
  EXPECT_EQ(delegate_.AddListener(&listener), 0);
  EXPECT_EQ(Send("cam_1", "-1", y_.data(), u_.data(), v_.data()), 7);
  EXPECT_EQ(listener.frames(), 1);
  ASSERT_EQ(provider_->frames.size(), 1u);
  EXPECT_EQ(provider_->frames[0], "cam_1|-1|16|16");
  EXPECT_EQ(provider_->nulls_passed, 1);
  EXPECT_EQ(delegate_.RemoveListener(&listener), 1);
  EXPECT_EQ(delegate_.RemoveListener(&listener), 0);
  CountingListener never;
  // A listener that was never added gets the same 0 as one already removed.
  EXPECT_EQ(delegate_.RemoveListener(&never), 0);
  EXPECT_EQ(delegate_.RegisterProvider(nullptr, 0, nullptr), 0);
  delegate_.OnError(1, 2, 3, 4);
  EXPECT_EQ(provider_->errors, (std::vector<std::vector<int>>{{1, 2, 3, 4}}));
}

TEST_F(MediaTest, FramesFromFourThreadsAtOnce) {
  CountingListener listener;
  delegate_.AddListener(&listener);
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([this] {
      for (int i = 0; i < 100; ++i)
        Send("cam_1", "-1", y_.data(), u_.data(), v_.data());
    });
  }
  for (auto& sender : senders)
    sender.join();
  // Read after the joins, so the count is final: 4 threads times 100 frames. A lost update in the
  // listener or provider would leave fewer.
  EXPECT_EQ(listener.frames(), 400);
  EXPECT_EQ(provider_->frames.size(), 400u);
  delegate_.RemoveListener(&listener);
}

TEST(EmsProvider, DefaultProviderCountsFramesAndAnswersZero) {
  // Earlier tests in the process may have raised this count, so only the difference is checked.
  int64_t before = platform::cef::DefaultEmsProviderFrameCount();
  ExtensionMediaStreamDelegateImpl delegate;
  std::vector<uint8_t> plane(256, 1);
  // One buffer serves as all three planes: its 256 bytes fill Y exactly and are more than the 64
  // that U and V need.
  EXPECT_EQ(
      delegate.OnIncomingCapturedI420Data("p", 1, "-1", 2, plane.data(), plane.data(), plane.data(),
                                          16, 8, 8, 16, 16, 24.0f, 0, 0, 0, nullptr),
      0);
  EXPECT_EQ(platform::cef::DefaultEmsProviderFrameCount(), before + 1);
}

}  // namespace
}  // namespace Corvane
