// The progress window in one process: the test owns the offscreen
// application on its main thread, where CreateAndRun runs the window; a test
// thread plays the upgrade worker and acts on the widgets by object name
// through steps it hands to the main thread.
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/tests/main_thread_task.h"
#include "pc_update_exe/tests/recording_process_callback.h"
#include "pc_update_exe/ui/process_window_win.h"
#include "pc_update_exe/ui/ui_settings.h"
#include "pc_update_exe/ui/ui_text_format.h"
#include "platform/dui/paint_manager.h"
#include "platform/os/window_channel.h"
#include "testing/support/skin_archive_builder.h"
#include "testing/support/temp_folder.h"

#if defined(__SANITIZE_ADDRESS__)
// fontconfig keeps its caches for the life of the process; they are not this
// tree's.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif

namespace prandel_test {
namespace {

using ui::ProcessWindow;
using ui::ProcessWindowWin;

// Bounds each hand-off to the main thread and each polling loop on its own. The two nest: a
// WaitForWindow that is still polling near its deadline can spend up to another ten seconds inside
// OnMain.
constexpr auto kStepTimeout = std::chrono::seconds(10);

// Built on the first call and shared by the tests that follow, because Qt allows one application
// object per process at a time. The first call must come from the main thread, which Qt then
// treats as the GUI thread; SetUp makes it there. The object is left alive until the process ends.
QApplication* Application() {
  static QApplication* application = [] {
    // Qt picks its platform plugin while the application is constructed, so the variable has to be
    // set before that; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv for its whole life, so these must outlive the
    // lambda; hence static storage.
    static int argc = 1;
    static char name[] = "prandel_window_test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return application;
}

std::string ReadSource(const std::string& name) {
  std::ifstream in(std::string(SKIN_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// |form| without the control called |name|.
std::string Without(std::string form, const std::string& name) {
  // The control's element is taken from the nearest widget start before the name attribute to the
  // first widget end after it. That fits a control without child widgets; with children the cut
  // would stop at the first child's end.
  size_t at = form.find("name=\"" + name + "\"");
  size_t start = form.rfind("<widget", at);
  size_t end = form.find("</widget>", at);
  // rfind with npos as its start would search from the end of the text, so a name that is absent
  // is caught here, and the form comes back unchanged.
  if (at == std::string::npos || start == std::string::npos || end == std::string::npos)
    return form;
  return form.erase(start, end + 9 - start);
}

// |form| with the text of the control |name| replaced.
std::string WithText(std::string form, const std::string& name, const std::string& text) {
  // The control must be in the form with a string element after its name, since the positions
  // found are used without a check.
  size_t at = form.find("name=\"" + name + "\"");
  size_t open = form.find("<string>", at);
  size_t close = form.find("</string>", open);
  // 8 is the length of the opening string tag, so the replaced range starts right behind it and
  // stops just before the closing tag. With open at 100 and close at 113, the 5 characters from
  // 108 are replaced.
  return form.replace(open + 8, close - open - 8, text);
}

// The names serve both as files in the skin source folder and as entry names in the archive. Pack
// matches its replacements against this list, so a replacement under a name not listed here has no
// effect.
const char* const kForms[] = {
    "silent_upgrade_progress_dialog.xml", "upgrade_confirm_dialog_new.xml",
    "upgrade_confirm_dialog_sk.xml",      "upgrade_disk_tip.xml",
    "upgrade_disk_tip_sk.xml",            "upgrade_done_dialog_new.xml",
    "upgrade_done_dialog_sk.xml",         "upgrade_failed_dialog_new.xml",
    "upgrade_failed_dialog_sk.xml",       "upgrade_main_window_sk.xml",
    "upgrade_progress_dialog_new.xml",
};

// Runs |task| on the main thread and waits (bounded) for it.
bool OnMain(std::function<void()> task) {
  if (!prandel_test::RunOnMain(std::move(task), kStepTimeout)) {
    // ADD_FAILURE marks the test failed but does not leave the function, so a worker goes on to
    // its end and Run still gets to close the window.
    ADD_FAILURE() << "the main thread did not run a step";
    return false;
  }
  return true;
}

// The visible top-level window titled |title|, waited for (bounded).
QWidget* WaitForWindow(const std::string& title) {
  auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    QWidget* found = nullptr;
    // Widgets may be touched on the main thread alone, so the search runs there. The pointer
    // handed back is for use in further OnMain steps, as Click does.
    OnMain([&found, &title] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowTitle().toStdString() == title)
          found = widget;
      }
    });
    if (found != nullptr)
      return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "no window " << title;
  return nullptr;
}

void Click(QWidget* window, const char* name) {
  ASSERT_NE(nullptr, window);
  OnMain([window, name] {
    auto* button = window->findChild<QAbstractButton*>(name);
    ASSERT_NE(nullptr, button) << name;
    button->click();
  });
}

// What the window shows, read on the main thread.
struct Shown {
  bool window = false;
  bool progress_page = false;
  // -1 means there is no bar at all; a hidden bar still gives its value, so visibility is judged
  // by progress_page.
  int bar = -1;
  std::string display_text;
  std::string update_text;
  std::string title;
  std::string version;
  std::string failed_tip;
  bool cover_visible = false;
  bool close_enabled = false;
};

// Gathers everything in one main-thread step, so the fields describe the same moment. Without a
// top-level widget the defaults stand.
Shown Read(ProcessWindowWin* window) {
  Shown shown;
  OnMain([window, &shown] {
    QWidget* host = window->window();
    shown.window = host != nullptr && host->isVisible();
    if (host == nullptr)
      return;
    // A dash marks a label that is missing or hidden, which keeps it apart from a visible label
    // with empty text.
    auto text = [host](const char* name) {
      auto* label = host->findChild<QLabel*>(name);
      return label && label->isVisible() ? label->text().toStdString() : std::string("-");
    };
    auto* bar = host->findChild<QProgressBar*>("progress");
    shown.progress_page = bar != nullptr && bar->isVisible();
    shown.bar = bar ? bar->value() : -1;
    shown.display_text = text("display_text");
    shown.update_text = text("update_text");
    shown.title = text("updatetitle");
    shown.version = text("updateversion");
    shown.failed_tip = text("failedtip");
    auto* cover = host->findChild<QWidget*>("cover");
    shown.cover_visible = cover != nullptr && cover->isVisible();
    for (auto* button : host->findChildren<QAbstractButton*>("closebutton")) {
      if (button->isVisible())
        shown.close_enabled = button->isEnabled();
    }
  });
  return shown;
}

class ProcessWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application();
    ASSERT_EQ(0, mkdir(folder_.Path("run").c_str(), 0700));
    runtime_ = std::make_unique<zarn_testing::ScopedEnv>("XDG_RUNTIME_DIR",
                                                          folder_.Path("run").c_str());
    app::MainApplication* application = app::MainApplication::GetInstance();
    application->program_folder_ = folder_.path();
    application->product_tn_ = "edu";
    application->is_student_ = true;
    // The version comes back in the title and version labels that the tests read. In the raw
    // string, backslash n is a JSON escape, so the parsed notes hold a real line break.
    folder_.WriteFile("update.json",
                      R"({"config": {"version": "1.0.0.2", "package": {},
                          "content": {"cn": "line one\nline two"}}})");
    application->GetUpdateInfoManager()->ParseUpdateInfo(folder_.Path("update.json"));
    // The window takes its skin from this folder, where Pack writes the archive. Tests that need
    // other forms call Pack again before they create a window.
    platform::dui::PaintManager::SetInstancePath(folder_.path());
    Pack({});
  }

  // The shipped forms, with |replaced| ones in their place.
  void Pack(const std::vector<std::pair<std::string, std::string>>& replaced) {
    std::vector<std::pair<std::string, std::string>> forms;
    for (const char* name : kForms) {
      std::string content = ReadSource(name);
      for (const auto& item : replaced) {
        if (item.first == name)
          content = item.second;
      }
      forms.emplace_back(name, content);
    }
    ASSERT_FALSE(zarn_testing::BuildSkinArchive(CMAKE_PROGRAM, folder_.path(), forms).empty());
  }

  // Runs the window on this (main) thread while |worker| runs on another; the
  // worker's last act closes the window in any case.
  void Run(ProcessWindowWin* window,
           ProcessWindow::ProcessCallBack* callbacks,
           bool silent,
           std::function<void()> worker) {
    // The worker gets its own thread because CreateAndRun occupies the main thread until the
    // window closes, and the worker's steps need that thread's loop to run them.
    std::thread thread([window, worker] {
      // A blocking call waits for the window to exist.
      window->IsWindowShown();
      worker();
      // Reached even after a failed ASSERT in the worker, since that returns from the worker's
      // lambda alone. It is also called when a callback or a close message has already ended the
      // window.
      window->CloseWindow();
    });
    window->CreateAndRun(callbacks, silent);
    // Joining before the return lets tests read the variables their worker filled without a lock.
    thread.join();
  }

  static std::string Entry() {
    std::string title = "Prandeledu";
    return platform::os::FindWindowEntry("Prandel", &title, 5000);
  }

  zarn_testing::TempFolder folder_;
  std::unique_ptr<zarn_testing::ScopedEnv> runtime_;
};

