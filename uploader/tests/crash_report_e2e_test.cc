// A crash report from its writing to its upload: an extension child of the real
// client crashes on the crash test's message, the next client start moves its
// report into the dump folder, and Dravik's dump run sends it to the loopback
// object store.
#include <json/json.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/cef/task_runner.h"
#include "platform/cef/task_thread.h"
#include "platform/os/process_control.h"
#include "platform/os/process_spawn.h"
#include "src/settings/builtin_settings.h"
#include "src/vorla_extension_system/ipc/ipc_content_io.h"
#include "src/vorla_extension_system/ipc/ipc_messager_impl.h"
#include "src/vorla_extension_system/ipc/vorla_ipc_channel_host.h"
#include "testing/core_services/sls_sink.h"
#include "testing/http/http_test_server.h"
#include "testing/oss/loopback_object_store.h"
#include "testing/oss/registration_fixture.h"
#include "testing/oss/sts_fixture.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/client_install.h"
#include "testing/support/fake_clock.h"
#include "testing/support/temp_folder.h"
#include "uploader/common/upload_protocol.h"
#include "uploader/tests/zip_reader.h"

namespace {

namespace fs = std::filesystem;
using platform::cef::RefPtr;

// Follows one crash report through three real processes that share the folders under data_. The
// fixture plays the host side of the extension IPC in this process and starts a client child,
// which aborts on request and leaves a report. A second client start moves that report into the
// dump folder, and a Dravik run then sends it to TLS servers on the loopback address. The stages
// must run in this order, since each works on the file the one before it left.
const char kTn[] = "edu_tn";
// Names the IPC host, the child's --type and its process name, and is expected again in the
// report's "Process Type" line.
const char kProcessName[] = "vorla_recovery";
const char kSigningKey[] = "TestSigningKey000000023";
const char kSlsId[] = "TestSlsKeyId0001";
const char kSlsSecret[] = "TestSlsKeySecret00000000000001";

// The load answer (2009) of the child, as the UI thread received it.
class LoadAnswer {
 public:
  // Runs in the host's message callback while the test thread may be in Wait. Other message ids
  // and bodies that cannot be read are dropped without waking it.
  void Add(const vorla_extension::ipc::IPCMessage& message) {
    vorla_extension::ipc::content::ContentMethodCallBack answer;
    if (message.message_id != 2009 || !vorla_extension::ipc::ReadBody(message.payload, &answer))
      return;
    std::lock_guard<std::mutex> guard(lock_);
    codes_.push_back(answer.code);
    changed_.notify_all();
  }
  // Gives the first code received, or false after 20 seconds with *code untouched. The code stays
  // in the list, so a second call would return the same one.
  bool Wait(int* code) {
    std::unique_lock<std::mutex> guard(lock_);
    // The predicate looks at the list itself, so an answer that came before the wait began still
    // counts and a spurious wakeup does not.
    if (!changed_.wait_for(guard, std::chrono::seconds(20), [&] { return !codes_.empty(); }))
      return false;
    *code = codes_.front();
    return true;
  }

 private:
  // Guards codes_, which the callback fills and the test thread reads.
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<int> codes_;
};

// Lists the direct entries of a folder in no fixed order. The error_code overloads keep it from
// throwing: a missing folder gives an empty list, which the test relies on once the report has
// moved.
std::vector<fs::path> FilesIn(const std::string& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
       it.increment(error))
    files.push_back(it->path());
  return files;
}

class CrashReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client and its library are copied so that they run beside the app.json written below.
    ASSERT_TRUE(zarn_testing::CopyExecutableFile(ZARNCLIENT_PATH, program_.Path("zarnclient")));
    ASSERT_TRUE(zarn_testing::CopyExecutableFile(CORVANE_PATH, program_.Path("libCorvane.so")));
    program_.WriteFile("app.json", zarn_testing::LoopbackAppJson(kTn, "test"));
    ASSERT_TRUE(
        zarn_testing::InstallExtension(data_, kTn, "recovery", "1.0.0", RECOVERY_EXTENSION_PATH));
    fs::create_directories(runtime_.Path("run"));
    // The XDG rules ask for a runtime folder that its owner alone can enter, and
    // create_directories leaves the mode to the umask.
    chmod(runtime_.Path("run").c_str(), 0700);

    ui_ = platform::cef::TaskThread::Create("ui");
    // The UI runner is registered before the messager starts and the host exists, so it is in
    // place for the first message.
    platform::cef::SetThreadTaskRunner(platform::cef::TID_UI, ui_->GetTaskRunner());
    messager_ = vorla_extension::ipc::IPCMessagerImpl::GetInstance();
    ASSERT_TRUE(messager_->Start(nullptr));
    // The callback captures this and writes to load_answer_, so the host has to be released before
    // the fixture goes.
    host_ = new vorla_extension::ipc::VorlaIpcChannelHost(
        messager_, kProcessName,
        [this](const vorla_extension::ipc::IPCMessage& m) { load_answer_.Add(m); });
  }

  // Undoes SetUp backwards: the host goes before the messager it was built on, and the UI runner
  // is unregistered before its thread stops.
  void TearDown() override {
    host_ = nullptr;
    messager_->Stop();
    platform::cef::SetThreadTaskRunner(platform::cef::TID_UI, nullptr);
    ui_->Stop();
  }

  // Shared by the extension child, the second client start and Dravik, so that the three agree on
  // the data and runtime folders.
  std::vector<std::pair<std::string, std::string>> Environment() const {
    return {{"LOCALAPPDATA", data_.path()}, {"XDG_RUNTIME_DIR", runtime_.Path("run")}};
  }

  // The extension child as the process host starts it; it ends on the crash test.
  void CrashAnExtensionChild() {
    vorla_extension::ipc::content::ContentLoadExtension load;
    // The id and version must match the extension that SetUp installed.
    load.extension_id = "recovery";
    load.version = "1.0.0";
    load.callback_id = 1;
    vorla_extension::ipc::IPCMessage message;
    ASSERT_TRUE(vorla_extension::ipc::BuildLoadExtension(load, &message));
    // Sent before the child is spawned, so Send has to accept a message while no process is
    // attached to the host.
    ASSERT_TRUE(host_->Send(message));

    platform::os::SpawnOptions options;
    options.argv = {program_.Path("zarnclient"),
                    std::string("--type=") + kProcessName,
                    std::string("--vorla-extension-process-tn=") + kTn,
                    "--vorla-ipc-mq-id=" + std::to_string(host_->own_queue_id()),
                    "--vorla-ipc-channel-id=" + std::to_string(host_->own_channel_id()),
                    "--vorla-trace-id=trace",
                    "--vorla-recover=false",
                    "--vorla-log-file=" + data_.Path("child.log"),
                    std::string("--vorla-extension-process-name=") + kProcessName};
    options.environment_additions = Environment();
    options.die_with_parent = true;
    pid_t child = -1;
    ASSERT_EQ(0, platform::os::SpawnProcess(options, &child));
    // The pid is known only after the spawn, so the host learns of its child here.
    host_->AcceptChildProcess(child);
    int code = -1;
    // A missing answer is not asserted yet, because the child must first be waited for or killed.
    // The crash message is sent only to a child that has answered.
    bool loaded = load_answer_.Wait(&code);
    if (loaded) {
      vorla_extension::ipc::content::ContentExtensionCrashTest crash;
      crash.extension_id = "recovery";
      ASSERT_TRUE(vorla_extension::ipc::BuildExtensionCrashTest(crash, &message));
      ASSERT_TRUE(host_->Send(message));
    }
    int status = 0;
    // A child still alive after 20 seconds is killed and waited for again, so that it does not
    // outlive the test.
    if (platform::os::WaitForProcessExit(child, 20000, &status) == ETIMEDOUT) {
      platform::os::KillProcess(child);
      platform::os::WaitForProcessExit(child, 10000, nullptr);
      FAIL() << "the child did not end on the crash test";
    }
    ASSERT_TRUE(loaded);
    EXPECT_EQ(0, code);
  }

  zarn_testing::TempFolder program_;
  zarn_testing::TempFolder data_;
  zarn_testing::TempFolder runtime_;
  RefPtr<platform::cef::TaskThread> ui_;
  std::shared_ptr<vorla_extension::ipc::IPCMessagerImpl> messager_;
  // Declared before host_, and therefore destroyed after it, since the host's callback writes
  // here.
  LoadAnswer load_answer_;
  RefPtr<vorla_extension::ipc::VorlaIpcChannelHost> host_;
};

