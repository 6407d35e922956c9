/*
 * Connects the page's method calls with the workers and sends their results back as events.
 * DispatchMethod runs a handler on the calling thread; OnStartRequest and OnStopRequest drive one
 * cloud and one local worker, and a worker's result comes through PostResult and the message
 * thread to OnResult. lock_ guards the context, the method table, the recordings folder and the
 * message thread pointer. current_, the recording in progress, is used without it, so work that
 * touches it belongs on the message thread. closing_ makes tasks still queued at shutdown drop
 * their request.
 */
#include "plugins/rendle/speech_eval_engine.h"

#include <json/json.h>

#include "platform/base/json.h"
#include "platform/base/whole_file.h"
#include "platform/os/folders.h"
#include "plugins/rendle/rendle_result.h"
#include "plugins/rendle/rendle_seams.h"
#include "plugins/scaffold/extension_context.h"
#include "plugins/scaffold/method_answer.h"
#include "src/settings/builtin_settings.h"

namespace rendle {
namespace {

// The built-in values stand unless app.json can be both read and parsed as an object; a missing or
// broken file is no error.
settings::RendleSettings ReadSettings(const std::string& program_folder) {
  settings::BuiltinSettings values;
  std::string text;
  Json::Value config;
  if (platform::base::ReadWholeFile(program_folder + "/app.json", &text) &&
      platform::base::ParseJsonObject(text, &config))
    settings::ApplyAppJsonOverrides(config, &values);
  return values.rendle;
}

}  // namespace

CSpeechEvalEngine::CSpeechEvalEngine() = default;

CSpeechEvalEngine::~CSpeechEvalEngine() {
  UnInitialize();
}

std::string CSpeechEvalEngine::recordings_folder() {
  std::lock_guard<std::mutex> lock(lock_);
  return recordings_folder_;
}

int CSpeechEvalEngine::Initialize(ExtensionContext* context) {
  if (!context)
    return -1;
  std::string folder;
  const std::string data_folder = platform::os::GetLocalAppDataFolder();
  if (!data_folder.empty()) {
    // Ends with a slash because the log file's name is appended to it directly.
    folder = data_folder + "/zarnclient/tarvolesk/stuAudios/";
    if (platform::os::CreateFolders(folder) != 0)
      context->WriteLog(3, "[CSpeechEvalEngine::Initialize] cannot create " + folder);
    // What a save killed midway left; a save in progress keeps its file.
    platform::base::RemoveWholeFileLeftovers(folder);
  } else {
    context->WriteLog(3, "[CSpeechEvalEngine::Initialize] no local application data folder");
  }
  {
    std::lock_guard<std::mutex> lock(lock_);
    context_ = context;
    methods_.clear();
    methods_["StartRecord"] = &CSpeechEvalEngine::StartRecordHandler;
    methods_["StopRecord"] = &CSpeechEvalEngine::StopRecordHandler;
    methods_["ReSetAudioName"] = &CSpeechEvalEngine::ReSetAudioNameHandler;
    recordings_folder_ = folder;
    // A repeated call takes over the new context and folder but keeps the running workers and
    // thread.
    if (message_thread_)
      return 0;
  }
  // An earlier UnInitialize leaves the flag set, and with it every post would be refused.
  closing_.store(false);

  const std::string program_folder = ProgramFolder();
  const settings::RendleSettings values = ReadSettings(program_folder);
  WorkerConfig config;
  config.app_key = values.app_key;
  config.secret_key = values.secret_key;
  config.service_url = values.service_url;
  config.result_wait_ms = values.result_wait_ms;
  config.log_path = folder.empty() ? "" : folder + "AudioTextLog.txt";
  config.program_folder = program_folder;
  // One worker of each kind, also on a single processor: the message thread
  // always finds the worker it needs.
  const int processors = ProcessorCount();
  if (processors < 2)
    Log(1, "[CSpeechEvalEngine::Initialize] " + std::to_string(processors) +
               " processor(s), one worker of each kind");
  config.cloud = true;
  cloud_workers_.push_back(std::make_unique<CRendlettWorkerAL>());
  cloud_workers_.back()->Init(this, config);
  config.cloud = false;
  local_workers_.push_back(std::make_unique<CRendlettWorkerAL>());
  local_workers_.back()->Init(this, config);
  cloud_index_ = 0;
  local_index_ = 0;
  current_.reset();

  // The message thread is put in place last: until then PostToMessageThread refuses work, so no
  // task can meet a half-built set of workers.
  std::lock_guard<std::mutex> lock(lock_);
  message_thread_ = std::make_shared<util::OrderedWorker>("rendle_engine");
  return 0;
}

int CSpeechEvalEngine::UnInitialize() {
  closing_.store(true);
  std::shared_ptr<util::OrderedWorker> thread;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Moving the pointer out under the lock makes later posts fail and lets a second call, such as
    // the destructor's, return at once.
    thread = std::move(message_thread_);
  }
  if (!thread)
    return 0;
  // Runs what is queued; those tasks see the closing flag and drop their
  // request. No lock is held: a task may be sending an event.
  thread->Stop();
  thread.reset();
  // All workers are told to end before one is joined, so their waits are cut short together and
  // not one after the other.
  for (auto* list : {&cloud_workers_, &local_workers_})
    for (auto& worker : *list)
      worker->Uninit();
  for (auto* list : {&cloud_workers_, &local_workers_})
    for (auto& worker : *list)
      worker->Join();
  cloud_workers_.clear();
  local_workers_.clear();
  current_.reset();
  return 0;
}

