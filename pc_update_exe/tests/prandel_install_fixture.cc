#include "pc_update_exe/tests/prandel_install_fixture.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/os/executable_metadata.h"
#include "platform/os/folders.h"
#include "platform/os/process_list.h"
#include "testing/support/child_process_runner.h"
#include "platform/base/json.h"

namespace prandel_test {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Gives 65534, or 65533 when the tests already run as 65534, so the result differs from the
// effective user either way.
uid_t AnotherUser() {
  return geteuid() == 65534 ? 65533 : 65534;
}

// Puts setpriv in front of the argv already there: {"/x"} for user 65534 becomes setpriv,
// --reuid=65534, --regid=65534, --clear-groups, /x. Call it once argv is final, as each call wraps
// again. Switching ids needs privileges, so the tests must run as root to use it.
void RunAsUser(uid_t user, platform::os::SpawnOptions* options) {
  const std::string id = std::to_string(user);
  std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
                                   "--clear-groups"};
  argv.insert(argv.end(), options->argv.begin(), options->argv.end());
  options->argv = argv;
}

Json::Value Parse(const std::string& text) {
  Json::Value value;
  platform::base::ParseJson(text, &value);
  return value;
}

// Polls on the calling thread and looks at the condition before the clock, so one that already
// holds succeeds even with a zero timeout. A slow condition is not interrupted and can overrun the
// limit.
bool WaitFor(const std::function<bool()>& condition, milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

// Keeps the bytes before answering, so a notice counts even when the answer refuses it: the test
// that sets -1 still finds one notice.
int ClientStandIn::OnCopyData(int64_t, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  notices_.push_back(bytes);
  return answer_;
}

int ClientStandIn::OnActivate() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++activations_;
  return 0;
}

void ClientStandIn::set_answer(int answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answer_ = answer;
}

// Hands out a copy made under the lock, so a caller can go through it while further notices come
// in.
std::vector<std::string> ClientStandIn::notices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return notices_;
}

int ClientStandIn::activations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return activations_;
}

namespace {

// Nothing can be escaped inside single quotes in sh, so each quote in the text closes the string,
// adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace

// The script names its files after its own process id, so starts that overlap do not write to the
// same file. The record folder should be an absolute path, because the script resolves it from
// whatever working folder it is started in. False means a folder, the script or its mode could not
// be set up.
bool WriteRecordingStandIn(const std::string& path,
                           const std::string& record_folder,
                           int exit_code) {
  std::error_code error;
  fs::create_directories(record_folder, error);
  if (!error)
    fs::create_directories(fs::path(path).parent_path(), error);
  if (error)
    return false;
  // The working folder is written first and the argv record is renamed into
  // place last, so a visible .argv file means a complete run.
  const std::string folder = ShellQuoted(record_folder);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // printf repeats its format for each argument, so every element ends in a NUL and an empty one
  // stays visible: a, "", b is stored as a, NUL, NUL, b, NUL. For a #! script $0 is the path it
  // was started by, not an argv[0] the caller made up.
  out << "#!/bin/sh\n"
      << "pwd -P > " << folder << "/$$.cwd\n"
      << "printf '%s\\0' \"$0\" \"$@\" > " << folder << "/$$.argv.part\n"
      << "mv " << folder << "/$$.argv.part " << folder << "/$$.argv\n"
      << "exit " << exit_code << "\n";
  // Closing flushes the stream, so a write that failed late still shows in good(). The script also
  // could not be started while it is open for writing.
  out.close();
  return out.good() && chmod(path.c_str(), 0755) == 0;
}

// A folder that does not exist gives no runs instead of an exception, as the iterator takes an
// error code. The order of the runs is not defined.
std::vector<RecordedRun> ReadRecordedRuns(const std::string& record_folder) {
  std::vector<RecordedRun> runs;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(record_folder, error)) {
    const std::string name = entry.path().filename().string();
    const std::string suffix = ".argv";
    // Passes over the .cwd files and the .argv.part files of runs still being written.
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    RecordedRun run;
    const std::string argv = ReadWhole(entry.path().string());
    size_t start = 0;
    // With a, NUL, NUL, b, NUL the ends are found at 1, 2 and 4, which gives a, an empty string
    // and b; start then reaches 5, the size. Text after the last NUL would count as one more
    // element.
    while (start < argv.size()) {
      size_t end = argv.find('\0', start);
      if (end == std::string::npos)
        end = argv.size();
      run.argv.push_back(argv.substr(start, end - start));
      start = end + 1;
    }
    // Swaps the suffix to reach the same process's other file: 12.argv leads to 12.cwd.
    std::string base = entry.path().string();
    base.resize(base.size() - suffix.size());
    run.working_folder = ReadWhole(base + ".cwd");
    if (!run.working_folder.empty() && run.working_folder.back() == '\n')
      run.working_folder.pop_back();
    runs.push_back(run);
  }
  return runs;
}

