/*
 * Runs the browser's requests on the plug-in host and keeps alive what plug-ins hold pointers to.
 * A successful load puts the id in loaded_, a method call registers a handle that the answer later
 * finds again, and a successful unload removes both. Because plug-ins may answer from another
 * thread or from inside the call itself, lock_ covers only the table work and is released before
 * the host is called; it is not recursive, so an answer arriving under it would deadlock.
 */
#include "src/vorla_extension_system/process/vorla_extension_manager_base.h"

#include <json/value.h>

#include <utility>
#include <vector>

#include "src/extension/common/extension_log.h"
#include "src/extension/crash_recovery/extension_crash_recovery_delegate_impl.h"
#include "src/extension/host/extension_manager_impl.h"
#include "src/vorla_extension_system/ipc/ipc_content_io.h"
#include "src/vorla_extension_system/process/vorla_extension_manager_impl_win.h"

namespace vorla_extension {
namespace {

// The page answer code of a call the host cannot take.
constexpr int kHostNotReady = 3;

// Records the single synchronous answer of a host operation and forwards it.
class ForwardingAnswer : public zarn::extension::IExtensionMethodCallback {
 public:
  explicit ForwardingAnswer(ExtensionMethodCallbackImpl* forward) : forward_(forward) {}
  void OnFailed(int code, const char* text, int length) override {
    succeeded = false;
    this->code = code;
    // The recorded copy takes |length| characters, whereas the forwarded answer is read up to its
    // NUL.
    this->text.assign(text, static_cast<size_t>(length));
    forward_->OnFailed(code, text, length);
  }
  void OnSucceed(const char* text, int length) override {
    succeeded = true;
    code = 0;
    this->text.assign(text, static_cast<size_t>(length));
    forward_->OnSucceed(text, length);
  }
  // Starts as false, so a host that gave no answer counts as a failure.
  bool succeeded = false;
  int code = 0;
  std::string text;

 private:
  ExtensionMethodCallbackImpl* forward_;
};

// Only records whether the host's one answer was a success.
class RecordingAnswer : public zarn::extension::IExtensionMethodCallback {
 public:
  void OnFailed(int, const char*, int) override { succeeded = false; }
  void OnSucceed(const char*, int) override { succeeded = true; }
  bool succeeded = false;
};

// Answers the browser's probe of one extension when its plug-in beats.
class PongOnHeartBeat : public zarn::extension::IExtensionHeartBeatCallback {
 public:
  PongOnHeartBeat(const std::string& extension_id, BrowserSender sender)
      : extension_id_(extension_id), sender_(std::move(sender)) {}

  // The worker writes the id while the plug-in's thread may be reading it. One object serves all
  // probes of an extension: if probes 7 and 8 both arrive before a beat, the beat answers with 8.
  void SetPingId(int32_t ping_id) {
    std::lock_guard<std::mutex> lock(lock_);
    ping_id_ = ping_id;
  }

  void OnHeartBeat() override {
    ipc::content::ContentPingPong pong;
    pong.extension_id = extension_id_;
    {
      // Held only for the copy, so that building and sending do not block the next probe.
      std::lock_guard<std::mutex> lock(lock_);
      pong.ping_id = ping_id_;
    }
    ipc::IPCMessage message;
    if (!ipc::BuildPong(pong, &message))
      return;
    // Set after BuildPong, so this value stands whatever the builder filled in.
    message.priority = 1;
    sender_(message);
  }

