// A whole upgrade with the real binaries: a check finds 1.0.0.2, the accepted
// upgrade installs it by patch with its window on the done page, a "close"
// over the window channel ends the run, and the launcher then starts the new
// version.
#include <json/json.h>

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pc_update_exe/tests/package_builder.h"
#include "pc_update_exe/tests/prandel_install_fixture.h"
#include "platform/base/md5.h"
#include "platform/os/executable_metadata.h"
#include "platform/os/folders.h"
#include "platform/os/process_list.h"
#include "platform/os/task_store.h"
#include "testing/support/child_process_runner.h"

namespace prandel_test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

const char kDonePageShown[] = "ProcessWindowWin: page upgrade_done_dialog_new.xml shown";
const char kFailedPageShown[] = "ProcessWindowWin: page upgrade_failed_dialog_new.xml shown";

// The names of the files directly in |folder|, sorted.
std::vector<std::string> FileNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file())
      names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A running process of this user with |argument| on its command line, or -1.
pid_t ProcessWithArgument(const std::string& argument) {
  std::vector<platform::os::ProcessInfo> processes;
  platform::os::ListUserProcesses(&processes);
  for (const auto& process : processes) {
    std::ifstream in("/proc/" + std::to_string(process.pid) + "/cmdline", std::ios::binary);
    std::string part;
    while (std::getline(in, part, '\0')) {
      if (part == argument)
        return process.pid;
    }
  }
  return -1;
}

// Whether |pid| has ended (gone, or a zombie no one has reaped yet).
bool ProcessEnded(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat))
    return true;
  const size_t name_end = stat.rfind(')');
  return name_end == std::string::npos || stat.compare(name_end, 3, ") Z") == 0;
}

class UpgradeEndToEndTest : public PrandelInstallFixture {
 protected:
  void SetUp() override {
    PrandelInstallFixture::SetUp();
    // The real launcher at the install root, config.ini naming the running
    // version.
    root_launcher_ = temp_.Path("1.2.3.4/client/launcher");
    fs::remove(root_launcher_);
    fs::copy_file(platform::os::GetProgramFolder() + "/launcher", root_launcher_);
    temp_.WriteFile("1.2.3.4/client/config.ini",
                    "[version]\nver=1.0.0.1\nname=zarnclient\npath=" + root_ + "\n");
    temp_.WriteFile("1.2.3.4/client/1.0.0.1/a.txt", "line one\nline two\n" + std::string(4000, 'a'));
    temp_.WriteFile("1.2.3.4/client/1.0.0.1/b.txt", "unchanged");
  }

  // 1.0.0.2: a.txt changed, c/new.txt added, the client stamped 1.0.0.2, the
  // rest as installed. Answers the old and new trees (with the root launcher).
  void MakeVersions(VersionTree* old_tree, VersionTree* new_tree) {
    *old_tree = ReadTree(program_);
    (*old_tree)["launcher"] = temp_.ReadFile("1.2.3.4/client/launcher");
    *new_tree = *old_tree;
    (*new_tree)["a.txt"] = "line one\nline 2\n" + std::string(4000, 'a') + "tail";
    (*new_tree)["c/new.txt"] = "new file";
    const std::string client = temp_.Path("client_1.0.0.2");
    fs::copy_file(program_ + "/zarnclient", client);
    ASSERT_EQ(0, platform::os::StampExecutableMetadata(client, {{"file_version", "1.0.0.2"}}));
    (*new_tree)["zarnclient"] = temp_.ReadFile("client_1.0.0.2");
  }

  // update.json offering 1.0.0.2 with the "package" members |packages|.
  static std::string CheckBody(const std::string& packages) {
    return R"({"strategy":{"force":false,"silent":false},"config":{"version":"1.0.0.2",)"
           R"("content":{"cn":"c"},"product_url":"https://localhost/p","package":{)" +
           packages + "}}}";
  }

  void ServePackage(const std::string& path, const std::string& bytes) {
    for (auto* server : {&by_name_, &by_address_})
      server->ServeBody(path, bytes);
  }