// Returns what the last look found, also after a timeout, so callers must check the size. There
// can be more runs than count.
std::vector<RecordedRun> WaitForRecordedRuns(const std::string& record_folder,
                                             size_t count,
                                             milliseconds timeout) {
  std::vector<RecordedRun> runs;
  WaitFor(
      [&] {
        runs = ReadRecordedRuns(record_folder);
        return runs.size() >= count;
      },
      timeout);
  return runs;
}

// The servers must be up before the configuration is written, since their port, URLs and
// certificates go into it. A failed ASSERT in here keeps the test body from running, while
// TearDown still runs.
void PrandelInstallFixture::SetUp() {
  // The window channel and the named locks of the test and of Prandel meet
  // in one private runtime folder.
  std::string runtime = temp_.Path("run");
  fs::create_directories(runtime);
  chmod(runtime.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, by_name_.Start());
  port_ = by_name_.port();
  // Takes the port the first server got, so one URL fits both and only the address decides which
  // of them is reached. Their separate request counts then show which way the updater went.
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, by_address_.Start(port_, "127.0.0.2"));
  ASSERT_EQ(0, time_server_.Start());
  time_server_.SetOffsetMs(kTimeOffsetMs);
  ASSERT_EQ(0, sink_.Start());
  ASSERT_TRUE(dns_.Start(temp_.Path("dns.pem")));
  dns_.SetConfig({"localhost"}, 1);
  dns_.SetAddresses({{"localhost", {"127.0.0.2"}}});
  by_name_.WriteCaCertificate(temp_.Path("name.pem"));
  by_address_.WriteCaCertificate(temp_.Path("address.pem"));
  time_server_.WriteCaCertificate(temp_.Path("time.pem"));
  sink_.WriteCaCertificate(temp_.Path("sink.pem"));
  // app.json has a single ca_bundle entry, so the certificates of all five servers are joined into
  // one PEM file.
  std::string bundle;
  for (const char* name : {"name.pem", "address.pem", "time.pem", "sink.pem", "dns.pem"})
    bundle += temp_.ReadFile(name);
  temp_.WriteFile("ca.pem", bundle);

  // Install root (inside a folder whose name is a dotted quad), an old
  // version, the configured version and the running one.
  root_ = temp_.Path("1.2.3.4/client");
  program_ = root_ + "/1.0.0.1";
  fs::create_directories(program_);
  fs::create_directories(root_ + "/0.9.0.0");
  fs::create_directories(root_ + "/1.0.0.0");
  fs::create_directories(root_ + "/data");
  fs::create_directories(temp_.Path("9.9.9.9"));
  temp_.WriteFile("1.2.3.4/client/launcher", "launcher");
  temp_.WriteFile("1.2.3.4/client/config.ini", "[version]\nver=1.0.0.0\n");
  temp_.WriteFile("1.2.3.4/client/config.ini.bak", "[version]\nver=0.9.0.0\n");
  // The updater runs from a copy inside the tree, which gives it a path of its own that
  // LivePrandels can look for. The build must have put it beside the test program, or the copy
  // throws.
  std::string built = platform::os::GetProgramFolder() + "/Prandel";
  fs::copy_file(built, program_ + "/Prandel");
  // The window forms and texts the version folder ships.
  for (const char* shipped : {"skin.dat", "UI.json"})
    fs::copy_file(platform::os::GetProgramFolder() + "/" + shipped, program_ + "/" + shipped);
  // The client stand-in carries version metadata, stamped with the running
  // version.
  fs::copy_file(platform::os::GetProgramFolder() + "/prandel_client_stand_in",
                program_ + "/zarnclient");
  ASSERT_EQ(0, platform::os::StampExecutableMetadata(program_ + "/zarnclient",
                                                     {{"file_version", "1.0.0.1"}}));

  app_json_ = Json::Value(Json::objectValue);
  app_json_["tn"] = kTn;
  app_json_["window_title_name"] = kTitle;
  app_json_["language"] = "ch";
  app_json_["ca_bundle"] = temp_.Path("ca.pem");
  app_json_["sls_log_end_point"] = sink_.Endpoint();
  app_json_["sls_log_project_name"] = "zarnclient";
  app_json_["time_stamp_server_url"] = time_server_.Url();
  app_json_["time_service_trusted_host"] = "127.0.0.1";
  // The values come from the fake service's own settings, so the updater and the fake agree on
  // hosts, account and signing secret.
  settings::CoreSettings dns = dns_.MakeSettings(temp_.Path("appdata"), temp_.Path("ca.pem"));
  const settings::HttpDnsSettings& hd = dns.builtins.httpdns;
  app_json_["httpdns_production_config_host"] = hd.production_config_host;
  app_json_["httpdns_development_config_host"] = hd.development_config_host;
  app_json_["httpdns_default_service_ip"] = hd.default_service_ip;
  app_json_["httpdns_account_id"] = hd.account_id;
  app_json_["httpdns_signing_secret"] = hd.signing_secret;
  app_json_["httpdns_client_ip_lookup_host"] = hd.client_ip_lookup_host;
  app_json_["httpdns_resolve_scheme"] = hd.resolve_scheme;
  app_json_["httpdns_config_fallback_ips"] = Json::Value(Json::arrayValue);
  app_json_["httpdns_config_fallback_ips"].append("127.0.0.1");
  app_json_["httpdns_startup_attempt_wait_ms"] = 5000;
  app_json_["http_connect_timeout_ms"] = 2000;
  // A short retry pause and limits of a few seconds keep tests with failing attempts or silent
  // peers from sitting through long waits.
  app_json_["updater_retry_pause_ms"] = 10;
  app_json_["updater_window_answer_timeout_ms"] = 3000;
  app_json_["updater_curl_connect_timeout_ms"] = 2000;
  app_json_["updater_stall_timeout_ms"] = 3000;
  app_json_["updater_server_time_timeout_ms"] = 3000;
  // The machine's own user manager is never touched: by default systemctl is a
  // stand-in that answers as if no user manager ran.
  const std::string no_manager = temp_.Path("bin/systemctl_without_manager");
  ASSERT_TRUE(WriteRecordingStandIn(no_manager, temp_.Path("systemctl_without_manager"), 1));
  app_json_["updater_systemctl_path"] = no_manager;
  WriteAppJson();

  prandel_json_ = Json::Value(Json::objectValue);
  prandel_json_["ProductTn"] = kTn;
  prandel_json_["ProductExe"] = "zarnclient";
  prandel_json_["UpdateInfoUrl"] = "https://localhost:" + std::to_string(port_) + "/check";
  prandel_json_["TaskName"] = "TaskName";
  prandel_json_["TaskTriggerAfterInstall"] = 30;
  prandel_json_["TaskDaysInterval"] = 1;
  WritePrandelJson();

  cache_ = temp_.Path("appdata/zarnclient/tarvolesk");
}

