/*
 * Checks how an upgrade notice is parsed, turned into a command line, answered to the page and
 * delivered to a window. The first tests call these functions directly with fakes and an elevation
 * hook. The listener tests send notices from real child processes, whose exit code tells whether
 * the listener gave the expected answer. Window calls are queued for the UI thread, which is the
 * test's own, so they take effect only when RunPosted is called.
 */
#include "src/browser/upgrade_notice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cef/task_runner.h"
#include "platform/os/elevation.h"
#include "platform/os/process_spawn.h"
#include "src/browser/call_method_impl.h"
#include "src/browser/client_context.h"
#include "src/browser/em_functions.h"
#include "src/browser/main_message_loop.h"
#include "src/browser/root_window_manager.h"
#include "src/browser/upgrade_notice_listener.h"
#include "src/report/report_manager.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/client_install.h"
#include "testing/support/temp_folder.h"

namespace Corvane {
namespace {

// The fields after |parsed| are checked even when parsing fails, where they must still have their
// defaults.
struct ParseCase {
  const char* name;
  std::string bytes;
  bool parsed;
  bool has_need_update;
  bool need_update;
  bool is_force_update;
  std::string target_version;
  std::string tid;
};

TEST(UpgradeNotice, ReadsExactlyTheBytesAndChecksEveryType) {
  // The brackets balance, so this is well-formed JSON and depth is what sets it apart.
  const std::string deep = std::string(2000, '[') + std::string(2000, ']');
  // Flags may be JSON booleans or the strings "true" and "false"; a number or an object counts as
  // absent without failing the parse. When need_update is absent the other fields keep their
  // defaults, even if the text has them. One NUL at the end is accepted, but text after it is not.
  const ParseCase kCases[] = {
      {"no NUL", R"({"need_update":"true","targetVersion":"2.0","tid":"7"})", true, true, true,
       false, "2.0", "7"},
      {"one trailing NUL", std::string(R"({"need_update":"true","targetVersion":"2.0"})") + '\0',
       true, true, true, false, "2.0", ""},
      {"booleans", R"({"need_update":true,"is_force_update":true})", true, true, true, true, "",
       ""},
      {"need_update false", R"({"need_update":"false","targetVersion":"2.0"})", true, true, false,
       false, "2.0", ""},
      {"no need_update", R"({"is_force_update":"true","targetVersion":"2.0"})", true, false, false,
       false, "", ""},
      {"object values", R"({"need_update":"true","targetVersion":{"a":1},"tid":[1]})", true, true,
       true, false, "", ""},
      {"need_update an object", R"({"need_update":{},"targetVersion":"2.0"})", true, false, false,
       false, "", ""},
      {"number flag", R"({"need_update":1})", true, false, false, false, "", ""},
      {"not JSON", "need_update=true", false, false, false, false, "", ""},
      {"an array", R"([{"need_update":"true"}])", false, false, false, false, "", ""},
      {"text after a NUL", std::string(R"({"need_update":"true"})") + '\0' + "x", false, false,
       false, false, "", ""},
      {"nested past the parser's limit", deep, false, false, false, false, "", ""},
  };
  for (const ParseCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case, so a field the parser leaves alone shows its default and not the last
    // case's value.
    UpgradeNotice notice;
    ASSERT_EQ(c.parsed, ParseUpgradeNotice(c.bytes, &notice));
    EXPECT_EQ(c.has_need_update, notice.has_need_update);
    EXPECT_EQ(c.need_update, notice.need_update);
    EXPECT_EQ(c.is_force_update, notice.is_force_update);
    EXPECT_EQ(c.target_version, notice.target_version);
    EXPECT_EQ(c.tid, notice.tid);
  }
}

// A tid that isn't plain is left out whole, neither cut nor escaped. Letters, digits, underscore
// and hyphen pass up to 64 characters; 65 characters, a space or a line break each drop it.
TEST(UpgradeNotice, TidGoesOnTheCommandLineOnlyWhenPlain) {
  struct Case {
    std::string tid;
    bool kept;
  } const kCases[] = {
      {"123", true}, {"a_B-9", true}, {std::string(64, 'x'), true}, {std::string(65, 'x'), false},
      {"", false},   {"../x", false}, {"1 --mode=evil", false},     {"12\n3", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.tid);
    std::vector<std::string> expected = {"/p/Prandel", "--mode=auto", "--action=upgrade"};
    // An empty tid adds no argument at all, not a bare --tid=.
    if (c.kept)
      expected.push_back("--tid=" + c.tid);
    // The path comes last whether or not a tid precedes it; the comparison covers order as well as
    // content.
    expected.push_back("--path=/d/zarnclient/tarvolesk");
    EXPECT_EQ(expected, UpgradeArgv("/p", "/d/zarnclient/tarvolesk", c.tid));
  }
}

class FakeBrowser : public platform::cef::Browser {
 public:
  int GetIdentifier() const override { return 1; }
  void SendProcessMessageToMainFrame(const platform::cef::ProcessMessage& message) override {
    std::lock_guard<std::mutex> hold(lock_);
    // Only the argument at index 2 is kept, the one the test compares with RetAnswer.
    answers_.push_back(message.GetString(2));
  }
  std::vector<std::string> answers() {
    std::lock_guard<std::mutex> hold(lock_);
    return answers_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> answers_;
};

// Without an update the page is answered and no dialog shows; a second notice
// finds no reply to answer.
TEST(UpgradeNotice, HeldCheckIsAnsweredOnceAndTheDialogFollowsOnlyAnUpdate) {
  // The rows must run in this order. The target version is held statically by ReportManager, and
  // the last notice, which has no need_update, must leave the 3.2 set by the row before it.
  struct Case {
    const char* notice;
    bool answer;
    int dialogs;
    const char* target_version;
  } const kCases[] = {
      {R"({"need_update":"true","targetVersion":"3.1"})", true, 1, "3.1"},
      {R"({"need_update":"false","targetVersion":"3.2"})", false, 0, "3.2"},
      {R"({"targetVersion":"9.9"})", false, 0, "3.2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.notice);
    auto browser = std::make_shared<FakeBrowser>();
    ClientContext context;
    // Set beforehand so that the check after the calls can see it cleared.
    context.set_upgrade_check_running(true);
    std::shared_ptr<CallMethodImpl> held =
        std::make_shared<CallMethodImpl>(4, "CallMethod", browser, nullptr);
    UpgradeNotice notice;
    ASSERT_TRUE(ParseUpgradeNotice(c.notice, &notice));
    int dialogs = 0;
    auto dialog = [&dialogs](const UpgradeNotice&) {
      ++dialogs;
      return UpgradeChoice::kUpgrade;
    };
    // The address of |held| is passed so that the handler can empty it after answering, which is
    // what keeps the second call from answering again.
    const UpgradeChoice first = HandleUpgradeNotice(notice, &held, &context, dialog);
    // The dialog doesn't depend on a waiting page: an update shows it on both calls, hence twice
    // c.dialogs below, while the page gets one answer.
    HandleUpgradeNotice(notice, &held, &context, dialog);
    EXPECT_EQ(std::vector<std::string>{RetAnswer(c.answer)}, browser->answers());
    EXPECT_EQ(nullptr, held);
    EXPECT_FALSE(context.upgrade_check_running());
    EXPECT_EQ(2 * c.dialogs, dialogs);
    // With no dialog there is no choice to pass on, so the result is kNothing.
    EXPECT_EQ(c.dialogs ? UpgradeChoice::kUpgrade : UpgradeChoice::kNothing, first);
    EXPECT_EQ(c.target_version, ReportManager::GetTargetVersion());
  }
}

TEST(UpgradeNotice, UpgradeRunOutcomesAreReported) {
  // A refusal is reported with the fixed code 1223 in place of its errno, while another failure
  // passes its errno on: ENOENT stays ENOENT. A successful start is reported as well, with 0.
  struct Case {
    platform::os::ElevatedStart::Outcome outcome;
    int error;
    bool started;
    int sys_code;
    const char* code;
  } const kCases[] = {
      {platform::os::ElevatedStart::kStarted, 0, true, 0, "u_close"},
      {platform::os::ElevatedStart::kRefused, ECANCELED, false, 1223, "sys_permission_deny"},
      {platform::os::ElevatedStart::kFailed, ENOENT, false, ENOENT, "u_close"},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> launched;
    // The hook stands in for the real elevation, so nothing is launched; it keeps the arguments
    // and returns the row's outcome.
    platform::os::SetElevationHookForTesting([&](const std::vector<std::string>& argv) {
      launched = argv;
      platform::os::ElevatedStart start;
      start.outcome = c.outcome;
      start.error = c.error;
      return start;
    });
    std::vector<std::string> reports;
    auto reporter = [&reports](int sys_code, const std::string& code, const std::string& desc) {
      reports.push_back(std::to_string(sys_code) + " " + code + " [" + desc + "]");
    };
    EXPECT_EQ(c.started, StartUpgradeRun("/p", "/d", "123", reporter));
    EXPECT_EQ((std::vector<std::string>{"/p/Prandel", "--mode=auto", "--action=upgrade",
                                        "--tid=123", "--path=/d"}),
              launched);
    // Each run makes exactly one report, with an empty description.
    EXPECT_EQ(std::vector<std::string>{std::to_string(c.sys_code) + " " + c.code + " []"}, reports);
  }
  // The last hook refers to locals of a finished loop pass, so it must be gone before anything
  // else asks for elevation.
  platform::os::SetElevationHookForTesting(nullptr);
}

// The UI thread is the test's: posted tasks wait for RunPosted.
class QueueRunner : public platform::cef::TaskRunner {
 public:
  bool PostTask(platform::cef::Task task) override {
    // Tasks can be posted from another thread while the test is blocked waiting for a child
    // process.
    std::lock_guard<std::mutex> hold(lock_);
    tasks_.push_back(std::move(task));
    return true;
  }
  // The delay is ignored; the task runs at the next RunPosted.
  bool PostDelayedTask(platform::cef::Task task, int64_t) override {
    return PostTask(std::move(task));
  }
  bool BelongsToCurrentThread() const override { return std::this_thread::get_id() == owner_; }
  void RunPosted() {
    std::vector<platform::cef::Task> tasks;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // Emptied under the lock and run outside it, so a task may post another, which then waits
      // for the next call.
      tasks.swap(tasks_);
    }
    for (auto& task : tasks)
      task();
  }

 private:
  const std::thread::id owner_ = std::this_thread::get_id();
  std::mutex lock_;
  std::vector<platform::cef::Task> tasks_;
};

class QueueLoop : public MainMessageLoop {
 public:
  // The runner is borrowed; the fixture's runner_ reference keeps it alive longer than the loop.
  explicit QueueLoop(QueueRunner* runner) : runner_(runner) {}
  int Run() override { return 0; }
  void Quit() override {}
  void PostTask(std::function<void()> task) override { runner_->PostTask(std::move(task)); }
  bool RunsTasksOnCurrentThread() const override { return runner_->BelongsToCurrentThread(); }

