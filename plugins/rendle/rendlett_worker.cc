/*
 * Drives one voice library session per worker and routes its results back to the engine. Each
 * started evaluation gets a numbered context in a process-wide map; the library passes the number
 * to OnVoiceNotify, which looks the context up, scores the text, posts it to the sink and frees
 * contexts no longer needed. Recordings run on the caller's thread, buffer requests one at a time
 * on the worker's own. The order is Init, then work, then Uninit and Join. g_contexts_mutex guards
 * the map and the counter and is not held while the sink is called.
 */
#include "plugins/rendle/rendlett_worker.h"

#include <chrono>
#include <cstring>
#include <map>

#include "platform/base/no_destructor.h"
#include "platform/voice_lib/vantor_voice.h"
#include "plugins/rendle/rendle_result.h"

namespace rendle {
namespace {

const char kUserName[] = "aidemo";

struct LocalResource {
  const char* name;
  const char* file;
};
// Each path starts with a slash because Init appends it directly to program_folder.
const LocalResource kLocalResources[] = {
    {"en.word.score", "/res/ailab/eval/bin/eng.wrd.pydnn.16bit"},
    {"en.sent.score", "/res/ailab/eval/bin/eng.snt.pydnn.16bit"},
    {"en.pred.score", "/res/ailab/eval/bin/eng.pred.pydnn.16bit"},
    {"en.pcha.score", "/res/ailab/eval/bin/eng.pcha.pydnn.16bit"},
};

// The evaluation for |request|. The texts point into the request, which the
// caller keeps alive for the library calls.
VANTORVoice::_SDKSTARTPARA StartParameters(const RendleRequest& request, bool cloud) {
  VANTORVoice::_SDKSTARTPARA start;
  if (request.multi_stem == 1) {
    start.core_type = cloud ? 15 : 14;
    // Taken by reference: c_str() of a copy would dangle as soon as the loop moved on.
    for (const std::string& stem : request.stems)
      start.stems.push_back(stem.c_str());
  } else {
    start.core_type = cloud ? 9 : 8;
    start.ref_text = request.text.c_str();
  }
  start.user_id = kUserName;
  return start;
}

// The live notify contexts of every worker by number (numbers grow, so each worker's are in
// the order made). Process-wide: the library gives back only the number.
std::mutex g_contexts_mutex;
// Starts at 1, so a handle made from a number is never null.
uint64_t g_next_context = 1;
// Call with g_contexts_mutex held. The map is never destroyed, so a callback that comes while the
// process exits still finds it intact.
std::map<uint64_t, std::shared_ptr<NotifyContext>>& Contexts() {
  static platform::base::NoDestructor<std::map<uint64_t, std::shared_ptr<NotifyContext>>>
      contexts;
  return *contexts;
}

void* AsLibraryContext(uint64_t number) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(number));
}

}  // namespace

void WaitableFlag::Set() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = true;
  changed_.notify_all();
}

bool WaitableFlag::WaitAndClear(int64_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate covers a Set that came before the wait as well as spurious wake-ups; a time-out
  // of 0 just polls the flag.
  changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                    [this] { return set_ || cancelled_; });
  // Cancel wins over a set flag and is never undone, so every later wait fails at once.
  if (!set_ || cancelled_)
    return false;
  set_ = false;
  return true;
}

void WaitableFlag::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
  changed_.notify_all();
}

void OnVoiceNotify(void* context, const char* text, int length) {
  const uint64_t number = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(context));
  // The copied pointer keeps the context alive after the lock is released. The lock has to go
  // before ReleaseContexts is called, which takes the same mutex.
  std::shared_ptr<NotifyContext> notify;
  {
    std::lock_guard<std::mutex> lock(g_contexts_mutex);
    auto found = Contexts().find(number);
    if (found != Contexts().end())
      notify = found->second;
  }
  // A context freed already (its recording ended, or it was the oldest past the bound): the
  // result has nobody to go to.
  if (!notify || !notify->request || !text || length < 0)
    return;
  // Read up to the NUL, as a zero-terminated copy would.
  const std::string result(text, strnlen(text, static_cast<size_t>(length)));
  if (IsErrorResult(result)) {
    // Nothing is posted or signalled for an error; the recording has ended all the same.
    notify->sink->Log(3, "[CRendlettWorkerAL::OnVoiceNotify] result dropped: " + result);
    if (notify->owner)
      notify->owner->ReleaseContexts(number, true);
    return;
  }
  bool ended = true;
  // The engine sets this flag only when its message thread handles a result, so two quick results
  // can both get past here; OnResult checks again.
  if (notify->request->finished.load()) {
    notify->sink->Log(0, "[CRendlettWorkerAL::OnVoiceNotify] result after the final one ignored");
  } else {
    const int score = ScoreResultText(result);
    // A text without a score gives -11, which leaves the recording open: its context stays for a
    // later result. A score of 0 already ends it.
    ended = score >= 0;
    notify->request->SetAnswer(result);
    if (!notify->sink->PostResult(score, notify->request, result))
      notify->sink->Log(0, "[CRendlettWorkerAL::OnVoiceNotify] engine closed, result dropped");
  }
  if (notify->result_event)
    notify->result_event->Set();
  if (notify->owner)
    notify->owner->ReleaseContexts(number, ended);
}