TEST_F(ProcessWindowTest, PatchRunDiskQuestionDonePageAndStartClient) {
  ProcessWindowWin window;
  RecordingProcessCallBack callbacks(&window);
  bool disk_answer = false;
  Shown during;
  Shown done;
  Run(&window, &callbacks, false, [&] {
    window.SetStageWeights(0, false);
    window.SetCloseDisabled(true);
    window.UploadInfo4PatchDownload("downloading", 50);
    window.UploadInfo4PatchUnzip("unzipping", 100);
    window.UploadInfo4PatchMerge("merging", 500);
    ASSERT_TRUE(window.IsProgressPage());
    during = Read(&window);
    // ShowDiskFullDialog blocks its caller until the question is answered, so a second thread has
    // to find the dialog and click. It starts first and polls until the dialog appears.
    std::thread driver([] { Click(WaitForWindow("DUIWnd"), "okbutton"); });
    disk_answer = window.ShowDiskFullDialog("/", 120);
    driver.join();
    window.ShowDonePage();
    EXPECT_FALSE(window.IsProgressPage());
    done = Read(&window);
    // The done button leads to OnStartClient, and the recorder then closes the window, so the loop
    // can end before Run's own CloseWindow.
    Click(WaitForWindow("Prandeledu"), "donebutton");
  });
  EXPECT_TRUE(during.window);
  EXPECT_TRUE(during.progress_page);
  EXPECT_EQ(35, during.bar);
  EXPECT_EQ("35%", during.display_text);
  EXPECT_EQ("merging35%", during.update_text);
  EXPECT_EQ("Zarn Classroom update V1.0.0.2", during.title);
  EXPECT_EQ("1.0.0.2", during.version);
  EXPECT_FALSE(during.close_enabled);
  EXPECT_TRUE(disk_answer);
  EXPECT_FALSE(done.progress_page);
  EXPECT_EQ("Zarn Classroom update V1.0.0.2", done.title);
  EXPECT_EQ(std::vector<std::string>{"OnStartClient"}, callbacks.calls());
  // The button ended the run, so this does not count as the user quitting; the flag is set by
  // quit_update_btn on the progress page's question.
  EXPECT_FALSE(window.closed_by_user());
  // The window is gone: a blocking call answers at once.
  EXPECT_FALSE(window.IsProgressPage());
  EXPECT_FALSE(window.IsWindowShown());
  EXPECT_FALSE(window.ShowDiskFullDialog("/", 1));
}