 private:
  QueueRunner* runner_;
};

class NoticeWindow : public RootWindow {
 public:
  NoticeWindow(std::string name, std::string title, std::vector<std::string>* events)
      : name_(std::move(name)), title_(std::move(title)), events_(events) {}
  // The windows here share browser id 0 and are told apart by name and title.
  int GetBrowserId() const override { return 0; }
  std::string GetWindowName() const override { return name_; }
  std::string GetWindowTitle() const override { return title_; }
  void BringToTop() override {}
  void Close(bool force) override {
    events_->push_back(name_ + " close" + (force ? " forced" : ""));
  }
  void OnUpgradeNotice(const UpgradeNotice& notice) override {
    // Name and version go into one entry, which shows both who got the notice and that its content
    // arrived.
    events_->push_back(name_ + " notice " + notice.target_version);
  }

 private:
  std::string name_;
  std::string title_;
  std::vector<std::string>* events_;
};

// The updater's notices through the real channel, sent by real processes: the
// program folder's Prandel, and the same program elsewhere.
class UpgradeNoticeListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Done first, so whatever the listener and the child processes keep under the runtime folder
    // belongs to this test alone.
    runtime_.Set("XDG_RUNTIME_DIR", runtime_folder_.path());
    runner_ = new QueueRunner;
    platform::cef::SetThreadTaskRunner(platform::cef::TID_UI, runner_);
    loop_ = std::make_unique<QueueLoop>(runner_.get());
    manager_ =
        std::make_unique<RootWindowManager>(false, loop_.get(), RootWindowManager::QuitSteps());
    // Both copies have the same content and file name, so only the folder can decide which sender
    // is accepted.
    ASSERT_TRUE(zarn_testing::CopyExecutableFile(OS_TEST_HELPER_PATH, program_.Path("Prandel")));
    ASSERT_TRUE(zarn_testing::CopyExecutableFile(OS_TEST_HELPER_PATH, elsewhere_.Path("Prandel")));
    listener_ =
        std::make_unique<UpgradeNoticeListener>(manager_.get(), "Classroom", program_.path());
    ASSERT_EQ(0, listener_->Start("marovel"));
  }
  void TearDown() override {
    // The order matters. Once the listener has stopped it posts nothing new, and the tasks still
    // queued can run while the manager they may use exists. The manager goes next, and the UI
    // runner is unregistered last.
    listener_->Stop();
    runner_->RunPosted();
    manager_.reset();
    platform::cef::SetThreadTaskRunner(platform::cef::TID_UI, nullptr);
  }