// The listener goes first, since it was given a pointer to client_. The runtime folder variable
// stays set until the wait is over.
void PrandelInstallFixture::TearDown() {
  listener_.reset();
  // The task child and any second run end by themselves; wait for them so
  // that no process of this tree outlives the test.
  WaitFor([this] { return LivePrandels() == 0; }, milliseconds(60000));
  unsetenv("XDG_RUNTIME_DIR");
}

// Replaces the file with the current app_json_, so a change made in memory reaches only runs
// started after this call.
void PrandelInstallFixture::WriteAppJson() {
  temp_.WriteFile("1.2.3.4/client/1.0.0.1/app.json", app_json_.toStyledString());
}
void PrandelInstallFixture::WritePrandelJson() {
  temp_.WriteFile("1.2.3.4/client/1.0.0.1/Prandel.json", prandel_json_.toStyledString());
}

// Class and title decide whom the test plays: "marovel" with kTitle is the client, "Prandel" with
// "Prandel" plus kTn is an updater already running. client_ must outlive the listener.
void PrandelInstallFixture::ListenAsClient(const std::string& window_class,
                                           const std::string& title) {
  ASSERT_EQ(0,
            platform::os::WindowChannelListener::Start(window_class, title, &client_, &listener_));
}

// Both servers get the same body and options, so the answer does not depend on whether the updater
// comes by name or by address.
void PrandelInstallFixture::ServeCheck(const std::string& body, zarn_testing::HttpRouteOptions options) {
  by_name_.Serve("POST", "/check", zarn_testing::HttpResponse::Text(200, body, "application/json"),
                 options);
  by_address_.Serve("POST", "/check", zarn_testing::HttpResponse::Text(200, body, "application/json"),
                    options);
}