TEST_F(ProcessWindowTest, FailedPageRetryReturnsToProgressAtZero) {
  ProcessWindowWin window;
  RecordingProcessCallBack callbacks(&window);
  Shown failed;
  Shown retried;
  Run(&window, &callbacks, false, [&] {
    window.SetCloseDisabled(true);
    window.UploadInfo4FullDownload("downloading", 50);
    window.ShowFailedPage("download failed");
    EXPECT_FALSE(window.IsProgressPage());
    failed = Read(&window);
    Click(WaitForWindow("Prandeledu"), "retrybutton");
    EXPECT_TRUE(window.IsProgressPage());
    retried = Read(&window);
  });
  EXPECT_EQ("download failed", failed.failed_tip);
  EXPECT_EQ(std::vector<std::string>{"OnRetry"}, callbacks.calls());
  EXPECT_TRUE(retried.progress_page);
  EXPECT_EQ(0, window.percent());
  EXPECT_EQ(0, retried.bar);
  // The retry also undoes the SetCloseDisabled(true) from the start of the run, both in the button
  // and in the window's flag.
  EXPECT_TRUE(retried.close_enabled);
  EXPECT_FALSE(window.close_disabled());
}

// The close rules of the progress page, driven over the window channel's
// "close" as the client does.
TEST_F(ProcessWindowTest, CloseOnTheProgressPageAsksAndRespectsCloseDisabled) {
  ProcessWindowWin window;
  RecordingProcessCallBack callbacks(&window);
  Shown while_asking;
  Shown after_continue;
  Run(&window, &callbacks, false, [&] {
    std::string entry = Entry();
    ASSERT_FALSE(entry.empty());
    window.SetCloseDisabled(true);
    ASSERT_EQ(0, platform::os::SendWindowClose(entry, 5000));
    // A later call proves the ignored close ran first and asked nothing.
    EXPECT_TRUE(window.IsWindowShown());
    EXPECT_TRUE(window.IsProgressPage());
    window.SetCloseDisabled(false);
    // The send returns while the question is still open; otherwise this thread could not go on to
    // answer it.
    ASSERT_EQ(0, platform::os::SendWindowClose(entry, 5000));
    QWidget* confirm = WaitForWindow("confirm_dialog");
    while_asking = Read(&window);
    Click(confirm, "continue_update_btn");
    EXPECT_TRUE(window.IsProgressPage());
    // The cover goes once the question's own loop has returned, which may be
    // after the click's task: read until it has gone, bounded.
    const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
    do {
      after_continue = Read(&window);
    } while (after_continue.cover_visible && std::chrono::steady_clock::now() < deadline);
    EXPECT_TRUE(callbacks.calls().empty());
    ASSERT_EQ(0, platform::os::SendWindowClose(entry, 5000));
    Click(WaitForWindow("confirm_dialog"), "quit_update_btn");
  });
  EXPECT_TRUE(while_asking.cover_visible);
  EXPECT_FALSE(after_continue.cover_visible);
  EXPECT_TRUE(after_continue.window);
  EXPECT_TRUE(window.closed_by_user());
  EXPECT_EQ(std::vector<std::string>{"OnClose"}, callbacks.calls());
}

