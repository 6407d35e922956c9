/*
 * Routes a child's answers back to the page that made the call. AddCallback stores a wrap under
 * its callback id and takes a hold on that id; an answer then looks the wrap up, sends the result
 * and puts the id at the end of its extension's answered list. Entries leave the table only
 * through Erase, which keeps the table, the answered lists and the id holds in step.
 */
#include "src/vorla_extension_system/host/vorla_extension_client_host.h"

#include "platform/cef/task_runner.h"
#include "src/logging/logging.h"
#include "src/vorla_extension_system/host/vorla_extension_callback_ids.h"
#include "src/vorla_extension_system/ipc/ipc_content_io.h"

namespace vorla_extension {

VorlaExtensionClientHost::VorlaExtensionClientHost(Delegate* delegate,
                                                   std::shared_ptr<VorlaExtensionCallbackIds> ids)
    : delegate_(delegate), ids_(std::move(ids)) {}

VorlaExtensionClientHost::~VorlaExtensionClientHost() {
  // Going through Erase gives back the hold on each id, which clearing the map would not do.
  while (!callbacks_.empty())
    Erase(callbacks_.begin());
}

bool VorlaExtensionClientHost::AddCallback(int request_id,
                                           int callback_id,
                                           const std::string& message_name,
                                           std::shared_ptr<platform::cef::Browser> browser,
                                           const std::string& extension_id) {
  // emplace does not overwrite, so an earlier entry has to go first. Erasing it also returns its
  // hold, which keeps one hold per stored entry.
  auto existing = callbacks_.find(callback_id);
  if (existing != callbacks_.end())
    Erase(existing);
  Entry entry;
  entry.wrap = new VorlaExtensionCallbackWrap(request_id, message_name, std::move(browser),
                                              extension_id);
  callbacks_.emplace(callback_id, std::move(entry));
  if (ids_)
    ids_->Retain(callback_id);
  return true;
}

bool VorlaExtensionClientHost::OnMessageReceived(const ipc::IPCMessage& message) {
  if (message.message_class != ipc::kMessageClassAnswer || message.message_id != ipc::kMethodCallBack)
    return false;
  // Checked before the body is read, so a refused answer is never decoded or posted to the UI
  // thread.
  if (delegate_ && !delegate_->AcceptsAnswerFrom(message.source_queue_id))
    return false;
  ipc::content::ContentMethodCallBack body;
  if (!ipc::ReadBody(message.payload, &body)) {
    LOG(WARNING) << "[VorlaExtensionClientHost::OnMessageReceived] unreadable answer dropped";
    return false;
  }
  if (body.callback_id == -1) {
    LOG(WARNING) << "[VorlaExtensionClientHost::OnMessageReceived] "
                 << "callback_id does not exist: " << body.callback_id;
    return false;
  }
  OnMethodCallback(body.callback_id, body.code, body.result);
  return false;
}

void VorlaExtensionClientHost::OnMethodCallback(int callback_id,
                                                int code,
                                                const std::string& result) {
  if (!platform::cef::CurrentlyOn(platform::cef::TID_UI)) {
    // The task's own reference keeps this host alive until it has run.
    platform::cef::RefPtr<VorlaExtensionClientHost> self(this);
    platform::cef::PostTask(platform::cef::TID_UI, [self, callback_id, code, result]() {
      self->OnMethodCallback(callback_id, code, result);
    });
    return;
  }
  // A missing entry is normal: the browser may have closed, or the callback may have been dropped,
  // while the answer was on its way.
  auto found = callbacks_.find(callback_id);
  if (found == callbacks_.end())
    return;
  // The wrap may go below (the table's bound); keep it for the answer.
  platform::cef::RefPtr<VorlaExtensionCallbackWrap> wrap = found->second.wrap;
  wrap->SendResult(code, result);

  const bool unloaded = found->second.unload && code == 0;
  std::list<int>& answered = answered_[wrap->extension_id()];
  const bool first = !found->second.answered;
  if (first && found->second.unload) {
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - found->second.unload_sent);
    LOG(INFO) << "[VorlaExtensionClientHost::OnMethodCallback] UnLoad " << wrap->extension_id()
              << " answered " << code << " after " << took.count() << " ms";
  }
  if (first) {
    found->second.answered = true;
  } else {
    // A repeated answer moves the id from its old place to the end, so an id is listed at most
    // once and the front is the one answered longest ago.
    answered.erase(found->second.answered_position);
  }
  found->second.answered_position = answered.insert(answered.end(), callback_id);
  // With 4096 ids listed, a newly answered one makes 4097 and the front is dropped. That is never
  // the current callback, which was just placed at the end.
  if (answered.size() > kMaxAnsweredPerExtension)
    Erase(callbacks_.find(answered.front()));
  if (first && delegate_)
    delegate_->OnCallbackConsumed(callback_id);
  // This comes last because the unload's own callback is in the answered list and is erased too.
  // The local wrap keeps the extension id string alive while ReleaseExtension still uses the
  // reference to it.
  if (unloaded)
    ReleaseExtension(wrap->extension_id());
}

// Call this after AddCallback, since an unknown id is ignored, and before the answer can arrive.
// The logged duration counts from this call.
void VorlaExtensionClientHost::MarkUnload(int callback_id) {
  auto found = callbacks_.find(callback_id);
  if (found != callbacks_.end()) {
    found->second.unload = true;
    found->second.unload_sent = std::chrono::steady_clock::now();
  }
}

std::vector<int> VorlaExtensionClientHost::RemoveBrowser(int browser_id) {
  std::vector<int> removed;
  for (auto it = callbacks_.begin(); it != callbacks_.end();) {
    // Erasing invalidates only the erased iterator, so the next one is taken beforehand.
    auto next = std::next(it);
    if (it->second.wrap->browser_id() == browser_id) {
      removed.push_back(it->first);
      Erase(it);
    }
    it = next;
  }
  return removed;
}

void VorlaExtensionClientHost::ReleaseExtension(const std::string& extension_id) {
  auto found = answered_.find(extension_id);
  if (found == answered_.end())
    return;
  // Erase removes each id from the stored list, so the loop walks a copy. Callbacks not yet
  // answered are not in it and stay.
  const std::list<int> ids = found->second;
  for (int id : ids)
    Erase(callbacks_.find(id));
  answered_.erase(extension_id);
}

size_t VorlaExtensionClientHost::AnsweredCount(const std::string& extension_id) const {
  auto found = answered_.find(extension_id);
  return found == answered_.end() ? 0 : found->second.size();
}

void VorlaExtensionClientHost::Erase(std::map<int, Entry>::iterator entry) {
  if (entry == callbacks_.end())
    return;
  // answered_position is set only once an answer has come, so it must not be used before that.
  if (entry->second.answered) {
    auto list = answered_.find(entry->second.wrap->extension_id());
    if (list != answered_.end())
      list->second.erase(entry->second.answered_position);
  }
  if (ids_)
    ids_->Release(entry->first);
  callbacks_.erase(entry);
}

}  // namespace vorla_extension