  std::string root_launcher_;
};

TEST_F(UpgradeEndToEndTest, CheckThenPatchUpgradeWithTheWindowThenTheLauncherStartsIt) {
  VersionTree old_tree;
  VersionTree new_tree;
  MakeVersions(&old_tree, &new_tree);
  fs::create_directories(temp_.Path("work"));
  // bsdiff of the updater itself takes a while.
  printf("building the patch package\n");
  const std::string patch = BuildPatchPackage(old_tree, new_tree, temp_.Path("work"));
  ASSERT_FALSE(patch.empty());
  for (auto* server : {&by_name_, &by_address_})
    server->ServeBody("/p/patch.zip", patch);
  ServeCheck(R"({"strategy":{"force":false,"silent":false},"config":{"version":"1.0.0.2",)"
             R"("content":{"cn":"c"},"product_url":"https://localhost/p","package":{)"
             R"("patch_package":)" +
             PackageRecord(by_name_.Url("/p/patch.zip"), patch) + "}}}");

  EXPECT_EQ(2, RunPrandel({"--action=checkupdate"}));
  EXPECT_EQ(0, RunPrandelAndClose({"--action=upgrade", "--mode=auto", "--tid=trace-7"},
                                  kDonePageShown));

  // The new version holds the new files, the old one its real client back.
  for (const auto& file : new_tree) {
    if (file.first == "launcher")
      continue;
    SCOPED_TRACE(file.first);
    EXPECT_EQ(platform::base::Md5Hex(file.second),
              platform::base::Md5Hex(temp_.ReadFile("1.2.3.4/client/1.0.0.2/" + file.first)));
  }
  EXPECT_EQ(old_tree["zarnclient"], temp_.ReadFile("1.2.3.4/client/1.0.0.1/zarnclient"));
  EXPECT_FALSE(fs::exists(program_ + "/zarnclient.old"));
  EXPECT_TRUE(fs::exists(program_ + "/Prandel.exe"));
  EXPECT_NE(std::string::npos, temp_.ReadFile("1.2.3.4/client/config.ini").find("ver=1.0.0.2"));

  // The new folder's updater registers the new task, detached.
  platform::os::TaskStore store(temp_.Path("config/zarnclient/tasks.json"));
  EXPECT_TRUE(WaitFor([&] { return store.Find("\\", "TaskName_1.0.0.2", nullptr) == 0; },
                      milliseconds(30000)));
  EXPECT_EQ(ENOENT, store.Find("\\", "TaskName_1.0.0.1", nullptr));

  bool diff_reported = false;
  for (const Json::Value& record : Records()) {
    if (record["lc"]["event_content"]["update_method"].asString() == "diff")
      diff_reported = true;
  }
  EXPECT_TRUE(diff_reported);

  // The launcher now starts the new client with its arguments one for one.
  EXPECT_EQ((std::vector<std::string>{root_ + "/1.0.0.2/zarnclient", "--a b", "", "x\"y"}),
            LaunchedArgv({root_launcher_, "--a b", "", "x\"y"}));
}

