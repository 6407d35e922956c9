/*
 * Drives the snapshot engine through its page methods while the tests play the media side. A
 * fixture holds the engine, its host and the frame wait; frames go into the host's media delegate,
 * from producers that keep sending or by hand, and recording callbacks keep what the engine
 * answers. Most of the tests then decode the answer and check its channel, result and BMP bytes.
 * The choice of frame wait matters: a short one lets a request run out, while an endless one shows
 * that an answer came for another reason than time.
 */
#include "plugins/teskin/ma_extension_engine.h"

#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_pattern/test_pattern.h"
#include "plugins/teskin/tests/teskin_test_support.h"
#include "testing/support/recording_callbacks.h"
#include "testing/support/wait_until.h"

namespace teskin_test {
namespace {

using namespace std::chrono_literals;
using platform::test_pattern::I420Picture;
using platform::test_pattern::PatternSpec;

// For tests in which a request has to run out. It must still leave a running producer time to
// deliver a frame, as the second request of FrameAfterATimeOutDoesNotAffectTheNextRequest needs
// one within it.
constexpr auto kShortWait = std::chrono::milliseconds(200);
// Long enough that a test passing through it shows the wait was not waited
// out.
constexpr auto kEndlessWait = std::chrono::minutes(10);

// The source name is drawn into the picture as a hash that ReadBmp can get back, so a test can
// tell whose frame a snapshot shows. A size the pattern refuses fails the test but does not stop
// it.
I420Picture Pattern(const std::string& source, int width, int height, uint32_t frame = 7) {
  PatternSpec spec;
  spec.source = source;
  spec.frame_number = frame;
  I420Picture picture;
  EXPECT_TRUE(platform::test_pattern::MakeI420(spec, width, height, &picture));
  return picture;
}

// A plain I420 picture of any size (the pattern needs a minimum size).
I420Picture Plain(int width, int height) {
  I420Picture picture;
  picture.width = width;
  picture.height = height;
  picture.y.assign(width * height, 0);
  // Luma starts at 16, climbs by 7 a pixel and wraps in the cast: pixel 35 gives 261, stored as 5.
  // Neighbouring pixels therefore differ.
  for (size_t i = 0; i < picture.y.size(); ++i)
    picture.y[i] = static_cast<uint8_t>(16 + 7 * i);
  // Chroma rows are half the height, rounded up, so an odd last row still has its chroma: height 5
  // gives 3 rows.
  picture.u.assign(picture.chroma_stride() * ((height + 1) / 2), 90);
  picture.v.assign(picture.chroma_stride() * ((height + 1) / 2), 200);
  return picture;
}

// Looks at the first answer alone. A test that must rule out a second one counts answers() itself.
SnapshotReading Answer(const std::shared_ptr<zarn_testing::RecordingMethodCallback>& callback) {
  zarn_testing::RecordedAnswer answer = callback->First();
  return ReadSnapshotAnswer(answer.success, answer.code, answer.text);
}

TEST(TeskinSnapshot, I420FrameBecomesA24BitBmpOfTheSamePixels) {
  EngineFixture fixture(kEndlessWait);
  const I420Picture picture = Pattern("cam-0", 160, 120);
  FrameProducer wanted(&fixture.host().delegate(), "0", picture);
  std::vector<uint8_t> rgba(4 * 32 * 24, 0x55);
  // Sends frames of another name, size and pixel format at the same time, so the checks of size
  // and bit depth below also show that the engine picked the frame by its channel.
  FrameProducer other(&fixture.host().delegate(), "screen", rgba, rgba.size(), 32, 24);

  SnapshotReading reading = Answer(fixture.Call("TakeSnapshot", R"({"uiChnIndex": "0"})"));
  ASSERT_TRUE(reading.success);
  EXPECT_EQ(1, reading.result);
  EXPECT_EQ("0", reading.channel);
  EXPECT_TRUE(reading.length_matches);
  BmpHeader header = ReadBmpHeader(reading.bmp);
  ASSERT_TRUE(header.valid);
  EXPECT_EQ(24, header.bits);
  EXPECT_EQ(160, header.width);
  EXPECT_EQ(120, header.height);
  EXPECT_EQ(54u, header.data_offset);
  // 160 pixels take 480 bytes, already a multiple of 4, so no row is padded: 57600 bytes of pixels
  // and a file of 57654.
  EXPECT_EQ(160u * 3 * 120, header.image_size);
  EXPECT_EQ(reading.bmp.size(), header.file_size);

  std::vector<uint8_t> expected(160 * 3 * 120);
  // The expected bytes come from converting the same planes here, which allows an exact comparison
  // instead of a tolerance.
  libyuv::I420ToRGB24(picture.y.data(), picture.y_stride(), picture.u.data(),
                      picture.chroma_stride(), picture.v.data(), picture.chroma_stride(),
                      expected.data(), 160 * 3, 160, 120);
  // The file holds the bottom row first: picture row 0 is found at 54 + 119 * 480 = 57174, and row
  // 119 right after the header.
  for (int row = 0; row < 120; ++row) {
    ASSERT_EQ(0, std::memcmp(&reading.bmp[54 + (119 - row) * 480], &expected[row * 480], 480))
        << "row " << row;
  }
  // Reading the pattern back from the finished file checks header and pixels together, as an
  // independent reader sees them.
  platform::test_pattern::PatternReading code = platform::test_pattern::ReadBmp(
      reinterpret_cast<const uint8_t*>(reading.bmp.data()), reading.bmp.size());
  EXPECT_TRUE(code.found);
  EXPECT_EQ(platform::test_pattern::SourceHash("cam-0"), code.source_hash);
}

TEST(TeskinSnapshot, OddWidthRowsArePaddedWithZeros) {
  EngineFixture fixture(kEndlessWait);
  // Five pixels take 15 bytes, so each row of the file gets one padding byte to reach 16.
  FrameProducer producer(&fixture.host().delegate(), "0", Plain(5, 4));
  SnapshotReading reading = Answer(fixture.Call("TakeSnapshot", R"({"uiChnIndex": "0"})"));
  ASSERT_TRUE(reading.success);
  BmpHeader header = ReadBmpHeader(reading.bmp);
  EXPECT_EQ(16u * 4, header.image_size);
  ASSERT_EQ(54u + 16 * 4, reading.bmp.size());
  // Byte 15 of a row is the padding: for row 1 that is file offset 54 + 16 + 15 = 85.
  for (int row = 0; row < 4; ++row)
    EXPECT_EQ('\0', reading.bmp[54 + row * 16 + 15]) << "row " << row;
}

TEST(TeskinSnapshot, StreamIdOnFourBytePixelsGivesA32BitBmpInReversedPixelOrder) {
  EngineFixture fixture(kEndlessWait);
  const int width = 3, height = 2;
  std::vector<uint8_t> rgba(4 * width * height);
  // Numbers the bytes 0 to 23, so no two pixels are alike and a swap of pixels, or of bytes within
  // one, shows up.
  for (size_t i = 0; i < rgba.size(); ++i)
    rgba[i] = static_cast<uint8_t>(i);
  FrameProducer producer(&fixture.host().delegate(), "abc", rgba, rgba.size(), width, height);
  // The index "nosupport" makes the engine go by pszStreamID, and the answer then names that
  // stream as its channel.
  SnapshotReading reading =
      Answer(fixture.Call("TakeSnapshot", R"({"uiChnIndex": "nosupport", "pszStreamID": "abc"})"));
  ASSERT_TRUE(reading.success);
  EXPECT_EQ("abc", reading.channel);
  BmpHeader header = ReadBmpHeader(reading.bmp);
  EXPECT_EQ(32, header.bits);
  // The 32-bit header leaves the image size at 0; the file size is still filled in, here 54 + 24 =
  // 78.
  EXPECT_EQ(0u, header.image_size);
  EXPECT_EQ(54u + 4 * width * height, header.file_size);
  ASSERT_EQ(54u + rgba.size(), reading.bmp.size());
  for (int pixel = 0; pixel < width * height; ++pixel) {
    // File pixel 0 is source pixel 5, bytes 20 to 23, and file pixel 5 is source pixel 0. The four
    // bytes of a pixel are compared in their original order.
    const int source = width * height - 1 - pixel;
    EXPECT_EQ(0, std::memcmp(&reading.bmp[54 + 4 * pixel], &rgba[4 * source], 4))
        << "pixel " << pixel;
  }
}

TEST(TeskinSnapshot, BadParametersAreAnsweredAtOnceWithTheirText) {
  EngineFixture fixture(kEndlessWait);
  // In turn: text that is no JSON object, an index that is no string or is absent, an empty index,
  // and "nosupport" with a stream id that is absent, no string or empty.
  const char* kCases[] = {
      "not json",
      "[\"0\"]",
      R"({"uiChnIndex": 0})",
      R"({"pszStreamID": "abc"})",
      // Nothing sends frames on an empty path.
      R"({"uiChnIndex": ""})",
      R"({"uiChnIndex": "nosupport"})",
      R"({"uiChnIndex": "nosupport", "pszStreamID": 5})",
      R"({"uiChnIndex": "nosupport", "pszStreamID": ""})",
  };
  for (const char* params : kCases) {
    auto callback = fixture.Call("TakeSnapshot", params);
    // answers() does not wait, so the answer has to be there by the time Call returns. The
    // ten-minute frame wait could not hide a request that was queued by mistake.
    std::vector<zarn_testing::RecordedAnswer> answers = callback->answers();
    ASSERT_EQ(1u, answers.size()) << params;
    EXPECT_FALSE(answers[0].success) << params;
    EXPECT_EQ(2, answers[0].code) << params;
    // A refused request gets its own parameter text back unchanged, not a JSON result.
    EXPECT_EQ(params, answers[0].text);
  }
  // Method names are matched with their case. An unknown one is told apart from bad parameters by
  // code 1 and an empty text.
  auto unknown = fixture.Call("takesnapshot", "{}");
  ASSERT_EQ(1u, unknown->answers().size());
  EXPECT_EQ(1, unknown->answers()[0].code);
  EXPECT_EQ("", unknown->answers()[0].text);
}

TEST(TeskinSnapshot, NoFrameInTimeAnswersResultZero) {
  EngineFixture fixture(kShortWait);
  std::vector<uint8_t> rgba(4 * 8 * 8, 1);
  // Frames do arrive, but under another name, so they must not end the wait for channel "1". The
  // answer then carries code 1 and result 0 and still names the channel asked for.
  FrameProducer other(&fixture.host().delegate(), "other", rgba, rgba.size(), 8, 8);
  SnapshotReading reading = Answer(fixture.Call("TakeSnapshot", R"({"uiChnIndex": "1"})"));
  EXPECT_FALSE(reading.success);
  EXPECT_EQ(1, reading.code);
  EXPECT_EQ(0, reading.result);
  EXPECT_EQ("1", reading.channel);
}

// A frame of a request that timed out must neither be kept for the next
// request nor end its wait early.
TEST(TeskinSnapshot, FrameAfterATimeOutDoesNotAffectTheNextRequest) {
  EngineFixture fixture(kShortWait);
  SnapshotReading first = Answer(fixture.Call("TakeSnapshot", R"({"uiChnIndex": "x"})"));
  ASSERT_EQ(0, first.result);
  // The page makes the engine listen between requests.
  ASSERT_TRUE(fixture.Call("AddListener", "{}")->First().success);
  std::vector<uint8_t> x_pixels(4 * 8 * 8, 2);
  // One frame sent by hand, after the request for "x" has closed and before the one for "y" opens.
  // A producer could not place it so exactly.
  fixture.host().delegate().OnIncomingCapturedRGBAData(
      "zego", 4, "x", 1, x_pixels.data(), x_pixels.size(), 8, 8, 24.0f, 0, 0, 0, 0, 0, nullptr);
  FrameProducer wanted(&fixture.host().delegate(), "y", Pattern("cam-y", 160, 120));
  SnapshotReading second = Answer(fixture.Call("TakeSnapshot", R"({"uiChnIndex": "y"})"));
  EXPECT_TRUE(second.success);
  EXPECT_EQ(1, second.result);
  EXPECT_EQ("y", second.channel);
}

TEST(TeskinSnapshot, ShortFourBytePixelFrameIsNotStored) {
  EngineFixture fixture(kShortWait);
  // One byte less than the 256 that 8 x 8 four-byte pixels need.
  std::vector<uint8_t> rgba(4 * 8 * 8 - 1, 1);
  FrameProducer short_frames(&fixture.host().delegate(), "s", rgba, rgba.size(), 8, 8);
  SnapshotReading reading = Answer(fixture.Call("TakeSnapshot", R"({"uiChnIndex": "s"})"));
  EXPECT_FALSE(reading.success);
  EXPECT_EQ(0, reading.result);
  // Shows that frames were sent, so the missing snapshot is not explained by a silent producer.
  EXPECT_GT(short_frames.sent(), 0u);
}

// Sizes come from the sender: none reaches an allocation or a conversion
// unchecked.
TEST(TeskinSnapshot, I420FramesOfUnusableSizesAreNotStored) {
  EngineFixture fixture(kShortWait);
  // The buffers stay 8 x 8 whatever a case claims, so an engine that trusted the claimed size
  // would read past their end.
  const I420Picture small = Plain(8, 8);
  struct Case {
    // A negative width, a zero height, each side one above kMaxFrameSide (16384), and a luma
    // stride of 4 that is shorter than the 8-pixel row.
    int width, height, y_stride;
  } const kCases[] = {{-8, 8, 8}, {8, 0, 8}, {16385, 8, 16385}, {8, 16385, 8}, {8, 8, 4}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    auto callback = fixture.Call("TakeSnapshot", R"({"uiChnIndex": "bad"})");
    // Sends without a pause until the answer is there, so frames certainly arrive while the
    // request is open. The loop ends because the short wait runs out; with kEndlessWait it would
    // spin for minutes.
    while (callback->answers().empty()) {
      fixture.host().delegate().OnIncomingCapturedI420Data(
          "zego", 4, "bad", 3, small.y.data(), small.u.data(), small.v.data(), c.y_stride, 4, 4,
          c.width, c.height, 24.0f, 0, 0, 0, "zego_ext");
    }
    SnapshotReading reading = Answer(callback);
    EXPECT_FALSE(reading.success);
    EXPECT_EQ(0, reading.result);
  }
}

TEST(TeskinSnapshot, RequestsAreAnsweredInTheirOrder) {
  EngineFixture fixture(kEndlessWait);
  struct OrderedCallback : zarn_testing::RecordingMethodCallback {
    OrderedCallback(std::atomic<int>* counter) : counter(counter) {}
    void OnSucceed(const char* text, int length) override {
      // The position is taken before the base class records the answer. First() may return as soon
      // as that is done, and the test then reads |position| from its own thread.
      position = (*counter)++;
      RecordingMethodCallback::OnSucceed(text, length);
    }
    std::atomic<int>* counter;
    int position = -1;
  };
  std::atomic<int> counter{0};
  std::vector<std::unique_ptr<OrderedCallback>> callbacks;
  const char* kChannels[] = {"c", "a", "b"};
  // The engine gets bare pointers, so the callbacks are held here until the test has read the
  // answers.
  for (int i = 0; i < 3; ++i)
    callbacks.push_back(std::make_unique<OrderedCallback>(&counter));
  // All three requests are open before a producer exists, and their order c, a, b differs from the
  // order in which the producers start. Answers in the order c, a, b can then come only from the
  // order of the requests.
  for (int i = 0; i < 3; ++i) {
    fixture.engine().DispatchMethod("TakeSnapshot",
                                    std::string(R"({"uiChnIndex": ")") + kChannels[i] + "\"}",
                                    callbacks[i].get());
  }
  FrameProducer a(&fixture.host().delegate(), "a", Plain(16, 16));
  FrameProducer b(&fixture.host().delegate(), "b", Plain(16, 16));
  FrameProducer c(&fixture.host().delegate(), "c", Plain(16, 16));
  for (int i = 0; i < 3; ++i) {
    // Success is passed as a constant because the position check covers it: a request that failed
    // never runs OnSucceed and keeps position -1.
    SnapshotReading reading = ReadSnapshotAnswer(true, 0, callbacks[i]->First().text);
    EXPECT_EQ(kChannels[i], reading.channel);
    EXPECT_EQ(i, callbacks[i]->position);
  }
}

TEST(TeskinListener, AddAndRemoveAnswerSuccessEveryTime) {
  EngineFixture fixture(kEndlessWait);
  // The page gets this text byte for byte, tabs and final newline included, so the comparison is
  // with the whole text and not with parsed JSON.
  const std::string added = "{\n\t\"result\" : 1,\n\t\"type\" : \"addlistener\"\n}\n";
  // The second round adds a listener that is already there, which must answer exactly as the first
  // did.
  for (int i = 0; i < 2; ++i) {
    zarn_testing::RecordedAnswer answer = fixture.Call("AddListener", "{}")->First();
    EXPECT_TRUE(answer.success);
    EXPECT_EQ(added, answer.text);
  }
  EXPECT_EQ(0, fixture.host().delegate().AddListener(&fixture.engine()));
  zarn_testing::RecordedAnswer removed = fixture.Call("RemoveListener", "{}")->First();
  EXPECT_TRUE(removed.success);
  EXPECT_EQ("{\n\t\"result\" : 1,\n\t\"type\" : \"removelistener\"\n}\n", removed.text);
  EXPECT_EQ(0, fixture.host().delegate().RemoveListener(&fixture.engine()));
}

TEST(TeskinListener, NoMediaApplyDelegateAnswersDelegateIsNull) {
  EngineFixture fixture(kEndlessWait);
  // Takes the delegate away after the fixture is up, so it is the method call itself that has to
  // cope with its absence.
  fixture.host().set_without_delegate(true);
  struct Case {
    const char* method;
    const char* type;
  } const kCases[] = {{"AddListener", "addlistener"}, {"RemoveListener", "removelistener"}};
  for (const Case& c : kCases) {
    zarn_testing::RecordedAnswer answer = fixture.Call(c.method, "{}")->First();
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(2, answer.code);
    // Unlike the success text this one carries "info" and result 0, and it comes as a failure with
    // code 2.
    EXPECT_EQ(std::string("{\n\t\"info\" : \"delegate is null!\",\n\t\"result\" : 0,\n"
                          "\t\"type\" : \"") +
                  c.type + "\"\n}\n",
              answer.text);
  }
}

// Frames from two threads while requests pile up; UnInitialize in the middle
// answers what is open at once instead of waiting out the frame wait.
TEST(TeskinSnapshot, StormWithUnInitializeAnswersEveryRequestOnce) {
  const unsigned seed =
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  // Printed so that the sequence of requests of a failed run can be produced again. The timing
  // between the threads is not repeated by it.
  std::printf("seed %u\n", seed);
  EngineFixture fixture(kEndlessWait);
  FrameProducer i420(&fixture.host().delegate(), "0", Plain(32, 16));
  std::vector<uint8_t> rgba(4 * 16 * 16, 3);
  FrameProducer four_byte(&fixture.host().delegate(), "r", rgba, rgba.size(), 16, 16);
  std::vector<std::shared_ptr<zarn_testing::RecordingMethodCallback>> callbacks;
  const char* kParams[] = {R"({"uiChnIndex": "0"})",
                           R"({"uiChnIndex": "nosupport", "pszStreamID": "r"})",
                           R"({"uiChnIndex": "nobody"})"};
  unsigned state = seed;
  for (int i = 0; i < 60; ++i) {
    // A linear congruential step; unsigned arithmetic wraps by definition. The choice below uses
    // the bits from 16 up, because the low bits of such a generator repeat after a few steps.
    state = state * 1103515245u + 12345u;
    callbacks.push_back(fixture.Call("TakeSnapshot", kParams[(state >> 16) % 3]));
    if (i % 20 == 19)
      std::printf("sent %d requests\n", i + 1);
  }
  // A request nobody's frames can end is in service or queued now.
  callbacks.push_back(fixture.Call("TakeSnapshot", kParams[2]));
  // The "nobody" requests have ten minutes left to wait, so only the stop can answer them in the
  // time this test allows.
  fixture.UnInitialize();
  for (size_t i = 0; i < callbacks.size(); ++i) {
    ASSERT_TRUE(callbacks[i]->WaitForAnswers(1)) << i;
    EXPECT_EQ(1u, callbacks[i]->answers().size()) << i;
  }
  // Frames keep coming after the listener has gone.
  const uint64_t sent = i420.sent();
  // Waits until more than five further frames have been sent, which gives a wrong second answer
  // the chance to appear before the answers are counted again.
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return i420.sent() > sent + 5; }));
  for (size_t i = 0; i < callbacks.size(); ++i)
    EXPECT_EQ(1u, callbacks[i]->answers().size()) << i;
  SnapshotReading last =
      ReadSnapshotAnswer(callbacks.back()->answers()[0].success,
                         callbacks.back()->answers()[0].code, callbacks.back()->answers()[0].text);
  // A request ended by the stop reads like one whose frame did not come: code 1, result 0 and its
  // channel.
  EXPECT_EQ(1, last.code);
  EXPECT_EQ(0, last.result);
  EXPECT_EQ("nobody", last.channel);
}

