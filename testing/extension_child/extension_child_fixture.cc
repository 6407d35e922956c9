/*
 * Sets up a client install with test extensions and drives an extension manager over it from the
 * test thread. Loads, calls and child lookups are run on the harness's UI thread, and answers
 * reach the fake browsers instead of being returned. Child process ids noted along the way are
 * kept in children_, so the destructor can end those processes. The child executable path and the
 * report sink are set outside the fixture's own members and reset on destruction, so two fixtures
 * should not be alive together.
 */
#include "testing/extension_child/extension_child_fixture.h"

#include <json/reader.h>

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/os/process_command_line.h"
#include "platform/os/process_control.h"
#include "src/vorla_extension_system/host/vorla_extension_child_process_launcher.h"
#include "src/vorla_extension_system/host/vorla_extension_reports.h"
#include "src/vorla_extension_system/ipc/ipc_messager_impl.h"
#include "testing/support/client_install.h"
#include "platform/base/json.h"

namespace vorla_extension {
namespace testing_support {
namespace {

// Counts notices on the fixture through a bare pointer, so the fixture must outlive the manager's
// use of it.
class RecordingNotifier : public VorlaExtensionFailureNotifier {
 public:
  explicit RecordingNotifier(ExtensionChildFixture* fixture) : fixture_(fixture) {}
  void NotifyRecoveryFailure() override { ++fixture_->notices; }

 private:
  ExtensionChildFixture* const fixture_;
};

// Records the exit request and returns, so the test process keeps running where the default hook
// may be chosen to act instead.
class RecordingExitHook : public VorlaExtensionExitHook {
 public:
  explicit RecordingExitHook(ExtensionChildFixture* fixture) : fixture_(fixture) {}
  void ExitBrowserProcess(int exit_code) override {
    fixture_->last_exit_code = exit_code;
    ++fixture_->exit_count;
  }

 private:
  ExtensionChildFixture* const fixture_;
};

}  // namespace

Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  platform::base::ParseJson(text, &value);
  return value;
}

ExtensionChildFixture::ExtensionChildFixture(const Options& options) {
  zarn_testing::CopyExecutableFile(ZARNCLIENT_PATH, program.Path("zarnclient"));
  zarn_testing::CopyExecutableFile(CORVANE_PATH, program.Path("libCorvane.so"));
  std::vector<InstalledPlugin> plugins = options.plugins;
  std::string process_config = options.process_config;
  // An empty plugin list selects a default set in which echo and echo2 share one process and echo3
  // and probe share another. The caller's process_config is then ignored. process_config_extra is
  // pasted right after "echo", so when not empty it must begin with a comma and not end with one.
  if (plugins.empty()) {
    for (const char* id : {"echo", "echo2", "echo3"})
      plugins.push_back({id, ECHO_EXTENSION_PATH, {}});
    plugins.push_back({"probe", PROBE_EXTENSION_PATH, {}});
    process_config = R"(
        {"extension_process_id": "echo")" + options.process_config_extra + R"(,
         "extension_config": [{"extension_id": "echo"}, {"extension_id": "echo2"}]},
        {"extension_process_id": "other",
         "extension_config": [{"extension_id": "echo3"}, {"extension_id": "probe"}]})";
  }
  // Every service the client might reach is a closed loopback port.
  const std::string app_json = zarn_testing::LoopbackAppJson(
      "edu", options.environment,
      ",\n      \"vorla_extension_process_config\": [" + process_config + "]",
      options.log_service);
  program.WriteFile("app.json", app_json);
  for (const InstalledPlugin& plugin : plugins) {
    // The install call stands left of &&, so every plugin is tried even after one has failed, and
    // a single failure leaves installed false.
    installed = zarn_testing::InstallExtension(data, "edu", plugin.extension_id, "1.0.0",
                                          plugin.library_path, plugin.companion_paths) &&
                installed;
  }
  // The children inherit the browser's environment.
  child_environment.Set("LOCALAPPDATA", data.path());
  // Entries split at the first equals sign: "A=b=c" sets A to "b=c", and "A" alone sets it to an
  // empty value. They come after LOCALAPPDATA and can therefore override it.
  for (const std::string& entry : options.child_environment) {
    const size_t equals = entry.find('=');
    child_environment.Set(entry.substr(0, equals),
                    equals == std::string::npos ? std::string() : entry.substr(equals + 1));
  }
  VorlaExtensionChildProcessLauncher::SetChildExecutable(program.Path("zarnclient"));
  // The sink captures this, so the destructor has to clear it. The lock keeps Reports from copying
  // the list during an append.
  SetExtensionReportSink([this](const std::string& name, const Json::Value& content) {
    std::lock_guard<std::mutex> guard(reports_lock_);
    reports_.push_back({name, content});
  });