 private:
  const std::string extension_id_;
  BrowserSender sender_;
  std::mutex lock_;
  int32_t ping_id_ = 0;
};

}  // namespace

VorlaExtensionManagerBase::VorlaExtensionManagerBase(const std::string& tn,
                                                     const std::string& process_type,
                                                     BrowserSender sender,
                                                     VorlaEMSPlayerClient* media_client)
    : sender_(std::move(sender)),
      process_type_(process_type),
      host_(new VorlaExtensionManagerImplWin(tn, media_client)) {
  // The host always makes its recovery delegate as this implementation.
  auto* recovery =
      static_cast<Corvane::ExtensionCrashRecoveryDelegateImpl*>(host_->GetCrashRecoveryDelegate());
  // The lambda captures a copy of the sender and not |this|, so a notice does not depend on the
  // manager still being there.
  BrowserSender sender_copy = sender_;
  recovery->SetInitFinishSender([sender_copy](const std::string& name) {
    ipc::content::ContentExtensionInitFinish body;
    body.extension_name = name;
    ipc::IPCMessage message;
    if (ipc::BuildExtensionInitFinish(body, &message))
      sender_copy(message);
  });
  // Comes after SetInitFinishSender, so the delegate has its way to the browser before its store
  // is opened.
  recovery->Init(process_type);
}

void VorlaExtensionManagerBase::SetLoadReporter(LoadReporter reporter) {
  // LoadExtension copies the reporter under the same lock, so it sees either the old or the new
  // one whole.
  std::lock_guard<std::mutex> lock(lock_);
  load_reporter_ = std::move(reporter);
}

VorlaExtensionManagerBase::~VorlaExtensionManagerBase() {
  // Must precede the lock below, which it takes itself. After an orderly end loaded_ holds only
  // the extensions that refused, and these get one more try here.
  UnLoadAll();
  // A plug-in that refused to unload keeps running with pointers to its
  // callbacks, its event sink and its pong; they stay for the rest of the
  // process rather than go from under it.
  std::lock_guard<std::mutex> lock(lock_);
  for (const std::string& id : loaded_) {
    auto found = callbacks_.find(id);
    if (found != callbacks_.end()) {
      // Their answers are dropped from now on (the manager is going), and
      // the handles stay callable.
      for (auto& entry : found->second.by_id)
        found->second.arena->Retire(entry.second);
      found->second.arena.release();
    }
    // release() gives up ownership, so destroying the map afterwards does not delete an object the
    // plug-in still points to.
    auto events = events_.find(id);
    if (events != events_.end())
      events->second.release();
    auto pong = pongs_.find(id);
    if (pong != pongs_.end())
      pong->second.release();
  }
}

void VorlaExtensionManagerBase::LoadExtension(const ipc::content::ContentLoadExtension& body) {
  EXTENSION_LOG(kInfo) << "[VorlaExtensionManagerBase::LoadExtension] [load]extension = "
                       << body.extension_id << ", version = " << body.version;
  zarn::extension::IExtensionCrashRecoveryDelegate* recovery = host_->GetCrashRecoveryDelegate();
  // A repeated plain load of a running extension leaves its saved records alone; only one that is
  // not loaded starts with a cleared store.
  if (!body.recover && !IsLoaded(body.extension_id)) {
    EXTENSION_LOG(kDebug) << "[VorlaExtensionManagerBase::Load] "
                          << "[load]Not recover load, clear crash recover data";
    if (auto* store = recovery->GetPersistentStore(body.extension_id))
      store->Clear();
  }
  // Read before InitExtension, so that a successful load of an extension already in loaded_ is not
  // reported as a new one.
  const bool was_loaded = IsLoaded(body.extension_id);
  // Both answer objects are on the stack, which relies on the host answering before InitExtension
  // returns. They have no entry in callbacks_, hence the null bookkeeping function.
  ExtensionMethodCallbackImpl answer(body.extension_id, body.callback_id, sender_, nullptr);
  ForwardingAnswer forward(&answer);
  host_->InitExtension(body.extension_id, body.version, false, &forward,
                       EventsFor(body.extension_id));
  // Every load that tried the library is reported, whatever its outcome.
  if ((forward.succeeded && !was_loaded) || forward.code == Corvane::kExtensionNotLoadable) {
    LoadReporter reporter;
    {
      std::lock_guard<std::mutex> lock(lock_);
      // The reporter is copied and run without the lock, so it may call IsLoaded or replace itself
      // without deadlocking.
      reporter = load_reporter_;
    }
    if (reporter) {
      Json::Value result(Json::objectValue);
      result["extension_id"] = body.extension_id;
      result["success"] = forward.succeeded;
      result["message"] = forward.text;
      result["process_type"] = process_type_;
      reporter("load_extension_result", result);
    }
  }
  if (!forward.succeeded)
    return;
  {
    std::lock_guard<std::mutex> lock(lock_);
    loaded_.insert(body.extension_id);
  }
  if (body.recover)
    recovery->StartRecovery(body.extension_id);
}

void VorlaExtensionManagerBase::UnLoadExtension(const ipc::content::ContentUnLoadExtension& body) {
  EXTENSION_LOG(kInfo) << "[VorlaExtensionManagerBase::UnLoadExtension] extension = "
                       << body.extension_id;
  ExtensionMethodCallbackImpl answer(body.extension_id, body.callback_id, sender_, nullptr);
  ForwardingAnswer forward(&answer);
  host_->UnLoadExtension(body.extension_id, &forward);
  if (!forward.succeeded)
    return;  // still loaded: the plug-in keeps its callbacks and may answer them
  {
    std::lock_guard<std::mutex> lock(lock_);
    loaded_.erase(body.extension_id);
  }
  // Only after the host has unloaded the plug-in, which may still answer through its handles while
  // it shuts down.
  DropCallbacks(body.extension_id);
}

void VorlaExtensionManagerBase::GetExtensionStatus(
    const ipc::content::ContentGetExtensionStatus& body) {
  // Needs no recording wrapper, since a status changes nothing in the tables. As with loading, the
  // stack object must outlast the answer.
  ExtensionMethodCallbackImpl answer(body.extension_id, body.callback_id, sender_, nullptr);
  host_->GetExtensionStatus(body.extension_id, &answer);
}

void VorlaExtensionManagerBase::CallMethod(const ipc::content::ContentCallMethod& body) {
  const std::string id = body.extension_id;
  const int32_t callback_id = body.callback_id;
  zarn::extension::IExtensionMethodCallback* callback = nullptr;
  // Shared between the arena and this method, which still needs it if no handle can be issued. The
  // plug-in gets the arena's handle and never this object, so the answer can be cut off later
  // without invalidating the pointer.
  auto answer = std::make_shared<ExtensionMethodCallbackImpl>(
      id, callback_id, sender_, [this, id](int32_t answered_id) { OnAnswered(id, answered_id); });
  {
    std::lock_guard<std::mutex> lock(lock_);
    // A new request with the same callback id replaces the old entry; the old
    // handle is retired, since the plug-in may still hold it.
    ExtensionCallbacks& table = callbacks_[id];
    // A reused id must leave the answered list as well. If 5 was answered and is now asked again,
    // its old place in the list could make OnAnswered retire the new request's handle before its
    // answer.
    auto position = table.answered_position.find(callback_id);
    if (position != table.answered_position.end()) {
      table.answered.erase(position->second);
      table.answered_position.erase(position);
    }
    auto old = table.by_id.find(callback_id);
    if (old != table.by_id.end()) {
      table.arena->Retire(old->second);
      table.by_id.erase(old);
    }
    // Registered before the host is called, because a plug-in may answer inside CallMethod and
    // OnAnswered ignores ids that are not in by_id.
    callback = table.arena->Issue(answer);
    if (callback)
      table.by_id[callback_id] = callback;
  }
  if (!callback) {
    EXTENSION_LOG(kError) << "[VorlaExtensionManagerBase::CallMethod] no memory for the "
                          << "callback of " << id << " " << body.method;
    // Outside the lock, since this ends in OnAnswered, which takes it. That finds no entry for the
    // id and leaves the tables unchanged. 2 is the length of "{}".
    answer->OnFailed(kHostNotReady, "{}", 2);
    return;
  }
  // The method and parameter pointers borrow the strings of |body| and are valid only as long as
  // it is.
  host_->CallMethod(id, body.method.c_str(), static_cast<int>(body.method.size()),
                    body.params.c_str(), static_cast<int>(body.params.size()), callback);
}

void VorlaExtensionManagerBase::OnAnswered(const std::string& extension_id, int32_t callback_id) {
  // The callback itself stays: the plug-in keeps a plain pointer and may
  // answer again (progress, or a second answer).
  std::lock_guard<std::mutex> lock(lock_);
  auto found = callbacks_.find(extension_id);
  if (found == callbacks_.end())
    return;
  ExtensionCallbacks& table = found->second;
  if (!table.by_id.count(callback_id))
    return;  // an answer of a request whose id was reused
  // A repeated answer moves the id to the back. With 1, 2, 3 answered and 1 answering again the
  // order is 2, 3, 1, so 2 goes first. The stored list iterators make this possible without a
  // search.
  auto position = table.answered_position.find(callback_id);
  if (position != table.answered_position.end())
    table.answered.erase(position->second);
  table.answered.push_back(callback_id);
  table.answered_position[callback_id] = std::prev(table.answered.end());
  // Each answer adds at most one id, so 4097 falls back to 4096 with a single removal. The id just
  // answered is at the back and cannot be the one removed. Requests without an answer are not in
  // the list and do not count.
  if (table.answered.size() > kMaxAnsweredCallbacks) {
    int32_t oldest = table.answered.front();
    table.answered.pop_front();
    table.answered_position.erase(oldest);
    auto entry = table.by_id.find(oldest);
    if (entry != table.by_id.end()) {
      // Retired, not freed: a later answer through it is dropped.
      table.arena->Retire(entry->second);
      table.by_id.erase(entry);
    }
  }
}

void VorlaExtensionManagerBase::DropCallbacks(const std::string& extension_id) {
  // Declared before the lock guard and so destroyed after it: the extension's arena and its
  // callbacks are torn down with lock_ already released.
  ExtensionCallbacks dropped;
  std::lock_guard<std::mutex> lock(lock_);
  auto found = callbacks_.find(extension_id);
  if (found == callbacks_.end())
    return;
  dropped = std::move(found->second);
  callbacks_.erase(found);
}

zarn::extension::IExtensionEventNotify* VorlaExtensionManagerBase::EventsFor(
    const std::string& extension_id) {
  std::lock_guard<std::mutex> lock(lock_);
  // Made on the first load and handed out again on later ones, so a reloaded plug-in gets the same
  // sink. Other insertions into the map do not move the object.
  std::unique_ptr<ExtensionEventNotifyImpl>& events = events_[extension_id];
  if (!events)
    events = std::make_unique<ExtensionEventNotifyImpl>(extension_id, sender_);
  return events.get();
}

void VorlaExtensionManagerBase::UnLoadAll() {
  std::vector<std::string> ids;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Works on a copy, because loaded_ shrinks during the loop and the lock cannot be held across
    // the host's calls.
    ids.assign(loaded_.begin(), loaded_.end());
  }
  for (const std::string& id : ids) {
    // No browser request waits for these unloads, so the outcome is recorded and nothing is sent.
    RecordingAnswer outcome;
    host_->UnLoadExtension(id, &outcome);
    // A plug-in that refuses stays in loaded_ with its callbacks; the destructor relies on this to
    // know what to keep.
    if (!outcome.succeeded)
      continue;
    {
      std::lock_guard<std::mutex> lock(lock_);
      loaded_.erase(id);
    }
    DropCallbacks(id);
  }
}