// A patch that merges to other bytes than it names fails the patch attempt
// part way through filling 1.0.0.2; the full package then installs into that
// same folder, and the run reports the full method.
TEST_F(UpgradeEndToEndTest, ABrokenPatchFallsBackToTheFullPackage) {
  VersionTree old_tree;
  VersionTree new_tree;
  MakeVersions(&old_tree, &new_tree);
  fs::create_directories(temp_.Path("work"));
  const std::string patch = BuildPatchPackage({{"a.txt", old_tree["a.txt"]}},
                                              {{"a.txt", new_tree["a.txt"]}}, temp_.Path("work"),
                                              "a.txt");
  ASSERT_FALSE(patch.empty());
  const std::string full = BuildFullPackage(new_tree);
  ServePackage("/p/patch.zip", patch);
  ServePackage("/p/full.zip", full);
  ServeCheck(CheckBody(R"("patch_package":)" + PackageRecord(by_name_.Url("/p/patch.zip"), patch) +
                       R"(,"full_package":)" + PackageRecord(by_name_.Url("/p/full.zip"), full)));

  EXPECT_EQ(2, RunPrandel({"--action=checkupdate"}));
  EXPECT_EQ(0, RunPrandelAndClose({"--action=upgrade"}, kDonePageShown));

  for (const auto& file : new_tree) {
    if (file.first == "launcher")
      continue;
    SCOPED_TRACE(file.first);
    EXPECT_EQ(platform::base::Md5Hex(file.second),
              platform::base::Md5Hex(temp_.ReadFile("1.2.3.4/client/1.0.0.2/" + file.first)));
  }
  EXPECT_EQ(old_tree["zarnclient"], temp_.ReadFile("1.2.3.4/client/1.0.0.1/zarnclient"));
  EXPECT_FALSE(fs::exists(program_ + "/zarnclient.old"));
  EXPECT_NE(std::string::npos, temp_.ReadFile("1.2.3.4/client/config.ini").find("ver=1.0.0.2"));

  std::string merge_failure_method;
  std::string install_method;
  for (const Json::Value& record : Records()) {
    const Json::Value& content = record["lc"]["event_content"];
    if (Code(record) == "merge_f")
      merge_failure_method = content["update_method"].asString();
    if (content["desc"].asString() == "install package success")
      install_method = content["update_method"].asString();
  }
  EXPECT_EQ("diff", merge_failure_method);
  EXPECT_EQ("full", install_method);
}

// Packages with one bad item: a full package whose 10th file is not the bytes
// it names, and a patch whose launcher merges to other bytes. Each fails the
// run with its code, and the install root keeps its launcher and config.ini:
// root files are applied only once every item is right.
TEST_F(UpgradeEndToEndTest, ABadItemFailsTheInstallAndLeavesTheRootUnchanged) {
  VersionTree old_tree;
  VersionTree new_tree;
  MakeVersions(&old_tree, &new_tree);
  new_tree["launcher"] += "changed";
  new_tree["config.ini"] = "[version]\nver=1.0.0.2\nname=zarnclient\n";
  for (int i = 0; i < 10; ++i)
    new_tree["d/f" + std::to_string(i)] = "file " + std::to_string(i);
  const std::string tenth = std::next(new_tree.begin(), 9)->first;
  ASSERT_NE("launcher", tenth);
  ASSERT_NE("config.ini", tenth);
  fs::create_directories(temp_.Path("work"));
  const std::string bad_launcher_patch =
      BuildPatchPackage({{"launcher", old_tree["launcher"]}, {"a.txt", old_tree["a.txt"]}},
                        {{"launcher", new_tree["launcher"]}, {"a.txt", new_tree["a.txt"]}},
                        temp_.Path("work"), "launcher");
  ASSERT_FALSE(bad_launcher_patch.empty());

  struct Case {
    const char* name;
    const char* member;
    std::string package;
    const char* code;
  };
  const Case kCases[] = {
      {"tenth file wrong", "full_package", BuildFullPackage(new_tree, tenth), "md5_mism"},
      {"launcher merges wrong", "patch_package", bad_launcher_patch, "merge_f"},
  };
  const std::string config = temp_.ReadFile("1.2.3.4/client/config.ini");
  const std::string launcher = temp_.ReadFile("1.2.3.4/client/launcher");
  const std::string client = temp_.ReadFile("1.2.3.4/client/1.0.0.1/zarnclient");
  const std::vector<std::string> root_files = FileNames(root_);

  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ + "/1.0.0.2");
    // A package of its own name: a same-named one already downloaded would be
    // taken up again.
    const std::string path = std::string("/p/") + c.member + ".zip";
    ServePackage(path, c.package);
    ServeCheck(CheckBody(std::string("\"") + c.member + "\":" +
                         PackageRecord(by_name_.Url(path), c.package)));
    const size_t records_before = Records().size();

    EXPECT_EQ(2, RunPrandel({"--action=checkupdate"}));
    EXPECT_EQ(1, RunPrandelAndClose({"--action=upgrade"}, kFailedPageShown));

    EXPECT_EQ(config, temp_.ReadFile("1.2.3.4/client/config.ini"));
    EXPECT_EQ(launcher, temp_.ReadFile("1.2.3.4/client/launcher"));
    EXPECT_EQ(client, temp_.ReadFile("1.2.3.4/client/1.0.0.1/zarnclient"));
    EXPECT_FALSE(fs::exists(program_ + "/zarnclient.old"));
    EXPECT_EQ(root_files, FileNames(root_)) << "no staged root file is left";
    const std::vector<Json::Value> records = Records();
    EXPECT_TRUE(std::any_of(records.begin() + records_before, records.end(),
                            [&](const Json::Value& record) { return Code(record) == c.code; }));
  }
}

