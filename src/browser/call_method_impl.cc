/*
 * Carries a plug-in's answer back to the page that made the call and keeps the reply objects alive
 * until then. Keep wraps a call in a KeptAnswer and hands out a handle for it; an answer through
 * that handle goes to the CallMethodImpl, which sends the reply message, and then to OnAnswered,
 * which reorders the keeper's list and may drop the oldest answered call. The keeper's lock_
 * guards its tables, while each call has its own lock for its browser reference.
 */
#include "src/browser/call_method_impl.h"

#include <list>
#include <utility>

namespace Corvane {

// What a handle forwards to: the call, then the keeper's bookkeeping.
class KeptAnswer : public zarn::extension::IExtensionMethodCallback {
 public:
  // The extension is remembered by id and token, not by pointer, so an answer that arrives after
  // the extension's entry was removed looks it up, finds nothing and stops.
  KeptAnswer(AnsweredCallKeeper* keeper,
             std::string extension_id,
             uint64_t token,
             std::shared_ptr<CallMethodImpl> call)
      : keeper_(keeper),
        extension_id_(std::move(extension_id)),
        token_(token),
        call_(std::move(call)) {}
  // The reply goes out before the bookkeeping, and without the keeper's lock held, because
  // OnAnswered takes that non-recursive lock itself.
  void OnFailed(int code, const char* text, int length) override {
    call_->OnFailed(code, text, length);
    keeper_->OnAnswered(extension_id_, token_);
  }
  void OnSucceed(const char* text, int length) override {
    call_->OnSucceed(text, length);
    keeper_->OnAnswered(extension_id_, token_);
  }
  CallMethodImpl* call() const { return call_.get(); }

 private:
  AnsweredCallKeeper* const keeper_;
  const std::string extension_id_;
  const uint64_t token_;
  const std::shared_ptr<CallMethodImpl> call_;
};

struct AnsweredCallKeeper::Extension {
  struct Kept {
    zarn::extension::IExtensionMethodCallback* handle = nullptr;
    std::shared_ptr<CallMethodImpl> call;
    bool answered = false;
    // Place in the answered list; meaningful only while answered is true.
    std::list<uint64_t>::iterator position;
  };
  MethodCallbackArena arena;
  std::map<uint64_t, Kept> calls;
  std::list<uint64_t> answered;  // least recently answered first
  // Tokens count up from 0 and are not reused within one entry.
  uint64_t next_token = 0;
  // Calls for which no handle could be had: the plug-in holds the call
  // itself, which therefore stays until the unload.
  std::vector<std::shared_ptr<CallMethodImpl>> unhandled;
};

AnsweredCallKeeper::AnsweredCallKeeper() = default;
AnsweredCallKeeper::~AnsweredCallKeeper() = default;

zarn::extension::IExtensionMethodCallback* AnsweredCallKeeper::Keep(
    const std::string& extension_id,
    std::shared_ptr<CallMethodImpl> call) {
  // Held across the whole registration, so the token, the handle and the map entry appear together
  // to other threads.
  std::lock_guard<std::mutex> hold(lock_);
  std::unique_ptr<Extension>& extension = kept_[extension_id];
  if (!extension)
    extension = std::make_unique<Extension>();
  const uint64_t token = extension->next_token++;
  // The wrapper gets its own reference to the call, which is why the later move into the map must
  // come after this line.
  zarn::extension::IExtensionMethodCallback* handle =
      extension->arena.Issue(std::make_shared<KeptAnswer>(this, extension_id, token, call));
  if (!handle) {
    // The list must own the call before the raw pointer is returned. Answers made through that
    // pointer bypass OnAnswered, so such calls do not count towards the bound.
    extension->unhandled.push_back(call);
    return call.get();
  }
  Extension::Kept& kept = extension->calls[token];
  kept.handle = handle;
  kept.call = std::move(call);
  return handle;
}

void AnsweredCallKeeper::OnAnswered(const std::string& extension_id, uint64_t token) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = kept_.find(extension_id);
  if (found == kept_.end())
    return;
  Extension& extension = *found->second;
  auto call = extension.calls.find(token);
  if (call == extension.calls.end())
    return;
  // A progress answer moves the call to the back. Its old position is removed first, so a token
  // stands in the list once however often it is answered.
  if (call->second.answered)
    extension.answered.erase(call->second.position);
  call->second.answered = true;
  call->second.position = extension.answered.insert(extension.answered.end(), token);
  // With the bound at 4096, the 4097th distinct answered call makes the size 4097 and the front
  // token goes. The call just answered is at the back and so is not the one dropped.
  if (extension.answered.size() <= kMaxAnsweredPerExtension)
    return;
  auto oldest = extension.calls.find(extension.answered.front());
  extension.answered.pop_front();
  if (oldest != extension.calls.end()) {
    // Retired, not freed: the plug-in may still answer through the handle,
    // and that answer is dropped.
    extension.arena.Retire(oldest->second.handle);
    extension.calls.erase(oldest);
  }
}

