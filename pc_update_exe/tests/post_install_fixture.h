// The fixture of the install-stage tests: a temporary install tree (the
// running 1.0.0.1 and the target 1.0.0.2 under root/, data and update.json
// under data/), real registry and task stores, recording stand-ins for the
// programs the steps start, and each stage of the install driven on its own.
#ifndef PC_UPDATE_EXE_TESTS_POST_INSTALL_FIXTURE_H_
#define PC_UPDATE_EXE_TESTS_POST_INSTALL_FIXTURE_H_

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/app/update_info_manager.h"
#include "pc_update_exe/runner/master_swap_stage.h"
#include "pc_update_exe/runner/upgrade_paths.h"
#include "pc_update_exe/runner/package_folder_stage.h"
#include "pc_update_exe/runner/package_unpack_stage.h"
#include "pc_update_exe/runner/post_install_stage.h"
#include "pc_update_exe/runner/version_fill_stage.h"
#include "pc_update_exe/tests/idle_runner.h"
#include "testing/http/http_test_server.h"
#include "testing/support/temp_folder.h"

namespace prandel_test {

constexpr char kUser[] = "HKEY_CURRENT_USER";
constexpr char kMachine[] = "HKEY_LOCAL_MACHINE";

// A package item of |name| and |tag| whose new MD5 is that of |bytes|.
PackageFileItem Item(const std::string& name, const std::string& tag, const std::string& bytes);
// The patch from |old_file| to |new_file| at |patch|, made by bsdiff.
void Bsdiff(const std::string& old_file, const std::string& new_file, const std::string& patch);
// The permission bits of |path|, 0 when it is missing.
mode_t ModeOf(const std::string& path);
// The bytes of a real program (/bin/true).
std::string ProgramBytes();
// The entries of |folder| whose names start with |prefix| and are not |except|.
std::vector<std::string> EntriesStartingWith(const std::string& folder,
                                             const std::string& prefix,
                                             const std::string& except = std::string());

class PostInstallTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string UserValue(const std::string& name);
  // Update packages come only over https: the connections check the
  // server's certificate against its authority.
  void UseCertificateOf(const zarn_testing::HttpTestServer& server);
  // A field of the reporter's current record.
  std::string LastField(const char* field);
  std::string LastCode() { return LastField("code"); }

  zarn_testing::TempFolder temp_;
  zarn_testing::ScopedEnvironment environment_;
  app::MainApplication* application_ = app::MainApplication::GetInstance();
  // The whole run on its worker, and each stage driven on its own with a
  // run state of the test's.
  IdleRunner runner_;
  runner::UpgradeRun run_;
  std::vector<std::pair<int, int>> progress_;
  const runner::StageProgress record_ = [this](int stage, int value) {
    progress_.emplace_back(stage, value);
  };
  const runner::StageWait no_wait_ = [](int64_t) {};
  runner::PackageFolderStage folders_{no_wait_, nullptr};
  runner::PackageUnpackStage unpack_{record_};
  runner::MasterSwapStage swap_;
  runner::VersionFillStage fill_{record_};
  runner::PostInstallStage post_install_{record_, no_wait_};
  std::string root_;
  std::string dest_;
  const std::string key_ = std::string(runner::kUninstallKeyPrefix) + "Zarn";
};

}  // namespace prandel_test

#endif  // PC_UPDATE_EXE_TESTS_POST_INSTALL_FIXTURE_H_