  std::shared_ptr<NoticeWindow> AddWindow(const std::string& name, const std::string& title) {
    auto window = std::make_shared<NoticeWindow>(name, title, &events_);
    // Callers often drop the returned pointer, so the manager's own reference is what keeps such a
    // window alive.
    manager_->OnRootWindowCreated(window);
    return window;
  }

  // Sends |bytes| as a notice of |kind| from |program| and checks the answer.
  void Send(const std::string& program, int64_t kind, const std::string& bytes, int answer) {
    // The bytes travel in a file because a command-line argument can't carry the NUL that some
    // cases need.
    const std::string file = data_.WriteFile("notice", bytes);
    platform::os::SpawnOptions options;
    // The helper is told which answer to expect and exits with 0 if it gets it, so the exit code
    // checked below stands for the listener's answer.
    options.argv = {program, "window-send-file",    "marovel", "Classroom", std::to_string(kind),
                    file,    std::to_string(answer)};
    zarn_testing::ScopedChildProcess sender;
    ASSERT_EQ(0, sender.Start(options));
    int exit_code = -1;
    ASSERT_EQ(0, sender.Wait(20000, &exit_code));
    EXPECT_EQ(0, exit_code) << "the listener's answer was not " << answer;
    // The answer arrived while this thread was blocked in Wait, so the listener gives it without
    // the UI thread. The call to the window was only queued and runs here.
    runner_->RunPosted();
  }

