#include "src/browser/call_method_impl.h"

#include <algorithm>

namespace Corvane {

void AnsweredCallKeeper::Keep(const std::string& extension_id,
                              std::shared_ptr<CallMethodImpl> call) {
  std::shared_ptr<CallMethodImpl> evicted;  // released outside the lock
  std::lock_guard<std::mutex> hold(lock_);
  auto& calls = kept_[extension_id];
  if (std::find(calls.begin(), calls.end(), call) != calls.end())
    return;
  calls.push_back(std::move(call));
  if (calls.size() > kMaxPerExtension) {
    evicted = std::move(calls.front());
    calls.pop_front();
  }
}

void AnsweredCallKeeper::ReleaseExtension(const std::string& extension_id) {
  std::deque<std::shared_ptr<CallMethodImpl>> released;
  std::lock_guard<std::mutex> hold(lock_);
  auto found = kept_.find(extension_id);
  if (found == kept_.end())
    return;
  released.swap(found->second);
  kept_.erase(found);
}

void AnsweredCallKeeper::ReleaseBrowser(int browser_id) {
  std::deque<std::shared_ptr<CallMethodImpl>> released;
  std::lock_guard<std::mutex> hold(lock_);
  for (auto& entry : kept_) {
    auto& calls = entry.second;
    for (auto it = calls.begin(); it != calls.end();) {
      if ((*it)->browser_id() == browser_id) {
        released.push_back(std::move(*it));
        it = calls.erase(it);
      } else {
        ++it;
      }
    }
  }
}

size_t AnsweredCallKeeper::CountForTesting(const std::string& extension_id) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = kept_.find(extension_id);
  return found == kept_.end() ? 0 : found->second.size();
}

CallMethodImpl::CallMethodImpl(int request_id, std::string method_name,
                               std::shared_ptr<platform::cef::Browser> browser, Delegate* owner,
                               std::string extension_id, AnsweredCallKeeper* keeper)
    : request_id_(request_id),
      method_name_(std::move(method_name)),
      browser_(std::move(browser)),
      owner_(owner),
      extension_id_(std::move(extension_id)),
      keeper_(keeper) {}

void CallMethodImpl::OnFailed(int code, const char* text, int /*length*/) {
  Answer(code, text);
}

void CallMethodImpl::OnSucceed(const char* text, int /*length*/) {
  Answer(0, text);
}

void CallMethodImpl::Answer(int code, const char* text) {
  if (browser_) {
    platform::cef::ProcessMessage message(method_name_);
    message.AppendInt(request_id_);
    message.AppendInt(code);
    message.AppendString(text ? text : "");
    browser_->SendProcessMessageToMainFrame(message);
  }
  // A plug-in holds only the plain pointer and may answer again later, so the
  // object must outlive the owner's table entry while the plug-in may use it.
  if (keeper_ && !extension_id_.empty()) {
    std::shared_ptr<CallMethodImpl> self = weak_from_this().lock();
    if (self)
      keeper_->Keep(extension_id_, std::move(self));
  }
  if (owner_)
    owner_->OnCallMethodComplete(request_id_);
}

}  // namespace Corvane
