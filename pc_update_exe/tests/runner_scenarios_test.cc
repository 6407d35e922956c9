// The upgrade runners in one process against loopback peers: the package
// service, the log-service sink and real patches through bspatch. Each
// scenario sets up a fresh install tree and a free-space picture, runs an
// interactive, silent or window-less upgrade, plays the user on the offscreen
// window from a driver thread, and then compares the records that reached the
// sink, the files, the programs started and what the window showed.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/app/update_info_manager.h"
#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/runner/silence_runner.h"
#include "pc_update_exe/runner/upgrade_common_runner.h"
#include "pc_update_exe/runner/upgrade_runner.h"
#include "pc_update_exe/tests/main_thread_task.h"
#include "pc_update_exe/tests/package_builder.h"
#include "pc_update_exe/tests/prandel_install_fixture.h"
#include "pc_update_exe/ui/ui_settings.h"
#include "pc_update_exe/ui/ui_text_format.h"
#include "pc_update_exe/util/updater_log.h"
#include "platform/base/md5.h"
#include "platform/os/fixed_volumes.h"
#include "platform/os/folders.h"
#include "platform/os/ini_file.h"
#include "platform/os/mount_point.h"
#include "platform/os/url_opener.h"
#include "platform/os/window_channel.h"
#include "src/settings/core_settings.h"
#include "testing/core_services/sls_sink.h"
#include "testing/http/http_test_server.h"
#include "testing/support/recording_sleeper.h"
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

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr auto kStepTimeout = std::chrono::seconds(20);
constexpr char kTitle[] = "Prandeledu";
constexpr char kEndOfScenario[] = "end of scenario";

// What every scenario shares: the sink the reporter sends to and the
// updater's log.
struct Shared {
  zarn_testing::TempFolder folder;
  zarn_testing::SlsSink sink{settings::BuiltinSettings().updater_sls_access_key_id,
                             settings::BuiltinSettings().updater_sls_access_key_secret,
                             settings::BuiltinSettings().record_aes_key,
                             settings::BuiltinSettings().record_aes_iv};
};

Shared* TheShared() {
  static Shared* shared = [] {
    auto* made = new Shared();
    made->sink.Start();
    made->sink.WriteCaCertificate(made->folder.Path("sink.pem"));
    settings::CoreSettings core;
    core.tn = "edu";
    core.builtins.sls_endpoint = made->sink.Endpoint();
    core.builtins.ca_bundle = made->folder.Path("sink.pem");
    core.builtins.time_stamp_server_url.clear();
    settings::SetCoreSettings(core);
    RunDataReporter::GetInstance()->SetReportsOff(false);
    InitUpdaterLog(made->folder.Path("log"), "Prandel.log", "info");
    // The sink and the log stay up to the process's end; so does the folder.
    zarn_testing::RemoveAtExit(made->folder);
    return made;
  }();
  return shared;
}

// Made only for the scenarios with a window: the runs without one must not
// touch Qt at all.
void EnsureApplication() {
  static QApplication* application = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "prandel_runner_test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  (void)application;
}

// Runs |task| on the main thread (the window's) and waits, bounded.
bool OnMain(std::function<void()> task) {
  return prandel_test::RunOnMain(std::move(task), kStepTimeout);
}

// The visible top-level window titled |title| that has a visible child
// called |child|, waited for (bounded); null when none came.
QWidget* WaitForWindowWith(const std::string& title, const char* child) {
  auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    QWidget* found = nullptr;
    OnMain([&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible() || widget->windowTitle().toStdString() != title)
          continue;
        QWidget* named = widget->findChild<QWidget*>(child);
        if (named != nullptr && named->isVisible())
          found = widget;
      }
    });
    if (found != nullptr)
      return found;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return nullptr;
}

// What the user does, played on a thread of its own while the window runs.
// Each step waits for what it acts on; a step that finds nothing in time
// fails the scenario and the window is closed so that the run can end.
class User {
 public:
  User(zarn_testing::HttpTestServer* server, std::vector<std::string>* seen)
      : server_(server), seen_(seen) {}

