// The echo plug-in's methods that use the host's delegates.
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

// Keeps the id the host passes to Run; ran_on stays 0 if the task never runs. It is a plain int
// written on the host's thread, so read it only after WaitForIdle has returned.
class RecordingTask : public zarn::extension::IExtensionTask {
 public:
  void Run(int thread_id) override { ran_on = thread_id; }
  int ran_on = 0;
};

// The engine's HeartBeat calls OnHeartBeat before it returns, so a probe that has gone through is
// already in the count.
class CountingHeartBeatCallback : public zarn::extension::IExtensionHeartBeatCallback {
 public:
  void OnHeartBeat() override { ++beats; }
  int beats = 0;
};

// LoadAll hands back an array through its out parameters, and this function owns it: the text is
// copied by length, not up to a terminator, and the array is then freed with delete[]. A null
// array gives an empty string.
std::string LoadRecords(zarn::extension::ICrashRecorveryDataPersistentStore* store) {
  char* records = nullptr;
  int length = 0;
  store->LoadAll(&records, &length);
  std::string text = records ? std::string(records, static_cast<size_t>(length)) : "";
  delete[] records;
  return text;
}

// For requests whose outcome nobody reads. It has no state, so one object can serve several
// requests and outlive the call that started them.
class DiscardingClient : public zarn::extension::IExtensionNetworkDelegate::RequestClient {
 public:
  void OnComplete(int, const char*, int) override {}
  void OnData(const void*, int) override {}
  void OnProgress(int64_t, int64_t) override {}
};

// Collects one request's answer; can release itself on its first data, and
// start a further request from inside OnData.
class CollectingClient : public zarn::extension::IExtensionNetworkDelegate::RequestClient {
 public:
  // Fills in error and headers before it wakes the waiter, all under the mutex, so whoever sees
  // done set also sees the finished values.
  void OnComplete(int error_code, const char* headers, int length) override {
    std::lock_guard<std::mutex> lock(mutex);
    error = error_code;
    this->headers.assign(headers, static_cast<size_t>(length));
    done = true;
    changed.notify_all();
  }
  void OnData(const void* data, int length) override {
    {
      // The lock covers only the body and the counter and ends before the network calls below.
      // std::mutex is not recursive, so calling the delegate with it held could deadlock if that
      // led back into this client.
      std::lock_guard<std::mutex> lock(mutex);
      body.append(static_cast<const char*>(data), static_cast<size_t>(length));
      ++calls;
    }
    if (!chain_url.empty() && !chained) {
      // Set before StartRequest, so later data does not start a second chained request.
      chained = true;
      std::string options = "{\"method\":\"GET\"}";
      chain_id = network->StartRequest(chain_url.c_str(), static_cast<int>(chain_url.size()),
                                       options.c_str(), static_cast<int>(options.size()), "", 0,
                                       &follower_sink);
    }
    // The id arrives from StartRequest on another thread, possibly after the
    // first data.
    if (release_on_data && !released && id.load() != 0) {
      // Set before the release, so further data cannot release the same id twice. If the id was
      // still 0 for this piece of data, a later piece does the release instead.
      released = true;
      network->ReleaseRequest(id.load());
    }
  }
  // Adds to calls as OnData does, so a difference in calls reveals a late callback of either kind.
  // OnComplete is not counted there; it shows in done.
  void OnProgress(int64_t, int64_t) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++calls;
    ++progress_calls;
  }
  // Returns true once the request has completed and false on timeout. The predicate also covers a
  // completion that came before the wait began, and spurious wake-ups.
  bool Wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [this] { return done; });
  }

  zarn::extension::IExtensionNetworkDelegate* network = nullptr;
  // 0 means that StartRequest has not returned yet. It is atomic because the worker stores it
  // while OnData may be reading it on another thread.
  std::atomic<int> id{0};
  bool release_on_data = false;
  std::atomic<bool> released{false};
  std::string chain_url;
  bool chained = false;  // IO thread only
  // Stays 0 when no chained request was started; Download releases the id otherwise.
  std::atomic<int> chain_id{0};
  DiscardingClient follower_sink;
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  // Starts at 1, so a request that timed out without completing is not reported as error 0.
  int error = 1;
  int calls = 0;
  int progress_calls = 0;
  std::string headers, body;
};

// Does nothing: UseDelegates only needs a function address to register and remove.
void SendDone(const char*,
              int,
              unsigned int,
              unsigned int,
              const char*,
              const char*,
              const unsigned char*) {}

}  // namespace