// Prandel killed while the client is swapped aside for the patch merge. The
// merge of held.bin reads its old file, a named pipe that nothing writes, so
// bspatch waits there and the kill lands inside the swap. The launcher then
// reaches the updater's copy at the client's place, which puts the client
// back and starts it with the launcher's arguments; a new upgrade then fills
// the 1.0.0.2 folder the killed run left.
TEST_F(UpgradeEndToEndTest, AKillDuringTheSwapIsUndoneByTheNextStart) {
  VersionTree old_tree;
  VersionTree new_tree;
  MakeVersions(&old_tree, &new_tree);
  old_tree["held.bin"] = "held, old";
  new_tree["held.bin"] = "held, new";
  fs::create_directories(temp_.Path("work"));
  printf("building the patch package\n");
  const std::string patch = BuildPatchPackage(old_tree, new_tree, temp_.Path("work"));
  ASSERT_FALSE(patch.empty());
  ServePackage("/p/patch.zip", patch);
  ServeCheck(CheckBody(R"("patch_package":)" + PackageRecord(by_name_.Url("/p/patch.zip"), patch)));
  const std::string held = program_ + "/held.bin";
  ASSERT_EQ(0, mkfifo(held.c_str(), 0600));
  const std::string client = temp_.ReadFile("1.2.3.4/client/1.0.0.1/zarnclient");

  EXPECT_EQ(2, RunPrandel({"--action=checkupdate"}));
  zarn_testing::ScopedChildProcess prandel;
  ASSERT_EQ(0, prandel.Start(Options({"--action=upgrade"})));
  pid_t merge = -1;
  ASSERT_TRUE(WaitFor(
      [&] {
        merge = ProcessWithArgument(held);
        return merge > 0 && fs::exists(program_ + "/zarnclient.old");
      },
      milliseconds(60000)));
  prandel.Kill();
  // Let the orphaned bspatch go: opening the pipe for writing ends its wait,
  // and it fails on a file it cannot seek.
  const int writer = open(held.c_str(), O_WRONLY | O_NONBLOCK);
  if (writer >= 0)
    close(writer);
  EXPECT_TRUE(WaitFor([&] { return ProcessEnded(merge); }, milliseconds(30000)));
  ASSERT_TRUE(fs::exists(program_ + "/zarnclient.old"));
  ASSERT_TRUE(fs::exists(root_ + "/1.0.0.2"));

  EXPECT_EQ((std::vector<std::string>{program_ + "/zarnclient", "--class=7", "two words"}),
            LaunchedArgv({root_launcher_, "--class=7", "two words"}));
  EXPECT_EQ(client, temp_.ReadFile("1.2.3.4/client/1.0.0.1/zarnclient"));
  EXPECT_FALSE(fs::exists(program_ + "/zarnclient.old"));

  fs::remove(held);
  temp_.WriteFile("1.2.3.4/client/1.0.0.1/held.bin", old_tree["held.bin"]);
  EXPECT_EQ(2, RunPrandel({"--action=checkupdate"}));
  EXPECT_EQ(0, RunPrandelAndClose({"--action=upgrade"}, kDonePageShown));
  for (const auto& file : new_tree) {
    if (file.first == "launcher")
      continue;
    SCOPED_TRACE(file.first);
    EXPECT_EQ(platform::base::Md5Hex(file.second),
              platform::base::Md5Hex(temp_.ReadFile("1.2.3.4/client/1.0.0.2/" + file.first)));
  }
  EXPECT_NE(std::string::npos, temp_.ReadFile("1.2.3.4/client/config.ini").find("ver=1.0.0.2"));
}