  // Waits for the done or failed page and notes it ("done", or "failed: "
  // with the failed page's text), then for the end of the worker, which
  // records the run after it showed the page: the user acts on a run that
  // has ended.
  bool WaitForEndPage() {
    for (auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
         std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(milliseconds(10))) {
      if (WaitForQuick("donebutton")) {
        seen_->push_back("done");
        return WaitForTheWorkerToEnd();
      }
      if (QWidget* failed = WaitForQuick("retrybutton")) {
        std::string tip;
        OnMain([&] {
          auto* label = failed->findChild<QLabel*>("failedtip");
          tip = label ? label->text().toStdString() : std::string();
        });
        seen_->push_back("failed: " + tip);
        return WaitForTheWorkerToEnd();
      }
    }
    ADD_FAILURE() << "no done or failed page";
    return false;
  }
  void Click(const std::string& title, const char* button) {
    QWidget* window = WaitForWindowWith(title, button);
    if (window == nullptr) {
      ADD_FAILURE() << "no " << button << " on " << title;
      return;
    }
    seen_->push_back(std::string("click ") + button);
    OnMain([window, button] { window->findChild<QAbstractButton*>(button)->click(); });
  }
  // The client's "close" and "activate" over the window channel, once the
  // window listens there.
  void SendClose() { EXPECT_EQ(0, platform::os::SendWindowClose(WaitForEntry(), 5000)); }
  void SendActivate() { EXPECT_EQ(0, platform::os::SendWindowActivate(WaitForEntry(), 5000)); }
  void WaitForDownload(const std::string& path) {
    EXPECT_TRUE(server_->WaitForRequests(path, 1, kStepTimeout)) << path;
  }
  void Release(const std::string& path) { server_->ReleaseHeld(path); }
  // The full package with its right bytes from now on, held until released.
  void RepairFull() {
    server_->ClearRoutes();
    zarn_testing::HttpRouteOptions hold;
    hold.hold_until_released = true;
    server_->ServeBody("/p/full.zip", good_full_zip, hold);
  }
  // Waits for one more request of |path| than |before|.
  void WaitForAnotherDownload(const std::string& path, size_t before) {
    EXPECT_TRUE(server_->WaitForRequests(path, before + 1, kStepTimeout)) << path;
  }
  size_t Downloads(const std::string& path) const { return server_->RequestCount(path); }
  // With the worker held at its end (the scenario's hold_worker_end): waits
  // for the failed page and notes it, then for the worker to reach its end,
  // where it has sent its last record and not yet ended.
  bool WaitForFailedPageBeforeTheWorkerEnds() {
    QWidget* failed = WaitForWindowWith(kTitle, "retrybutton");
    if (failed == nullptr) {
      ADD_FAILURE() << "no failed page";
      return false;
    }
    std::string tip;
    OnMain([&] {
      auto* label = failed->findChild<QLabel*>("failedtip");
      tip = label ? label->text().toStdString() : std::string();
    });
    seen_->push_back("failed: " + tip);
    std::unique_lock<std::mutex> lock(hold_mutex_);
    if (hold_changed_.wait_for(lock, kStepTimeout, [this] { return worker_at_end_; }))
      return true;
    ADD_FAILURE() << "the worker did not reach its end after its failed page";
    return false;
  }
  // On the worker at each end of its work: the first one waits (bounded)
  // until the user lets it go.
  void HoldTheWorkerAtItsEnd() {
    std::unique_lock<std::mutex> lock(hold_mutex_);
    if (worker_at_end_)
      return;
    worker_at_end_ = true;
    hold_changed_.notify_all();
    if (!hold_changed_.wait_for(lock, kStepTimeout, [this] { return worker_let_go_; }))
      ADD_FAILURE() << "the worker was held at its end for good";
  }
  void LetTheWorkerEnd() {
    std::lock_guard<std::mutex> lock(hold_mutex_);
    worker_let_go_ = true;
    hold_changed_.notify_all();
  }
  // Waits for the progress page (bounded).
  void WaitForProgressPage() {
    if (WaitForWindowWith(kTitle, "progress") == nullptr)
      ADD_FAILURE() << "no progress page";
    else
      seen_->push_back("progress");
  }

  std::string good_full_zip;
  // The runner the user acts on.
  runner::UpgradeCommonRunner* runner = nullptr;

 private:
  bool WaitForTheWorkerToEnd() {
    if (WaitFor([this] { return !runner->upgrade_thread_active(); },
                std::chrono::duration_cast<milliseconds>(kStepTimeout)))
      return true;
    ADD_FAILURE() << "the worker did not end after its last page";
    return false;
  }

  static std::string WaitForEntry() {
    const std::string title = kTitle;
    std::string entry;
    WaitFor(
        [&] {
          entry = platform::os::FindWindowEntry("Prandel", &title, 1000);
          return !entry.empty();
        },
        std::chrono::duration_cast<milliseconds>(kStepTimeout));
    return entry;
  }

  QWidget* WaitForQuick(const char* child) {
    QWidget* found = nullptr;
    OnMain([&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        QWidget* named = widget->isVisible() && widget->windowTitle().toStdString() == kTitle
                             ? widget->findChild<QWidget*>(child)
                             : nullptr;
        if (named != nullptr && named->isVisible())
          found = widget;
      }
    });
    return found;
  }

  zarn_testing::HttpTestServer* server_;
  std::vector<std::string>* seen_;
  std::mutex hold_mutex_;
  std::condition_variable hold_changed_;
  bool worker_at_end_ = false;
  bool worker_let_go_ = false;
};