TEST_F(CrashReportTest, AChildsReportIsMovedByTheNextStartAndUploadedByDravik) {
  CrashAnExtensionChild();
  const std::string reports = data_.Path("zarnclient/User Data/Crashpad/") + kTn + "/reports";
  std::vector<fs::path> written = FilesIn(reports);
  ASSERT_EQ(1u, written.size());
  ASSERT_EQ(".dmp", written[0].extension());
  // ReadFile takes a path relative to the temporary folder. The text is read now because the next
  // client start moves the file away.
  const std::string report = data_.ReadFile(fs::relative(written[0], data_.path()).string());
  EXPECT_NE(std::string::npos, report.find("Process Type: vorla_recovery\n")) << report;
  // The signal line shows that the child ended by abort and not by an ordinary exit.
  EXPECT_NE(std::string::npos, report.find("Signal: 6 (SIGABRT)\n")) << report;
  EXPECT_NE(std::string::npos, report.find("libCorvane.so")) << report;

  // The next client start (one that ends early: no start URL) moves it.
  platform::os::SpawnOptions start;
  start.argv = {program_.Path("zarnclient"), "--debug_url="};
  start.environment_additions = Environment();
  int exit_code = -1;
  ASSERT_EQ(0, zarn_testing::RunChildProcess(start, 20000, &exit_code));
  // The parent sees only the low eight bits of an exit code: 10005 - 39 * 256 = 21.
  EXPECT_EQ(10005 % 256, exit_code);
  const std::string data = data_.Path("zarnclient/tarvolesk");
  const std::string dump = data + "/dump/" + written[0].filename().string();
  ASSERT_TRUE(fs::exists(dump));
  // An empty reports folder shows that the file was moved and not copied.
  EXPECT_TRUE(FilesIn(reports).empty());

  // Dravik's dump run against the loopback services.
  zarn_testing::FakeClock clock;
  // The store works with this fake clock while Dravik is a separate process on the system clock,
  // so both must start from the same time.
  clock.Set(platform::base::SystemClock()->NowMs());
  zarn_testing::OssTestCredentials credentials;
  credentials.expires_at_ms = clock.NowMs() + 24 * 3600 * 1000;
  zarn_testing::HttpTestServer server(zarn_testing::HttpTestServer::Scheme::kHttps);
  zarn_testing::LoopbackObjectStore store(&clock, credentials);
  zarn_testing::StsFixture sts;
  zarn_testing::RegistrationFixture registrations;
  zarn_testing::SlsSink sink(kSlsId, kSlsSecret, settings::BuiltinSettings().record_aes_key,
                        settings::BuiltinSettings().record_aes_iv);
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, server.Start());
  store.Install(&server);
  sts.Install(&server, "POST", "/tool/sts/gettoken");
  // The grant names the object server by host and port, so it can be built only after the server
  // has started and has a port.
  sts.SetDefaultAnswer(R"({"status":"200","AccessKeyId":")" + credentials.access_key_id +
                       R"(","AccessKeySecret":")" + credentials.access_key_secret +
                       R"(","SecurityToken":")" + credentials.security_token +
                       R"(","Expiration":"later","OssBucket":"bkt","OssServer":"127.0.0.1:)" +
                       std::to_string(server.port()) + "\"}");
  registrations.Install(&server);
  ASSERT_EQ(0, sink.Start());
  ASSERT_EQ(0, server.WriteCaCertificate(runtime_.Path("ca_service.pem")));
  ASSERT_EQ(0, sink.WriteCaCertificate(runtime_.Path("ca_sink.pem")));
  // The two servers have separate CA certificates and app.json takes one bundle path, so the PEM
  // texts are joined into one file.
  runtime_.WriteFile("ca.pem",
                     runtime_.ReadFile("ca_service.pem") + runtime_.ReadFile("ca_sink.pem"));
  fs::create_directories(runtime_.Path("uploader"));
  ASSERT_TRUE(zarn_testing::CopyExecutableFile(DRAVIK_PROGRAM, runtime_.Path("uploader/Dravik")));
  runtime_.WriteFile("uploader/app.json",
                     std::string(R"({"ca_bundle":")") + runtime_.Path("ca.pem") +
                         R"(","uploader_credential_signing_key":")" + kSigningKey +
                         R"(","sls_access_key_id":")" + kSlsId + R"(","sls_access_key_secret":")" +
                         kSlsSecret + R"("})");
  Json::Value config(Json::objectValue);
  config["server_url"] = server.BaseUrl() + "/";
  config["master_version"] = "5.2.1";
  config["master_guid"] = "0123456789abcdef0123456789abcdef";
  config["master_name"] = "zarnclient";
  // Must be the folder the client moved the report into, or the run finds nothing to send.
  config["dump"] = data + "/dump";
  config["logs"] = data + "/logs/" + kTn;
  config["tn"] = kTn;
  config["client_type"] = "pc";
  config["sls_report_bl"] = "zarn";
  config["sls_log_end_point"] = sink.Endpoint();
  fs::create_directories(data + "/upload_config/" + kTn);
  data_.WriteFile(std::string("zarnclient/tarvolesk/upload_config/") + kTn + "/upload_config.json",
                  Json::FastWriter().write(config));

  platform::os::SpawnOptions dravik;
  dravik.argv = {runtime_.Path("uploader/Dravik"), "--type=dump", "--path=" + data,
                 std::string("--tn=") + kTn};
  dravik.environment_additions = Environment();
  ASSERT_EQ(0, zarn_testing::RunChildProcess(dravik, 60000, &exit_code));
  EXPECT_EQ(0, exit_code);

  std::vector<std::string> keys = store.Keys("bkt");
  ASSERT_EQ(1u, keys.size());
  EXPECT_EQ(0u, keys[0].find("dump/"));
  // ZipEntryNames reads from a path, so the stored body is written to disk first.
  const std::string zip = runtime_.WriteFile("sent.zip", store.Object("bkt", keys[0]).body);
  std::vector<std::string> entries = app::ZipEntryNames(zip);
  EXPECT_NE(entries.end(), std::find(entries.begin(), entries.end(), written[0].filename()));
  ASSERT_EQ(1u, registrations.count());
  EXPECT_EQ("dump", registrations.Registrations()[0]["filetype"]);
  // The dump is deleted once it has been stored and registered.
  EXPECT_FALSE(fs::exists(dump));
}

}  // namespace