void* RegisterNotifyContext(std::shared_ptr<NotifyContext> context) {
  std::lock_guard<std::mutex> lock(g_contexts_mutex);
  context->number = g_next_context++;
  Contexts().emplace(context->number, context);
  return AsLibraryContext(context->number);
}

void ForgetNotifyContext(void* handle) {
  std::lock_guard<std::mutex> lock(g_contexts_mutex);
  Contexts().erase(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)));
}

size_t CRendlettWorkerAL::context_count() {
  std::lock_guard<std::mutex> lock(g_contexts_mutex);
  size_t count = 0;
  for (const auto& entry : Contexts())
    count += entry.second->owner == this;
  return count;
}

// Numbers are compared across the whole map, but only this worker's entries go. With 5, 6 and 7
// held, a result for 7 frees 5 and 6, and 7 as well if |ended|. Join passes the largest number to
// free them all.
void CRendlettWorkerAL::ReleaseContexts(uint64_t number, bool ended) {
  std::lock_guard<std::mutex> lock(g_contexts_mutex);
  for (auto it = Contexts().begin(); it != Contexts().end();) {
    const bool release =
        it->second->owner == this && (it->first < number || (ended && it->first == number));
    it = release ? Contexts().erase(it) : std::next(it);
  }
}

CRendlettWorkerAL::CRendlettWorkerAL() = default;

CRendlettWorkerAL::~CRendlettWorkerAL() {
  Uninit();
  Join();
}

void CRendlettWorkerAL::Init(ResultSink* sink, const WorkerConfig& config) {
  sink_ = sink;
  config_ = config;
  // The parameters point into config_, the worker's own copy, and not into the caller's |config|.
  VANTORVoice::_SDKNEWPARA params;
  params.app_key = config_.app_key.c_str();
  params.secret_key = config_.secret_key.c_str();
  params.service_url = config_.service_url.c_str();
  params.cloud = config_.cloud;
  params.log_path = config_.log_path.c_str();
  if (!config_.cloud) {
    for (const LocalResource& resource : kLocalResources)
      params.resources[resource.name] = config_.program_folder + resource.file;
  }
  session_id_ = VANTORVoice::session_new(&params);
  if (session_id_ < 0)
    LogLibraryError("[CRendlettWorkerAL::Init] session_new", session_id_);
  thread_ = std::make_unique<util::OrderedWorker>("rendle_worker");
}

void CRendlettWorkerAL::Uninit() {
  // Wakes a buffer request that is waiting and makes queued ones fail at their first wait, so that
  // Join need not sit out result_wait_ms for each.
  idle_event_.Cancel();
  result_event_.Cancel();
  // The exchange lets only one call see the session number, so a second Uninit, such as the
  // destructor's, does not delete the session again.
  const int session = session_id_.exchange(-1);
  if (session >= 0)
    VANTORVoice::session_delete(session);
}

void CRendlettWorkerAL::Join() {
  if (thread_)
    thread_->Stop();
  thread_.reset();
  // No callback of the deleted session runs any more.
  ReleaseContexts(UINT64_MAX, true);
}

void CRendlettWorkerAL::PostRequest(RequestPtr request) {
  if (!thread_ || !request)
    return;
  thread_->PostTask([this, request]() { RunBufferRequest(request); });
}

