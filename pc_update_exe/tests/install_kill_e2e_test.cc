// A power cut during an install, played by SIGKILL at each step of the client
// swap, of the root-file switch, of the config.ini switch and of a staged
// copy (its name recorded, the file made, its bytes flushed): the test build
// of Prandel stops at the step and the test kills it there, with the install
// tree on the disk and on a tmpfs (no user's extended attributes there on
// Debian 12's kernel; ramfs, which keeps none anywhere, tells no free space
// for the install to check). After
// every kill the launcher still starts a client, and the next run of the
// updater leaves no staged copy and no swapped client behind, and every file
// of the user's as it was. A full disk at each of those steps (the install
// root on a small ext4 disk of its own, filled there by the test build): the
// run fails, or it had nothing left to write there and installs. Either way,
// after a kill or a full disk, the next update started the way the running
// client starts it (its own folder's updater) installs, once the fault is
// gone. So does it after a run an update server lied to (a wrong digest,
// half the bytes, a size past any disk, a redirect elsewhere).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "pc_update_exe/tests/package_builder.h"
#include "pc_update_exe/tests/prandel_install_fixture.h"
#include "pc_update_exe/tests/test_file_systems.h"
#include "platform/base/md5.h"
#include "platform/os/executable_metadata.h"
#include "platform/os/folders.h"
#include "platform/os/ini_file.h"
#include "platform/os/window_channel.h"
#include "testing/support/child_process_runner.h"

namespace prandel_test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Files of the user's own beside the client and at the root, with names of
// the shape the install's staged copies have, or the name a merged launcher
// once had.
const char* const kUserFiles[] = {"config.ini.backup", "launcher.orig01", "zarnclient.orig01",
                                  "launcher.new"};

// The staged copies an install makes beside the client and at the root, and
// the client's second name during the swap.
std::vector<std::string> Leftovers(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    bool users = name == "config.ini.bak";
    for (const char* user_file : kUserFiles)
      users = users || name == user_file;
    for (const std::string prefix : {"zarnclient.", "launcher.", "config.ini.", "readme.txt."}) {
      if (name.rfind(prefix, 0) == 0 && !users)
        found.push_back(name);
    }
  }
  return found;
}

// What every test of a fault at an install step shares: the running
// version's updater is the test build that can stop or fill the disk at a
// step, the root holds a working launcher, and 1.0.0.2 is offered.
class InstallStepFixture : public PrandelInstallFixture {
 protected:
  void SetUp() override {
    PrandelInstallFixture::SetUp();
    // The updater of the running version is the test build that can stop.
    fs::remove(program_ + "/Prandel");
    fs::copy_file(platform::os::GetProgramFolder() + "/prandel_pausing", program_ + "/Prandel");
    root_launcher_ = root_ + "/launcher";
    fs::remove(root_launcher_);
    fs::copy_file(platform::os::GetProgramFolder() + "/launcher", root_launcher_);
    temp_.WriteFile("1.2.3.4/client/config.ini",
                    "[version]\nver=1.0.0.1\nname=zarnclient\npath=" + root_ + "\n");
    client_bytes_ = temp_.ReadFile("1.2.3.4/client/1.0.0.1/zarnclient");
  }

  // 1.0.0.2: the client stamped anew and a launcher that works.
  void OfferTheNextVersion() {
    const std::string client = temp_.Path("client_1.0.0.2");
    fs::copy_file(program_ + "/zarnclient", client);
    ASSERT_EQ(0, platform::os::StampExecutableMetadata(client, {{"file_version", "1.0.0.2"}}));
    // Its config.ini differs from the installed one, so it is switched too; it
    // still names the running version, as only the end of a run may change it.
    const std::string full = BuildFullPackage(
        {{"zarnclient", temp_.ReadFile("client_1.0.0.2")},
         {"launcher", temp_.ReadFile("1.2.3.4/client/launcher")},
         {"config.ini",
          "[version]\nver=1.0.0.1\nname=zarnclient\npath=" + root_ + "\n; 1.0.0.2\n"},
         {"readme.txt", "1.0.0.2"}});
    ASSERT_FALSE(full.empty());
    full_package_ = full;
    ServeTheOffer(PackageRecord(by_name_.Url("/p/full.zip"), full));
  }

