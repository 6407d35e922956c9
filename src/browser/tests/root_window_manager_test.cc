#include "src/browser/root_window_manager.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "src/browser/main_message_loop.h"

namespace Corvane {
namespace {

std::vector<std::string>* g_events = nullptr;

void Record(const std::string& event) {
  g_events->push_back(event);
}

// A loop whose UI thread is the test's thread; posted tasks wait for RunPosted.
class FakeLoop : public MainMessageLoop {
 public:
  int Run() override { return 0; }
  void Quit() override { Record("quit"); }
  void PostTask(std::function<void()> task) override {
    std::lock_guard<std::mutex> hold(lock_);
    posted_.push_back(std::move(task));
  }
  bool RunsTasksOnCurrentThread() const override {
    return std::this_thread::get_id() == ui_thread_;
  }
  void RunPosted() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> hold(lock_);
      tasks.swap(posted_);
    }
    for (auto& task : tasks)
      task();
  }

 private:
  const std::thread::id ui_thread_ = std::this_thread::get_id();
  std::mutex lock_;
  std::vector<std::function<void()>> posted_;
};

class FakeRootWindow : public RootWindow {
 public:
  FakeRootWindow(int browser_id, std::string name) : browser_id_(browser_id), name_(name) {}
  int GetBrowserId() const override { return browser_id_; }
  std::string GetWindowName() const override { return name_; }
  void BringToTop() override { Record("top " + name_); }
  void Close(bool force) override { Record("close " + name_ + (force ? " forced" : "")); }

 private:
  int browser_id_;
  std::string name_;
};

class Receiver : public zarn::extension::IExtensionMethodCallback {
 public:
  explicit Receiver(std::string name) : name_(std::move(name)) {}
  void OnFailed(int, const char*, int) override {}
  void OnSucceed(const char* text, int) override { Record(name_ + " got " + text); }

 private:
  std::string name_;
};

class RootWindowManagerTest : public ::testing::Test {
 protected:
  RootWindowManagerTest() { g_events = &events_; }
  ~RootWindowManagerTest() override { g_events = nullptr; }

  std::shared_ptr<FakeRootWindow> Open(int browser_id, const std::string& name) {
    auto window = std::make_shared<FakeRootWindow>(browser_id, name);
    manager_.OnRootWindowCreated(window);
    return window;
  }

  std::vector<std::string> events_;
  FakeLoop loop_;
  RootWindowManager manager_{
      true, &loop_,
      {[] { Record("single instance"); }, [] { Record("plug-ins"); }, [] { Record("sinks"); },
       [] { Record("cookies"); }}};
};

TEST_F(RootWindowManagerTest, IdsAreNeverReusedAndLookupsFindWindows) {
  auto first = Open(11, "main");
  auto second = Open(12, "side");
  EXPECT_EQ(1, manager_.GetWindowIdForBrowser(11));
  EXPECT_EQ(2, manager_.GetWindowIdForBrowser(12));
  EXPECT_EQ(0, manager_.GetWindowIdForBrowser(13));
  EXPECT_EQ(0, manager_.GetWindowIdForBrowser(0));
  EXPECT_EQ(second, manager_.GetWindowForBrowser(12));
  EXPECT_EQ(first, manager_.GetWindowByWindowId("main"));
  EXPECT_EQ(nullptr, manager_.GetWindowByWindowId("none"));
  manager_.OnRootWindowDestroyed(first.get());
  Open(14, "third");
  EXPECT_EQ(3, manager_.GetWindowIdForBrowser(14));
  EXPECT_TRUE(manager_.ActiveWindow(3));
  EXPECT_FALSE(manager_.ActiveWindow(1));
  EXPECT_TRUE(manager_.CloseWindow(2));
  EXPECT_FALSE(manager_.CloseWindow(99));
  EXPECT_EQ((std::vector<std::string>{"top third", "close side"}), events_);
  EXPECT_FALSE(manager_.quitting());
}

TEST_F(RootWindowManagerTest, CreationOffTheUiThreadIsPosted) {
  std::thread other([this] { Open(11, "main"); });
  other.join();
  EXPECT_EQ(0, manager_.last_window_id());
  loop_.RunPosted();
  EXPECT_EQ(1, manager_.GetWindowIdForBrowser(11));
}

TEST_F(RootWindowManagerTest, WindowMessages) {
  auto first = Open(11, "main");
  auto second = Open(12, "side");
  Open(13, "quiet");
  EXPECT_TRUE(manager_.SendWindowMessage(-1, "nobody"));  // no receivers yet
  manager_.RegisterWindowFunction(11, std::make_shared<Receiver>("old"));
  manager_.RegisterWindowFunction(11, std::make_shared<Receiver>("r1"));  // replaces
  manager_.RegisterWindowFunction(12, std::make_shared<Receiver>("r2"));
  manager_.RegisterWindowFunction(99, std::make_shared<Receiver>("lost"));
  EXPECT_TRUE(manager_.SendWindowMessage(2, "a"));
  EXPECT_TRUE(manager_.SendWindowMessage(2, "b"));
  EXPECT_FALSE(manager_.SendWindowMessage(3, "no receiver"));
  EXPECT_FALSE(manager_.SendWindowMessage(7, "no window"));
  EXPECT_TRUE(manager_.SendWindowMessage(-1, "all"));
  manager_.OnRootWindowDestroyed(second.get());
  EXPECT_FALSE(manager_.SendWindowMessage(2, "gone"));
  EXPECT_EQ((std::vector<std::string>{"r2 got a", "r2 got b", "r1 got all", "r2 got all"}),
            events_);
}

TEST_F(RootWindowManagerTest, LastWindowClosedRunsTheQuitSequenceInOrder) {
  auto first = Open(11, "main");
  auto second = Open(12, "side");
  manager_.CloseAllWindows(true);
  manager_.OnRootWindowDestroyed(first.get());
  EXPECT_FALSE(manager_.quitting());
  manager_.OnRootWindowDestroyed(second.get());
  EXPECT_TRUE(manager_.quitting());
  EXPECT_EQ((std::vector<std::string>{"close main forced", "close side forced",
                                      "single instance", "plug-ins", "sinks", "cookies", "quit"}),
            events_);
}

}  // namespace
}  // namespace Corvane
