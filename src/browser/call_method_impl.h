#ifndef SRC_BROWSER_CALL_METHOD_IMPL_H_
#define SRC_BROWSER_CALL_METHOD_IMPL_H_

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/cef/browser.h"
#include "zarn/extension/extension_callbacks.h"

namespace Corvane {

class CallMethodImpl;

// Keeps answered reply objects alive while a plug-in may still answer them
// again (progress answers): until the extension that received them is unloaded
// or their browser closes, and at most kMaxPerExtension per extension (the
// oldest go first). A reply object that no plug-in received is not kept and
// goes with its last reference. Any thread.
class AnsweredCallKeeper {
 public:
  static constexpr size_t kMaxPerExtension = 4096;

  void Keep(const std::string& extension_id, std::shared_ptr<CallMethodImpl> call);
  void ReleaseExtension(const std::string& extension_id);
  void ReleaseBrowser(int browser_id);
  size_t CountForTesting(const std::string& extension_id);

 private:
  std::mutex lock_;
  std::map<std::string, std::deque<std::shared_ptr<CallMethodImpl>>> kept_;
};

// The reply object of one page call. Every answer, from any thread, sends one
// reply [request id, code, text] to the calling page and tells the owner.
class CallMethodImpl : public zarn::extension::IExtensionMethodCallback,
                       public std::enable_shared_from_this<CallMethodImpl> {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Any thread; the owner moves its bookkeeping to the UI thread.
    virtual void OnCallMethodComplete(int request_id) = 0;
  };

  // |extension_id| names the plug-in the object is handed to (empty when the
  // host answers itself); |keeper| may be null.
  CallMethodImpl(int request_id, std::string method_name,
                 std::shared_ptr<platform::cef::Browser> browser, Delegate* owner,
                 std::string extension_id = std::string(), AnsweredCallKeeper* keeper = nullptr);

  // Texts are read up to their NUL; the lengths are not needed.
  void OnFailed(int code, const char* text, int length) override;
  void OnSucceed(const char* text, int length) override;

  int request_id() const { return request_id_; }
  int browser_id() const { return browser_ ? browser_->GetIdentifier() : 0; }

 private:
  void Answer(int code, const char* text);

  const int request_id_;
  const std::string method_name_;
  const std::shared_ptr<platform::cef::Browser> browser_;
  Delegate* const owner_;
  const std::string extension_id_;
  AnsweredCallKeeper* const keeper_;
};

}  // namespace Corvane

#endif  // SRC_BROWSER_CALL_METHOD_IMPL_H_
