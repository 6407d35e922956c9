// Installing a version folder: the full package's copy of 5000 small files
// with their MD5 checks beside a plain copy of the same tree, and the patch
// package's merge of 200 files through bspatch beside copying the merged
// files. Each ratio is taken against the baseline measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/app/update_info_manager.h"
#include "pc_update_exe/runner/version_fill_stage.h"
#include "platform/base/md5.h"
#include "platform/os/tool_runner.h"
#include "testing/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// A root with the running version 1.0.0.1, the update of 1.0.0.2 unpacked
// in the cache, and the fill stage pointed at both.
struct InstallTree {
  // The environment is pointed into the temporary folder before MainApplication::GetInstance, so
  // lookups through these variables land there from the first use.
  InstallTree() {
    // Tree() never deletes this object, so no destructor removes the folder; the removal is
    // registered for process exit instead.
    zarn_testing::RemoveAtExit(temp);
    environment.Set("XDG_CONFIG_HOME", temp.Path("config"));
    environment.Set("LOCALAPPDATA", temp.Path("appdata"));
    environment.Set("XDG_DESKTOP_DIR", temp.Path("desktop"));
    root = temp.Path("root");
    dest = root + "/1.0.0.2";
    temp.WriteFile("root/launcher", "launcher");
    temp.WriteFile("root/config.ini", "[version]\nver=1.0.0.1\nname=zarnclient\n");
    // Must exist before ParseUpdateInfo below reads it. Its package object is empty: the file
    // lists come from FullPackage and PatchPackage, handed straight to the fill stage.
    temp.WriteFile("data/tmp/edu/update.json",
                   R"({"config":{"version":"1.0.0.2","content":{"cn":"c"},"package":{}}})");
    app::MainApplication* application = app::MainApplication::GetInstance();
    application->program_folder_ = root + "/1.0.0.1";
    application->product_reg_ = "Zarn";
    application->product_tn_ = "edu";
    application->product_exe_ = "zarnclient";
    application->cache_dir_ = temp.Path("data");
    application->update_info_file_ = temp.Path("data/tmp/edu/update.json");
    application->GetUpdateInfoManager()->ParseUpdateInfo(application->update_info_file_);
    unzip = temp.Path("data/tmp/edu/unzip_dir");
    run.unzip_dir = unzip;
  }

  zarn_testing::TempFolder temp;
  zarn_testing::ScopedEnvironment environment;
  // dest is the new version's folder, deleted before each timed fill. unzip is the folder that
  // FullPackage and PatchPackage fill in turn.
  std::string root, dest, unzip;
  runner::UpgradeRun run;
  runner::VersionFillStage fill{nullptr};
};

// Built on the first call and shared by all four benchmarks, so files one of them leaves behind
// are seen by the next.
InstallTree& Tree() {
  static auto* tree = new InstallTree();
  return *tree;
}

// The digest is taken over the bytes the installed file must end up with, which for a patched file
// is the merged result and not the patch. old_md5 and patch_md5 stay empty.
PackageFileItem Item(const std::string& name, const std::string& tag, const std::string& bytes) {
  PackageFileItem item;
  item.name = name;
  item.tag = tag;
  item.new_md5 = platform::base::Md5Hex(bytes);
  return item;
}

// The baselines of this run, read by the measured benchmarks after them.
double g_plain_copy_seconds = 0;
double g_merged_copy_seconds = 0;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// 5000 small files in 50 folders, as the full package unpacks them.
const PackageInfo& FullPackage() {
  // Built once and not rebuilt. PatchPackage deletes these files while this list lives on, so the
  // full package's benchmarks have to run before the patch ones, as their registration order has
  // it.
  static PackageInfo* package = [] {
    auto* made = new PackageInfo;
    for (int i = 0; i < 5000; ++i) {
      // The remainder spreads the files evenly, 100 to a folder: number 123 becomes files/23/f123.
      const std::string name = "files/" + std::to_string(i % 50) + "/f" + std::to_string(i);
      // The number in the text gives each file its own digest. File 123 holds 14 characters and
      // 200 x's, 214 bytes.
      const std::string bytes = "small file " + std::to_string(i) + std::string(200, 'x');
      Tree().temp.WriteFile("data/tmp/edu/unzip_dir/" + name, bytes);
      made->file_group.push_back(Item(name, "add", bytes));
    }
    return made;
  }();
  return *package;
}

