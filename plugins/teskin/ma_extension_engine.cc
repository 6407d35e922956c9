/*
 * Answers a page's TakeSnapshot with the next frame of one stream path, packed as a base64 BMP
 * inside a JSON text. DispatchMethod looks the handler up in a table; TakeSnapshot checks and
 * queues, and one worker thread serves the queue oldest first. For each request the worker becomes
 * a media listener, publishes the wanted path and sleeps until a frame callback has stored a
 * matching frame or the wait ends. requests_mutex_ guards the queue and frame_mutex_ the wanted
 * path and the store, and the two are never held together. Until Initialize has run, the table is
 * empty and each method is answered as unknown.
 */
#include "plugins/teskin/ma_extension_engine.h"

#include <json/json.h>
#include <libyuv/convert_argb.h>

#include <cstring>
#include <utility>

#include "platform/base/json.h"
#include "platform/base/shown_text.h"
#include "plugins/scaffold/extension_context.h"
#include "plugins/scaffold/method_answer.h"
#include "plugins/teskin/snapshot_bitmap.h"
#include "src/crypto/crypto_util.h"

namespace ems {
namespace {

constexpr int kLogInfo = 1;
constexpr int kLogError = 3;
// The failure code for a request without a frame, also given to one refused at shutdown or past
// the bound.
constexpr int kTimedOut = 1;

// A uiChnIndex of this text makes TakeSnapshot read the wanted path from pszStreamID instead.
const char kNoSupport[] = "nosupport";

std::string ListenerAnswer(const char* type, bool done) {
  Json::Value answer;
  answer["type"] = type;
  answer["result"] = done ? 1 : 0;
  if (!done)
    answer["info"] = "delegate is null!";
  return answer.toStyledString();
}

std::string TimeOutAnswer(const std::string& channel) {
  Json::Value answer;
  answer["type"] = "takesnapshot";
  answer["result"] = 0;
  answer["channel_index"] = channel;
  return answer.toStyledString();
}

std::string SnapshotAnswer(const std::string& channel, const std::string& bmp) {
  const std::string data = crypto::Base64Encode(bmp);
  Json::Value answer;
  answer["type"] = "takesnapshot";
  answer["result"] = 1;
  answer["channel_index"] = channel;
  answer["data"] = data;
  // Counts the base64 characters, not the BMP's bytes, so the page can check it against "data" as
  // it stands.
  answer["length"] = Json::UInt64(data.size());
  return answer.toStyledString();
}

// The frame's path up to its NUL, never past the length the sender gives.
std::string PathText(const char* path, int path_length) {
  // A negative length means the sender gives none, and the path has to end in a NUL.
  if (path_length < 0)
    return std::string(path);
  // Padding after the NUL would make the comparison with the wanted path fail: "ab" sent in a
  // field of 4 bytes has to come out as 2 characters.
  return std::string(path, strnlen(path, static_cast<size_t>(path_length)));
}

}  // namespace

MAExtensionEngine::MAExtensionEngine(std::chrono::milliseconds frame_wait)
    : frame_wait_(frame_wait) {}

// Destroying a std::thread that is still joinable ends the process. After UnInitialize this finds
// no thread and an empty queue, and does nothing more.
MAExtensionEngine::~MAExtensionEngine() {
  StopWorker();
}

int MAExtensionEngine::Initialize(ExtensionContext* context) {
  context_.store(context);
  {
    // StopWorker leaves both flags set. Without these resets an engine initialized again would
    // answer each snapshot with the time-out, here because stopping_ turns requests away, below
    // because the wait for a frame would end at once.
    std::lock_guard<std::mutex> guard(requests_mutex_);
    stopping_ = false;
  }
  {
    std::lock_guard<std::mutex> guard(frame_mutex_);
    wait_cancelled_ = false;
  }
  RegisterMethods();
  WriteLog(kLogInfo, "MAExtensionEngine::Initialize:");
  return 0;
}

int MAExtensionEngine::UnInitialize() {
  WriteLog(kLogInfo, "MAExtensionEngine::UnInitialize:");
  {
    // Calls looked up from here on are answered as unknown. A TakeSnapshot that already has its
    // handler still runs, and is turned away once StopWorker has set stopping_.
    std::lock_guard<std::mutex> guard(table_mutex_);
    method_table_.clear();
  }
  // The worker answers the request it serves and is joined before the
  // listener goes, so once RemoveListener has returned no frame call of this
  // engine runs or starts, and the library may be unloaded.
  StopWorker();
  RemoveListener(std::string(), nullptr);
  return 0;
}

void MAExtensionEngine::RegisterMethods() {
  std::lock_guard<std::mutex> guard(table_mutex_);
  method_table_ = {
      {"AddListener", &MAExtensionEngine::AddListener},
      {"TakeSnapshot", &MAExtensionEngine::TakeSnapshot},
      {"RemoveListener", &MAExtensionEngine::RemoveListener},
  };
}

void MAExtensionEngine::DispatchMethod(const std::string& method,
                                       const std::string& params,
                                       zarn::extension::IExtensionMethodCallback* callback) {
  // The handler is copied out and called after the lock is released, so one that blocks in the
  // media delegate holds up neither other calls nor UnInitialize.
  Handler handler = nullptr;
  {
    std::lock_guard<std::mutex> guard(table_mutex_);
    auto found = method_table_.find(method);
    if (found != method_table_.end())
      handler = found->second;
  }
  if (!handler) {
    scaffold::AnswerFailure(callback, scaffold::kNoSuchMethod, "");
    return;
  }
  (this->*handler)(params, callback);
}

zarn::extension::IExtensionMediaApplyDelegate* MAExtensionEngine::MediaApplyDelegate() {
  // Loaded once, so the check and the use see the same pointer. The result is null before
  // Initialize, or when the context has no host.
  ExtensionContext* context = context_.load();
  zarn::extension::IExtensionManager* host = context ? context->host() : nullptr;
  return host ? host->GetMediaApplyDelegate() : nullptr;
}

void MAExtensionEngine::WriteLog(int level, const std::string& text) {
  if (ExtensionContext* context = context_.load())
    context->WriteLog(level, text);
}

// Never called with frame_mutex_ held: the delegate calls listeners under its
// own lock, so its Add and Remove wait for a frame in progress, and that frame
// may be waiting for frame_mutex_.
void MAExtensionEngine::AddListener(const std::string& params,
                                    zarn::extension::IExtensionMethodCallback* callback) {
  zarn::extension::IExtensionMediaApplyDelegate* delegate = MediaApplyDelegate();
  if (!delegate) {
    // Serve passes no callback, as it wants only the effect. Without a delegate its request then
    // gets no frame and runs into the time-out.
    if (callback)
      scaffold::AnswerFailure(callback, scaffold::kBadParameters,
                              ListenerAnswer("addlistener", false));
    return;
  }
  WriteLog(kLogError, "MAExtensionEngine::AddListener:" + platform::base::ShownText(params));
  // Already being a listener is success too.
  delegate->AddListener(this);
  if (callback)
    scaffold::AnswerSuccess(callback, ListenerAnswer("addlistener", true));
}

void MAExtensionEngine::RemoveListener(const std::string& params,
                                       zarn::extension::IExtensionMethodCallback* callback) {
  zarn::extension::IExtensionMediaApplyDelegate* delegate = MediaApplyDelegate();
  if (!delegate) {
    if (callback)
      scaffold::AnswerFailure(callback, scaffold::kBadParameters,
                              ListenerAnswer("removelistener", false));
    return;
  }
  WriteLog(kLogError, "MAExtensionEngine::RemoveListener:" + platform::base::ShownText(params));
  delegate->RemoveListener(this);
  if (callback)
    scaffold::AnswerSuccess(callback, ListenerAnswer("removelistener", true));
}

// Returns without waiting for a frame: each request is either answered here or queued for the
// worker to answer. {"uiChnIndex":"0"} wants path "0";
// {"uiChnIndex":"nosupport","pszStreamID":"s1"} wants path "s1".
void MAExtensionEngine::TakeSnapshot(const std::string& params,
                                     zarn::extension::IExtensionMethodCallback* callback) {
  WriteLog(kLogError, "MAExtensionEngine::TakeSnapshot:" + platform::base::ShownText(params));
  Json::Value root;
  // A missing key reads as null and a bare number is no string, so {"uiChnIndex":0} is refused,
  // with its parameters sent back.
  if (!platform::base::ParseJsonObject(params, &root) || !root["uiChnIndex"].isString()) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  SnapshotRequest request;
  // Kept as a raw pointer and used later on the worker's thread, so the callback has to live until
  // its answer.
  request.callback = callback;
  request.channel = root["uiChnIndex"].asString();
  if (request.channel == kNoSupport) {
    const Json::Value& stream_id = root["pszStreamID"];
    request.channel = stream_id.isString() ? stream_id.asString() : std::string();
    request.use_stream_id = true;
  }
  // No frame path is empty: such a request could only time out.
  if (request.channel.empty()) {
    scaffold::AnswerFailure(callback, scaffold::kBadParameters, params);
    return;
  }
  bool refused = false;
  {
    std::lock_guard<std::mutex> guard(requests_mutex_);
    // With 32 open the 33rd is refused. stopping_ is tested first, so the log line below is
    // written for the bound alone and not for a shutdown.
    refused = !stopping_ && open_requests_ >= kMaxOpenSnapshots;
    if (!stopping_ && !refused) {
      // Counted apart from requests_.size(), which no longer includes the request the worker has
      // taken out.
      ++open_requests_;
      requests_.push_back(request);
      // Started by the first request accepted, and again after StopWorker has moved the old thread
      // out. Holding the lock keeps two calls from both starting one.
      if (!worker_.joinable())
        worker_ = std::thread(&MAExtensionEngine::WorkerLoop, this);
      requests_changed_.notify_one();
      return;
    }
  }
  // Shutting down, or past the bound: answered as a request whose frame did
  // not come.
  if (refused)
    WriteLog(kLogError, "MAExtensionEngine::TakeSnapshot: " + std::to_string(kMaxOpenSnapshots) +
                            " requests open already, answered at once");
  scaffold::AnswerFailure(callback, kTimedOut, TimeOutAnswer(request.channel));
}

void MAExtensionEngine::WorkerLoop() {
  for (;;) {
    SnapshotRequest request;
    {
      std::unique_lock<std::mutex> lock(requests_mutex_);
      requests_changed_.wait(lock, [this] { return stopping_ || !requests_.empty(); });
      // Comes before the queue is looked at: requests still waiting are left for StopWorker to
      // answer.
      if (stopping_)
        return;
      request = std::move(requests_.front());
      requests_.pop_front();
    }
    // Runs without requests_mutex_, so new requests can be queued during the wait for a frame.
    Serve(request);
  }
}

void MAExtensionEngine::Serve(const SnapshotRequest& request) {
  AddListener(std::string(), nullptr);
  bool succeeded = false;
  std::string answer;
  {
    std::unique_lock<std::mutex> lock(frame_mutex_);
    frame_store_.clear();
    wanted_channel_ = request.channel;
    // Set with frame_mutex_ held: a frame that sees it blocks on the mutex until the wait below
    // releases it, and by then the wanted path is in place.
    serving_.store(true, std::memory_order_release);
    // Ends on a stored frame, the time-out or StopWorker. The condition is tested before sleeping,
    // so a cancellation that came earlier ends it at once.
    frame_ready_.wait_for(lock, frame_wait_,
                          [this] { return !frame_store_.empty() || wait_cancelled_; });
    // The store decides, not the reason the wait ended, so a frame that came just before a
    // cancellation is still answered as a picture.
    auto stored = frame_store_.find(request.channel);
    if (stored != frame_store_.end()) {
      CapturedFrame& frame = stored->second;
      // Built under the lock because frame refers into the store. use_stream_id matters for 32-bit
      // frames only.
      const std::string bmp =
          frame.rgb24
              ? MakeBmp24(frame.pixels.data(), frame.width, frame.height)
              : MakeBmp32(frame.pixels.data(), frame.width, frame.height, request.use_stream_id);
      answer = SnapshotAnswer(request.channel, bmp);
      succeeded = true;
    } else {
      answer = TimeOutAnswer(request.channel);
    }
    // Whatever ended the wait, nothing of this request stays behind for the
    // next one.
    wanted_channel_.clear();
    frame_store_.clear();
    serving_.store(false, std::memory_order_release);
  }
  // An answer may block (in a child it is a message to the browser), and
  // frames must not wait for it.
  if (succeeded)
    scaffold::AnswerSuccess(request.callback, answer);
  else
    scaffold::AnswerFailure(request.callback, kTimedOut, answer);
  {
    // Dropped after the answer, so a request counts as open until its callback has been called.
    std::lock_guard<std::mutex> guard(requests_mutex_);
    --open_requests_;
  }
  RemoveListener(std::string(), nullptr);
}

// Must not run on the worker's own thread, for instance from inside an answer's callback, as a
// thread cannot join itself.
void MAExtensionEngine::StopWorker() {
  std::thread worker;
  {
    std::lock_guard<std::mutex> guard(requests_mutex_);
    stopping_ = true;
    // Moved out so that the join happens without the lock, which the worker still needs to lower
    // open_requests_, and so that a second caller finds nothing to join.
    worker = std::move(worker_);
  }
  requests_changed_.notify_all();
  {
    // Changed under the mutex the worker waits with; otherwise it could test the flag, miss the
    // notification and sleep out the whole frame wait.
    std::lock_guard<std::mutex> guard(frame_mutex_);
    wait_cancelled_ = true;
  }
  frame_ready_.notify_all();
  if (worker.joinable())
    worker.join();
  std::deque<SnapshotRequest> open;
  {
    std::lock_guard<std::mutex> guard(requests_mutex_);
    // With three open and one in service, Serve has answered that one before the join returns, and
    // the two left here get the time-out, outside the lock.
    open.swap(requests_);
    open_requests_ = 0;
  }
  for (const SnapshotRequest& request : open)
    scaffold::AnswerFailure(request.callback, kTimedOut, TimeOutAnswer(request.channel));
}

int MAExtensionEngine::OnIncomingCapturedRGBAData(const char* /*provider*/,
                                                  int /*provider_length*/,
                                                  const char* path,
                                                  int path_length,
                                                  const uint8_t* data,
                                                  int size,
                                                  int width,
                                                  int height,
                                                  float /*frame_rate*/,
                                                  int /*v10*/,
                                                  int /*v11*/,
                                                  int /*v12*/,
                                                  int /*v13*/,
                                                  int /*v14*/) {
  // Most frames end here while no request is in service, before any lock or string copy.
  if (!serving_.load(std::memory_order_acquire) || !path || !data)
    return 0;
  const std::string frame_path = PathText(path, path_length);
  std::string channel;
  {
    std::lock_guard<std::mutex> guard(frame_mutex_);
    // The path is emptied by the first frame stored, so later frames of the same stream are
    // dropped until the next request.
    if (wanted_channel_.empty() || wanted_channel_ != frame_path)
      return 0;
    // The picture is written whole, so the sender must bring every pixel.
    if (!IsFrameSizeUsable(width, height) || size < 4 * static_cast<int64_t>(width) * height)
      return 0;
    CapturedFrame& frame = frame_store_[wanted_channel_];
    // Copied because the worker reads the pixels after this call has returned. At 4 bytes a pixel
    // 1920x1080 takes 8,294,400 bytes; the 64-bit product cannot overflow as an int would.
    frame.pixels.assign(data, data + 4 * static_cast<int64_t>(width) * height);
    frame.width = width;
    frame.height = height;
    frame.rgb24 = false;
    // Takes the name for the log line and clears the wanted path in one step.
    channel.swap(wanted_channel_);
  }
  frame_ready_.notify_all();
  WriteLog(kLogInfo, "MAExtensionEngine::OnIncomingCapturedI420Data:" + channel);
  return 0;
}

int MAExtensionEngine::OnIncomingCapturedI420Data(const char* /*provider*/,
                                                  int /*provider_length*/,
                                                  const char* path,
                                                  int path_length,
                                                  const uint8_t* y,
                                                  const uint8_t* u,
                                                  const uint8_t* v,
                                                  int y_stride,
                                                  int u_stride,
                                                  int v_stride,
                                                  int width,
                                                  int height,
                                                  float /*frame_rate*/,
                                                  int /*rotation*/,
                                                  int64_t /*reserved1*/,
                                                  int /*reserved2*/) {
  if (!serving_.load(std::memory_order_acquire) || !path || !y || !u || !v)
    return 0;
  const std::string frame_path = PathText(path, path_length);
  std::string channel;
  {
    std::lock_guard<std::mutex> guard(frame_mutex_);
    if (wanted_channel_.empty() || wanted_channel_ != frame_path)
      return 0;
    // Chroma covers two pixels a sample, rounded up: a frame 5 wide needs 3 samples a row, and 5 /
    // 2 would let a stride of 2 through.
    const int chroma_width = (width + 1) / 2;
    if (!IsFrameSizeUsable(width, height) || y_stride < width || u_stride < chroma_width ||
        v_stride < chroma_width)
      return 0;
    CapturedFrame& frame = frame_store_[wanted_channel_];
    frame.pixels.resize(3 * static_cast<int64_t>(width) * height);
    // Converted straight from the sender's planes, which saves copying them first. Rows are packed
    // at 3 * width without padding, 5,760 bytes for a width of 1920.
    libyuv::I420ToRGB24(y, y_stride, u, u_stride, v, v_stride, frame.pixels.data(), 3 * width,
                        width, height);
    frame.width = width;
    frame.height = height;
    // Tells Serve to build the picture with MakeBmp24, as these pixels have 3 bytes and not 4.
    frame.rgb24 = true;
    channel.swap(wanted_channel_);
  }
  frame_ready_.notify_all();
  WriteLog(kLogInfo, "MAExtensionEngine::OnIncomingCapturedI420Data:" + channel);
  return 0;
}

}  // namespace ems