// Makes its probes one after another, stores each outcome under its own name in a single JSON
// object and answers once at the end. Apart from the thread probe, which goes through the worker,
// it all runs on the calling thread.
void EchoExtensionEngine::OnCallMethod_UseDelegates(const std::string& params,
                                                    zarn::extension::IExtensionMethodCallback* cb) {
  auto* host = context_ ? context_->host() : nullptr;
  if (!host) {
    scaffold::AnswerFailure(cb, scaffold::kHostNotReady, "");
    return;
  }
  auto* api = host->GetApiDelegate();
  auto* reports = host->GetReportDelegate();
  auto* threads = host->GetThreadDelegate();
  auto* network = host->GetNetworkDelegate();
  auto* media = host->GetMediaStreamDelegate();
  // These two accessors are reached through the V_2 and V_3 interfaces. static_cast checks nothing
  // at run time, so the host object has to implement both.
  auto* apply = static_cast<zarn::extension::IExtensionManager_V_2*>(host)->GetMediaApplyDelegate();
  auto* recovery =
      static_cast<zarn::extension::IExtensionManager_V_3*>(host)->GetCrashRecoveryDelegate();
  Json::Value missing(Json::arrayValue);
  // Checking every delegate before using one lets a single failure name all that are absent:
  // without media and recovery the answer text is ["media","recovery"].
  const std::pair<const char*, const void*> kDelegates[] = {
      {"api", api},     {"report", reports}, {"thread", threads},    {"network", network},
      {"media", media}, {"apply", apply},    {"recovery", recovery},
  };
  for (const auto& delegate : kDelegates) {
    if (!delegate.second)
      missing.append(delegate.first);
  }
  if (!missing.empty()) {
    scaffold::AnswerFailure(cb, scaffold::kHostNotReady, platform::base::WriteCompactJson(missing));
    return;
  }
  Json::Value args;
  // The parse result is not checked because url is optional here; an empty one is replaced by a
  // loopback address further down.
  platform::base::ParseJsonObject(params, &args);
  Json::Value result(Json::objectValue);

  char device_id[33] = {0};
  // Offers the buffer first as 32 bytes, one less than it has, then at its full 33, so the two
  // results show how GetDeviceId treats the smaller capacity. The zero fill keeps device_id a
  // valid string even if nothing is written.
  result["device_id_small"] = api->GetDeviceId(device_id, 32);
  result["device_id_result"] = api->GetDeviceId(device_id, sizeof(device_id));
  result["device_id"] = device_id;
  api->WriteLog(zarn::extension::kExtensionLogWarning, "echo main log");
  api->WriteLogTo(zarn::extension::kExtensionLogInfo, "echo own log", "echo");
  api->WriteThirdLogDir("/tmp/echo-logs");
  api->SetProxyData("[]", "a=1");
  // The reserved slots take their values and do nothing.
  api->Reserved3(1, 2, 3);
  api->Reserved4(4);
  // Records only that both calls above returned.
  result["reserved_api_slots"] = true;
  result["server_time_diff"] = Json::Int64(api->GetServerTimeDiff());

  result["report"] = reports->Report("vorla_log", "{\"echo\":1}");
  // The returned id is the handle RemoveSendCallback needs. The null registration is made just to
  // record what the host returns for it.
  int send_id = reports->AddSendCallback(&SendDone);
  result["send_callback_id"] = send_id;
  result["null_send_callback_id"] = reports->AddSendCallback(nullptr);
  reports->RemoveSendCallback(send_id);

  // From the engine's worker: WaitForIdle does not wait on the host's UI
  // thread, where this call may run.
  auto thread_run = std::make_shared<std::promise<std::pair<int, int>>>();
  // The promise is shared between this method and the task, so the task can still set it if the
  // wait below has already given up.
  PostToWorker([threads, thread_run] {
    int thread_id = threads->CreateThread();
    RecordingTask task;
    // The host gets a pointer to a task on this stack, so WaitForIdle has to return before ran_on
    // is read and the task goes away.
    threads->PostTask(thread_id, &task);
    threads->WaitForIdle(thread_id);
    threads->DestroyThread(thread_id);
    thread_run->set_value({thread_id, task.ran_on});
  });
  std::future<std::pair<int, int>> thread_result = thread_run->get_future();
  // After ten seconds without a result, thread_id and task_ran_on are simply left out of the
  // answer. A task that PostToWorker dropped ends the same way.
  if (thread_result.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
    std::pair<int, int> ids = thread_result.get();
    result["thread_id"] = ids.first;
    result["task_ran_on"] = ids.second;
  }

  // Static, so the pointer given to StartRequest stays valid after this method returns.
  static DiscardingClient client;
  std::string url = StringMember(args, "url");
  if (url.empty())
    url = "http://127.0.0.1:1/echo";
  std::string options = "{\"method\":\"get\"}";
  std::string body;
  int request_id =
      network->StartRequest(url.c_str(), static_cast<int>(url.size()), options.c_str(),
                            static_cast<int>(options.size()), body.c_str(), 0, &client);
  // Released straight after the start: the probe reports the id, not the outcome of the request.
  network->ReleaseRequest(request_id);
  result["request_id"] = request_id;

  ::zarn_testing::CountingMediaListener listener;
  // Adding the same listener twice, and removing it twice below, records how the host answers a
  // repeated call.
  result["listener_added"] = apply->AddListener(&listener);
  result["listener_added_again"] = apply->AddListener(&listener);
  // A 16x16 I420 frame has a full-size Y plane of 256 bytes and U and V planes halved both ways,
  // 8x8 or 64 bytes each, hence the strides 16, 8 and 8 below. RGBA takes four bytes a pixel, 1024
  // in all.
  std::vector<uint8_t> y(16 * 16, 16), u(8 * 8, 128), v(8 * 8, 128);
  std::vector<uint8_t> rgba(16 * 16 * 4, 200);
  // 13 is the length of "echo_provider"; the name is passed as pointer and length.
  result["register_provider"] = media->RegisterProvider("echo_provider", 13, nullptr);
  result["frame"] =
      media->OnIncomingCapturedI420Data("echo_provider", 13, "-1", 2, y.data(), u.data(), v.data(),
                                        16, 8, 8, 16, 16, 24.0f, 0, 0, 0, kExtensionId);
  // Same frame without its Y plane. Comparing its result and the listener's frame count with those
  // of the good frame shows whether it was let through.
  result["null_frame"] =
      media->OnIncomingCapturedI420Data("echo_provider", 13, "-1", 2, nullptr, u.data(), v.data(),
                                        16, 8, 8, 16, 16, 24.0f, 0, 0, 0, kExtensionId);
  result["rgba_frame"] = media->OnIncomingCapturedRGBAData(
      "echo_provider", 13, "-1", 2, rgba.data(), static_cast<int>(rgba.size()), 16, 16, 24.0f, 10,
      11, 12, 13, 14, nullptr);
  result["null_rgba_frame"] = media->OnIncomingCapturedRGBAData(
      "echo_provider", 13, "-1", 2, nullptr, 0, 16, 16, 24.0f, 10, 11, 12, 13, 14, nullptr);
  media->OnError(1, 2, 3, 4);
  result["listener_frames"] = listener.frames();
  result["listener_rgba_frames"] = listener.rgba_frames();
  result["listener_width"] = listener.last_width();
  // The listener is on this stack, so it must be unregistered before the method returns.
  result["listener_removed"] = apply->RemoveListener(&listener);
  result["listener_removed_again"] = apply->RemoveListener(&listener);

  // sizeof counts the array's terminating zero, so one is taken off to get the length of the id.
  auto* store =
      recovery->GetPersistentStore(kExtensionId, static_cast<int>(sizeof(kExtensionId) - 1));
  result["store_by_name_same"] = recovery->GetPersistentStore(std::string(kExtensionId)) == store;
  // The value is the three characters v, quote and 1, so the records read back show how a
  // character that JSON must escape is stored.
  result["saved"] = store->Save("k", 1, "v\"1", 3);
  store->Save("gone", 4, "x", 1);
  result["removed"] = store->Remove("gone", 4);
  result["records"] = LoadRecords(store);
  // The host's own slots, by name: a probe reaches this plug-in's heartbeat,
  // and a recovery hands it the records above.
  CountingHeartBeatCallback beat;
  recovery->HeartBeat(std::string(kExtensionId), &beat);
  result["heartbeats_by_name"] = beat.beats;
  // The counter runs for the life of the engine, so only the difference across StartRecovery is
  // reported.
  int recoveries_before = recoveries_.load();
  recovery->StartRecovery(std::string(kExtensionId));
  result["recoveries_by_name"] = recoveries_.load() - recoveries_before;
  {
    // InitCrashRecovery writes this text under the same mutex. It is cleared after reading so that
    // a later SaveRecord does not report this probe's records as recovered.
    std::lock_guard<std::mutex> lock(recovery_mutex_);
    result["recovered_by_name"] = recovered_records_;
    recovered_records_.clear();
  }
  result["cleared"] = store->Clear();
  // Gives ClearAgain a fresh record to remove, so records_after_clear tells whether the second
  // clearing worked too.
  store->Save("k2", 2, "v2", 2);
  result["cleared_again"] = store->ClearAgain();
  result["records_after_clear"] = LoadRecords(store);

  void* base = nullptr;
  result["query_1"] = host->Query(zarn::extension::kQueryRefCountedBase, &base) && base != nullptr;
  // Seeded with a known address, so a Query that writes to its out parameter shows up as
  // query_2_untouched being false.
  void* untouched = &result;
  result["query_2"] = host->Query(2, &untouched);
  result["query_2_untouched"] = untouched == static_cast<void*>(&result);
  result["reserved_null"] = host->GetReservedDelegate() == nullptr;

  scaffold::AnswerSuccess(cb, platform::base::WriteCompactJson(result));
}

