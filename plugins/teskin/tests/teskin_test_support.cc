/*
 * Drives the snapshot engine over a real media delegate and turns its answers into plain values
 * that tests can compare. Producer threads keep pushing one fixed picture into the delegate while
 * requests go to the engine by method name. An answer is then read in two steps, from JSON to BMP
 * bytes and from those bytes to header fields, with defaults left in place where the input does
 * not parse. The context has to be attached before the engine is initialised and stay attached
 * until it is uninitialised.
 */
#include "plugins/teskin/tests/teskin_test_support.h"

#include <json/json.h>

#include <cstring>
#include <utility>

#include "platform/base/base64.h"
#include "platform/base/json.h"

namespace teskin_test {
namespace {

// Goes from the highest byte down, so bytes 36 10 with a count of 2 give 0x10, then 0x1036. The
// caller checks that the range lies inside |bytes|.
uint32_t Le(const std::string& bytes, size_t offset, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i)
    value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
  return value;
}

}  // namespace

FrameProducer::FrameProducer(Corvane::ExtensionMediaStreamDelegateImpl* delegate,
                             const std::string& path,
                             const platform::test_pattern::I420Picture& picture)
    : delegate_(delegate),
      path_(path),
      picture_(picture),
      width_(picture.width),
      height_(picture.height),
      is_i420_(true) {
  // Started in the body, once the members that Run reads are set.
  thread_ = std::thread(&FrameProducer::Run, this);
}

FrameProducer::FrameProducer(Corvane::ExtensionMediaStreamDelegateImpl* delegate,
                             const std::string& path,
                             std::vector<uint8_t> rgba,
                             int size,
                             int width,
                             int height)
    : delegate_(delegate),
      path_(path),
      rgba_(std::move(rgba)),
      rgba_size_(size),
      width_(width),
      height_(height) {
  thread_ = std::thread(&FrameProducer::Run, this);
}

FrameProducer::~FrameProducer() {
  // Set before the join, which then waits for no more than the frame in hand and one pause.
  stop_ = true;
  thread_.join();
}

void FrameProducer::SendOnce() {
  const int path_length = static_cast<int>(path_.size());
  if (is_i420_) {
    delegate_->OnIncomingCapturedI420Data("zego", 4, path_.c_str(), path_length, picture_.y.data(),
                                          picture_.u.data(), picture_.v.data(), picture_.y_stride(),
                                          picture_.chroma_stride(), picture_.chroma_stride(),
                                          width_, height_, 24.0f, 0, 0, 0, "zego_ext");
  } else {
    delegate_->OnIncomingCapturedRGBAData("zego", 4, path_.c_str(), path_length, rgba_.data(),
                                          rgba_size_, width_, height_, 24.0f, 0, 0, 0, 0, 0,
                                          nullptr);
  }
  // Counted after the delegate returns, so sent() covers finished deliveries only.
  ++sent_;
}

void FrameProducer::Run() {
  while (!stop_) {
    SendOnce();
    // Paces the stream like a camera; nothing waits on this.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

SnapshotReading ReadSnapshotAnswer(bool success, int code, const std::string& text) {
  SnapshotReading reading;
  // Copied before parsing, so they survive a text that is not a JSON object.
  reading.success = success;
  reading.code = code;
  Json::Value answer;
  if (!platform::base::ParseJsonObject(text, &answer))
    return reading;
  if (answer["result"].isInt())
    reading.result = answer["result"].asInt();
  if (answer["channel_index"].isString())
    reading.channel = answer["channel_index"].asString();
  if (answer["data"].isString()) {
    const std::string data = answer["data"].asString();
    platform::base::Base64Decode(data, &reading.bmp);
    // The length is that of the base64 text, not of the image: 3 image bytes need a length of 4.
    reading.length_matches =
        answer["length"].isUInt64() && answer["length"].asUInt64() == data.size();
  }
  return reading;
}

BmpHeader ReadBmpHeader(const std::string& bmp) {
  BmpHeader header;
  // 54 bytes are the 14-byte file header plus the 40-byte info header, which covers every offset
  // read below.
  if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M')
    return header;
  header.valid = true;
  header.file_size = Le(bmp, 2, 4);
  header.data_offset = Le(bmp, 10, 4);
  header.width = static_cast<int32_t>(Le(bmp, 18, 4));
  // Signed, because a BMP stored top row first has a negative height: 0xFFFFFF10 reads as -240.
  header.height = static_cast<int32_t>(Le(bmp, 22, 4));
  header.bits = static_cast<uint16_t>(Le(bmp, 28, 2));
  header.image_size = Le(bmp, 34, 4);
  return header;
}

EngineFixture::EngineFixture(std::chrono::milliseconds frame_wait)
    : engine_(std::make_unique<ems::MAExtensionEngine>(frame_wait)) {
  context_.Attach(&host_, &host_.events());
  engine_->Initialize(&context_);
  initialized_ = true;
}

EngineFixture::~EngineFixture() {
  UnInitialize();
}

void EngineFixture::UnInitialize() {
  // Lets a test shut down early; the destructor's second call then does nothing.
  if (!initialized_)
    return;
  initialized_ = false;
  engine_->UnInitialize();
  context_.Detach();
}

std::shared_ptr<zarn_testing::RecordingMethodCallback> EngineFixture::Call(
    const std::string& method,
    const std::string& params) {
  auto callback = std::make_shared<zarn_testing::RecordingMethodCallback>();
  {
    std::lock_guard<std::mutex> guard(callbacks_mutex_);
    // The engine gets a raw pointer, so the fixture keeps the callback alive even if the caller
    // drops the returned one.
    callbacks_.push_back(callback);
  }
  engine_->DispatchMethod(method, params, callback.get());
  return callback;
}

}  // namespace teskin_test
