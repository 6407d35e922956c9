/*
 * Drives RootWindowManager with fake windows and a fake loop, and judges it mostly by an ordered
 * log of events. The fakes and the quit steps append strings to one vector, reached through a
 * global pointer that the fixture sets for the life of each test. Expectations compare the whole
 * vector, so a missing, extra or misplaced event fails the test. Tasks posted to the loop run only
 * when a test calls RunPosted. Window handles and web profiles are just distinct addresses, so no
 * Qt object is created.
 */
#include "src/browser/root_window_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <thread>
#include <utility>
#include <vector>

#include "platform/cef/command_line.h"
#include "src/browser/main_context.h"
#include "src/browser/main_message_loop.h"

namespace Corvane {
namespace {

// Set only while a fixture exists. The fixture's destructor body clears it before the members are
// destroyed, so nothing may call Record during their destruction.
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
    // Creation from a second thread posts here while the test's thread owns the loop, so the queue
    // needs the lock.
    std::lock_guard<std::mutex> hold(lock_);
    posted_.push_back(std::move(task));
  }
  bool RunsTasksOnCurrentThread() const override {
    return std::this_thread::get_id() == ui_thread_;
  }
  void RunPosted() {
    // The queue is swapped out under the lock and run without it. A task that posts again would
    // otherwise lock the same mutex twice, and what it posts now waits for the next call.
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
  // A distinct handle per window, never dereferenced.
  QWidget* GetWindowHandle() const override {
    // The address of a member is unique among live windows, which is enough for comparing handles.
    return reinterpret_cast<QWidget*>(const_cast<int*>(&browser_id_));
  }
  void AttachChildWindow(QWidget* child, const ChildWindowInfo& info) override {
    Record("attach to " + name_ + (child ? " a child" : " nothing") + " at " +
           std::to_string(info.x_offset) + "," + std::to_string(info.y_offset));
  }

 private:
  int browser_id_;
  std::string name_;
};

class Receiver : public zarn::extension::IExtensionMethodCallback {
 public:
  explicit Receiver(std::string name) : name_(std::move(name)) {}
  // A failure leaves no trace in the log; only delivered messages are recorded.
  void OnFailed(int, const char*, int) override {}
  void OnSucceed(const char* text, int) override { Record(name_ + " got " + text); }

 private:
  std::string name_;
};

class RootWindowManagerTest : public ::testing::Test {
 protected:
  // The body runs after the member initialisers, so events_ already exists when its address is
  // taken.
  RootWindowManagerTest() { g_events = &events_; }
  ~RootWindowManagerTest() override { g_events = nullptr; }

  std::shared_ptr<FakeRootWindow> Open(int browser_id, const std::string& name) {
    auto window = std::make_shared<FakeRootWindow>(browser_id, name);
    manager_.OnRootWindowCreated(window);
    return window;
  }