// An upgrade with the null window: every window step is skipped, and Run
// waits for the worker.
class WindowlessRunner : public runner::UpgradeCommonRunner {
 public:
  ~WindowlessRunner() override { CancelAndJoin(); }
  bool Initialize() override { return true; }
  int Run() override {
    StartUpgradeThread();
    JoinWorker();
    return install_succeeded() ? 0 : 1;
  }
  using runner::UpgradeCommonRunner::run;
};

enum class Patch { kNone, kGood, kBroken };
enum class Full { kNone, kGood, kBrokenDownload };
enum class Mode { kWindowless, kInteractive, kSilent };
enum class Started { kNothing, kNewClient, kOldClient };

struct Scenario {
  const char* name;
  Patch patch;
  Full full;
  Mode mode;
  // Megabytes the packages ask for on the install volume, and the full
  // package on the download volume.
  int patch_replace = 1;
  int full_replace = 1;
  int full_decompress = 1;
  // Megabytes free in the download folder and on the system volume (the
  // other fixed volume and the install volume have 1000).
  int64_t download_free = 1000;
  int64_t system_free = 1000;
  // The full package is held until the user releases it.
  bool hold_full = false;
  bool no_package_dir = false;
  // The user's part, on the driver thread; null: the user does nothing.
  std::function<void(User*)> user;

  // The records that reached the sink, in order: each "<code> <desc>" starts
  // with its entry.
  std::vector<std::string> codes;
  // The last record's update_method ("" when nothing was sent).
  const char* last_method;
  bool installed;
  Started started;
  int result;
  // What the window showed and what the user did, in order.
  std::vector<std::string> seen;
  const char* opened_url = "";
  // The worker waits at the end of its first run until the user lets it go.
  bool hold_worker_end = false;
};

class RunnerScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override { TheShared(); }

  void Play(const Scenario& s);

  void Prepare(const Scenario& s) {
    temp_ = std::make_unique<zarn_testing::TempFolder>();
    environment_ = std::make_unique<zarn_testing::ScopedEnvironment>();
    environment_->Set("XDG_RUNTIME_DIR", temp_->Path("run"));
    fs::create_directories(temp_->Path("run"));
    fs::permissions(temp_->Path("run"), fs::perms::owner_all, fs::perm_options::replace);
    environment_->Set("XDG_CONFIG_HOME", temp_->Path("config"));
    environment_->Set("LOCALAPPDATA", temp_->Path("appdata"));
    environment_->Set("XDG_DESKTOP_DIR", temp_->Path("desktop"));
    server_ = std::make_unique<zarn_testing::HttpTestServer>(
        zarn_testing::HttpTestServer::Scheme::kHttps);
    ASSERT_EQ(zarn_testing::HttpTestServer::kOk, server_->Start());
    // Packages come only over https: the bundle holds the sink's authority
    // and this server's.
    ASSERT_EQ(zarn_testing::HttpTestServer::kOk,
              server_->WriteCaCertificate(temp_->Path("server.pem")));
    temp_->WriteFile("ca.pem", TheShared()->folder.ReadFile("sink.pem") +
                                   temp_->ReadFile("server.pem"));
    settings::CoreSettings core = *settings::GetCoreSettings();
    core.builtins.ca_bundle = temp_->Path("ca.pem");
    settings::SetCoreSettings(core);

    // The running version 1.0.0.1 under the local application data folder,
    // with a recording client; the packages bring 1.0.0.2.
    root_ = temp_->Path("appdata/zarn");
    program_ = root_ + "/1.0.0.1";
    ASSERT_TRUE(WriteRecordingStandIn(program_ + "/zarnclient", temp_->Path("started_old")));
    ASSERT_TRUE(WriteRecordingStandIn(temp_->Path("new/zarnclient"), temp_->Path("started_new")));
    ASSERT_TRUE(WriteRecordingStandIn(temp_->Path("new/Prandel"), temp_->Path("task_runs")));
    temp_->WriteFile("appdata/zarn/1.0.0.1/Prandel", "updater 1");
    temp_->WriteFile("appdata/zarn/1.0.0.1/a.txt", "a1");
    temp_->WriteFile("appdata/zarn/launcher", "launcher 1");
    temp_->WriteFile("appdata/zarn/config.ini", "[version]\nver=1.0.0.1\nname=zarnclient\n");
    temp_->WriteFile("appdata/zarn/1.0.0.1/app.json", R"({"language":"ch"})");
    fs::copy_file(platform::os::GetProgramFolder() + "/UI.json", program_ + "/UI.json");
    const VersionTree old_tree = {{"zarnclient", temp_->ReadFile("appdata/zarn/1.0.0.1/zarnclient")},
                                  {"Prandel", "updater 1"},
                                  {"launcher", "launcher 1"},
                                  {"a.txt", "a1"}};
    new_tree_ = {{"zarnclient", temp_->ReadFile("new/zarnclient")},
                 {"Prandel", temp_->ReadFile("new/Prandel")},
                 {"launcher", "launcher 2"},
                 {"a.txt", "a2"},
                 {"b.txt", "b"}};

    std::string packages;
    if (s.patch != Patch::kNone) {
      fs::create_directories(temp_->Path("work"));
      const std::string zip = BuildPatchPackage(old_tree, new_tree_, temp_->Path("work"),
                                                s.patch == Patch::kBroken ? "a.txt" : "");
      ASSERT_FALSE(zip.empty());
      server_->ServeBody("/p/patch.zip", zip);
      packages += R"("patch_package":)" + Record("/p/patch.zip", zip, 1, s.patch_replace);
    }
    if (s.full != Full::kNone) {
      const std::string zip = BuildFullPackage(new_tree_);
      full_zip_ = zip;
      zarn_testing::HttpRouteOptions options;
      options.hold_until_released = s.hold_full;
      // A broken download: other bytes than update.json's MD5 names.
      server_->ServeBody("/p/full.zip", s.full == Full::kGood ? zip : zip + "x", options);
      packages += std::string(packages.empty() ? "" : ",") + R"("full_package":)" +
                  Record("/p/full.zip", zip, s.full_decompress, s.full_replace);
    }
    update_json_ = R"({"strategy":{"force":false,"silent":true},"config":{"version":"1.0.0.2",)"
                   R"("content":{"cn":"c"},"product_url":"https://example.test/download",)"
                   R"("package":{)" +
                   packages + "}}}";
    temp_->WriteFile("appdata/zarnclient/tarvolesk/tmp/edu/update.json", update_json_);

    app::MainApplication* application = app::MainApplication::GetInstance();
    application->program_folder_ = program_;
    application->product_reg_ = "Zarn";
    application->product_tn_ = "edu";
    application->product_exe_ = "zarnclient";
    application->product_uninstall_ = "uninstall";
    application->product_inst_name_ = "zarn";
    application->task_name_ = "TaskName";
    application->cache_dir_ = temp_->Path("appdata/zarnclient/tarvolesk");
    application->update_info_file_ = application->cache_dir_ + "/tmp/edu/update.json";
    application->is_student_ = true;
    ASSERT_TRUE(
        application->GetUpdateInfoManager()->ParseUpdateInfo(application->update_info_file_));
    ui::UISettings::ResetForTesting();
    ASSERT_TRUE(ui::UISettings::Init());

    // Free space by folder: the download folder and the system volume as the
    // scenario says, an alternative volume and everything else with room.
    volumes_ = {temp_->Path("volume")};
    fs::create_directories(volumes_[0]);
    platform::os::SetFixedVolumesOverride(&volumes_);
    const std::string download = application->cache_dir_ + "/tmp";
    const int64_t download_free = s.download_free, system_free = s.system_free;
    platform::os::SetFreeSpaceProviderForTesting(
        [download, download_free, system_free](const std::string& path,
                                               platform::os::FreeSpace* space) {
          int64_t megabytes = 1000;
          if (path == "/")
            megabytes = system_free;
          else if (path.rfind(download, 0) == 0)
            megabytes = download_free;
          space->available_to_caller = static_cast<uint64_t>(megabytes) << 20;
          space->total_free = space->available_to_caller;
          return 0;
        });
    ASSERT_TRUE(WriteRecordingStandIn(temp_->Path("bin/xdg-open"), temp_->Path("opened")));
    platform::os::SetUrlOpenerForTesting(temp_->Path("bin/xdg-open"));
    RunDataReporter::GetInstance()->ResetRunForTesting();
    first_lid_ = RunDataReporter::GetInstance()->lid();
    first_lid_ = MarkEnd();
  }

  void TearDown() override {
    platform::os::SetFixedVolumesOverride(nullptr);
    platform::os::SetFreeSpaceProviderForTesting(nullptr);
    platform::os::SetUrlOpenerForTesting("");
    app::MainApplication* application = app::MainApplication::GetInstance();
    application->program_folder_.clear();
    application->cache_dir_.clear();
    application->update_info_file_.clear();
  }

  std::string Record(const std::string& path, const std::string& zip, int decompress, int replace) {
    return R"({"download_url":")" + server_->Url(path) + R"(","md5":")" +
           platform::base::Md5Hex(zip) + R"(","space_required":{"decompress":)" +
           std::to_string(decompress) + R"(,"replace":)" + std::to_string(replace) + "}}";
  }

  template <typename Runner>
  void Quicken(Runner* runner) {
    runner->set_sleeper_for_testing(&sleeper_);
    runner->set_wait_for_testing([](int64_t) {});
    runner->set_address_lookup_for_testing([](const std::string&) { return std::string(); });
  }

  // Runs the scenario's upgrade on this thread, with the user on another.
  int Run(const Scenario& s, std::vector<std::string>* seen) {
    User user(server_.get(), seen);
    user.good_full_zip = full_zip_;
    std::thread driver;
    std::mutex ended_mutex;
    std::condition_variable ended_changed;
    bool ended = false;
    // The user's script on its own thread. A script that leaves the window
    // open (a step that failed) would keep the run going for good: after a
    // bound the window is ended, and the scenario fails.
    auto start_user = [&](runner::UpgradeCommonRunner* runner) {
      if (!s.user)
        return;
      user.runner = runner;
      if (s.hold_worker_end)
        runner->set_worker_end_hook_for_testing([&user] { user.HoldTheWorkerAtItsEnd(); });
      driver = std::thread([&, runner] {
        s.user(&user);
        std::unique_lock<std::mutex> lock(ended_mutex);
        while (!ended_changed.wait_for(lock, kStepTimeout, [&] { return ended; })) {
          ADD_FAILURE() << "the run did not end after the user's last step";
          lock.unlock();
          if (runner->window() != nullptr)
            runner->window()->CloseWindow();
          lock.lock();
        }
      });
    };
    int result = -1;
    if (s.mode == Mode::kWindowless) {
      WindowlessRunner runner;
      Quicken(&runner);
      if (!s.no_package_dir)
        runner.run().local_package_dir = fs::path(update_file()).parent_path().string();
      start_user(&runner);
      result = runner.Run();
    } else if (s.mode == Mode::kInteractive) {
      runner::UpgradeRunner runner;
      Quicken(&runner);
      EXPECT_TRUE(runner.Initialize());
      start_user(&runner);
      result = runner.Run();
      EXPECT_FALSE(runner.upgrade_thread_active());
    } else {
      runner::SilenceRunner runner;
      Quicken(&runner);
      // Initialize drops a stale update.json; the fetch would bring this one.
      EXPECT_TRUE(runner.Initialize());
      temp_->WriteFile("appdata/zarnclient/tarvolesk/tmp/edu/update.json", update_json_);
      EXPECT_TRUE(runner.ParseUpdateJson());
      start_user(&runner);
      result = runner.BeginToUpgrade();
    }
    {
      std::lock_guard<std::mutex> lock(ended_mutex);
      ended = true;
    }
    ended_changed.notify_all();
    if (driver.joinable())
      driver.join();
    return result;
  }

  // Sends a record that closes the scenario and answers its lid once every
  // record from |first_lid_| up to it reached the sink. Each record sent
  // takes the next lid, but the log service may deliver them out of order.
  int64_t MarkEnd() {
    RunDataReporter* reporter = RunDataReporter::GetInstance();
    const int64_t lid = reporter->lid();
    reporter->ReportStatus(kWorkWip, kPhaseDownload, kCodeWip, kEndOfScenario, "");
    EXPECT_TRUE(WaitFor(
        [&] {
          size_t arrived = 0;
          for (const Json::Value& record : SinkRecords()) {
            const int64_t at = record["lid"].asInt64();
            if (at >= first_lid_ && at <= lid)
              ++arrived;
          }
          return arrived == static_cast<size_t>(lid - first_lid_ + 1);
        },
        milliseconds(20000)))
        << "records " << first_lid_ << " to " << lid << " did not all arrive";
    return lid;
  }

  static std::vector<Json::Value> SinkRecords() {
    std::vector<Json::Value> records;
    for (const auto& record : TheShared()->sink.Records())
      records.push_back(Parse(record.content));
    return records;
  }

  // The records of the scenario, between its two end marks, by lid.
  std::vector<Json::Value> ScenarioRecords(int64_t last_lid) {
    std::vector<Json::Value> records;
    for (const Json::Value& record : SinkRecords()) {
      if (record["lid"].asInt64() > first_lid_ && record["lid"].asInt64() < last_lid)
        records.push_back(record);
    }
    std::sort(records.begin(), records.end(), [](const Json::Value& a, const Json::Value& b) {
      return a["lid"].asInt64() < b["lid"].asInt64();
    });
    return records;
  }

  std::string update_file() const {
    return app::MainApplication::GetInstance()->update_info_file_;
  }

  static std::string LogText() { return TheShared()->folder.ReadFile("log/Prandel.log"); }

  std::unique_ptr<zarn_testing::TempFolder> temp_;
  std::unique_ptr<zarn_testing::ScopedEnvironment> environment_;
  std::unique_ptr<zarn_testing::HttpTestServer> server_;
  zarn_testing::RecordingSleeper sleeper_;
  std::vector<std::string> volumes_;
  std::string root_;
  std::string program_;
  std::string update_json_;
  std::string full_zip_;
  VersionTree new_tree_;
  int64_t first_lid_ = 0;
};

