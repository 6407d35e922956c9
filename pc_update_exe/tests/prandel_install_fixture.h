// What the updater's end-to-end tests share: a temporary install tree with the
// real Prandel, its configuration files and a stamped client stand-in; the
// loopback peers (the update service by name on 127.0.0.1 and by address on
// 127.0.0.2, which the fake HttpDNS service answers for the update host, the
// time service and the log-service sink); a client window stand-in on the
// window channel; and the recording stand-in script for programs the updater
// or the launcher start.
#ifndef PC_UPDATE_EXE_TESTS_PRANDEL_INSTALL_FIXTURE_H_
#define PC_UPDATE_EXE_TESTS_PRANDEL_INSTALL_FIXTURE_H_

#include <json/json.h>
#include <stdint.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/process_spawn.h"
#include "platform/os/window_channel.h"
#include "src/httpdns/tests/fake_http_dns_service.h"
#include "src/settings/builtin_settings.h"
#include "testing/core_services/sls_sink.h"
#include "testing/core_services/time_server.h"
#include "testing/http/http_test_server.h"
#include "testing/support/temp_folder.h"

namespace prandel_test {

Json::Value Parse(const std::string& text);

// A user other than the one running the test, for what "another user" owns:
// 65534, or 65533 when the suite itself runs as 65534.
uid_t AnotherUser();

// |options| run as |user| (its uid and gid, no supplementary groups): the
// child gives up root before the program starts, the test keeps it.
void RunAsUser(uid_t user, platform::os::SpawnOptions* options);

// Polls |condition| every 20 ms until it holds or |timeout| passes.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// The client window: records every notice and answers a chosen result.
class ClientStandIn : public platform::os::WindowMessageHandler {
 public:
  int OnCopyData(int64_t, const std::string& bytes) override;
  int OnActivate() override;
  int OnClose() override { return 0; }

  void set_answer(int answer);
  std::vector<std::string> notices() const;
  int activations() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> notices_;
  int answer_ = 1;
  int activations_ = 0;
};

// One start of a recording stand-in: its argv (argv[0] first) and the
// working folder it ran in.
struct RecordedRun {
  std::vector<std::string> argv;
  std::string working_folder;
};

// Writes an executable shell script at |path| that stands in for a program
// (systemctl, the launcher's target program). Each start records its argv,
// NUL-separated, and its working folder in a file of its own under
// |record_folder| (created when missing), then exits with |exit_code|. The
// argv record appears whole or not at all, so a test can wait for it.
bool WriteRecordingStandIn(const std::string& path,
                           const std::string& record_folder,
                           int exit_code = 0);

// The runs recorded under |record_folder| so far, in no particular order.
std::vector<RecordedRun> ReadRecordedRuns(const std::string& record_folder);

// Waits until |count| runs are recorded under |record_folder| and answers them.
std::vector<RecordedRun> WaitForRecordedRuns(const std::string& record_folder,
                                             size_t count,
                                             std::chrono::milliseconds timeout);

class PrandelInstallFixture : public ::testing::Test {
 public:
  static constexpr int64_t kTimeOffsetMs = 86400000;
  static constexpr const char* kTn = "edu";
  static constexpr const char* kTitle = "Zarn Classroom";

 protected:
  // Layout: <temp>/1.2.3.4/client is the install root (inside a folder whose
  // name is a dotted quad, which the tidy of old versions must not touch),
  // with versions 0.9.0.0, 1.0.0.0 and the running 1.0.0.1, "launcher",
  // config.ini naming 1.0.0.0 and config.ini.bak. 1.0.0.1 holds a copy of the
  // built Prandel, app.json, Prandel.json and the client stand-in "zarnclient"
  // stamped 1.0.0.1.
  void SetUp() override;
  void TearDown() override;

  void WriteAppJson();
  void WritePrandelJson();

  void ListenAsClient(const std::string& window_class, const std::string& title);
  void ServeCheck(const std::string& body, zarn_testing::HttpRouteOptions options = {});

  // Prandel of the running version with |arguments|, in the tree's own
  // folders for data, configuration, the runtime and the desktop.
  // As |prandel_user_| when set (the test runs as root).
  platform::os::SpawnOptions Options(const std::vector<std::string>& arguments);
  int RunPrandel(const std::vector<std::string>& arguments);
  // Prandel with its progress window: once this run has written |log_line| to
  // Prandel.log (the page the test waits for is then posted), "close" goes to
  // the window "Prandel" + tn over the window channel, as the client sends it.
  // Answers the exit code, or -1 when a step did not happen in time.
  // With |file_size_limit_kb| the run has that file-size limit (SIGXFSZ
  // ignored, so a write past it fails as on a full disk).
  int RunPrandelAndClose(const std::vector<std::string>& arguments,
                         const std::string& log_line,
                         int file_size_limit_kb = 0);
  // Sends "close" to Prandel's window, as its user (the window answers only
  // its own user). 0, or a failure.
  int ClosePrandelWindow();
  int LivePrandels();
  // Runs |argv| (a launcher and its arguments) with the client's starts
  // recorded, and answers the argv of the one start of the client it made
  // (empty, with a failure, when there was none).
  std::vector<std::string> LaunchedArgv(const std::vector<std::string>& argv);

  // Decrypted sink records in numbering order.
  std::vector<Json::Value> Records();
  static std::string Event(const Json::Value& record);
  static std::string Code(const Json::Value& record);
  static std::string Status(const Json::Value& record);

  std::string Log(const std::string& name);
  std::string HistoryPath();

  // The silent check's notice as the client must receive it, byte for byte.
  static std::string Notice(bool need_update,
                            const std::string& target,
                            bool manual,
                            const std::string& content,
                            const std::string& tid);

  zarn_testing::TempFolder temp_;
  zarn_testing::HttpTestServer by_name_{zarn_testing::HttpTestServer::Scheme::kHttps};
  zarn_testing::HttpTestServer by_address_{zarn_testing::HttpTestServer::Scheme::kHttps};
  zarn_testing::TimeServer time_server_;
  zarn_testing::SlsSink sink_{settings::BuiltinSettings().updater_sls_access_key_id,
                         settings::BuiltinSettings().updater_sls_access_key_secret,
                         settings::BuiltinSettings().record_aes_key,
                         settings::BuiltinSettings().record_aes_iv};
  httpdns_test::FakeHttpDnsService dns_;
  ClientStandIn client_;
  std::unique_ptr<platform::os::WindowChannelListener> listener_;
  uint16_t port_ = 0;
  std::string root_;
  std::string program_;
  std::string cache_;
  Json::Value app_json_;
  Json::Value prandel_json_;
  // The user Prandel and the launcher run as, 0 for the test's own; the test
  // gives that user the tree before it is set.
  uid_t prandel_user_ = 0;
};

}  // namespace prandel_test

#endif  // PC_UPDATE_EXE_TESTS_PRANDEL_INSTALL_FIXTURE_H_