void CSpeechEvalEngine::DispatchMethod(const std::string& method,
                                       const std::string& params,
                                       zarn::extension::IExtensionMethodCallback* callback) {
  Handler handler = nullptr;
  {
    // The handler is copied out and the lock released before it runs, since it may call functions
    // that take lock_ themselves, such as PostToMessageThread.
    std::lock_guard<std::mutex> lock(lock_);
    auto found = methods_.find(method);
    if (found != methods_.end())
      handler = found->second;
  }
  if (!handler) {
    Log(3, "[CSpeechEvalEngine::DispatchMethod] unknown method " + method);
    scaffold::AnswerFailure(callback, scaffold::kNoSuchMethod, "");
    return;
  }
  (this->*handler)(params, callback);
}

bool CSpeechEvalEngine::PostToMessageThread(std::function<void()> task) {
  // Holding the lock while posting keeps UnInitialize from taking the thread away in between.
  // False means the task was refused and will not run.
  std::lock_guard<std::mutex> lock(lock_);
  return message_thread_ && !closing_.load() && message_thread_->PostTask(std::move(task));
}

bool CSpeechEvalEngine::PostResult(int score, RequestPtr request, const std::string& text) {
  // The text and the request pointer are captured by copy, as the task runs after the library's
  // callback may have returned.
  return PostToMessageThread(
      [this, score, request, text]() { OnResult(score, request, text); });
}

void CSpeechEvalEngine::Log(int level, const std::string& text) {
  ExtensionContext* context;
  {
    std::lock_guard<std::mutex> lock(lock_);
    context = context_;
  }
  if (context)
    context->WriteLog(level, text);
}

IRendlettWorker* CSpeechEvalEngine::WorkerFor(int mode) {
  // Every mode other than kCloudMode goes to the local worker.
  if (mode == kCloudMode)
    return cloud_index_ < cloud_workers_.size() ? cloud_workers_[cloud_index_].get() : nullptr;
  return local_index_ < local_workers_.size() ? local_workers_[local_index_].get() : nullptr;
}

void CSpeechEvalEngine::OnStartRequest(RequestPtr request) {
  if (closing_.load()) {
    Log(0, "[CSpeechEvalEngine::OnStartRequest] closing, request dropped: " + request->context);
    return;
  }
  // A new start with the same context does not stop the running recording first.
  if (current_ && current_->context != request->context) {
    // Another recording replaces the current one: end it without saving.
    IRendlettWorker* worker = WorkerFor(current_->mode);
    // StopRecord reads only the saving fields of its request, and a fresh one has save_file false.
    if (worker)
      worker->StopRecord(std::make_shared<RendleRequest>());
  }
  current_ = request;
  IRendlettWorker* worker = WorkerFor(request->mode);
  if (worker)
    worker->StartRecord(request);
}

void CSpeechEvalEngine::OnStopRequest(RequestPtr request) {
  if (closing_.load()) {
    Log(0, "[CSpeechEvalEngine::OnStopRequest] closing, request dropped: " + request->context);
    return;
  }
  if (!current_ || current_->context != request->context)
    return;
  // The worker is chosen by the mode the recording was started with, while the stop's own request
  // says whether and where to save.
  IRendlettWorker* worker = WorkerFor(current_->mode);
  if (worker)
    worker->StopRecord(request);
}

void CSpeechEvalEngine::OnResult(int score, RequestPtr request, const std::string& text) {
  if (closing_.load()) {
    Log(0, "[CSpeechEvalEngine::OnResult] closing, result dropped: " + request->context);
    return;
  }
  // Catches results that were queued before the final one had been handled here.
  if (request->finished.load()) {
    Log(0, "[CSpeechEvalEngine::OnResult] result after the final one ignored: " +
               request->context);
    return;
  }
  // Built before the context lock is taken.
  const std::string event =
      BuildSpeechDataReport(request->context, request->activity_type, score, text);
  ExtensionContext* context;
  {
    // Only the pointer is read under the lock; the event is sent without it, so a listener may
    // call back into the engine.
    std::lock_guard<std::mutex> lock(lock_);
    context = context_;
  }
  if (context)
    context->NotifyEvent(kSpeechDataReport, event);
  // Compares the requests themselves, so a late result of a replaced recording leaves the current
  // one in place.
  if (current_ == request)
    current_.reset();
  // Without a score (-11) the request stays open and a later result is still sent; from 0 up,
  // further ones are ignored.
  if (score >= 0)
    request->finished.store(true);
}

}  // namespace rendle