// Checks the parameters on the calling thread and does the rest on the worker, where waiting for
// seconds does not hold up the caller. A missing host is answered as bad parameters too.
void EchoExtensionEngine::OnCallMethod_Download(const std::string& params,
                                                zarn::extension::IExtensionMethodCallback* cb) {
  auto* host = context_ ? context_->host() : nullptr;
  Json::Value args;
  if (!host || !platform::base::ParseJsonObject(params, &args) || !args["url"].isString()) {
    scaffold::AnswerFailure(cb, scaffold::kBadParameters, params);
    return;
  }
  PostToWorker([host, args, cb] {
    auto* network = host->GetNetworkDelegate();
    // The network works with a pointer to this stack object, so the request has to be released
    // before the task ends.
    CollectingClient client;
    client.network = network;
    client.release_on_data = args["release_on_data"].asBool();
    client.chain_url = StringMember(args, "chain_url");
    Json::Value options(Json::objectValue);
    options["method"] = args["method"].isString() ? args["method"].asString() : "GET";
    if (args["header"].isString())
      options["X-Echo"] = args["header"].asString();
    std::string options_text = platform::base::WriteCompactJson(options);
    std::string url = StringMember(args, "url");
    std::string body = StringMember(args, "body");
    // The client's fields are set before this call because its callbacks can arrive on another
    // thread before StartRequest has returned the id.
    client.id = network->StartRequest(url.c_str(), static_cast<int>(url.size()),
                                      options_text.c_str(), static_cast<int>(options_text.size()),
                                      body.c_str(), static_cast<int>(body.size()), &client);
    if (args["cancel"].asBool())
      network->CancelRequest(client.id.load());
    Json::Value result(Json::objectValue);
    if (client.release_on_data) {
      // Wait for the first data, then for anything that would still come.
      for (int i = 0; i < 500 && !client.released; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      int calls;
      {
        // Takes the count once the release is seen, then gives stragglers 300 ms: 2 calls now and
        // 2 afterwards give calls_after_release 0, while 3 afterwards would give 1.
        std::lock_guard<std::mutex> lock(client.mutex);
        calls = client.calls;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      std::lock_guard<std::mutex> lock(client.mutex);
      // False when no data came within the polling time of 500 rounds of 10 ms, about five
      // seconds.
      result["released"] = client.released.load();
      result["calls_after_release"] = client.calls - calls;
      result["completed"] = client.done;
    } else {
      bool done = client.Wait(std::chrono::milliseconds(5000));
      // Released after a timeout as well, and before the mutex is taken, so the delegate is not
      // called with the client's lock held.
      network->ReleaseRequest(client.id.load());
      std::lock_guard<std::mutex> lock(client.mutex);
      result["done"] = done;
      result["error"] = client.error;
      result["headers"] = client.headers;
      result["body"] = client.body;
      result["progress_calls"] = client.progress_calls;
    }
    if (client.chain_id)
      network->ReleaseRequest(client.chain_id);
    scaffold::AnswerSuccess(cb, platform::base::WriteCompactJson(result));
  });
}

}  // namespace ems