int CRendlettWorkerAL::StartRecord(RequestPtr request) {
  if (!request)
    return -1;
  // No result event is given, since nobody waits for a recording's result; it reaches the engine
  // through the sink alone.
  const uint64_t context = NewNotifyContext(request, nullptr);
  VANTORVoice::_SDKSTARTPARA start = StartParameters(*request, config_.cloud);
  start.rate_scale = request->rate_scale;
  int result =
      VANTORVoice::session_set_notify(session_id_, AsLibraryContext(context), &OnVoiceNotify);
  // Each step runs only if the one before succeeded, and |result| keeps the first failure for the
  // log and the caller.
  if (result >= 0)
    result = VANTORVoice::session_start(session_id_, &start);
  if (result >= 0)
    result = VANTORVoice::start_record();
  if (result < 0) {
    LogLibraryError("[CRendlettWorkerAL::StartRecord]", result);
    // No recording began: its context (and with it the page's request) goes now.
    std::lock_guard<std::mutex> lock(g_contexts_mutex);
    Contexts().erase(context);
    return result;
  }
  return 0;
}

int CRendlettWorkerAL::StopRecord(RequestPtr request) {
  if (!request)
    return -1;
  // A null path means that nothing is saved. The path points into |request|, which therefore is
  // released only after the call.
  const int result = VANTORVoice::stop_record_eval(
      session_id_, request->save_file ? request->wav_path.c_str() : nullptr);
  // The engine keeps its own reference to the recording's request.
  request.reset();
  if (result < 0) {
    LogLibraryError("[CRendlettWorkerAL::StopRecord]", result);
    return -1;
  }
  return 0;
}

void CRendlettWorkerAL::RunBufferRequest(RequestPtr request) {
  // The turn is free at the start and given back on each way out, so this fails only after a
  // time-out or after Uninit has cancelled the flag.
  if (!idle_event_.WaitAndClear(config_.result_wait_ms)) {
    sink_->Log(3, "[CRendlettWorkerAL::RunBufferRequest] no turn in time, request dropped");
    idle_event_.Set();
    return;
  }
  result_event_.WaitAndClear(0);  // a result that came after an earlier time-out
  // The context points at this worker's result_event_, which OnVoiceNotify sets to end the wait
  // below.
  const uint64_t context = NewNotifyContext(request, &result_event_);
  VANTORVoice::_SDKSTARTPARA start = StartParameters(*request, config_.cloud);
  int result =
      VANTORVoice::session_set_notify(session_id_, AsLibraryContext(context), &OnVoiceNotify);
  if (result < 0)
    LogLibraryError("[CRendlettWorkerAL::RunBufferRequest] session_set_notify", result);
  result = VANTORVoice::session_start(session_id_, &start);
  if (result >= 0)
    result = VANTORVoice::session_feed(session_id_, request->audio.data(),
                                       static_cast<int>(request->audio.size()));
  if (result >= 0)
    result = VANTORVoice::session_feed_end(session_id_);
  if (result < 0) {
    // After a failed step no result is awaited, and the next request gets its turn without delay.
    LogLibraryError("[CRendlettWorkerAL::RunBufferRequest]", result);
  } else if (!result_event_.WaitAndClear(config_.result_wait_ms)) {
    sink_->Log(3, "[CRendlettWorkerAL::RunBufferRequest] no result in time, request dropped");
  }
  idle_event_.Set();
}

uint64_t CRendlettWorkerAL::NewNotifyContext(RequestPtr request, WaitableFlag* result_event) {
  auto context = std::make_shared<NotifyContext>();
  context->request = std::move(request);
  context->sink = sink_;
  context->result_event = result_event;
  context->owner = this;
  bool dropped = false;
  {
    std::lock_guard<std::mutex> lock(g_contexts_mutex);
    context->number = g_next_context++;
    std::map<uint64_t, std::shared_ptr<NotifyContext>>& contexts = Contexts();
    size_t mine = 0;
    for (const auto& entry : contexts)
      mine += entry.second->owner == this;
    // The map runs from the lowest number up, so this worker's oldest context goes first. With 8
    // held, one is erased and the new one brings the count back to 8; other workers' entries are
    // passed over.
    for (auto it = contexts.begin(); mine >= kMaxNotifyContexts && it != contexts.end();) {
      if (it->second->owner != this) {
        ++it;
        continue;
      }
      it = contexts.erase(it);
      --mine;
      dropped = true;
    }
    contexts.emplace(context->number, context);
  }
  // Logged after the mutex is released, as the engine's Log takes a lock of its own.
  if (dropped)
    sink_->Log(0, "[CRendlettWorkerAL::NewNotifyContext] the oldest unanswered recording is "
                  "dropped");
  return context->number;
}

void CRendlettWorkerAL::LogLibraryError(const std::string& where, int result) {
  // Zeroed, so it reads as an empty string if the library writes nothing.
  char text[260] = {0};
  VANTORVoice::get_error_str(text, sizeof(text));
  sink_->Log(3, where + " failed: " + std::to_string(result) + " " + text);
}

}  // namespace rendle
