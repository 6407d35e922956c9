/*
 * Runs UI and IO task threads for tests and collects what the extension code sends to its pages.
 * Messages are flattened into PageMessage entries and appended under a lock, and each append wakes
 * the waiting calls. A test typically starts work through RunOnUi and then waits on a fake browser
 * for the results.
 */
#include "testing/extension_child/browser_side_harness.h"

#include <chrono>
#include <future>

#include "platform/cef/process_message.h"
#include "platform/cef/task_runner.h"

namespace vorla_extension {
namespace testing_support {

void FakeBrowser::SendProcessMessageToMainFrame(const platform::cef::ProcessMessage& message) {
  PageMessage page;
  page.name = message.name();
  // AddListener carries three strings, joined as "id|name|data". Any other message is read as an
  // answer with two integers and a text.
  if (message.name() == "AddListener") {
    page.text = message.GetString(0) + "|" + message.GetString(1) + "|" + message.GetString(2);
  } else {
    page.request_id = message.GetInt(0);
    page.code = message.GetInt(1);
    page.text = message.GetString(2);
  }
  std::lock_guard<std::mutex> guard(lock_);
  messages_.push_back(page);
  changed_.notify_all();
}

std::vector<PageMessage> FakeBrowser::Messages() {
  std::lock_guard<std::mutex> guard(lock_);
  return messages_;
}

// The predicate runs with lock_ held, so it must not call back into this browser's other methods.
bool FakeBrowser::WaitFor(const std::function<bool(const std::vector<PageMessage>&)>& predicate,
                          int timeout_ms) {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                           [&]() { return predicate(messages_); });
}

std::vector<PageMessage> FakeBrowser::AnswersFor(int request_id, size_t count, int timeout_ms) {
  std::vector<PageMessage> answers;
  WaitFor(
      [&](const std::vector<PageMessage>& all) {
        // The predicate can run several times and rescans the full list, so earlier matches are
        // dropped to avoid duplicates. It also runs once more at the timeout, which leaves the
        // matches so far in the result.
        answers.clear();
        for (const PageMessage& m : all)
          if (m.name != "AddListener" && m.request_id == request_id)
            answers.push_back(m);
        return answers.size() >= count;
      },
      timeout_ms);
  return answers;
}

std::vector<PageMessage> FakeBrowser::Events(size_t count, int timeout_ms) {
  std::vector<PageMessage> events;
  WaitFor(
      [&](const std::vector<PageMessage>& all) {
        events.clear();
        for (const PageMessage& m : all)
          if (m.name == "AddListener")
            events.push_back(m);
        return events.size() >= count;
      },
      timeout_ms);
  return events;
}

BrowserSideHarness::BrowserSideHarness() {
  ui_ = platform::cef::TaskThread::Create("ui");
  io_ = platform::cef::TaskThread::Create("io");
  platform::cef::SetThreadTaskRunner(platform::cef::TID_UI, ui_->GetTaskRunner());
  platform::cef::SetThreadTaskRunner(platform::cef::TID_IO, io_->GetTaskRunner());
}

BrowserSideHarness::~BrowserSideHarness() {
  // Tasks already queued on the UI thread get to run while both runners are still registered.
  FlushUi();
  platform::cef::SetThreadTaskRunner(platform::cef::TID_UI, nullptr);
  platform::cef::SetThreadTaskRunner(platform::cef::TID_IO, nullptr);
  ui_->Stop();
  io_->Stop();
}

bool BrowserSideHarness::RunOnUi(const std::function<void()>& task) {
  // The promise is shared because the task can still finish after the 30-second wait has given up.
  // Whatever the task captured by reference has no such protection.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  if (!platform::cef::PostTask(platform::cef::TID_UI, [task, done]() {
        task();
        done->set_value();
      })) {
    return false;
  }
  return finished.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

}  // namespace testing_support
}  // namespace vorla_extension