  // The package at its URL and |record| as the offer's full package.
  void ServeTheOffer(const std::string& record) {
    for (auto* server : {&by_name_, &by_address_})
      server->ServeBody("/p/full.zip", full_package_);
    ServeCheck(R"({"strategy":{"force":false,"silent":false},"config":{"version":"1.0.0.2",)"
               R"("content":{"cn":"c"},"product_url":"https://localhost/p","package":{)"
               R"("full_package":)" +
               record + "}}}");
  }

  std::string ConfiguredVersion() {
    return platform::os::ReadIniString(root_ + "/config.ini", "version", "ver", "", 259);
  }

  // The client the launcher starts (argv[0] of its recorded run).
  std::string LaunchedClient() {
    const std::vector<std::string> argv = LaunchedArgv({root_launcher_, "--from-launcher"});
    EXPECT_EQ(2u, argv.size());
    return argv.empty() ? std::string() : argv[0];
  }

  // An upgrade run of |options| to its end: once the window shows its done
  // or failed page it is closed as the user would; a run that closed its
  // window itself ends on its own. Answers the exit code, -1 when it did not
  // end in time.
  int UpgradeToTheEnd(const platform::os::SpawnOptions& options) {
    const size_t earlier_log = Log("Prandel.log").size();
    zarn_testing::ScopedChildProcess prandel;
    if (prandel.Start(options) != 0)
      return -1;
    int exit_code = -1;
    bool ended = false;
    const bool paged = WaitFor(
        [&] {
          const std::string log = Log("Prandel.log");
          const size_t from = log.size() >= earlier_log ? earlier_log : 0;
          if (log.find(kDonePage, from) != std::string::npos ||
              log.find(kFailedPage, from) != std::string::npos)
            return true;
          // Ended, but left for Wait to reap.
          siginfo_t info = {};
          ended = waitid(P_PID, static_cast<id_t>(prandel.pid()), &info,
                         WEXITED | WNOHANG | WNOWAIT) == 0 &&
                  info.si_pid == prandel.pid();
          return ended;
        },
        milliseconds(120000));
    if (!paged)
      return -1;
    if (ended)
      return prandel.Wait(10000, &exit_code) == 0 ? exit_code : -1;
    EXPECT_EQ(0, ClosePrandelWindow());
    return prandel.Wait(60000, &exit_code) == 0 ? exit_code : -1;
  }

  // The fault is gone: the next update, started as the running client starts
  // it (its own folder's updater, by its name), installs 1.0.0.2, and the
  // launcher starts it.
  void ExpectTheNextUpdateInstalls() {
    if (ConfiguredVersion() == "1.0.0.1") {
      ASSERT_TRUE(fs::exists(program_ + "/Prandel"))
          << "the running client can no longer start its updater";
      EXPECT_EQ(2, RunPrandel({"--action=checkupdate"}));
      EXPECT_EQ(0, UpgradeToTheEnd(Options({"--action=upgrade", "--mode=auto"})));
    }
    EXPECT_EQ("1.0.0.2", ConfiguredVersion());
    EXPECT_EQ(root_ + "/1.0.0.2/zarnclient", LaunchedClient());
    EXPECT_EQ("1.0.0.2", temp_.ReadFile("1.2.3.4/client/1.0.0.2/readme.txt"));
  }

  static constexpr const char* kDonePage = "ProcessWindowWin: page upgrade_done_dialog_new.xml shown";
  static constexpr const char* kFailedPage =
      "ProcessWindowWin: page upgrade_failed_dialog_new.xml shown";

  std::string root_launcher_;
  std::string client_bytes_;
  std::string full_package_;
};

// The step, and whether the install tree lies on a tmpfs.
using KillCase = std::tuple<const char*, bool>;

