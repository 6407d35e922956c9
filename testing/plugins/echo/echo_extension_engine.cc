/*
 * Implements a plug-in engine that answers named calls in ways a test can observe: at once,
 * several times, late, from another thread or not at all. DispatchMethod finds the name in a table
 * filled by the constructor and runs the handler on the calling thread; handlers that wait or
 * answer later pass a task to a single worker thread. Initialize stores the context and starts
 * that worker, so it has to come before calls that need either; UnInitialize lets queued tasks
 * finish and joins it. The task queue, the held callbacks and the recovered records each have
 * their own mutex.
 */
#include "testing/plugins/echo/echo_extension_engine.h"

#include "testing/plugins/echo/echo_extension_members.h"

#include <json/json.h>

#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/json.h"
#include "plugins/scaffold/method_answer.h"
#include "src/vorla_extension_system/ipc/ipc_content_io.h"
#include "src/vorla_extension_system/ipc/ipc_messager_impl.h"
#include "testing/support/media_listeners.h"

namespace ems {

using echo_internal::IntMember;
using echo_internal::kExtensionId;
using echo_internal::StringMember;

namespace {

// Reads the thread's name inside Run, because pthread_self must be evaluated on the host's thread
// and not on the one that posted the task.
class NamingTask : public zarn::extension::IExtensionTask {
 public:
  void Run(int thread_id) override {
    // Linux limits a thread name to 16 bytes with its terminator, so this buffer holds any name.
    char buffer[16] = {0};
    pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
    name = buffer;
    ran_on = thread_id;
  }
  std::string name;
  int ran_on = 0;
};

// Tests that must see which calls reached the plug-in name a file in
// ECHO_CALL_LOG; each Initialize and method call appends one line to it.
void AppendToCallLog(const std::string& line) {
  // With the variable unset or empty, nothing is logged.
  const char* path = std::getenv("ECHO_CALL_LOG");
  if (!path || !*path)
    return;
  // Shared by all callers in the process, so lines from different threads do not mix.
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  // The temporary stream is closed at the end of the statement, so the line has left the process
  // before the handler runs. That way even a call that kills the process leaves its line.
  std::ofstream(path, std::ios::app) << line << "\n";
}

}  // namespace

// Maps the exact, case-sensitive method name to its handler. A handler without an entry here
// cannot be reached: DispatchMethod answers its name with kNoSuchMethod.
EchoExtensionEngine::EchoExtensionEngine() {
  handlers_["Echo"] = &EchoExtensionEngine::OnCallMethod_Echo;
  handlers_["Fail"] = &EchoExtensionEngine::OnCallMethod_Fail;
  handlers_["AnswerMany"] = &EchoExtensionEngine::OnCallMethod_AnswerMany;
  handlers_["AnswerLater"] = &EchoExtensionEngine::OnCallMethod_AnswerLater;
  handlers_["Block"] = &EchoExtensionEngine::OnCallMethod_Block;
  handlers_["CallingThread"] = &EchoExtensionEngine::OnCallMethod_CallingThread;
  handlers_["RaiseEvents"] = &EchoExtensionEngine::OnCallMethod_RaiseEvents;
  handlers_["UseDelegates"] = &EchoExtensionEngine::OnCallMethod_UseDelegates;
  handlers_["SaveRecord"] = &EchoExtensionEngine::OnCallMethod_SaveRecord;
  handlers_["AnswerThenFail"] = &EchoExtensionEngine::OnCallMethod_AnswerThenFail;
  handlers_["Download"] = &EchoExtensionEngine::OnCallMethod_Download;
  handlers_["RunOnHostThread"] = &EchoExtensionEngine::OnCallMethod_RunOnHostThread;
  handlers_["PushFrames"] = &EchoExtensionEngine::OnCallMethod_PushFrames;
  handlers_["Hold"] = &EchoExtensionEngine::OnCallMethod_Hold;
  handlers_["ReleaseHeld"] = &EchoExtensionEngine::OnCallMethod_ReleaseHeld;
  handlers_["WriteLog"] = &EchoExtensionEngine::OnCallMethod_WriteLog;
  handlers_["ForgeEvent"] = &EchoExtensionEngine::OnCallMethod_ForgeEvent;
  handlers_["Crash"] = &EchoExtensionEngine::OnCallMethod_Crash;
  handlers_["StopSelf"] = &EchoExtensionEngine::OnCallMethod_StopSelf;
  handlers_["Flood"] = &EchoExtensionEngine::OnCallMethod_Flood;
  handlers_["HandshakeFlood"] = &EchoExtensionEngine::OnCallMethod_HandshakeFlood;
  handlers_["AnswerThenHoldWorker"] = &EchoExtensionEngine::OnCallMethod_AnswerThenHoldWorker;
}

// Destroying a std::thread that is still joinable terminates the process, so the worker is joined
// here in case UnInitialize was not called. After UnInitialize this does nothing more.
EchoExtensionEngine::~EchoExtensionEngine() {
  StopWorker();
}

// Keeps the context pointer without owning it; handlers and worker tasks use it, so it must stay
// valid until the worker is stopped. The heartbeat is registered first and readiness reported
// last, when the worker can already take tasks. A host or recovery delegate that is null is
// skipped.
int EchoExtensionEngine::Initialize(ExtensionContext* context) {
  AppendToCallLog("Initialize");
  context_ = context;
  if (auto* host = context->host()) {
    if (auto* recovery = host->GetCrashRecoveryDelegate())
      recovery->RegisterHeartBeat(this, kExtensionId, static_cast<int>(sizeof(kExtensionId) - 1));
  }
  {
    // Cleared before the thread starts, so that an engine can run again after UnInitialize. With
    // the flag still set, WorkerLoop would find an empty queue and return at once.
    std::lock_guard<std::mutex> lock(worker_mutex_);
    worker_stopping_ = false;
  }
  // worker_ must not be joinable here, since assigning over a running std::thread terminates the
  // process; a second Initialize therefore needs an UnInitialize before it.
  worker_ = std::thread(&EchoExtensionEngine::WorkerLoop, this);
  context->WriteLog(zarn::extension::kExtensionLogInfo, "[EchoExtensionEngine::Initialize] ready");
  if (auto* host = context->host()) {
    if (auto* recovery = host->GetCrashRecoveryDelegate())
      recovery->NotifyInitFinish(kExtensionId, static_cast<int>(sizeof(kExtensionId) - 1));
  }
  return 0;
}

// Returns only after the tasks already queued have run, so a long task delays it.
int EchoExtensionEngine::UnInitialize() {
  StopWorker();
  return 0;
}

void EchoExtensionEngine::DispatchMethod(const std::string& method,
                                         const std::string& params,
                                         zarn::extension::IExtensionMethodCallback* callback) {
  // Logged before the lookup, so calls with unknown names appear too.
  AppendToCallLog(method + " " + params);
  auto it = handlers_.find(method);
  if (it == handlers_.end()) {
    scaffold::AnswerFailure(callback, scaffold::kNoSuchMethod, method);
    return;
  }
  (this->*(it->second))(params, callback);
}

// Takes ownership of records: the text is copied by length and the array freed on every path,
// which is harmless for null. Without recover, or with null records, the stored text becomes
// empty, so it reflects the latest call only.
int EchoExtensionEngine::InitCrashRecovery(bool recover, char* records, int length) {
  // Atomic and counted outside the lock, because UseDelegates reads the counter without taking the
  // mutex.
  ++recoveries_;
  std::lock_guard<std::mutex> lock(recovery_mutex_);
  recovered_records_ = recover && records ? std::string(records, static_cast<size_t>(length)) : "";
  delete[] records;
  return 0;
}

// Answers on the calling thread before returning, so a probe gets through only while that thread
// can run plug-in code.
int EchoExtensionEngine::HeartBeat(zarn::extension::IExtensionHeartBeatCallback* callback) {
  if (callback)
    callback->OnHeartBeat();
  return 0;
}

void EchoExtensionEngine::OnCallMethod_Echo(const std::string& params,
                                            zarn::extension::IExtensionMethodCallback* cb) {
  scaffold::AnswerSuccess(cb, params);
}

void EchoExtensionEngine::OnCallMethod_Fail(const std::string& params,
                                            zarn::extension::IExtensionMethodCallback* cb) {
  Json::Value args;
  // code must be an integer: {"code":7,"text":"no"} answers failure 7 with no. For parameters that
  // do not fit, the original text is sent back with kBadParameters.
  if (!platform::base::ParseJsonObject(params, &args) || !args["code"].isInt()) {
    scaffold::AnswerFailure(cb, scaffold::kBadParameters, params);
    return;
  }
  scaffold::AnswerFailure(cb, args["code"].asInt(), StringMember(args, "text"));
}

// Uses one callback for several answers, all on the calling thread: a count of 3 gives ret 1, 2
// and 3 in that order. A count below 1 is refused, as it would leave the call without an answer.
void EchoExtensionEngine::OnCallMethod_AnswerMany(const std::string& params,
                                                  zarn::extension::IExtensionMethodCallback* cb) {
  Json::Value args;
  if (!platform::base::ParseJsonObject(params, &args) || IntMember(args, "count", 0) <= 0) {
    scaffold::AnswerFailure(cb, scaffold::kBadParameters, params);
    return;
  }
  int count = IntMember(args, "count", 0);
  for (int i = 1; i <= count; ++i)
    scaffold::AnswerSuccess(cb, "{\"ret\":" + std::to_string(i) + "}");
}

void EchoExtensionEngine::OnCallMethod_Block(const std::string& params,
                                             zarn::extension::IExtensionMethodCallback* cb) {
  Json::Value args;
  // Parameters that do not parse become -1 and so fail the same range check as a bad value; 0 and
  // 10000 are both accepted.
  const int ms = platform::base::ParseJsonObject(params, &args) ? IntMember(args, "ms", -1) : -1;
  if (ms < 0 || ms > 10000) {
    scaffold::AnswerFailure(cb, scaffold::kBadParameters, params);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  scaffold::AnswerSuccess(cb, params);
}

void EchoExtensionEngine::OnCallMethod_CallingThread(
    const std::string& params,
    zarn::extension::IExtensionMethodCallback* cb) {
  Json::Value result(Json::objectValue);
  result["params"] = params;
  // gettid gives the kernel's thread id, which can be compared across processes, unlike a
  // pthread_t.
  result["tid"] = static_cast<Json::Int64>(gettid());
  scaffold::AnswerSuccess(cb, platform::base::WriteCompactJson(result));
}

void EchoExtensionEngine::OnCallMethod_AnswerLater(const std::string& params,
                                                   zarn::extension::IExtensionMethodCallback* cb) {
  // params is copied into the task because the reference may be gone by the time the worker runs;
  // cb is only a pointer and has to stay valid until it is answered.
  PostToWorker([params, cb] { scaffold::AnswerSuccess(cb, params); });
}

void EchoExtensionEngine::OnCallMethod_Hold(const std::string&,
                                            zarn::extension::IExtensionMethodCallback* cb) {
  std::lock_guard<std::mutex> lock(held_mutex_);
  // Only stores the callback. The call stays open until a ReleaseHeld takes it from this list.
  held_.push_back(cb);
}

void EchoExtensionEngine::OnCallMethod_ReleaseHeld(const std::string& params,
                                                   zarn::extension::IExtensionMethodCallback* cb) {
  std::vector<zarn::extension::IExtensionMethodCallback*> held;
  {
    std::lock_guard<std::mutex> lock(held_mutex_);
    // Swapping empties the list under the lock and lets the answers go out without it, so a Hold
    // arriving meanwhile is not blocked and waits for the next ReleaseHeld.
    held.swap(held_);
  }
  // Answers in the order the calls were held: with two held and the parameters {"a":1}, both get
  // {"a":1} and then this call gets {"released":2}.
  PostToWorker([params, held, cb] {
    for (auto* callback : held)
      scaffold::AnswerSuccess(callback, params);
    scaffold::AnswerSuccess(cb, "{\"released\":" + std::to_string(held.size()) + "}");
  });
}

void EchoExtensionEngine::OnCallMethod_RaiseEvents(const std::string& params,
                                                   zarn::extension::IExtensionMethodCallback* cb) {
  Json::Value args;
  if (!platform::base::ParseJsonObject(params, &args) || IntMember(args, "count", -1) < 0) {
    scaffold::AnswerFailure(cb, scaffold::kBadParameters, params);
    return;
  }
  int count = IntMember(args, "count", 0);
  // The events go out before the answer on the same thread: a count of 2 raises index 1 and 2,
  // then answers {"ret":2}. A count of 0 raises nothing and still answers.
  PostToWorker([this, count, cb] {
    for (int i = 1; i <= count; ++i)
      context_->NotifyNamedEvent("echo_event", "{\"index\":" + std::to_string(i) + "}");
    scaffold::AnswerSuccess(cb, "{\"ret\":" + std::to_string(count) + "}");
  });
}

void EchoExtensionEngine::OnCallMethod_WriteLog(const std::string& params,
                                                zarn::extension::IExtensionMethodCallback* cb) {
  Json::Value args;
  if (!platform::base::ParseJsonObject(params, &args) || !args["text"].isString()) {
    scaffold::AnswerFailure(cb, scaffold::kBadParameters, params);
    return;
  }
  // The level is passed on as given, with info as the fallback.
  context_->WriteLog(IntMember(args, "level", zarn::extension::kExtensionLogInfo),
                     args["text"].asString());
  scaffold::AnswerSuccess(cb, "{\"ret\":true}");
}

void EchoExtensionEngine::OnCallMethod_Crash(const std::string&,
                                             zarn::extension::IExtensionMethodCallback*) {
  // SIGKILL cannot be caught or ignored, so no destructor runs and the callback is never answered.
  raise(SIGKILL);
}

void EchoExtensionEngine::OnCallMethod_StopSelf(const std::string& params,
                                                zarn::extension::IExtensionMethodCallback* cb) {
  Json::Value args;
  const std::string marker =
      platform::base::ParseJsonObject(params, &args) ? StringMember(args, "marker") : "";
  if (marker.empty()) {
    scaffold::AnswerFailure(cb, scaffold::kBadParameters, params);
    return;
  }
  // The file is what outlives the process: a first call creates it and stops, and a repeat of the
  // call, even in a new process, finds it and answers.
  if (std::ifstream(marker).good()) {
    scaffold::AnswerSuccess(cb, "{\"stopped\":false}");
    return;
  }
  // Written and closed before the stop, so a test can read from it which process to resume or
  // kill. SIGSTOP cannot be caught; if the process is continued, the method returns without having
  // answered.
  std::ofstream(marker) << getpid() << "\n";
  raise(SIGSTOP);
}

void EchoExtensionEngine::OnCallMethod_Flood(const std::string& params,
                                             zarn::extension::IExtensionMethodCallback* cb) {
  Json::Value args;
  if (!platform::base::ParseJsonObject(params, &args)) {
    scaffold::AnswerFailure(cb, scaffold::kBadParameters, params);
    return;
  }
  const int threads = IntMember(args, "threads", 0);
  const int count = IntMember(args, "count", 0);
  const int size = IntMember(args, "size", 0);
  // The limits also keep the total within an int: at most 8 * 100000 = 800000 events.
  if (threads < 1 || threads > 8 || count < 0 || count > 100000 || size < 0 || size > 65536) {
    scaffold::AnswerFailure(cb, scaffold::kBadParameters, params);
    return;
  }
  // Runs on the worker because the joins below wait for all senders; the caller is free meanwhile,
  // but other worker tasks queue behind it.
  PostToWorker([this, threads, count, size, cb] {
    const std::string pad(static_cast<size_t>(size), 'f');
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
      // t and count are copied since the loop goes on changing t, while pad is shared by reference
      // and so must outlive the senders, which the joins ensure. Events of one t are sent with i
      // rising; those of different threads interleave freely.
      senders.emplace_back([this, t, count, &pad] {
        for (int i = 0; i < count; ++i) {
          context_->NotifyNamedEvent("flood", "{\"t\":" + std::to_string(t) + ",\"i\":" +
                                                  std::to_string(i) + ",\"pad\":\"" + pad + "\"}");
        }
      });
    }
    for (std::thread& sender : senders)
      sender.join();
    // Sent once every sender has finished: 2 threads with a count of 3 answer {"ret":6}.
    scaffold::AnswerSuccess(cb, "{\"ret\":" + std::to_string(threads * count) + "}");
  });
}

// Stores one record and also answers what the last recovery delivered, so one call can both leave
// data for a later run and show what an earlier one left.
void EchoExtensionEngine::OnCallMethod_SaveRecord(const std::string& params,
                                                  zarn::extension::IExtensionMethodCallback* cb) {
  Json::Value args;
  auto* host = context_ ? context_->host() : nullptr;
  if (!platform::base::ParseJsonObject(params, &args) || !args["key"].isString() ||
      !args["data"].isString()) {
    scaffold::AnswerFailure(cb, scaffold::kBadParameters, params);
    return;
  }
  if (!host) {
    scaffold::AnswerFailure(cb, scaffold::kHostNotReady, "");
    return;
  }
  auto* recovery =
      static_cast<zarn::extension::IExtensionManager_V_3*>(host)->GetCrashRecoveryDelegate();
  auto* store =
      recovery->GetPersistentStore(kExtensionId, static_cast<int>(sizeof(kExtensionId) - 1));
  // Named copies keep the character pointers valid throughout Save, which takes pointer and
  // length.
  std::string key = args["key"].asString();
  std::string data = args["data"].asString();
  bool saved = store->Save(key.c_str(), static_cast<int>(key.size()), data.c_str(),
                           static_cast<int>(data.size()));
  std::string recovered;
  {
    // Copied under the lock, since a recovery may replace the text from another thread; the JSON
    // is then built without it.
    std::lock_guard<std::mutex> lock(recovery_mutex_);
    recovered = recovered_records_;
  }
  Json::Value result;
  result["ret"] = saved;
  result["recovered"] = recovered;
  scaffold::AnswerSuccess(cb, platform::base::WriteCompactJson(result));
}

void EchoExtensionEngine::OnCallMethod_AnswerThenFail(
    const std::string& params,
    zarn::extension::IExtensionMethodCallback* cb) {
  Json::Value args;
  platform::base::ParseJsonObject(params, &args);
  // Falls back to one success. A count of 2 gives {"ret":1}, {"ret":2} and then failure 5 with
  // {"failed_after":2}, all through the same callback.
  int count = IntMember(args, "count", 1);
  for (int i = 1; i <= count; ++i)
    scaffold::AnswerSuccess(cb, "{\"ret\":" + std::to_string(i) + "}");
  scaffold::AnswerFailure(cb, 5, "{\"failed_after\":" + std::to_string(count) + "}");
}

void EchoExtensionEngine::OnCallMethod_RunOnHostThread(
    const std::string&,
    zarn::extension::IExtensionMethodCallback* cb) {
  auto* host = context_ ? context_->host() : nullptr;
  if (!host) {
    scaffold::AnswerFailure(cb, scaffold::kHostNotReady, "");
    return;
  }
  // The thread is created on the calling thread, but the waiting is left to the worker, so the
  // caller is not blocked while the host's thread runs the task.
  int thread_id = host->GetThreadDelegate()->CreateThread();
  PostToWorker([host, thread_id, cb] {
    auto* threads = host->GetThreadDelegate();
    NamingTask task;
    // The host works with a pointer to this local task, so WaitForIdle must come before its fields
    // are read and before it goes out of scope. The thread is destroyed only once it is idle.
    threads->PostTask(thread_id, &task);
    threads->WaitForIdle(thread_id);
    threads->DestroyThread(thread_id);
    Json::Value result(Json::objectValue);
    result["thread_id"] = thread_id;
    result["ran_on"] = task.ran_on;
    result["thread_name"] = task.name;
    scaffold::AnswerSuccess(cb, platform::base::WriteCompactJson(result));
  });
}

void EchoExtensionEngine::OnCallMethod_PushFrames(const std::string& params,
                                                  zarn::extension::IExtensionMethodCallback* cb) {
  auto* host = context_ ? context_->host() : nullptr;
  Json::Value args;
  platform::base::ParseJsonObject(params, &args);
  if (!host) {
    scaffold::AnswerFailure(cb, scaffold::kHostNotReady, "");
    return;
  }
  // Each frame adds its own return value to results, so a count of 3 gives three entries, and a
  // count of 0 or less an empty array.
  int count = IntMember(args, "count", 1);
  ::zarn_testing::CountingMediaListener listener;
  auto* apply = static_cast<zarn::extension::IExtensionManager_V_2*>(host)->GetMediaApplyDelegate();
  apply->AddListener(&listener);
  std::vector<uint8_t> y(16 * 16, 16), u(8 * 8, 128), v(8 * 8, 128);
  Json::Value results(Json::arrayValue);
  for (int i = 0; i < count; ++i) {
    results.append(host->GetMediaStreamDelegate()->OnIncomingCapturedI420Data(
        "echo_provider", 13, "-1", 2, y.data(), u.data(), v.data(), 16, 8, 8, 16, 16, 24.0f, 0, 0,
        0, kExtensionId));
  }
  // The listener is a local object, so it has to be unregistered before the method ends.
  apply->RemoveListener(&listener);
  Json::Value result(Json::objectValue);
  result["results"] = results;
  result["listener_frames"] = listener.frames();
  scaffold::AnswerSuccess(cb, platform::base::WriteCompactJson(result));
}

// Queues a task for the worker, from any thread. Before Initialize, or once StopWorker has set its
// flag, the task is dropped without running, and a callback it carries gets no answer from it.
void EchoExtensionEngine::PostToWorker(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(worker_mutex_);
    if (worker_stopping_ || !worker_.joinable())
      return;
    worker_tasks_.push_back(std::move(task));
  }
  // Notified after the lock is released, so the woken worker does not run straight into a held
  // mutex.
  worker_changed_.notify_one();
}

