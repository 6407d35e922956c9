// The browser side of the extension system without a browser window: the UI
// and IO task threads, and fake browsers that record every process message
// that would go to their page.
#ifndef TESTING_EXTENSION_CHILD_BROWSER_SIDE_HARNESS_H_
#define TESTING_EXTENSION_CHILD_BROWSER_SIDE_HARNESS_H_

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cef/browser.h"
#include "platform/cef/task_thread.h"

namespace vorla_extension {
namespace testing_support {

// One page message as the fake browser received it.
struct PageMessage {
  std::string name;
  int request_id = 0;  // item 0 of an answer
  int code = 0;        // item 1 of an answer
  std::string text;    // item 2 of an answer; "id|name|data" for AddListener
};

class FakeBrowser : public platform::cef::Browser {
 public:
  explicit FakeBrowser(int id) : id_(id) {}
  int GetIdentifier() const override { return id_; }
  void SendProcessMessageToMainFrame(const platform::cef::ProcessMessage& message) override;

  std::vector<PageMessage> Messages();
  // The answers to |request_id| once there are |count| of them; waits at most
  // |timeout_ms| and returns what arrived.
  std::vector<PageMessage> AnswersFor(int request_id, size_t count, int timeout_ms = 20000);
  // The AddListener messages once there are |count|.
  std::vector<PageMessage> Events(size_t count, int timeout_ms = 20000);
  // Waits until |predicate| holds for the messages so far.
  bool WaitFor(const std::function<bool(const std::vector<PageMessage>&)>& predicate,
               int timeout_ms);

 private:
  const int id_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<PageMessage> messages_;
};

class BrowserSideHarness {
 public:
  BrowserSideHarness();
  ~BrowserSideHarness();

  // Runs |task| on the UI task thread and waits for it (at most 30 s).
  bool RunOnUi(const std::function<void()>& task);
  // Waits until every task posted to the UI thread so far has run.
  bool FlushUi() { return RunOnUi([] {}); }

  std::shared_ptr<FakeBrowser> browser1 = std::make_shared<FakeBrowser>(1);
  std::shared_ptr<FakeBrowser> browser2 = std::make_shared<FakeBrowser>(2);

 private:
  platform::cef::RefPtr<platform::cef::TaskThread> ui_;
  platform::cef::RefPtr<platform::cef::TaskThread> io_;
};

}  // namespace testing_support
}  // namespace vorla_extension

#endif  // TESTING_EXTENSION_CHILD_BROWSER_SIDE_HARNESS_H_