class InstallKillTest : public InstallStepFixture,
                        public ::testing::WithParamInterface<KillCase> {
 protected:
  void SetUp() override {
    if (std::get<1>(GetParam())) {
      tmpfs_ = std::make_unique<MemoryFolder>(temp_.path(), "tmpfs");
      if (!tmpfs_->Ready())
        GTEST_SKIP() << "needs root to mount a tmpfs";
    }
    InstallStepFixture::SetUp();
  }

  // Mounted over the fixture's folder before the tree is made, and gone
  // before that folder is.
  std::unique_ptr<MemoryFolder> tmpfs_;
};

TEST_P(InstallKillTest, TheLauncherStartsAClientAndTheNextRunCleansUp) {
  const std::string step = std::get<0>(GetParam());
  ASSERT_NO_FATAL_FAILURE(OfferTheNextVersion());
  EXPECT_EQ(2, RunPrandel({"--action=checkupdate"}));
  // The user's files are there before the install starts.
  for (const std::string& folder : {root_, program_}) {
    for (const char* user_file : kUserFiles)
      std::ofstream(folder + "/" + user_file) << "the user's";
  }

  const std::string marker = temp_.Path("paused");
  platform::os::SpawnOptions options = Options({"--action=upgrade", "--mode=auto"});
  options.environment_additions.emplace_back("PRANDEL_PAUSE_AT", step);
  options.environment_additions.emplace_back("PRANDEL_PAUSE_MARKER", marker);
  zarn_testing::ScopedChildProcess prandel;
  ASSERT_EQ(0, prandel.Start(options));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(marker); }, milliseconds(120000)))
      << "the install never reached " << step;
  prandel.Kill();

  // The launcher starts a client: the real one, or the updater standing in
  // for it, which puts the real one back and starts it; once config.ini
  // names the new version, the new one.
  EXPECT_EQ(
      ConfiguredVersion() == "1.0.0.2" ? root_ + "/1.0.0.2/zarnclient" : program_ + "/zarnclient",
      LaunchedClient());

  // The next run of the updater removes what the killed one staged, and
  // nothing of the user's.
  RunPrandel({"--action=checkupdate"});
  EXPECT_EQ(std::vector<std::string>{}, Leftovers(program_));
  EXPECT_EQ(std::vector<std::string>{}, Leftovers(root_));
  EXPECT_EQ(std::vector<std::string>{}, Leftovers(root_ + "/1.0.0.2"));
  // Nor a record of a swap that would let a later "zarnclient.old" count as
  // the client.
  EXPECT_FALSE(fs::exists(temp_.Path("appdata/zarnclient/tarvolesk/tmp/") + kTn +
                          "/swapped_client"));
  for (const std::string& folder : {root_, program_}) {
    for (const char* user_file : kUserFiles) {
      std::ifstream in(folder + "/" + user_file);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ("the user's", text) << folder << "/" << user_file;
    }
  }
  EXPECT_EQ(platform::base::Md5Hex(client_bytes_),
            platform::base::Md5Hex(temp_.ReadFile("1.2.3.4/client/1.0.0.1/zarnclient")));
  struct stat info;
  ASSERT_EQ(0, stat((root_ + "/config.ini").c_str(), &info));
  EXPECT_EQ(0644u, info.st_mode & 07777);
  ASSERT_EQ(0, stat(root_launcher_.c_str(), &info));
  EXPECT_EQ(0755u, info.st_mode & 0755);

  ExpectTheNextUpdateInstalls();
}

// Each step of an install a fault is put at. The first staged copy of the
// client's name is the updater's stand-in, of "launcher" and "config.ini"
// the package's own at the root; "readme.txt" is a copy of the version
// folder's batch, "batch-recorded" the point after the batch's names are
// reserved and before any copy of them is made, "batch-flushed" the point
// after its flush and before its renames; "config-applied" the point where
// config.ini names the new version and nothing else has been handed to it.
const char* const kInstallSteps[] = {"copy-recorded zarnclient",
                                     "copy-created zarnclient",
                                     "copy-flushed zarnclient",
                                     "swap-staged",
                                     "swap-old-recorded",
                                     "swap-old-kept",
                                     "swap-enabled",
                                     "copy-recorded launcher",
                                     "copy-created launcher",
                                     "copy-flushed launcher",
                                     "copy-recorded config.ini",
                                     "copy-created config.ini",
                                     "copy-flushed config.ini",
                                     "copy-created readme.txt",
                                     "batch-recorded",
                                     "batch-flushed",
                                     "root-staged",
                                     "root-applied",
                                     "swap-undo",
                                     "post-install",
                                     "config-staged",
                                     "config-applied"};