// Runs tasks one at a time in the order posted. The wait ends with an empty queue only when
// stopping, so the return below is reached only after the queue has been drained.
void EchoExtensionEngine::WorkerLoop() {
  std::unique_lock<std::mutex> lock(worker_mutex_);
  for (;;) {
    worker_changed_.wait(lock, [&] { return worker_stopping_ || !worker_tasks_.empty(); });
    // Tasks already posted still run so that no accepted call goes unanswered.
    if (worker_tasks_.empty())
      return;
    auto task = std::move(worker_tasks_.front());
    worker_tasks_.pop_front();
    // The mutex is free while the task runs, so other threads, and the task itself, can call
    // PostToWorker without deadlock.
    lock.unlock();
    task();
    lock.lock();
  }
}

// Must not run on the worker itself, since a thread cannot join itself. Calling it again, or
// before Initialize, is harmless because of the joinable check.
void EchoExtensionEngine::StopWorker() {
  {
    // Setting the flag under the mutex keeps the worker from missing it between testing its
    // condition and going to sleep.
    std::lock_guard<std::mutex> lock(worker_mutex_);
    worker_stopping_ = true;
  }
  worker_changed_.notify_all();
  if (worker_.joinable())
    worker_.join();
}

}  // namespace ems

// Defined outside the namespace as a free function; the caller owns the engine. Construction only
// fills the handler table, and the worker starts with Initialize.
std::unique_ptr<ems::ExtensionEngine> CreateExtensionEngine() {
  return std::make_unique<ems::EchoExtensionEngine>();
}