// The text a failed page shows for |key|; the disk-full text names the mount
// point of the temporary tree.
std::string FailedText(const std::string& key, const std::string& tree) {
  const std::string text = ui::UISettings::GetText(key);
  if (key == "kUpgradeDiskFullError")
    return ui::FormatUiText(text, {platform::os::MountPointOfPath(tree)});
  return text;
}

// The scenarios, played with a window or without one; those without a
// window touch no widget, so the thread sanitizer run takes them alone.
std::vector<Scenario> Scenarios() {
  // Records as "<code> <start of desc>".
  const char kStart[] = "wip download package start";
  const char kFetched[] = "success UpgradeCommonRunner::DownloadInner download_url=";
  const char kDownloaded[] = "wip download package success";
  const char kInstalled[] = "success install package success";
  const char kMergeFailed[] = "merge_f RunCourgetteMergeFile merge file error";
  const char kMd5Mismatch[] = "md5_mism upgrade md5 check failed";
  const char kNoRoomToInstall[] = "no_disk install disk space error,remain size: 1000M";
  auto close_on_end_page = [](User* user) {
    if (user->WaitForEndPage())
      user->SendClose();
  };
  const std::vector<Scenario> kScenarios = {
      {"no patch record goes straight to the full package", Patch::kNone, Full::kGood,
       Mode::kWindowless, 1, 1, 1, 1000, 1000, false, false, nullptr,
       {kStart, kFetched, kDownloaded, kInstalled}, "full", true, Started::kNothing, 0, {}},
      {"the patch installs and the full package is never fetched", Patch::kGood, Full::kGood,
       Mode::kWindowless, 1, 1, 1, 1000, 1000, false, false, nullptr,
       {kStart, kFetched, kDownloaded, kInstalled}, "diff", true, Started::kNothing, 0, {}},
      {"a broken patch falls back to the full package", Patch::kBroken, Full::kGood,
       Mode::kWindowless, 1, 1, 1, 1000, 1000, false, false, nullptr,
       {kStart, kFetched, kDownloaded, kMergeFailed, kStart, kFetched, kDownloaded, kInstalled},
       "full", true, Started::kNothing, 0, {}},
      {"both fail: the failed page, and a close ends the run", Patch::kBroken,
       Full::kBrokenDownload, Mode::kInteractive, 1, 1, 1, 1000, 1000, false, false,
       close_on_end_page,
       {kStart, kFetched, kDownloaded, kMergeFailed, kStart, kFetched, kMd5Mismatch,
        "merge_f install package failed"},
       "full", false, Started::kNothing, 1, {"failed: kUpgradeDownloadFail"}},
      {"no room for the patch: recorded, nothing shown, the full package installs",
       Patch::kGood, Full::kGood, Mode::kInteractive, 5000, 1, 1, 1000, 1000, false, false,
       [](User* user) {
         if (user->WaitForEndPage())
           user->Click(kTitle, "donebutton");
       },
       {kNoRoomToInstall, "no_disk UpgradeCommonRunner::PatchMethodUpdate disk full, return",
        kStart, kFetched, kDownloaded, kInstalled},
       "full", true, Started::kNewClient, 0, {"done", "click donebutton"}},
      {"no room for either: the disk-full text", Patch::kGood, Full::kGood, Mode::kInteractive,
       5000, 5000, 1, 1000, 1000, false, false, close_on_end_page,
       {kNoRoomToInstall, "no_disk UpgradeCommonRunner::PatchMethodUpdate disk full, return",
        kNoRoomToInstall, "no_disk UpgradeCommonRunner::UpdateThreadInner disk full, return",
        "no_disk install package failed"},
       "full", false, Started::kNothing, 1, {"failed: kUpgradeDiskFullError"}},
      {"the user continues on another disk", Patch::kNone, Full::kGood, Mode::kInteractive, 1, 1,
       500, 100, 100, false, false,
       [](User* user) {
         user->Click("DUIWnd", "okbutton");
         if (user->WaitForEndPage())
           user->SendClose();
       },
       {kStart, kFetched, kDownloaded, kInstalled}, "full", true, Started::kNothing, 0,
       {"click okbutton", "done"}},
      {"the user cancels the disk question, then opens the product page", Patch::kNone,
       Full::kGood, Mode::kInteractive, 1, 1, 500, 100, 100, false, false,
       [](User* user) {
         user->Click("DUIWnd", "closebutton");
         if (user->WaitForEndPage())
           user->Click(kTitle, "downloadbutton");
       },
       {"no_disk UpgradeCommonRunner::UpdateThreadInner disk full, return",
        "no_disk install package failed", "wip  UpgradeCommonRunner::OnDownLoad"},
       "full", false, Started::kNothing, 1,
       {"click closebutton", "failed: kUpgradeDiskFullError", "click downloadbutton"},
       "https://example.test/download"},
      {"a retry after a failure installs", Patch::kNone, Full::kBrokenDownload,
       Mode::kInteractive, 1, 1, 1, 1000, 1000, false, false,
       [](User* user) {
         if (!user->WaitForEndPage())
           return;
         // The retried download waits for the test, so the failed page the
         // retry replaced cannot be taken for the retry's end.
         const size_t before = user->Downloads("/p/full.zip");
         user->RepairFull();
         user->Click(kTitle, "retrybutton");
         user->WaitForAnotherDownload("/p/full.zip", before);
         user->WaitForProgressPage();
         user->Release("/p/full.zip");
         if (user->WaitForEndPage())
           user->SendClose();
       },
       {kStart, kFetched, kMd5Mismatch, "md5_mism install package failed", kStart, kFetched,
        kDownloaded, kInstalled},
       "full", true, Started::kNothing, 0,
       {"failed: kUpgradeDownloadFail", "click retrybutton", "progress", "done"}},
      // The retry is clicked while the failed run has not yet ended: it runs
      // once that run has sent its last record.
      {"a retry clicked before the failed run ends installs after it", Patch::kNone,
       Full::kBrokenDownload, Mode::kInteractive, 1, 1, 1, 1000, 1000, false, false,
       [](User* user) {
         if (!user->WaitForFailedPageBeforeTheWorkerEnds())
           return;
         const size_t before = user->Downloads("/p/full.zip");
         user->RepairFull();
         user->Click(kTitle, "retrybutton");
         user->WaitForProgressPage();
         user->LetTheWorkerEnd();
         user->WaitForAnotherDownload("/p/full.zip", before);
         user->Release("/p/full.zip");
         if (user->WaitForEndPage())
           user->SendClose();
       },
       {kStart, kFetched, kMd5Mismatch, "md5_mism install package failed", kStart, kFetched,
        kDownloaded, kInstalled},
       "full", true, Started::kNothing, 0,
       {"failed: kUpgradeDownloadFail", "click retrybutton", "progress", "done"}, "", true},
      // The cancel is recorded first; the run's end then stops the transfer,
      // whose failure follows, and the run's record names the cancel.
      {"closed during the download: the transfer stops and the worker is joined",
       Patch::kNone, Full::kGood, Mode::kInteractive, 1, 1, 1, 1000, 1000, true, false,
       [](User* user) {
         user->WaitForDownload("/p/full.zip");
         user->SendClose();
         user->Click("confirm_dialog", "quit_update_btn");
       },
       {kStart, "u_cancel UpgradeCommonRunner::OnClose user click close", "net_error 1,",
        "net_error upgrade download failed", "u_cancel install package failed"},
       "full", false, Started::kNothing, 4, {"click quit_update_btn"}},
      {"no package folder: recorded, not sent", Patch::kNone, Full::kGood, Mode::kWindowless, 1,
       1, 1, 1000, 1000, false, true, nullptr, {}, "", false, Started::kNothing, 1, {}},
      {"a silent failure the user saw starts the old client", Patch::kNone,
       Full::kBrokenDownload, Mode::kSilent, 1, 1, 1, 1000, 1000, true, false,
       [](User* user) {
         user->WaitForDownload("/p/full.zip");
         user->SendActivate();
         if (WaitForWindowWith(kTitle, "progress") == nullptr)
           ADD_FAILURE() << "activate did not show the silent window";
         user->Release("/p/full.zip");
       },
       {kStart, kFetched, kMd5Mismatch, "md5_mism install package failed"}, "full", false,
       Started::kOldClient, -1, {}},
      {"a hidden silent success starts nothing", Patch::kGood, Full::kGood, Mode::kSilent, 1, 1, 1,
       1000, 1000, false, false, nullptr, {kStart, kFetched, kDownloaded, kInstalled}, "diff",
       true, Started::kNothing, 0, {}},
  };
  return kScenarios;
}

