/*
 * Builds a temporary install tree on which the steps of an upgrade can run one by one. SetUp
 * writes the files first, then ties the application singleton to them and parses update.json
 * through it, and last sets the daemon stop and the wait. The application and the stop settings
 * are shared by the whole process, so TearDown resets them. The free functions make package items,
 * patches and file contents, and read back what a stage left on disk.
 */
#include "pc_update_exe/tests/post_install_fixture.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/runner/upgrade_paths.h"
#include "pc_update_exe/tests/prandel_install_fixture.h"
#include "pc_update_exe/tests/student_client_setup.h"
#include "pc_update_exe/util/daemon_stop_settings.h"
#include "platform/base/md5.h"
#include "platform/os/registry_store.h"
#include "platform/os/process_spawn.h"
#include "src/settings/core_settings.h"
#include "testing/support/child_process_runner.h"

namespace prandel_test {

namespace fs = std::filesystem;

void PostInstallTest::SetUp() {
  environment_.Set("XDG_CONFIG_HOME", temp_.Path("config"));
  environment_.Set("LOCALAPPDATA", temp_.Path("appdata"));
  environment_.Set("XDG_DESKTOP_DIR", temp_.Path("desktop"));
  root_ = temp_.Path("root");
  dest_ = root_ + "/1.0.0.2";
  temp_.WriteFile("root/launcher", "launcher");
  temp_.WriteFile("root/config.ini", "; kept\n[version]\nver=1.0.0.1\nname=zarnclient\n");
  temp_.WriteFile("root/1.0.0.1/Prandel", "running updater");
  temp_.WriteFile("root/1.0.0.2/zarnclient", "new client");
  ASSERT_TRUE(WriteRecordingStandIn(dest_ + "/Prandel", temp_.Path("task_runs")));
  ASSERT_TRUE(WriteRecordingStandIn(temp_.Path("bin/systemctl"), temp_.Path("stops")));
  temp_.WriteFile("data/tmp/edu/update.json",
                  R"({"config":{"version":"1.0.0.2","content":{"cn":"c"},"package":{}}})");

  // Must come before the parse, which takes the path of update.json from the application.
  NameStudentClient(application_, temp_);
  ASSERT_TRUE(
      application_->GetUpdateInfoManager()->ParseUpdateInfo(application_->update_info_file_));

  // The product matches only the second pair, so the stop has to look past the first. The space in
  // the unit name shows whether it is passed as a single argument.
  DaemonStopSettings stop;
  stop.first_product_id = "other";
  stop.first_unit = "other.service";
  stop.second_product_id = "edu";
  stop.second_unit = "zarn daemon.service";
  stop.systemctl_path = temp_.Path("bin/systemctl");
  SetDaemonStopSettings(stop);

  runner_.set_wait_for_testing([](int64_t) {});
  run_.unzip_dir = temp_.Path("data/tmp/edu/unzip_dir");
}

void PostInstallTest::TearDown() {
  SetDaemonStopSettings(DaemonStopSettings());
  application_->program_folder_.clear();
  application_->cache_dir_.clear();
  application_->update_info_file_.clear();
}

// The result of the query is ignored, so a missing value reads as an empty string, just like one
// stored empty.
std::string PostInstallTest::UserValue(const std::string& name) {
  std::string value;
  platform::os::RegistryStore().QueryString(kUser, key_, name, &value);
  return value;
}

// A failed ASSERT returns from this function only; the calling test goes on.
void PostInstallTest::UseCertificateOf(const zarn_testing::HttpTestServer& server) {
  const std::string ca = temp_.Path("server_ca.pem");
  ASSERT_EQ(server.WriteCaCertificate(ca), zarn_testing::HttpTestServer::kOk);
  settings::CoreSettings core = *settings::GetCoreSettings();
  core.builtins.ca_bundle = ca;
  settings::SetCoreSettings(core);
}

std::string PostInstallTest::LastField(const char* field) {
  return Parse(RunDataReporter::GetInstance()->CurrentRecordText())["lc"]["event_content"][field]
      .asString();
}

// Sets only the new MD5; a test that needs the old or the patch MD5 fills them in itself.
PackageFileItem Item(const std::string& name, const std::string& tag, const std::string& bytes) {
  PackageFileItem item;
  item.name = name;
  item.tag = tag;
  item.new_md5 = platform::base::Md5Hex(bytes);
  return item;
}

void Bsdiff(const std::string& old_file, const std::string& new_file, const std::string& patch) {
  platform::os::SpawnOptions options;
  options.argv = {"/usr/bin/bsdiff", old_file, new_file, patch};
  // Starts at -1 so that an exit code never filled in cannot pass for success.
  int exit_code = -1;
  ASSERT_EQ(zarn_testing::RunChildProcess(options, 30000, &exit_code), 0);
  ASSERT_EQ(exit_code, 0);
}

mode_t ModeOf(const std::string& path) {
  struct stat info;
  // The mask keeps the setuid, setgid and sticky bits too. stat follows links, so a link gives its
  // target's mode, and a file of mode 0 looks like a missing one.
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

std::string ProgramBytes() {
  std::ifstream in("/bin/true", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> EntriesStartingWith(const std::string& folder,
                                             const std::string& prefix,
                                             const std::string& except) {
  std::vector<std::string> found;
  // The order of a directory listing is unspecified, so sort before comparing more than one name.
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name != except)
      found.push_back(name);
  }
  return found;
}

}  // namespace prandel_test
