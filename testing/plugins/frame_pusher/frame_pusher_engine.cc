/*
 * Each stream is a thread that draws a small set of pictures up front, then cycles through them,
 * handing each to the host's media stream delegate at a steady pace. Method calls start, stop and
 * count streams. They share the stream map and the stopping flags with those threads under mutex_,
 * while the totals are atomics. Initialize has to come before a stream is started, because its
 * thread looks up the delegate once and ends without sending if there is none.
 */
#include "testing/plugins/frame_pusher/frame_pusher_engine.h"

#include <json/json.h>

#include <chrono>
#include <vector>

#include "platform/base/json.h"
#include "platform/test_pattern/test_pattern.h"
#include "plugins/scaffold/method_answer.h"
#include "testing/plugins/frame_pusher/synthetic_frame.h"
#include "zarn/extension/extension_manager.h"
#include "zarn/extension/extension_media_delegate.h"

namespace ems {
namespace {

constexpr char kExtensionId[] = "frame_pusher";

int IntMember(const Json::Value& object, const char* name, int fallback) {
  const Json::Value& member = object[name];
  return member.isInt() ? member.asInt() : fallback;
}

std::string StringMember(const Json::Value& object, const char* name, const char* fallback) {
  const Json::Value& member = object[name];
  return member.isString() ? member.asString() : std::string(fallback);
}

}  // namespace

FramePusherEngine::FramePusherEngine() = default;

// Destroying a joinable std::thread terminates the process, and a finished thread stays joinable
// until joined. After UnInitialize the map is already empty and this does nothing.
FramePusherEngine::~FramePusherEngine() {
  StopStreams(std::string());
}

int FramePusherEngine::Initialize(ExtensionContext* context) {
  context_ = context;
  return 0;
}

namespace {

// Over the samples, so a size the code does not fit keeps them.
void DrawTestPattern(const std::string& source, uint32_t number,
                     zarn_testing::SyntheticI420Frame* picture) {
  // The number drawn is the picture's index in the cycle, so it repeats, unlike the running frame
  // number given to the delegate.
  platform::test_pattern::PatternSpec spec;
  spec.source = source;
  spec.frame_number = number;
  spec.layout = platform::test_pattern::CodeLayout::kJpegSafe;
  platform::test_pattern::DrawI420(spec, picture->width, picture->height, picture->y.data(),
                                   picture->width, picture->u.data(), picture->chroma_width(),
                                   picture->v.data(), picture->chroma_width());
}

}  // namespace

int FramePusherEngine::UnInitialize() {
  StopStreams(std::string());
  return 0;
}

void FramePusherEngine::DispatchMethod(const std::string& method,
                                       const std::string& params,
                                       zarn::extension::IExtensionMethodCallback* callback) {
  Json::Value args(Json::objectValue);
  platform::base::ParseJsonObject(params, &args);
  if (method == "StartFrames") {
    Options options;
    options.path = StringMember(args, "path", "-1");
    options.provider = StringMember(args, "provider", "frame_pusher_provider");
    options.width = IntMember(args, "width", 0);
    options.height = IntMember(args, "height", 0);
    options.rotation = IntMember(args, "rotation", 0);
    options.fps = IntMember(args, "fps", 0);
    options.count = IntMember(args, "count", 0);
    options.test_pattern = StringMember(args, "pattern", "") == "test_pattern";
    // Both sizes default to 0, so a call without them is refused here, before a running stream of
    // that path is stopped.
    if (options.width <= 0 || options.height <= 0 || options.width > 8192 ||
        options.height > 8192) {
      scaffold::AnswerFailure(callback, scaffold::kBadParameters, "width and height");
      return;
    }
    // A stream of the same path (running or finished) is replaced.
    StopStreams(options.path);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto stream = std::make_unique<Stream>();
      Stream* raw = stream.get();
      // std::thread copies options, so the reference Push takes does not point at this local. The
      // new thread may run at once, but it waits for mutex_ before its first frame, by which time
      // the map owns the stream.
      raw->thread = std::thread(&FramePusherEngine::Push, this, options, raw);
      streams_[options.path] = std::move(stream);
    }
    scaffold::AnswerSuccess(callback, "{\"started\":true}");
    return;
  }
  if (method == "StopFrames") {
    // A missing path becomes empty, which stops every stream. The threads are joined before Stats
    // runs, so their last frames are counted.
    StopStreams(StringMember(args, "path", ""));
    scaffold::AnswerSuccess(callback, Stats());
    return;
  }
  if (method == "FrameStats") {
    scaffold::AnswerSuccess(callback, Stats());
    return;
  }
  scaffold::AnswerFailure(callback, scaffold::kNoSuchMethod, method);
}