TEST_F(ProcessWindowTest, CloseOnDoneOrFailedPageCallsOnCloseWithoutAsking) {
  for (bool done : {true, false}) {
    SCOPED_TRACE(done);
    ProcessWindowWin window;
    RecordingProcessCallBack callbacks(&window);
    Run(&window, &callbacks, false, [&] {
      if (done)
        window.ShowDonePage();
      else
        window.ShowFailedPage("failed");
      EXPECT_FALSE(window.IsProgressPage());
      ASSERT_EQ(0, platform::os::SendWindowClose(Entry(), 5000));
    });
    EXPECT_EQ(std::vector<std::string>{"OnClose"}, callbacks.calls());
    EXPECT_FALSE(window.closed_by_user());
  }
}

TEST_F(ProcessWindowTest, SilentWindowIsShownByActivateAndAnotherDestroyedByClose) {
  ProcessWindowWin shown_window;
  RecordingProcessCallBack shown_callbacks(&shown_window);
  // before and after start at the values that would fail, so a step that did not run is noticed.
  bool before = true;
  bool after = false;
  Run(&shown_window, &shown_callbacks, true, [&] {
    before = shown_window.IsWindowShown();
    ASSERT_EQ(0, platform::os::SendWindowActivate(Entry(), 5000));
    auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
    // The window may become visible after the send has returned, so its state is polled up to the
    // deadline.
    while (!after && std::chrono::steady_clock::now() < deadline)
      after = shown_window.IsWindowShown();
    // Notices are not this window's business.
    EXPECT_LT(platform::os::SendWindowCopyData(Entry(), 1, "{}", 5000), 0);
  });
  EXPECT_FALSE(before);
  EXPECT_TRUE(after);

  // A hidden window goes at once on "close", without a callback, and its
  // CreateAndRun returns without the worker's help.
  ProcessWindowWin closed_window;
  RecordingProcessCallBack closed_callbacks(&closed_window);
  // Run is not used here, because its closing CloseWindow would hide whether the message alone
  // ends the loop.
  std::thread closer([&closed_window] {
    closed_window.IsWindowShown();  // waits for the window
    EXPECT_EQ(0, platform::os::SendWindowClose(Entry(), 5000));
    // Only when the close went wrong: end the loop rather than hang.
    if (::testing::Test::HasFailure())
      closed_window.CloseWindow();
  });
  closed_window.CreateAndRun(&closed_callbacks, true);
  closer.join();
  EXPECT_TRUE(closed_callbacks.calls().empty());
  EXPECT_FALSE(closed_window.IsWindowShown());
}