// Both packages arrive with other bytes than update.json names: the failed
// page, a close ends the run with 1, and nothing of the install root changed.
TEST_F(UpgradeEndToEndTest, BothPackagesFailingShowTheFailedPageAndChangeNothing) {
  for (auto* server : {&by_name_, &by_address_}) {
    server->ServeBody("/p/patch.zip", "not the patch");
    server->ServeBody("/p/full.zip", "not the full package");
  }
  ServeCheck(R"({"strategy":{"force":false,"silent":false},"config":{"version":"1.0.0.2",)"
             R"("content":{"cn":"c"},"product_url":"https://localhost/p","package":{)"
             R"("patch_package":)" +
             PackageRecord(by_name_.Url("/p/patch.zip"), "the patch") + R"(,"full_package":)" +
             PackageRecord(by_name_.Url("/p/full.zip"), "the full package") + "}}}");
  const std::string config = temp_.ReadFile("1.2.3.4/client/config.ini");
  const std::string launcher = temp_.ReadFile("1.2.3.4/client/launcher");
  const std::string client = temp_.ReadFile("1.2.3.4/client/1.0.0.1/zarnclient");

  EXPECT_EQ(2, RunPrandel({"--action=checkupdate"}));
  EXPECT_EQ(1, RunPrandelAndClose({"--action=upgrade"}, kFailedPageShown));
  EXPECT_EQ(config, temp_.ReadFile("1.2.3.4/client/config.ini"));
  EXPECT_EQ(launcher, temp_.ReadFile("1.2.3.4/client/launcher"));
  EXPECT_EQ(client, temp_.ReadFile("1.2.3.4/client/1.0.0.1/zarnclient"));
  EXPECT_FALSE(fs::exists(root_ + "/1.0.0.2/zarnclient"));
  int mismatches = 0;
  for (const Json::Value& record : Records())
    mismatches += Code(record) == "md5_mism";
  EXPECT_GE(mismatches, 2);
}

// A full disk, stood for by a file-size limit below the package's size: the
// download fails cleanly, and the launcher still starts the running version.
TEST_F(UpgradeEndToEndTest, AFullDiskFailsCleanlyAndTheOldVersionStillStarts) {
  std::string large(4 << 20, '\0');
  uint64_t state = 88172645463325252ull;
  for (char& c : large) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = static_cast<char>(state);
  }
  for (auto* server : {&by_name_, &by_address_})
    server->ServeBody("/p/full.zip", large);
  ServeCheck(R"({"strategy":{"force":false,"silent":false},"config":{"version":"1.0.0.2",)"
             R"("content":{"cn":"c"},"product_url":"https://localhost/p","package":{)"
             R"("full_package":)" +
             PackageRecord(by_name_.Url("/p/full.zip"), large) + "}}}");
  const std::string config = temp_.ReadFile("1.2.3.4/client/config.ini");

  EXPECT_EQ(2, RunPrandel({"--action=checkupdate"}));
  // Six download attempts with their waits of 3 to 8 s.
  printf("upgrading under a 1 MB file-size limit\n");
  EXPECT_EQ(1, RunPrandelAndClose({"--action=upgrade"}, kFailedPageShown, 1024));
  EXPECT_EQ(config, temp_.ReadFile("1.2.3.4/client/config.ini"));
  EXPECT_FALSE(fs::exists(root_ + "/1.0.0.2/zarnclient"));

  EXPECT_EQ((std::vector<std::string>{root_ + "/1.0.0.1/zarnclient", "again"}),
            LaunchedArgv({root_launcher_, "again"}));
}

}  // namespace
}  // namespace prandel_test