// Runs on the stream's own thread until count frames are sent or stopping is set. The stream
// pointer stays valid because StopStreams joins the thread before freeing it.
void FramePusherEngine::Push(const Options& options, Stream* stream) {
  zarn::extension::IExtensionManager* host = context_ ? context_->host() : nullptr;
  zarn::extension::IExtensionMediaStreamDelegate* media =
      host ? host->GetMediaStreamDelegate() : nullptr;
  if (!media)
    return;
  std::vector<zarn_testing::SyntheticI420Frame> pictures(zarn_testing::kSyntheticPictures);
  for (uint32_t i = 0; i < zarn_testing::kSyntheticPictures; ++i) {
    pictures[i].Fill(options.width, options.height, i);
    if (options.test_pattern)
      DrawTestPattern(options.path, i, &pictures[i]);
  }
  // 30 frames a second gives 33333 microseconds; an fps of 0 turns the wait off.
  const auto interval = options.fps > 0 ? std::chrono::microseconds(1000000 / options.fps)
                                        : std::chrono::microseconds(0);
  auto next = std::chrono::steady_clock::now();
  for (uint32_t n = 0; options.count == 0 || n < static_cast<uint32_t>(options.count); ++n) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (interval.count() > 0) {
        // Deadlines add up from the start instead of from the last send, so time lost in a slow
        // delegate call is made up by shorter waits. The first frame leaves one interval after the
        // start.
        next += interval;
        stop_changed_.wait_until(lock, next, [stream] { return stream->stopping; });
      }
      // Read under the lock even when there is no wait, since StopStreams writes it from another
      // thread.
      if (stream->stopping)
        return;
    }
    const zarn_testing::SyntheticI420Frame& picture = pictures[n % zarn_testing::kSyntheticPictures];
    // Called without mutex_, so a slow delegate does not hold up other streams or method calls.
    const int result = media->OnIncomingCapturedI420Data(
        options.provider.c_str(), static_cast<int>(options.provider.size()), options.path.c_str(),
        static_cast<int>(options.path.size()), picture.y.data(), picture.u.data(), picture.v.data(),
        picture.width, picture.chroma_width(), picture.chroma_width(), picture.width,
        picture.height, static_cast<float>(options.fps), options.rotation, 0, static_cast<int>(n),
        kExtensionId);
    if (result == 0)
      ++sent_;
    else
      ++refused_;
  }
}

// Takes the matching streams out of the map under the lock, then joins them after releasing it.
// Joining with mutex_ held would deadlock, because Push needs it to see the flag.
void FramePusherEngine::StopStreams(const std::string& path) {
  std::vector<std::unique_ptr<Stream>> stopped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = streams_.begin(); it != streams_.end();) {
      if (path.empty() || it->first == path) {
        it->second->stopping = true;
        stopped.push_back(std::move(it->second));
        it = streams_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // All streams wait on this one condition variable, so all are woken and each checks its own
  // flag.
  stop_changed_.notify_all();
  for (auto& stream : stopped) {
    if (stream->thread.joinable())
      stream->thread.join();
  }
}

// The totals cover every stream since the engine was made; stopping or replacing a stream does not
// reset them.
std::string FramePusherEngine::Stats() {
  Json::Value stats(Json::objectValue);
  stats["sent"] = static_cast<Json::Int64>(sent_.load());
  stats["refused"] = static_cast<Json::Int64>(refused_.load());
  return platform::base::WriteCompactJson(stats);
}

}  // namespace ems

std::unique_ptr<ems::ExtensionEngine> CreateExtensionEngine() {
  return std::make_unique<ems::FramePusherEngine>();
}