TEST_F(ProcessWindowTest, DiskFullDialogAnswers) {
  const std::string three_placeholders = "%1% %2% %3%";
  struct Case {
    const char* disk;
    int64_t free_size;
    const char* button;  // null: no dialog may appear
    bool answer;
    // Empty where no dialog appears: for an empty disk name or a negative free size the call
    // returns false on its own.
    std::string tip;
  } cases[] = {
      {"/", 120, "okbutton", true, "The disk / has only 120 MB free. Install on another disk?"},
      {"/home", 5, "closebutton", false,
       "The disk /home has only 5 MB free. Install on another disk?"},
      {"", 120, nullptr, false, ""},
      {"/", -1, nullptr, false, ""},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.disk + std::to_string(item.free_size));
    ProcessWindowWin window;
    Run(&window, nullptr, false, [&] {
      std::string tip;
      std::thread driver([&] {
        if (item.button == nullptr)
          return;
        QWidget* dialog = WaitForWindow("DUIWnd");
        OnMain([&] { tip = dialog->findChild<QLabel*>("diskfulltip")->text().toStdString(); });
        Click(dialog, item.button);
      });
      EXPECT_EQ(item.answer, window.ShowDiskFullDialog(item.disk, item.free_size));
      driver.join();
      EXPECT_EQ(item.tip, tip);
    });
  }

  // A pattern that does not fit its two arguments shows as it is.
  Pack({{"upgrade_disk_tip.xml",
         WithText(ReadSource("upgrade_disk_tip.xml"), "diskfulltip", three_placeholders)}});
  ProcessWindowWin window;
  std::string tip;
  Run(&window, nullptr, false, [&] {
    std::thread driver([&] {
      QWidget* dialog = WaitForWindow("DUIWnd");
      OnMain([&] { tip = dialog->findChild<QLabel*>("diskfulltip")->text().toStdString(); });
      Click(dialog, "okbutton");
    });
    EXPECT_TRUE(window.ShowDiskFullDialog("/", 1));
    driver.join();
  });
  EXPECT_EQ(three_placeholders, tip);
}