// Requests open at once are bounded: one past kMaxOpenSnapshots is answered
// at once as a request whose frame did not come; the open ones are answered
// when the engine stops.
TEST(TeskinSnapshot, OpenRequestsAreBounded) {
  EngineFixture fixture(kEndlessWait);
  std::vector<std::shared_ptr<zarn_testing::RecordingMethodCallback>> open;
  // Fills the engine exactly to its bound. No producer runs, so none of these requests can end and
  // make room.
  for (size_t i = 0; i < ems::MAExtensionEngine::kMaxOpenSnapshots; ++i)
    open.push_back(fixture.Call("TakeSnapshot", R"({"uiChnIndex": "nobody"})"));
  auto past = fixture.Call("TakeSnapshot", R"({"uiChnIndex": "late"})");
  // Read without waiting: the request above the bound must be answered inside the call, not
  // queued.
  ASSERT_EQ(past->answers().size(), 1u);
  SnapshotReading reading = Answer(past);
  EXPECT_EQ(1, reading.code);
  EXPECT_EQ(0, reading.result);
  EXPECT_EQ("late", reading.channel);
  // The refusal must not push out or end a request that was accepted earlier.
  for (const auto& callback : open)
    EXPECT_TRUE(callback->answers().empty());
  fixture.UnInitialize();
  for (const auto& callback : open)
    ASSERT_TRUE(callback->WaitForAnswers(1));
}

}  // namespace
}  // namespace teskin_test
