// A browser side in multi-process mode over real extension children: the host
// program copied into a program folder, the plug-ins a test names installed
// in a data folder, a system manager with its own messager and dispatcher,
// and the fake browsers 1 and 2.
//
// By default the echo plug-in is installed under the ids "echo" and "echo2"
// (one process "vorla_echo"); "echo3" and the probe plug-in "probe" run in a
// second process, "vorla_other".
#ifndef TESTING_EXTENSION_CHILD_EXTENSION_CHILD_FIXTURE_H_
#define TESTING_EXTENSION_CHILD_EXTENSION_CHILD_FIXTURE_H_

#include <json/value.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "src/browser/client_context.h"
#include "testing/extension_child/browser_side_harness.h"
#include "src/vorla_extension_system/vorla_extension_system_manager.h"
#include "testing/support/client_install.h"
#include "testing/support/temp_folder.h"

namespace vorla_extension {
namespace testing_support {

// The JSON value of an answer text; null when the text is not JSON.
Json::Value ParseJson(const std::string& text);

struct ReportedEvent {
  std::string name;
  Json::Value content;
};

// One plug-in to install: its library and the files that lie beside it
// (libraries it links through RUNPATH $ORIGIN, data files).
struct InstalledPlugin {
  std::string extension_id;
  std::string library_path;
  std::vector<std::string> companion_paths;
};

class ExtensionChildFixture {
 public:
  struct Options {
    // The plug-ins to install; empty installs the echo and probe set above.
    std::vector<InstalledPlugin> plugins;
    // The entries of "vorla_extension_process_config" (the members of its
    // JSON array) for |plugins|; unused with the default set.
    std::string process_config;
    // "NAME=value" entries set in this process, which the children inherit,
    // for the life of the fixture.
    std::vector<std::string> child_environment;
    std::string environment = "test";
    // Members added to the process configuration of "vorla_echo" (default
    // set only).
    std::string process_config_extra;
    // The poll period of the child watch; 0 keeps the product's.
    int watch_period_ms = 0;
    // How long a child may leave what it was sent unread before it is taken
    // for hung; 0 keeps the product's.
    int hung_after_ms = 0;
    // How long a child's worker may leave a request untaken before the child
    // is taken for hung; 0 keeps the product's.
    int worker_hung_after_ms = 0;
    // The product's exit hook instead of the recording one: the process
    // really ends.
    bool process_exit_hook = false;
    // Where the children send their log-service records.
    zarn_testing::LoopbackLogService log_service;
  };

  explicit ExtensionChildFixture(const Options& options);
  ExtensionChildFixture() : ExtensionChildFixture(Options()) {}
  // Shuts the manager down and ends the children still running.
  ~ExtensionChildFixture();

  // The bridge's argument lists.
  static Json::Value List(const std::vector<Json::Value>& items);
  void Load(int request_id,
            const std::string& extension_id,
            const std::shared_ptr<FakeBrowser>& browser);
  void Call(int request_id,
            const std::string& extension_id,
            const std::string& method,
            const std::string& params,
            const std::shared_ptr<FakeBrowser>& browser);

  // The child of the process "vorla_echo", 0 when there is none.
  pid_t EchoChild();
  // The child of the process that runs |extension_id|.
  pid_t ChildOf(const std::string& extension_id);
  std::vector<std::string> ChildArguments(pid_t pid);
  std::vector<ReportedEvent> Reports();
  // The entries of /dev/shm now.
  static std::set<std::string> SharedMemoryNames();

  // Restores the environment the fixture changed; outlives the children.
  zarn_testing::ScopedEnvironment child_environment;
  // False when a plug-in or one of its companions could not be installed.
  bool installed = true;
  BrowserSideHarness harness;
  zarn_testing::TempFolder program;
  zarn_testing::TempFolder data;
  std::unique_ptr<Corvane::ClientContext> context;
  std::shared_ptr<ipc::IIPCMessager> messager;
  platform::cef::RefPtr<VorlaExtensionMessageDispatcher> dispatcher;
  platform::cef::RefPtr<VorlaExtensionSystemManager> manager;
  // What the failure notifier and the exit hook were asked to do.
  std::atomic<int> notices{0};
  std::atomic<int> exit_count{0};
  std::atomic<int> last_exit_code{0};

 private:
  pid_t EchoChildOnUi();
  pid_t ChildOfOnUi(const std::string& extension_id);

  std::mutex reports_lock_;
  std::vector<ReportedEvent> reports_;
  std::set<pid_t> children_;
};

}  // namespace testing_support
}  // namespace vorla_extension

#endif  // TESTING_EXTENSION_CHILD_EXTENSION_CHILD_FIXTURE_H_