TEST_F(RunnerScenarioTest, WithoutAWindow) {
  for (const Scenario& s : Scenarios()) {
    if (s.mode == Mode::kWindowless)
      Play(s);
  }
}

TEST_F(RunnerScenarioTest, WithTheOffscreenWindow) {
  for (const Scenario& s : Scenarios()) {
    if (s.mode != Mode::kWindowless)
      Play(s);
  }
}

void RunnerScenarioTest::Play(const Scenario& s) {
  {
    SCOPED_TRACE(s.name);
    std::printf("scenario: %s\n", s.name);
    std::fflush(stdout);
    if (s.mode != Mode::kWindowless)
      EnsureApplication();
    Prepare(s);
    if (HasFatalFailure())
      return;
    std::vector<std::string> seen;
    EXPECT_EQ(s.result, Run(s, &seen));
    server_->ReleaseHeld("/p/full.zip");
    if (s.no_package_dir) {
      EXPECT_EQ("no_file_dir", Parse(RunDataReporter::GetInstance()->CurrentRecordText())
                                   ["lc"]["event_content"]["code"]
                                       .asString());
    }
    const std::vector<Json::Value> records = ScenarioRecords(MarkEnd());

    std::vector<std::string> sent;
    for (const Json::Value& record : records) {
      sent.push_back(record["lc"]["event_content"]["code"].asString() + " " +
                     record["lc"]["event_content"]["desc"].asString());
    }
    bool match = sent.size() == s.codes.size();
    for (size_t i = 0; match && i < sent.size(); ++i)
      match = sent[i].rfind(s.codes[i], 0) == 0;
    EXPECT_TRUE(match) << ::testing::PrintToString(sent);
    EXPECT_EQ(s.last_method,
              records.empty() ? "" : records.back()["lc"]["event_content"]["update_method"].asString());

    std::vector<std::string> expected_seen;
    for (const std::string& entry : s.seen) {
      expected_seen.push_back(entry.rfind("failed: k", 0) == 0
                                  ? "failed: " + FailedText(entry.substr(8), root_)
                                  : entry);
    }
    EXPECT_EQ(expected_seen, seen);

    const std::string ver =
        platform::os::ReadIniString(root_ + "/config.ini", "version", "ver", "", 259);
    if (s.installed) {
      EXPECT_EQ("1.0.0.2", ver);
      VersionTree installed = ReadTree(root_ + "/1.0.0.2");
      installed["launcher"] = temp_->ReadFile("appdata/zarn/launcher");
      EXPECT_EQ(new_tree_, installed);
    } else {
      EXPECT_EQ("1.0.0.1", ver);
      EXPECT_EQ("launcher 1", temp_->ReadFile("appdata/zarn/launcher"));
    }
    // The running version is whole again after every swap.
    EXPECT_FALSE(fs::exists(program_ + "/zarnclient.old"));
    EXPECT_EQ(0, access((program_ + "/zarnclient").c_str(), X_OK));
    if (s.patch == Patch::kGood && s.patch_replace == 1) {
      EXPECT_EQ(0u, server_->RequestCount("/p/full.zip"));
    }

    // The starts of the client, from the runner's own log lines.
    const std::string log = LogText();
    const bool new_started =
        log.find("dest master exe path = " + root_ + "/1.0.0.2/zarnclient") != std::string::npos;
    const bool old_started =
        log.find("current master exe path = " + program_ + "/zarnclient") != std::string::npos;
    EXPECT_EQ(s.started == Started::kNewClient, new_started);
    EXPECT_EQ(s.started == Started::kOldClient, old_started);
    if (s.started != Started::kNothing) {
      EXPECT_EQ(1u, WaitForRecordedRuns(temp_->Path(s.started == Started::kNewClient
                                                        ? "started_new"
                                                        : "started_old"),
                                        1, milliseconds(20000))
                        .size());
    }
    // An install starts the new version's updater to register its task.
    if (s.installed) {
      std::vector<RecordedRun> tasks =
          WaitForRecordedRuns(temp_->Path("task_runs"), 1, milliseconds(20000));
      ASSERT_EQ(1u, tasks.size());
      ASSERT_LE(2u, tasks[0].argv.size());
      EXPECT_EQ("--action=installtask", tasks[0].argv[1]);
      EXPECT_EQ(root_ + "/1.0.0.2", tasks[0].working_folder);
    }
    if (*s.opened_url) {
      std::vector<RecordedRun> opened =
          WaitForRecordedRuns(temp_->Path("opened"), 1, milliseconds(20000));
      ASSERT_EQ(1u, opened.size());
      EXPECT_EQ(s.opened_url, opened[0].argv.back());
    }
  }
}

}  // namespace
}  // namespace prandel_test