  // Declaration order matters: manager_ is given the address of loop_, so loop_ must be built
  // before it and destroyed after it.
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
  // Window ids count up from 1 in order of creation and are separate from browser ids; here
  // browser 11 is window 1 and browser 12 is window 2.
  EXPECT_EQ(1, manager_.GetWindowIdForBrowser(11));
  EXPECT_EQ(2, manager_.GetWindowIdForBrowser(12));
  // Zero stands for no window, both for an unknown browser and for browser id 0.
  EXPECT_EQ(0, manager_.GetWindowIdForBrowser(13));
  EXPECT_EQ(0, manager_.GetWindowIdForBrowser(0));
  EXPECT_EQ(second, manager_.GetWindowForBrowser(12));
  // Despite its name this look-up takes the window's name, not the number that
  // GetWindowIdForBrowser returns.
  EXPECT_EQ(first, manager_.GetWindowByWindowId("main"));
  EXPECT_EQ(nullptr, manager_.GetWindowByWindowId("none"));
  manager_.OnRootWindowDestroyed(first.get());
  // Id 1 is free again by now, but the new window must get 3, so an old id can't come to mean
  // another window.
  Open(14, "third");
  EXPECT_EQ(3, manager_.GetWindowIdForBrowser(14));
  EXPECT_TRUE(manager_.ActiveWindow(3));
  EXPECT_FALSE(manager_.ActiveWindow(1));
  // CloseWindow only asks the window to close, without force. The fake records the request and
  // does nothing more, so window 2 stays registered and the manager isn't quitting at the end.
  EXPECT_TRUE(manager_.CloseWindow(2));
  EXPECT_FALSE(manager_.CloseWindow(99));
  EXPECT_EQ((std::vector<std::string>{"top third", "close side"}), events_);
  EXPECT_FALSE(manager_.quitting());
}

TEST_F(RootWindowManagerTest, CreationOffTheUiThreadIsPosted) {
  // The lambda drops the pointer Open returns, so the posted task has to keep the window alive
  // until RunPosted registers it.
  std::thread other([this] { Open(11, "main"); });
  other.join();
  // The join has ended the other thread, so an id of 0 shows that creation was put off and not
  // merely slow.
  EXPECT_EQ(0, manager_.last_window_id());
  loop_.RunPosted();
  EXPECT_EQ(1, manager_.GetWindowIdForBrowser(11));
}

TEST_F(RootWindowManagerTest, WindowMessages) {
  auto first = Open(11, "main");
  auto second = Open(12, "side");
  Open(13, "quiet");
  // The id -1 addresses every receiver, and sending to none of them still counts as success.
  EXPECT_TRUE(manager_.SendWindowMessage(-1, "nobody"));  // no receivers yet
  // Receivers are registered by browser id, but messages are sent by window id: browser 12 below
  // is reached as window 2.
  manager_.RegisterWindowFunction(11, std::make_shared<Receiver>("old"));
  manager_.RegisterWindowFunction(11, std::make_shared<Receiver>("r1"));  // replaces
  manager_.RegisterWindowFunction(12, std::make_shared<Receiver>("r2"));
  // No window has browser 99, so this receiver must stay silent even when a message goes to all.
  manager_.RegisterWindowFunction(99, std::make_shared<Receiver>("lost"));
  EXPECT_TRUE(manager_.SendWindowMessage(2, "a"));
  EXPECT_TRUE(manager_.SendWindowMessage(2, "b"));
  EXPECT_FALSE(manager_.SendWindowMessage(3, "no receiver"));
  EXPECT_FALSE(manager_.SendWindowMessage(7, "no window"));
  // Window 3 has no receiver, which fails a message sent to it directly but not one sent to all.
  EXPECT_TRUE(manager_.SendWindowMessage(-1, "all"));
  // Destroying the window must also drop its receiver, so the next send to id 2 fails and r2 logs
  // nothing more.
  manager_.OnRootWindowDestroyed(second.get());
  EXPECT_FALSE(manager_.SendWindowMessage(2, "gone"));
  EXPECT_EQ((std::vector<std::string>{"r2 got a", "r2 got b", "r1 got all", "r2 got all"}),
            events_);
}

TEST_F(RootWindowManagerTest, LastWindowClosedRunsTheQuitSequenceInOrder) {
  auto first = Open(11, "main");
  auto second = Open(12, "side");
  // The fakes only log the request and don't report their own end, so the test calls
  // OnRootWindowDestroyed itself, as a real window would after closing.
  manager_.CloseAllWindows(true);
  manager_.OnRootWindowDestroyed(first.get());
  // One window is left, so the quit steps must not have started.
  EXPECT_FALSE(manager_.quitting());
  manager_.OnRootWindowDestroyed(second.get());
  EXPECT_TRUE(manager_.quitting());
  // The four steps run in the order they were given, and the loop is told to quit only after the
  // last of them.
  EXPECT_EQ((std::vector<std::string>{"close main forced", "close side forced",
                                      "single instance", "plug-ins", "sinks", "cookies", "quit"}),
            events_);
}

TEST_F(RootWindowManagerTest, ChildWindowsReachTheirParentById) {
  auto parent = Open(11, "main");
  auto child = Open(12, "child");
  EXPECT_EQ(parent->GetWindowHandle(), manager_.GetWindowHandleFromWindowId(1));
  EXPECT_EQ(nullptr, manager_.GetWindowHandleFromWindowId(9));
  ChildWindowInfo info;
  // The offsets differ so that swapping x and y would show in the log.
  info.x_offset = 30;
  info.y_offset = 40;
  EXPECT_TRUE(manager_.AddChildWindowInfoToParentWindow(1, child->GetWindowHandle(), info));
  // An unknown parent gives false and no attach event, as the single entry below confirms.
  EXPECT_FALSE(manager_.AddChildWindowInfoToParentWindow(9, child->GetWindowHandle(), info));
  EXPECT_EQ((std::vector<std::string>{"attach to main a child at 30,40"}), events_);
}

// Profiles the manager asked for: (own, cache path).
struct ProfileRequests {
  std::vector<std::pair<bool, std::string>> asked;
  // The returned function captures this, so the ProfileRequests must outlive any manager that
  // holds it.
  RootWindowManager::ProfileSource Source() {
    return [this](bool own, const std::string& cache_path) {
      asked.emplace_back(own, cache_path);
      // A distinct non-null profile per request, never dereferenced.
      auto owner = std::make_shared<int>(0);
      // The aliasing constructor shares ownership of the int while pointing at its address as a
      // profile. Live profiles therefore compare unequal, and releasing one frees only the int.
      return std::shared_ptr<QWebEngineProfile>(owner,
                                                reinterpret_cast<QWebEngineProfile*>(owner.get()));
    };
  }
};

TEST_F(RootWindowManagerTest, RequestContextsFollowTheSwitches) {
  // A cache path matters only together with the per-browser switch: the second row gives
  // --cache-path=/c alone and still expects an empty path.
  struct Case {
    std::vector<std::string> argv;
    bool own;
    const char* cache_path;  // without the time for a per-browser cache
    bool timed;
  } const kCases[] = {
      {{"zarnclient"}, false, "", false},
      {{"zarnclient", "--cache-path=/c"}, false, "", false},
      {{"zarnclient", "--request-context-per-browser"}, true, "", false},
      {{"zarnclient", "--request-context-per-browser", "--cache-path=/c"}, true, "/c", true},
      {{"zarnclient", "--request-context-per-browser", "--request-context-shared-cache",
        "--cache-path=/c"},
       true, "/c", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.argv.back());
    ProfileRequests requests;
    // A new manager for each row, so a shared context made in one row can't be found by the next.
    RootWindowManager manager(true, &loop_, RootWindowManager::QuitSteps());
    manager.set_request_contexts(platform::cef::CommandLine::FromArgv(c.argv), requests.Source());
    // The time is taken on both sides of the calls, so a clock tick between them doesn't fail the
    // range check below.
    const long long before = static_cast<long long>(std::time(nullptr));
    auto first = manager.GetRequestContext(nullptr);
    auto second = manager.GetRequestContext(nullptr);
    const long long after = static_cast<long long>(std::time(nullptr));
    ASSERT_NE(nullptr, first);
    // Per-browser contexts are new each time; the shared one is made once.
    EXPECT_EQ(c.own, first != second);
    // Two calls were made in either case; a shared context must have asked the source only once.
    ASSERT_EQ(c.own ? 2u : 1u, requests.asked.size());
    for (const auto& asked : requests.asked) {
      EXPECT_EQ(c.own, asked.first);
      if (!c.timed) {
        EXPECT_EQ(c.cache_path, asked.second);
        continue;
      }
      // The switch's folder immediately followed by the time in seconds.
      ASSERT_EQ(0u, asked.second.find(c.cache_path));
      // With "/c" and a time of 1700000000 the path is "/c1700000000", and skipping the switch's
      // two characters leaves the number.
      const long long seconds = std::stoll(asked.second.substr(std::strlen(c.cache_path)));
      EXPECT_LE(before, seconds);
      EXPECT_GE(after, seconds);
    }
  }
}

// The browser process's context as far as window creation reads it.
class MainUrlContext : public MainContext {
 public:
  std::string GetWorkingFolder() override { return std::string(); }
  std::string GetMainUrl() override { return "zarn://classroom/main.html"; }
  uint32_t GetBackgroundColour() override { return 0; }
  void PopulateSettings(platform::cef::BrowserSettings*) override {}
  RootWindowManager* GetRootWindowManager() override { return nullptr; }
  bool IsContextMenuEnabled() override { return false; }
};

// A window asked for without a page opens the main page; any other keeps its own.
TEST_F(RootWindowManagerTest, AWindowWithoutAPageOpensTheMainUrl) {
  // It isn't passed to the manager, yet the first expected url is the one it returns, so it has to
  // exist before CreateRootWindow is called.
  MainUrlContext context;
  std::vector<std::string> urls;
  manager_.set_window_factory([&urls](const RootWindowConfig& config) {
    // The factory sees the config after the default page has been filled in. The list's new size
    // then serves as a distinct browser id, 1 and then 2.
    urls.push_back(config.url);
    return std::make_shared<FakeRootWindow>(static_cast<int>(urls.size()), config.url);
  });
  RootWindowConfig config;
  // The return value is the new window's id, again counted from 1.
  EXPECT_EQ(1, manager_.CreateRootWindow(config));
  config.url = "zarn://classroom/other.html";
  EXPECT_EQ(2, manager_.CreateRootWindow(config));
  EXPECT_EQ((std::vector<std::string>{"zarn://classroom/main.html", "zarn://classroom/other.html"}),
            urls);
}

}  // namespace
}  // namespace Corvane