void AnsweredCallKeeper::ReleaseExtension(const std::string& extension_id) {
  std::unique_ptr<Extension> released;  // freed outside the lock
  std::lock_guard<std::mutex> hold(lock_);
  auto found = kept_.find(extension_id);
  if (found == kept_.end())
    return;
  released = std::move(found->second);
  kept_.erase(found);
}

void AnsweredCallKeeper::ReleaseBrowser(int browser_id) {
  std::vector<std::shared_ptr<CallMethodImpl>> closed;
  {
    // Only references are collected under the keeper's lock; detaching happens after it is
    // released, so the keeper's lock and a call's browser lock are not held together here. The
    // calls stay in the tables.
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& entry : kept_) {
      for (auto& call : entry.second->calls) {
        if (call.second.call->browser_id() == browser_id)
          closed.push_back(call.second.call);
      }
      for (auto& call : entry.second->unhandled) {
        if (call->browser_id() == browser_id)
          closed.push_back(call);
      }
    }
  }
  for (auto& call : closed)
    call->DetachBrowser();
}

size_t AnsweredCallKeeper::CountForTesting(const std::string& extension_id) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = kept_.find(extension_id);
  return found == kept_.end() ? 0 : found->second->calls.size() + found->second->unhandled.size();
}

// The browser id is initialised before the browser pointer is moved, following the member order in
// the class; swapping those members would read a moved-from pointer. A null browser gives id 0.
CallMethodImpl::CallMethodImpl(int request_id, std::string method_name,
                               std::shared_ptr<platform::cef::Browser> browser, Delegate* owner)
    : request_id_(request_id),
      method_name_(std::move(method_name)),
      browser_id_(browser ? browser->GetIdentifier() : 0),
      owner_(owner),
      browser_(std::move(browser)) {}

void CallMethodImpl::OnFailed(int code, const char* text, int /*length*/) {
  Answer(code, text);
}

void CallMethodImpl::OnSucceed(const char* text, int /*length*/) {
  Answer(0, text);
}

void CallMethodImpl::DetachBrowser() {
  // Declared before the guard, so the reference is dropped after the lock is released.
  std::shared_ptr<platform::cef::Browser> released;
  std::lock_guard<std::mutex> hold(browser_lock_);
  released.swap(browser_);
}

void CallMethodImpl::Answer(int code, const char* text) {
  std::shared_ptr<platform::cef::Browser> browser;
  {
    std::lock_guard<std::mutex> hold(browser_lock_);
    // The local reference keeps the browser object alive during the send, even if DetachBrowser
    // runs meanwhile, and lets the send happen without the lock.
    browser = browser_;
  }
  if (browser) {
    platform::cef::ProcessMessage message(method_name_);
    message.AppendInt(request_id_);
    message.AppendInt(code);
    message.AppendString(text ? text : "");
    browser->SendProcessMessageToMainFrame(message);
  }
  if (owner_)
    owner_->OnCallMethodComplete(request_id_);
}

}  // namespace Corvane