std::string StepName(std::string step) {
  for (char& c : step) {
    if (!isalnum(static_cast<unsigned char>(c)))
      c = '_';
  }
  return step;
}

INSTANTIATE_TEST_SUITE_P(EachStep,
                         InstallKillTest,
                         ::testing::Combine(::testing::ValuesIn(kInstallSteps), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<KillCase>& info) {
                           return StepName(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "_tmpfs" : "_disk");
                         });

// The install root lies on a small ext4 disk of its own, which the test build
// of the running updater fills at the step. The test mounts it as root and
// gives the tree to an ordinary user; Prandel and the launcher run as that
// user, for whom the disk is full before the blocks only root may take.
class InstallDiskFullTest : public InstallStepFixture,
                            public ::testing::WithParamInterface<const char*> {
 protected:
  // Beside the running version's updater and its stand-in copy (two copies
  // of the built program, whose size the build decides: some 16 MB, 52 MB
  // with a sanitizer), the rest of the tree, the package's files and their
  // staged copies fit in this many megabytes with room to spare.
  static constexpr int kRootDiskRoomMegabytes = 64;

  void SetUp() override {
    std::error_code error;
    const auto program = fs::file_size(platform::os::GetProgramFolder() + "/prandel_pausing", error);
    const int megabytes =
        static_cast<int>(2 * (error ? 0 : program) / (1024 * 1024)) + kRootDiskRoomMegabytes;
    disk_ = std::make_unique<LoopDisk>(temp_.Path("root_disk.img"), temp_.Path("1.2.3.4"),
                                       megabytes);
    if (!disk_->Ready())
      GTEST_SKIP() << "needs root, a loop device and mkfs.ext4";
    InstallStepFixture::SetUp();
    if (HasFatalFailure())
      return;
    const uid_t user = AnotherUser();
    std::error_code walk_error;
    for (auto entry = fs::recursive_directory_iterator(temp_.path(), walk_error);
         !walk_error && entry != fs::recursive_directory_iterator(); entry.increment(walk_error)) {
      ASSERT_EQ(0, lchown(entry->path().c_str(), user, user)) << entry->path();
    }
    ASSERT_FALSE(walk_error) << walk_error.message();
    ASSERT_EQ(0, chown(temp_.path().c_str(), user, user));
    prandel_user_ = user;
  }
  void TearDown() override {
    InstallStepFixture::TearDown();
    disk_.reset();
  }

  std::unique_ptr<LoopDisk> disk_;
};

TEST_P(InstallDiskFullTest, TheNextUpdateInstallsOnceTheDiskHasRoom) {
  const std::string step = GetParam();
  ASSERT_NO_FATAL_FAILURE(OfferTheNextVersion());
  EXPECT_EQ(2, RunPrandel({"--action=checkupdate"}));
  const std::string marker = temp_.Path("filled");
  const std::string filler = temp_.Path("1.2.3.4/filler");
  platform::os::SpawnOptions options = Options({"--action=upgrade", "--mode=auto"});
  options.environment_additions.emplace_back("PRANDEL_FILL_AT", step);
  options.environment_additions.emplace_back("PRANDEL_FILL_FILE", filler);
  options.environment_additions.emplace_back("PRANDEL_PAUSE_MARKER", marker);
  const int exit_code = UpgradeToTheEnd(options);
  ASSERT_TRUE(fs::exists(marker)) << "the install never reached " << step;
  struct stat marker_info;
  ASSERT_EQ(0, stat(marker.c_str(), &marker_info));
  EXPECT_EQ(prandel_user_, marker_info.st_uid) << "Prandel ran as the ordinary user";
  const std::string configured = ConfiguredVersion();
  if (configured == "1.0.0.1") {
    // A failed run: the running version is whole and can update again; the
    // launcher starts it.
    EXPECT_NE(0, exit_code);
    EXPECT_EQ(program_ + "/zarnclient", LaunchedClient());
    EXPECT_EQ(platform::base::Md5Hex(client_bytes_),
              platform::base::Md5Hex(temp_.ReadFile("1.2.3.4/client/1.0.0.1/zarnclient")));
  } else {
    // Nothing was left to write on that disk: the run installed.
    EXPECT_EQ("1.0.0.2", configured);
    EXPECT_EQ(0, exit_code);
  }
  fs::remove(filler);
  ExpectTheNextUpdateInstalls();
}