// Prepares a run without starting it. The environment sends data, settings, runtime files and
// desktop into the temporary tree instead of the real user's folders. The wrap for another user
// comes last because it needs the whole argv; after it, argv[0] is setpriv and no longer the
// updater.
platform::os::SpawnOptions PrandelInstallFixture::Options(
    const std::vector<std::string>& arguments) {
  platform::os::SpawnOptions options;
  options.argv = {program_ + "/Prandel"};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.environment_additions = {{"LOCALAPPDATA", temp_.Path("appdata")},
                                   {"XDG_CONFIG_HOME", temp_.Path("config")},
                                   {"XDG_RUNTIME_DIR", temp_.Path("run")},
                                   {"XDG_DESKTOP_DIR", temp_.Path("desktop")}};
  if (prandel_user_ != 0)
    RunAsUser(prandel_user_, &options);
  return options;
}

int PrandelInstallFixture::RunPrandel(const std::vector<std::string>& arguments) {
  // No process can exit with -1000, so the value cannot pass for a real exit code if the runner
  // sets none.
  int exit_code = -1000;
  EXPECT_EQ(0, zarn_testing::RunChildProcess(Options(arguments), 60000, &exit_code));
  return exit_code;
}

// Under another user the close is sent by a helper program started as that user with the same
// runtime folder; otherwise this process sends it. The result is 0 on success and -1 when no
// window entry turns up or the helper cannot be run.
int PrandelInstallFixture::ClosePrandelWindow() {
  const std::string title = std::string("Prandel") + kTn;
  if (prandel_user_ == 0) {
    const std::string entry = platform::os::FindWindowEntry("Prandel", &title, 5000);
    return entry.empty() ? -1 : platform::os::SendWindowClose(entry, 5000);
  }
  platform::os::SpawnOptions options;
  options.argv = {platform::os::GetProgramFolder() + "/prandel_stand_in", "--send-close=" + title,
                  "--window-class=Prandel"};
  options.environment_additions = {{"XDG_RUNTIME_DIR", temp_.Path("run")}};
  RunAsUser(prandel_user_, &options);
  int exit_code = -1;
  if (zarn_testing::RunChildProcess(options, 30000, &exit_code) != 0)
    return -1;
  return exit_code;
}

// Compares the full path of the executable, so an updater installed elsewhere on the machine does
// not count.
int PrandelInstallFixture::LivePrandels() {
  std::vector<platform::os::ProcessInfo> processes;
  platform::os::ListUserProcesses(&processes);
  // Those of the user Prandel runs as too: root reads where each started from.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    if (prandel_user_ == 0)
      break;
    struct stat info;
    // A process may end between the listing and this call. Entries that are no processes, such as
    // /proc/meminfo, belong to root and drop out by their owner.
    if (stat(entry.path().c_str(), &info) != 0 || info.st_uid != prandel_user_)
      continue;
    std::error_code unreadable;
    platform::os::ProcessInfo process;
    process.executable = fs::read_symlink(entry.path() / "exe", unreadable).string();
    if (!unreadable)
      processes.push_back(process);
  }
  return static_cast<int>(std::count_if(processes.begin(), processes.end(), [this](const auto& p) {
    return p.executable == program_ + "/Prandel";
  }));
}

std::vector<std::string> PrandelInstallFixture::LaunchedArgv(const std::vector<std::string>& argv) {
  const std::string records = temp_.Path("client_runs");
  fs::remove_all(records);
  fs::create_directories(records);
  platform::os::SpawnOptions options = Options({});
  // Assigning argv also drops a setpriv prefix that Options may have added, which is why RunAsUser
  // is called again below.
  options.argv = argv;
  if (prandel_user_ != 0) {
    EXPECT_EQ(0, chown(records.c_str(), prandel_user_, prandel_user_));
    RunAsUser(prandel_user_, &options);
  }
  options.environment_additions.emplace_back("ZARN_STAND_IN_RECORD_DIR", records);
  int exit_code = -1;
  EXPECT_EQ(0, zarn_testing::RunChildProcess(options, 30000, &exit_code));
  EXPECT_EQ(0, exit_code);
  // The started program can end before the client it launched has written its record, so its exit
  // alone is not enough to go by.
  std::vector<RecordedRun> runs = WaitForRecordedRuns(records, 1, milliseconds(30000));
  EXPECT_EQ(1u, runs.size());
  return runs.empty() ? std::vector<std::string>() : runs[0].argv;
}