void BM_PlainCopyOfTheTree(benchmark::State& state) {
  // Called for its side effect: the files must be in unzip_dir before the copy.
  FullPackage();
  const std::string copy = Tree().temp.Path("plain_copy");
  double seconds = 0;
  for (auto _ : state) {
    fs::remove_all(copy);
    // Only the copy counts towards the ratio. The library's own time also includes the removal
    // above, since the timer is not paused.
    const auto start = std::chrono::steady_clock::now();
    fs::copy(Tree().unzip, copy, fs::copy_options::recursive);
    seconds += Seconds(start);
  }
  g_plain_copy_seconds = seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PlainCopyOfTheTree)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FullInstallCopy(benchmark::State& state) {
  const PackageInfo& package = FullPackage();
  double seconds = 0;
  for (auto _ : state) {
    // Each fill starts without a version folder, so no iteration finds files of the one before.
    fs::remove_all(Tree().dest);
    const auto start = std::chrono::steady_clock::now();
    std::string reason;
    if (!Tree().fill.FillFull(package, Tree().run, &reason)) {
      state.SkipWithError(("the copy failed: " + reason).c_str());
      return;
    }
    seconds += Seconds(start);
  }
  // The baseline stays 0 when a filter leaves its benchmark out; the counter is then omitted
  // instead of dividing by zero. Three fills of 1.8 s in total against a baseline of 0.2 s give
  // 0.6 / 0.2 = 3.
  if (g_plain_copy_seconds > 0)
    state.counters["x_plain_copy"] =
        seconds / static_cast<double>(state.iterations()) / g_plain_copy_seconds;
}
BENCHMARK(BM_FullInstallCopy)->Unit(benchmark::kMillisecond)->Iterations(3);

// 200 files of the running version, each changed in a few places, with their
// bsdiff patches in the unpacked update.
const PackageInfo& PatchPackage() {
  static PackageInfo* package = [] {
    auto* made = new PackageInfo;
    InstallTree& tree = Tree();
    // Drops the full package's files, so that the folder holds nothing but patches.
    fs::remove_all(tree.unzip);
    for (int i = 0; i < 200; ++i) {
      const std::string name = "lib/p" + std::to_string(i) + ".bin";
      std::string old_bytes(20000, '\0');
      // A different start value for each file, with i + 1 keeping file 0 from starting at zero.
      // The contents differ between files yet are the same in each run.
      uint32_t state = 2654435761u * static_cast<uint32_t>(i + 1);
      for (char& c : old_bytes) {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short cycles.
        c = static_cast<char>(state >> 24);
      }
      std::string new_bytes = old_bytes;
      // Changes five bytes of the 20000, at 100, 4100, 8100, 12100 and 16100.
      for (size_t at = 100; at < new_bytes.size(); at += 4000)
        new_bytes[at] = static_cast<char>(new_bytes[at] + 1);
      // The old file goes into the running version's folder, the one program_folder_ names; the
      // new one goes to merged, which only the baseline copies.
      const std::string old_file = tree.temp.WriteFile("root/1.0.0.1/" + name, old_bytes);
      const std::string new_file = tree.temp.WriteFile("merged/" + name, new_bytes);
      // bsdiff does not create folders, and the removal above took them all away.
      fs::create_directories(fs::path(tree.unzip + "/" + name).parent_path());
      // The patch is stored under the item's own name, so one name leads to both the old file and
      // its patch.
      platform::os::RunTool({"/usr/bin/bsdiff", old_file, new_file, tree.unzip + "/" + name},
                            60000);
      made->file_group.push_back(Item(name, "modified", new_bytes));
    }
    return made;
  }();
  return *package;
}

void BM_CopyTheMergedFiles(benchmark::State& state) {
  // Writes the merged folder on its first call, which the copy below needs.
  PatchPackage();
  const std::string copy = Tree().temp.Path("merged_copy");
  double seconds = 0;
  for (auto _ : state) {
    fs::remove_all(copy);
    const auto start = std::chrono::steady_clock::now();
    fs::copy(Tree().temp.Path("merged"), copy, fs::copy_options::recursive);
    seconds += Seconds(start);
  }
  g_merged_copy_seconds = seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CopyTheMergedFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PatchMerge(benchmark::State& state) {
  const PackageInfo& package = PatchPackage();
  double seconds = 0;
  for (auto _ : state) {
    fs::remove_all(Tree().dest);
    const auto start = std::chrono::steady_clock::now();
    std::string reason;
    if (!Tree().fill.FillPatch(package, Tree().run, &reason)) {
      state.SkipWithError(("the merge failed: " + reason).c_str());
      return;
    }
    seconds += Seconds(start);
  }
  // As for the full package, no counter without a baseline from this run.
  if (g_merged_copy_seconds > 0)
    state.counters["x_copy"] =
        seconds / static_cast<double>(state.iterations()) / g_merged_copy_seconds;
}
BENCHMARK(BM_PatchMerge)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
