/*
 * Drives the copy, unzip and client swap routines against a folder meant to be short of space, and
 * prints their results and the files left instead of asserting on them. Nothing here mounts that
 * file system or creates the source folder, so both must exist beforehand. The steps share one
 * target folder, so each depends on what the earlier ones left there.
 */
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/runner/install_files.h"
#include "pc_update_exe/runner/package_unzip.h"
#include "pc_update_exe/runner/upgrade_common_runner.h"
#include "testing/support/zip_builder.h"
namespace fs = std::filesystem;
namespace {
const std::string kDisk = "/tmp/upd-attack";
void Write(const std::string& p, size_t n) { std::ofstream(p) << std::string(n, 'x'); }
std::vector<std::string> List(const std::string& d) {
  std::vector<std::string> v;
  // Directory iteration has no fixed order, so the names are sorted to keep printed listings
  // comparable.
  for (auto& e : fs::directory_iterator(d)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}
class R : public runner::UpgradeCommonRunner {
 public:
  bool Initialize() override { return true; }
  int Run() override { return 0; }
};
TEST(Probe, FullDisk) {
  fs::remove_all(kDisk + "/ver");
  fs::create_directories(kDisk + "/ver");
  Write("/tmp/upd-attack-probe/big", 3 << 20);
  int r = runner::CopyCheckedFile("/tmp/upd-attack-probe/big", kDisk + "/ver/big", "", 0, nullptr);
  printf("CopyCheckedFile full disk: %d (%s) left %zu\n", r, strerror(r), List(kDisk + "/ver").size());
  std::string zip = "/tmp/upd-attack-probe/p.zip";
  zarn_testing::MakeZipEntries(zip, {{"a", std::string(3 << 20, 'y'), false, 0755}});
  int se = 0;
  int u = runner::UnzipPackage(zip, kDisk + "/ver/unz", nullptr, 100 << 20, &se);
  printf("UnzipPackage full disk: %d sys %d\n", u, se);
  // Unpacked leftovers would take room from the swap below.
  fs::remove_all(kDisk + "/ver/unz");
  // swap
  auto* app = app::MainApplication::GetInstance();
  app->program_folder_ = kDisk + "/ver";
  app->product_exe_ = "zarnclient";
  // With the client's 1000 bytes these fill about 1600 KiB; removing "big" later frees 1000 KiB of
  // it for the second swap.
  Write(kDisk + "/ver/Prandel", 600 << 10); Write(kDisk + "/ver/big", 1000 << 10);
  Write(kDisk + "/ver/zarnclient", 1000);
  R runner;
  bool ok = runner.ReplaceMasterFile(true);
  printf("ReplaceMasterFile full disk: %d files:", ok);
  for (auto& n : List(kDisk + "/ver")) printf(" %s", n.c_str());
  printf("\n");
  if (ok) { printf("undo %d\n", runner.ReplaceMasterFile(false)); for (auto& n : List(kDisk + "/ver")) printf(" %s", n.c_str()); printf("\n");}
  fs::remove(kDisk + "/ver/big");
  ok = runner.ReplaceMasterFile(true);
  printf("ReplaceMasterFile room: %d files:", ok);
  for (auto& n : List(kDisk + "/ver")) printf(" %s", n.c_str());
  printf("\n");
  ok = runner.ReplaceMasterFile(false);
  printf("undo: %d files:", ok);
  for (auto& n : List(kDisk + "/ver")) printf(" %s", n.c_str());
  printf("\n");
  // The application instance outlives this test, so later tests in the process would still see the
  // folder.
  app->program_folder_.clear();
}
}  // namespace