void VorlaExtensionManagerBase::HeartBeat(const ipc::content::ContentPingPong& ping) {
  PongOnHeartBeat* pong = nullptr;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!loaded_.count(ping.extension_id))
      return;
    std::unique_ptr<zarn::extension::IExtensionHeartBeatCallback>& entry = pongs_[ping.extension_id];
    if (!entry)
      entry = std::make_unique<PongOnHeartBeat>(ping.extension_id, sender_);
    // The cast holds because this method is the only one that fills pongs_. The pointer stays
    // valid after the lock is released, as entries are not erased while the manager runs.
    pong = static_cast<PongOnHeartBeat*>(entry.get());
  }
  // Set before the probe goes out, since the plug-in may beat at once and would otherwise answer
  // with the previous id.
  pong->SetPingId(ping.ping_id);
  host_->GetCrashRecoveryDelegate()->HeartBeat(ping.extension_id, pong);
}

bool VorlaExtensionManagerBase::IsLoaded(const std::string& extension_id) {
  // Takes the lock itself, so it must not be called with lock_ held.
  std::lock_guard<std::mutex> lock(lock_);
  return loaded_.count(extension_id) != 0;
}

size_t VorlaExtensionManagerBase::CallbackCountForTesting(const std::string& extension_id) {
  std::lock_guard<std::mutex> lock(lock_);
  auto found = callbacks_.find(extension_id);
  // Counts requests still waiting as well as answered ones still kept, but not those already
  // retired.
  return found == callbacks_.end() ? 0 : found->second.by_id.size();
}

}  // namespace vorla_extension