  zarn_testing::TempFolder runtime_folder_;
  zarn_testing::ScopedEnvironment runtime_;
  zarn_testing::TempFolder program_;
  zarn_testing::TempFolder elsewhere_;
  zarn_testing::TempFolder data_;
  platform::cef::RefPtr<QueueRunner> runner_;
  std::unique_ptr<QueueLoop> loop_;
  std::unique_ptr<RootWindowManager> manager_;
  std::unique_ptr<UpgradeNoticeListener> listener_;
  // Windows hold a plain pointer to this vector, and as the last member it is destroyed first;
  // TearDown has released the manager by then.
  std::vector<std::string> events_;
};

TEST_F(UpgradeNoticeListenerTest, OnlyTheUpdatersObjectNoticesReachTheOldestWindow) {
  // The oldest window of all has another title, so "main", the oldest one titled Classroom, must
  // get the notice.
  AddWindow("popup", "Other title");
  AddWindow("main", "Classroom");
  AddWindow("second", "Classroom");
  const std::string notice = R"({"need_update":"true","targetVersion":"5.0"})";
  // Answer 0 means taken, and -3 means refused for the sender's folder, the kind or the content.
  // The oversized case gets -5; its padding is spaces, which JSON allows, so size is the only
  // thing wrong with it.
  struct Case {
    const char* name;
    bool from_program_folder;
    int64_t kind;
    std::string bytes;
    int answer;
    bool taken;
  } const kCases[] = {
      {"the program folder's updater", true, 0, notice, 0, true},
      {"with a trailing NUL", true, 0, notice + '\0', 0, true},
      {"the same program elsewhere", false, 0, notice, -3, false},
      {"dwData 1", true, 1, notice, -3, false},
      {"65 KiB, stopped by the channel", true, 0, notice + std::string(65 * 1024, ' '), -5, false},
      {"not JSON", true, 0, "need_update", -3, false},
      {"an array", true, 0, "[1]", -3, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The windows and their log serve all the cases, so each starts from an empty log.
    events_.clear();
    Send((c.from_program_folder ? program_ : elsewhere_).Path("Prandel"), c.kind, c.bytes,
         c.answer);
    EXPECT_EQ(c.taken ? std::vector<std::string>{"main notice 5.0"} : std::vector<std::string>{},
              events_);
  }
}

TEST_F(UpgradeNoticeListenerTest, NoticesPassToTheNextWindowAndCloseReachesIt) {
  auto main_window = AddWindow("main", "Classroom");
  AddWindow("second", "Classroom");
  const std::string notice = R"({"need_update":"true","targetVersion":"6.0"})";
  Send(program_.Path("Prandel"), 0, notice, 0);
  // With "main" gone, "second" is the oldest window of the title and takes the next notice without
  // the listener being restarted.
  manager_->OnRootWindowDestroyed(main_window.get());
  // Drops the test's own reference too, so the test no longer keeps the window alive.
  main_window.reset();
  Send(program_.Path("Prandel"), 0, notice, 0);
  const std::string entry = platform::os::WindowEntryPath("marovel", "Classroom");
  // Sent from the UI thread itself, which is blocked until the answer comes. The close is
  // therefore only queued, and it reaches the window, unforced, in RunPosted below.
  EXPECT_EQ(0, platform::os::SendWindowClose(entry, 5000));
  // Activation is refused on this entry and leaves no event, even though a matching window exists.
  EXPECT_EQ(-3, platform::os::SendWindowActivate(entry, 5000));
  runner_->RunPosted();
  EXPECT_EQ((std::vector<std::string>{"main notice 6.0", "second notice 6.0", "second close"}),
            events_);
}

TEST_F(UpgradeNoticeListenerTest, WithoutAWindowOfTheTitleNoticesAreRefused) {
  AddWindow("popup", "Other title");
  // The notice is valid and comes from the accepted folder, so the missing window alone makes the
  // answer -3.
  Send(program_.Path("Prandel"), 0, R"({"need_update":"true"})", -3);
  EXPECT_EQ(-3, platform::os::SendWindowClose(platform::os::WindowEntryPath("marovel", "Classroom"),
                                              5000));
  // Send has already run the queue, so an empty log shows that the popup wasn't used as a
  // fallback.
  EXPECT_TRUE(events_.empty());
}

// A second client of the same configuration finds the entry taken and goes
// on without one.
TEST_F(UpgradeNoticeListenerTest, ASecondListenerOfTheTitleIsRefused) {
  UpgradeNoticeListener second(manager_.get(), "Classroom", program_.path());
  // The fixture's listener already holds this pair of names. Start reports the clash as a positive
  // errno value, where success is 0.
  EXPECT_EQ(EADDRINUSE, second.Start("marovel"));
}

}  // namespace
}  // namespace Corvane
