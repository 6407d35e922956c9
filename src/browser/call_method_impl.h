#ifndef SRC_BROWSER_CALL_METHOD_IMPL_H_
#define SRC_BROWSER_CALL_METHOD_IMPL_H_

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cef/browser.h"
#include "src/extension/common/method_callback_arena.h"
#include "zarn/extension/extension_callbacks.h"

namespace Corvane {

class CallMethodImpl;

// Keeps the reply objects of in-process plug-ins' calls for as long as a
// plug-in may answer them. A plug-in holds only the plain interface pointer
// and may answer at any later time (progress answers), even after the page
// has gone, so what it is handed is a handle of a MethodCallbackArena that is
// never freed under it. The call behind the handle stays until its extension
// is unloaded, or until kMaxAnsweredPerExtension calls of the extension have
// been answered more recently: then its handle is retired (later answers are
// dropped) and the call is freed, so a page that polls a plug-in all lesson
// long does not grow the browser without bound. A call not answered yet is
// kept. The close of its browser only cuts a call from the page, so later
// answers are dropped. Any thread.
class AnsweredCallKeeper {
 public:
  static constexpr size_t kMaxAnsweredPerExtension = 4096;

  AnsweredCallKeeper();
  ~AnsweredCallKeeper();

  // Keeps |call| and answers the pointer to hand the plug-in for it.
  zarn::extension::IExtensionMethodCallback* Keep(const std::string& extension_id,
                                                  std::shared_ptr<CallMethodImpl> call);
  void ReleaseExtension(const std::string& extension_id);
  void ReleaseBrowser(int browser_id);
  size_t CountForTesting(const std::string& extension_id);

 private:
  friend class KeptAnswer;
  struct Extension;
  // A call has been answered (again): it becomes the most recently answered,
  // and the least recently answered beyond the bound goes.
  void OnAnswered(const std::string& extension_id, uint64_t token);

  std::mutex lock_;
  std::map<std::string, std::unique_ptr<Extension>> kept_;
};

// The reply object of one page call. Every answer, from any thread, sends one
// reply [request id, code, text] to the calling page and tells the owner.
class CallMethodImpl : public zarn::extension::IExtensionMethodCallback {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Any thread; the owner moves its bookkeeping to the UI thread.
    virtual void OnCallMethodComplete(int request_id) = 0;
  };

  CallMethodImpl(int request_id, std::string method_name,
                 std::shared_ptr<platform::cef::Browser> browser, Delegate* owner);

  // Texts are read up to their NUL; the lengths are not needed.
  void OnFailed(int code, const char* text, int length) override;
  void OnSucceed(const char* text, int length) override;

  // For a call that several paths may answer (an update check: the
  // updater's notice, or the updater's end without one): true for the first
  // caller only, which then gives the one answer.
  bool ClaimSoleAnswer() { return !sole_answer_claimed_.exchange(true); }

  int request_id() const { return request_id_; }
  int browser_id() const { return browser_id_; }
  // The page has gone: later answers send nothing; the owner is still told.
  void DetachBrowser();

 private:
  void Answer(int code, const char* text);

  const int request_id_;
  const std::string method_name_;
  const int browser_id_;
  Delegate* const owner_;
  std::mutex browser_lock_;
  std::shared_ptr<platform::cef::Browser> browser_;
  std::atomic<bool> sole_answer_claimed_{false};
};

}  // namespace Corvane

#endif  // SRC_BROWSER_CALL_METHOD_IMPL_H_