// Skins without a control skip it; the tip's skin text sets its spacing.
TEST_F(ProcessWindowTest, MissingControlsAreSkippedAndTipSpacingComesFromTheSkin) {
  const std::string progress = ReadSource("upgrade_progress_dialog_new.xml");
  struct Case {
    const char* name;
    std::string form;
    bool progress_page;
    // The expected heights show the unit of the skin text: 300 gives 15 points, a twentieth of a
    // point per unit. Text that is no number gives 24, the same as the shipped form.
    double line_height_points;
  } cases[] = {
      {"no progress", Without(progress, "progress"), false, 24},
      {"no cover", Without(progress, "cover"), true, 24},
      {"spacing 300", WithText(progress, "tipedit", "300"), true, 15},
      {"spacing abc", WithText(progress, "tipedit", "abc"), true, 24},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    Pack({{"upgrade_progress_dialog_new.xml", item.form}});
    ProcessWindowWin window;
    RecordingProcessCallBack callbacks(&window);
    double line_height = 0;
    std::string tip_text;
    Run(&window, &callbacks, false, [&] {
      window.UploadInfo4FullDownload("downloading", 100);
      EXPECT_EQ(item.progress_page, window.IsProgressPage());
      OnMain([&] {
        platform::dui::Control* tip = window.paint_manager()->FindControl("tipedit");
        ASSERT_NE(nullptr, tip);
        // There are 72 points to an inch, so pixels times 72 over dots per inch gives points and
        // the check does not depend on the screen: at 96 dpi, 32 pixels are 24 points.
        line_height = tip->LineHeightPixels() * 72.0 / tip->widget()->logicalDpiY();
        tip_text = tip->GetText();
      });
      if (item.progress_page) {
        // Without a page that counts as progress the close needs no answer.
        ASSERT_EQ(0, platform::os::SendWindowClose(Entry(), 5000));
        Click(WaitForWindow("confirm_dialog"), "quit_update_btn");
      } else {
        ASSERT_EQ(0, platform::os::SendWindowClose(Entry(), 5000));
      }
    });
    EXPECT_NEAR(item.line_height_points, line_height, 0.01);
    EXPECT_EQ("line one\nline two", tip_text);
    EXPECT_EQ(std::vector<std::string>{"OnClose"}, callbacks.calls());
  }

  // No skin archive at all: a window without controls, every update skipped.
  ASSERT_EQ(0, unlink(folder_.Path("skin.dat").c_str()));
  ProcessWindowWin window;
  RecordingProcessCallBack callbacks(&window);
  Run(&window, &callbacks, false, [&] {
    window.UploadInfo4FullDownload("downloading", 50);
    window.ShowFailedPage("failed");
    EXPECT_FALSE(window.IsProgressPage());
    EXPECT_TRUE(window.IsWindowShown());
  });
  // The sum is 60. The window keeps its percentage apart from the bar, so it advances without one,
  // and the failed page does not reset it.
  EXPECT_EQ(10 + 5 + 35 + 10, window.percent());
}

TEST_F(ProcessWindowTest, WorkerCallsFromManyThreadsWhileTheWindowComesAndGoes) {
  ProcessWindowWin window;
  RecordingProcessCallBack callbacks(&window);
  Run(&window, &callbacks, false, [&] {
    std::vector<std::thread> workers;
    // Each thread makes 101 updates and, at 0, 25, 50, 75 and 100, a blocking call, so updates and
    // waiting calls mix: 20 blocking calls in all. No final percentage is checked, since the order
    // between threads is open.
    for (int t = 0; t < 4; ++t) {
      workers.emplace_back([&window, t] {
        for (int i = 0; i <= 100; ++i) {
          window.UploadInfo4FullReplace("replacing " + std::to_string(t), i);
          window.SetCloseDisabled(i % 2 == 0);
          if (i % 25 == 0)
            window.IsProgressPage();
        }
      });
    }
    for (std::thread& worker : workers)
      worker.join();
  });
  // After the loop every call answers at once and touches no widget.
  std::vector<std::thread> late;
  // The window object must outlive its loop for this: late calls go to a live object whose window
  // is gone.
  for (int t = 0; t < 4; ++t) {
    late.emplace_back([&window] {
      window.UploadInfo4ResInit("late", 50);
      window.ShowDonePage();
      EXPECT_FALSE(window.ShowDiskFullDialog("/", 1));
      EXPECT_FALSE(window.IsProgressPage());
    });
  }
  for (std::thread& thread : late)
    thread.join();
}

}  // namespace
}  // namespace prandel_test