// Sorts by lid, so tests do not depend on the order of arrival at the sink. A record object
// without a lid counts as 0, and records with equal lids may come in any order.
std::vector<Json::Value> PrandelInstallFixture::Records() {
  std::vector<Json::Value> records;
  for (const auto& record : sink_.Records())
    records.push_back(Parse(record.content));
  std::sort(records.begin(), records.end(), [](const Json::Value& a, const Json::Value& b) {
    return a["lid"].asInt64() < b["lid"].asInt64();
  });
  return records;
}

// A missing member reads as null and then as an empty string, here and in the two methods below,
// so a record of another shape fails a comparison instead of throwing.
std::string PrandelInstallFixture::Event(const Json::Value& record) {
  return record["lc"]["event_name"].asString();
}
std::string PrandelInstallFixture::Code(const Json::Value& record) {
  return record["lc"]["event_content"]["code"].asString();
}
std::string PrandelInstallFixture::Status(const Json::Value& record) {
  return record["lc"]["g_status"].asString();
}

// Waits for log_line before it closes the window, so the updater is known to have got that far.
// The close is sent even when the line never came, which gives the child a chance to end. A limit
// of 0 leaves file sizes alone; -1 means the updater did not start or did not end.
int PrandelInstallFixture::RunPrandelAndClose(const std::vector<std::string>& arguments,
                                              const std::string& log_line,
                                              int file_size_limit_kb) {
  platform::os::SpawnOptions options = Options(arguments);
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
  // updater. A limit of 100 KB becomes ulimit -f 200. exec keeps the process id, so the child
  // waited for below is the updater and not a shell around it.
  if (file_size_limit_kb > 0) {
    // An ignored signal stays ignored across exec; dash counts the limit in
    // 512-byte blocks.
    std::vector<std::string> argv = {
        "/bin/sh", "-c",
        "trap '' XFSZ; ulimit -f " + std::to_string(file_size_limit_kb * 2) + "; exec \"$0\" \"$@\""};
    // The first word after the script becomes $0 and the rest "$@", so exec starts the original
    // command with its words unchanged.
    argv.insert(argv.end(), options.argv.begin(), options.argv.end());
    options.argv = argv;
  }
  // Only this run's lines count: the log keeps those of earlier runs (unless
  // it was rotated meanwhile, when it starts afresh).
  const size_t earlier_log = Log("Prandel.log").size();
  zarn_testing::ScopedChildProcess prandel;
  if (prandel.Start(options) != 0)
    return -1;
  bool reached = WaitFor(
      [&] {
        const std::string log = Log("Prandel.log");
        // With 500 bytes logged earlier, a log of 700 is searched from 500, and one of 120 must be
        // a fresh file and is searched from 0.
        return log.find(log_line, log.size() >= earlier_log ? earlier_log : 0) !=
               std::string::npos;
      },
      std::chrono::milliseconds(60000));
  EXPECT_TRUE(reached) << log_line;
  EXPECT_EQ(0, ClosePrandelWindow());
  int exit_code = -1;
  if (prandel.Wait(60000, &exit_code) != 0) {
    ADD_FAILURE() << "Prandel did not end";
    return -1;
  }
  return exit_code;
}

std::string PrandelInstallFixture::Log(const std::string& name) {
  return temp_.ReadFile("appdata/zarnclient/tarvolesk/update_log/edu/" + name);
}
std::string PrandelInstallFixture::HistoryPath() {
  return cache_ + "/history_dir/edu/history.json";
}

// Spells the notice out byte for byte, as tests compare it whole: field order, indent, booleans as
// quoted words and the final newline all count. Content goes in as it is, so the caller passes it
// already escaped for JSON. Three fields are fixed at "false", so notices with other values there
// cannot be built with it.
std::string PrandelInstallFixture::Notice(bool need_update,
                                          const std::string& target,
                                          bool manual,
                                          const std::string& content,
                                          const std::string& tid) {
  auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
  return "{\n"
         "    \"need_update\": \"" +
         flag(need_update) +
         "\",\n"
         "    \"is_force_update\": \"false\",\n"
         "    \"package_exist\": \"false\",\n"
         "    \"custom_update\": \"false\",\n"
         "    \"targetVersion\": \"" +
         target +
         "\",\n"
         "    \"isManual\": \"" +
         flag(manual) +
         "\",\n"
         "    \"content\": \"" +
         content +
         "\",\n"
         "    \"tid\": \"" +
         tid +
         "\"\n"
         "}\n";
}

}  // namespace prandel_test
