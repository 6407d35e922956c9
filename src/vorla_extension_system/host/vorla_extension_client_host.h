#ifndef SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_CLIENT_HOST_H_
#define SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_CLIENT_HOST_H_

#include <stdint.h>

#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/cef/browser.h"
#include "src/vorla_extension_system/host/vorla_extension_callback_wrap.h"
#include "src/vorla_extension_system/host/vorla_extension_ipc_listener.h"

namespace vorla_extension {

class VorlaExtensionCallbackIds;

// The page callbacks of one process host's requests. Every answer (2009) of
// the child reaches the page, as it does when the plug-in runs in the browser
// process: a plug-in may answer one call several times (progress). The first
// answer only tells the process host that the request was consumed, so that a
// crash never sends it again.
//
// A callback stays until its browser closes or its extension is unloaded. Of
// the answered ones at most kMaxAnsweredPerExtension are kept per extension;
// the least recently answered goes first, so a long call that still reports
// progress keeps its callback. Runs on the UI task thread.
class VorlaExtensionClientHost : public VorlaExtensionIPCListener {
 public:
  static constexpr size_t kMaxAnsweredPerExtension = 4096;

  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void OnCallbackConsumed(int callback_id) = 0;
    // Whether an answer from this queue may reach a page: after a child has
    // been cut off for a recovery, the answers it sent before it went are
    // dropped, since its requests are sent again to the next child.
    virtual bool AcceptsAnswerFrom(int64_t /*source_queue_id*/) { return true; }
  };

  VorlaExtensionClientHost(Delegate* delegate, std::shared_ptr<VorlaExtensionCallbackIds> ids);

  // Stores the callback under |callback_id|, replacing an earlier one.
  bool AddCallback(int request_id,
                   int callback_id,
                   const std::string& message_name,
                   std::shared_ptr<platform::cef::Browser> browser,
                   const std::string& extension_id);
  // Handles 2009; never consumes it, so every client host is offered it.
  bool OnMessageReceived(const ipc::IPCMessage& message) override;
  void OnMethodCallback(int callback_id, int code, const std::string& result);
  // Drops every callback of the browser; their later answers are ignored.
  // The callback ids dropped.
  std::vector<int> RemoveBrowser(int browser_id);
  // Drops the answered callbacks of an unloaded extension.
  void ReleaseExtension(const std::string& extension_id);
  // |callback_id| is an unload: its success answer releases the extension's
  // answered callbacks. A refused unload leaves the plug-in loaded, and it may
  // still answer them.
  void MarkUnload(int callback_id);
  // The owner goes: no more consumed notices.
  void ClearDelegate() { delegate_ = nullptr; }

  bool HasCallback(int callback_id) const { return callbacks_.count(callback_id) != 0; }
  size_t AnsweredCount(const std::string& extension_id) const;

 protected:
  ~VorlaExtensionClientHost() override;

 private:
  struct Entry {
    platform::cef::RefPtr<VorlaExtensionCallbackWrap> wrap;
    bool answered = false;
    bool unload = false;
    // When the unload was sent: its answer logs how long it took, so a late
    // close names the plug-in that held it.
    std::chrono::steady_clock::time_point unload_sent;
    std::list<int>::iterator answered_position;
  };

  void Erase(std::map<int, Entry>::iterator entry);

  Delegate* delegate_;
  std::shared_ptr<VorlaExtensionCallbackIds> ids_;
  std::map<int, Entry> callbacks_;
  // Per extension, the answered callback ids, least recently answered first.
  std::map<std::string, std::list<int>> answered_;
};

}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_CLIENT_HOST_H_