INSTANTIATE_TEST_SUITE_P(EachStep,
                         InstallDiskFullTest,
                         ::testing::ValuesIn(kInstallSteps),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return StepName(info.param);
                         });

// An update server that lies about the package, then tells the truth: the
// lying run fails and leaves the running version whole, and the next update
// installs.
struct Lie {
  const char* name;
  // The offer's record of the package at |url| whose bytes are |bytes|.
  std::string (*record)(const std::string& url, const std::string& bytes);
  // The package's answer instead of its bytes (status 0: the bytes).
  int status;
  const char* location;
  // Only the first half of the bytes.
  bool cut;
};

std::string HonestRecord(const std::string& url, const std::string& bytes) {
  return PackageRecord(url, bytes);
}
std::string WrongDigest(const std::string& url, const std::string& bytes) {
  return PackageRecord(url, bytes + "x");
}
// More megabytes to unpack than any disk has (and than 32 bits hold).
std::string HugeUnpacked(const std::string& url, const std::string& bytes) {
  std::string record = PackageRecord(url, bytes);
  const std::string key = R"("decompress":)";
  const std::size_t at = record.find(key) + key.size();
  return record.substr(0, at) + "9007199254740991" + record.substr(record.find(',', at));
}

class LyingServerTest : public InstallStepFixture, public ::testing::WithParamInterface<Lie> {};

TEST_P(LyingServerTest, TheNextHonestUpdateInstalls) {
  const Lie& lie = GetParam();
  ASSERT_NO_FATAL_FAILURE(OfferTheNextVersion());
  ServeTheOffer(lie.record(by_name_.Url("/p/full.zip"), full_package_));
  for (auto* server : {&by_name_, &by_address_}) {
    if (lie.cut)
      server->ServeBody("/p/full.zip", full_package_.substr(0, full_package_.size() / 2));
    if (lie.status != 0) {
      zarn_testing::HttpResponse answer = zarn_testing::HttpResponse::Text(lie.status, "");
      if (lie.location)
        answer.headers.push_back({"Location", lie.location});
      server->Serve("GET", "/p/full.zip", answer);
    }
    server->ServeBody("/p/other.zip", "PK\x03\x04 not the package");
  }
  RunPrandel({"--action=checkupdate"});
  EXPECT_NE(0, UpgradeToTheEnd(Options({"--action=upgrade", "--mode=auto"})));
  EXPECT_EQ("1.0.0.1", ConfiguredVersion());
  EXPECT_EQ(program_ + "/zarnclient", LaunchedClient());
  EXPECT_EQ(std::vector<std::string>{}, Leftovers(program_));
  EXPECT_EQ(std::vector<std::string>{}, Leftovers(root_));
  ServeTheOffer(PackageRecord(by_name_.Url("/p/full.zip"), full_package_));
  ExpectTheNextUpdateInstalls();
}

INSTANTIATE_TEST_SUITE_P(
    EachLie,
    LyingServerTest,
    ::testing::Values(Lie{"WrongDigest", WrongDigest, 0, nullptr, false},
                      Lie{"HalfTheBytes", HonestRecord, 0, nullptr, true},
                      Lie{"HugeUnpackedSize", HugeUnpacked, 0, nullptr, false},
                      Lie{"RedirectToAnotherFile", HonestRecord, 302, "/p/other.zip", false},
                      Lie{"RedirectToALocalFile", HonestRecord, 302, "file:///etc/passwd", false}),
    [](const ::testing::TestParamInfo<Lie>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace prandel_test
