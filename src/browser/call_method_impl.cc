#include "src/browser/call_method_impl.h"

namespace Corvane {

void AnsweredCallKeeper::Keep(const std::string& extension_id,
                              std::shared_ptr<CallMethodImpl> call) {
  std::lock_guard<std::mutex> hold(lock_);
  kept_[extension_id].push_back(std::move(call));
}

void AnsweredCallKeeper::ReleaseExtension(const std::string& extension_id) {
  std::vector<std::shared_ptr<CallMethodImpl>> released;  // freed outside the lock
  std::lock_guard<std::mutex> hold(lock_);
  auto found = kept_.find(extension_id);
  if (found == kept_.end())
    return;
  released.swap(found->second);
  kept_.erase(found);
}

void AnsweredCallKeeper::ReleaseBrowser(int browser_id) {
  std::vector<std::shared_ptr<CallMethodImpl>> closed;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& entry : kept_) {
      for (auto& call : entry.second) {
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
  return found == kept_.end() ? 0 : found->second.size();
}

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
  std::shared_ptr<platform::cef::Browser> released;
  std::lock_guard<std::mutex> hold(browser_lock_);
  released.swap(browser_);
}

void CallMethodImpl::Answer(int code, const char* text) {
  std::shared_ptr<platform::cef::Browser> browser;
  {
    std::lock_guard<std::mutex> hold(browser_lock_);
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
