#include "src/vorla_extension_system/host/vorla_extension_message_dispatcher.h"

#include <algorithm>

namespace vorla_extension {

VorlaExtensionMessageDispatcher* VorlaExtensionMessageDispatcher::GetInstance() {
  static VorlaExtensionMessageDispatcher* instance = [] {
    auto* dispatcher = new VorlaExtensionMessageDispatcher;
    dispatcher->AddRef();
    return dispatcher;
  }();
  return instance;
}

void VorlaExtensionMessageDispatcher::AddListener(
    platform::cef::RefPtr<VorlaExtensionIPCListener> listener) {
  if (!listener)
    return;
  std::lock_guard<std::mutex> guard(lock_);
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
    listeners_.push_back(std::move(listener));
}

void VorlaExtensionMessageDispatcher::RemoveListener(VorlaExtensionIPCListener* listener) {
  std::lock_guard<std::mutex> guard(lock_);
  listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(),
                                  [listener](const auto& l) { return l.get() == listener; }),
                   listeners_.end());
}

void VorlaExtensionMessageDispatcher::Clear() {
  std::vector<platform::cef::RefPtr<VorlaExtensionIPCListener>> dropped;
  {
    std::lock_guard<std::mutex> guard(lock_);
    dropped.swap(listeners_);
  }
  // The listeners may go with these references; that happens outside the lock.
}

size_t VorlaExtensionMessageDispatcher::listener_count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return listeners_.size();
}

bool VorlaExtensionMessageDispatcher::OnMessageReceived(const ipc::IPCMessage& message) {
  // A listener may add or remove listeners while it handles a message (a
  // recovery creates nothing, but a load may create a process host), so the
  // set is copied and the lock is never held while calling out.
  std::vector<platform::cef::RefPtr<VorlaExtensionIPCListener>> listeners;
  {
    std::lock_guard<std::mutex> guard(lock_);
    listeners = listeners_;
  }
  for (const auto& listener : listeners) {
    if (listener->OnMessageReceived(message))
      return true;
  }
  return false;
}

}  // namespace vorla_extension