  context.reset(new Corvane::ClientContext);
  context->LoadAppConfig(program.Path("app.json"));
  messager = std::make_shared<ipc::IPCMessagerImpl>();
  dispatcher = new VorlaExtensionMessageDispatcher;
  VorlaExtensionSystemManager::Options manager_options;
  manager_options.messager = messager;
  manager_options.dispatcher = dispatcher;
  manager_options.failure_notifier = std::make_shared<RecordingNotifier>(this);
  if (options.process_exit_hook)
    manager_options.exit_hook = CreateDefaultExitHook();
  else
    manager_options.exit_hook = std::make_shared<RecordingExitHook>(this);
  manager_options.watch_period_ms = options.watch_period_ms;
  manager_options.hung_after_ms = options.hung_after_ms;
  manager_options.worker_hung_after_ms = options.worker_hung_after_ms;
  // The manager gets context as a bare pointer, so context has to stay alive for as long as the
  // manager uses it.
  manager = new VorlaExtensionSystemManager({"harness", "--harness-switch=on"}, context.get(),
                                            manager_options);
}

ExtensionChildFixture::~ExtensionChildFixture() {
  // The lookups go through the manager's process hosts, so they come before Shutdown. In the
  // default set, echo and echo3 cover both processes, including a child started since the last
  // noted lookup.
  harness.RunOnUi([this]() {
    EchoChildOnUi();
    ChildOfOnUi("echo3");
    manager->Shutdown();
  });
  // Let go before the members handed to it, such as context, are destroyed.
  manager = nullptr;
  // The children of a shut-down browser end with its process; this one goes
  // on running tests, so they are ended here.
  for (pid_t child : children_) {
    // Each child is killed and then waited for, up to five seconds, before the next one.
    platform::os::KillProcess(child);
    int exit_code = 0;
    platform::os::WaitForProcessExit(child, 5000, &exit_code);
  }
  SetExtensionReportSink(nullptr);
  VorlaExtensionChildProcessLauncher::SetChildExecutable("");
}

Json::Value ExtensionChildFixture::List(const std::vector<Json::Value>& items) {
  // Starting from an array value makes an empty list come out as [] and not null.
  Json::Value list(Json::arrayValue);
  for (const Json::Value& item : items)
    list.append(item);
  return list;
}

void ExtensionChildFixture::Load(int request_id,
                                 const std::string& extension_id,
                                 const std::shared_ptr<FakeBrowser>& browser) {
  // The references captured here rely on RunOnUi waiting for the task. The version matches the
  // "1.0.0" the constructor installs. Noting the echo child in the same task means it is still
  // ended later if another process replaces it.
  harness.RunOnUi([&]() {
    manager->LoadExtension("Load", List({request_id, extension_id, "1.0.0", false}), browser);
    EchoChildOnUi();
  });
}

void ExtensionChildFixture::Call(int request_id,
                                 const std::string& extension_id,
                                 const std::string& method,
                                 const std::string& params,
                                 const std::shared_ptr<FakeBrowser>& browser) {
  harness.RunOnUi([&]() {
    manager->CallMethod("CallMethod", List({request_id, extension_id, method, params}), browser);
    EchoChildOnUi();
  });
}

pid_t ExtensionChildFixture::EchoChild() {
  return ChildOf("echo");
}

// Gives 0 when the extension has no host or no running child, and also when the UI task could not
// be posted.
pid_t ExtensionChildFixture::ChildOf(const std::string& extension_id) {
  pid_t child = 0;
  harness.RunOnUi([&]() { child = ChildOfOnUi(extension_id); });
  return child;
}

pid_t ExtensionChildFixture::EchoChildOnUi() {
  return ChildOfOnUi("echo");
}

// Must run on the UI thread, from inside a RunOnUi task. Besides looking up the process id, it
// notes it for the destructor.
pid_t ExtensionChildFixture::ChildOfOnUi(const std::string& extension_id) {
  auto hosts = manager->GetProcessHostManager();
  if (!hosts)
    return 0;
  auto host = hosts->GetProcessHost(extension_id);
  if (!host)
    return 0;
  // Zero means no child and must stay out of the set: on POSIX, kill with pid 0 signals the
  // caller's whole process group.
  if (host->child_process() != 0)
    children_.insert(host->child_process());
  return host->child_process();
}

std::vector<std::string> ExtensionChildFixture::ChildArguments(pid_t pid) {
  std::vector<std::string> argv;
  platform::os::ReadProcessCommandLine(pid, &argv);
  return argv;
}

std::vector<ReportedEvent> ExtensionChildFixture::Reports() {
  std::lock_guard<std::mutex> guard(reports_lock_);
  return reports_;
}

// On Linux, POSIX shared memory objects appear as files in /dev/shm. The set also holds names
// belonging to other programs, so it is useful for comparing two snapshots. It is empty if the
// folder cannot be opened.
std::set<std::string> ExtensionChildFixture::SharedMemoryNames() {
  std::set<std::string> names;
  if (DIR* folder = opendir("/dev/shm")) {
    while (dirent* entry = readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..")
        names.insert(name);
    }
    closedir(folder);
  }
  return names;
}

}  // namespace testing_support
}  // namespace vorla_extension
