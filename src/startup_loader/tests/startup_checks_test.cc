// The browser start-up checks, through the real host program: single
// instance, the running updater, stale processes of earlier runs and the
// shared-memory blocks they left. Each start gets --debug_url= so that, once
// the checks pass, it ends with 10005 (no start URL) instead of a browser.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/process_control.h"
#include "platform/os/process_spawn.h"
#include "src/vorla_extension_system/ipc/owned_block_name.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/client_install.h"
#include "testing/support/temp_folder.h"

namespace {

// One limit shared by the file polling, the waits for a stopped process and the waits for a
// child's exit. It bounds each wait on its own, so a test with several waits can take longer than
// this.
constexpr int kWaitMs = 20000;
// An exit status keeps only the low eight bits of the client's result, so the tests compare
// remainders: 10005 - 39 * 256 = 21 here, and likewise 22 for 10006 and 20 for 10004. The three
// stay distinct after the cut.
constexpr int kChecksPassed = 10005 % 256;
constexpr int kAnotherInstance = 10006 % 256;
constexpr int kUpdaterInstalling = 10004 % 256;

// Polls until the file has some content and returns it. A file that does not exist yet reads as
// empty and is simply tried again; on timeout the result is empty, so a caller's comparison with
// the expected word fails instead of hanging.
std::string WaitForFile(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text.empty())
      return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::string();
}

// Reads the state letter from the process's stat line, for example "12 (zarnclient) T 1 ...". The
// name in parentheses may itself contain a ")", so the search runs from the end, and the letter
// stands two characters after the last one. A process that is gone gives an empty text and
// therefore false.
bool IsStopped(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

// Gives each test its own program, data and runtime folders. The client and the helper processes
// get the same environment, because the tests rely on the client seeing the locks, windows and
// markers that the helpers hold.
class StartupChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zarn_testing::CopyExecutableFile(ZARNCLIENT_PATH, program_.Path("zarnclient")));
    ASSERT_TRUE(zarn_testing::CopyExecutableFile(CORVANE_PATH, program_.Path("libCorvane.so")));
    WriteAppJson("single");
  }

  // Replaces the whole app.json, so a test can change |share_memory| between two starts. The value
  // goes into the JSON text unescaped and must not contain quotes or backslashes. The service
  // addresses all point at the loopback interface, which keeps a start off the network.
  void WriteAppJson(const std::string& share_memory) {
    program_.WriteFile("app.json", R"({"server_url": "s", "tn": "ed", "pn": "p", "share_memory": ")" +
                                       share_memory + R"(", "environment": "test",
        "sls_log_end_point": "https://127.0.0.1:9",
        "time_stamp_server_url": "https://127.0.0.1:9/t",
        "time_service_trusted_host": "127.0.0.1",
        "httpdns_production_config_host": "127.0.0.1:9",
        "httpdns_development_config_host": "127.0.0.1:9",
        "httpdns_config_fallback_ips": ["127.0.0.1"],
        "httpdns_default_service_ip": "127.0.0.1:9",
        "httpdns_client_ip_lookup_host": "127.0.0.1:9"})");
  }

  std::vector<std::pair<std::string, std::string>> Environment() const {
    return {{"LOCALAPPDATA", data_.path()}, {"XDG_RUNTIME_DIR", runtime_.path()}};
  }

  // Builds the command line of the test helper: the first argument selects what it does, the rest
  // are that mode's parameters.
  platform::os::SpawnOptions Helper(const std::vector<std::string>& arguments) const {
    platform::os::SpawnOptions options;
    options.argv = {OS_TEST_HELPER_PATH};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.environment_additions = Environment();
    return options;
  }

  int RunClient() {
    platform::os::SpawnOptions options;
    options.argv = {program_.Path("zarnclient"), "--debug_url="};
    options.environment_additions = Environment();
    // No exit status is negative, so if the child cannot be run to its end the caller's comparison
    // of the code fails too.
    int exit_code = -1;
    EXPECT_EQ(0, zarn_testing::RunChildProcess(options, kWaitMs, &exit_code));
    return exit_code;
  }

  zarn_testing::TempFolder program_;
  zarn_testing::TempFolder data_;
  zarn_testing::TempFolder runtime_;
};

TEST_F(StartupChecksTest, AnotherInstanceOfTheSameConfigurationIsRefused) {
  struct Case {
    const char* share_memory;
    // With an empty |share_memory| the start is expected to pass the check even while a helper
    // runs with the same empty name.
    int exit_code;
  } const kCases[] = {{"single", kAnotherInstance}, {"", kChecksPassed}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.share_memory);
    WriteAppJson(c.share_memory);
    // The name differs per case, "held_single" and "held_", so the second case cannot take the
    // first one's file for its own.
    const std::string ready = runtime_.Path(std::string("held_") + c.share_memory);
    // Declared inside the loop so that the holder lasts for one case only; the starts after the
    // loop need the name to be free.
    zarn_testing::ScopedChildProcess holder;
    ASSERT_EQ(0, holder.Start(Helper({"lock-hold", c.share_memory, "30", ready})));
    if (*c.share_memory != '\0') {
      // The client may start only after the lock is really held, otherwise it could win the race
      // and pass the check.
      ASSERT_EQ("locked", WaitForFile(ready));
    }
    EXPECT_EQ(c.exit_code, RunClient());
  }
  // Once the holder is gone the name is free again.
  WriteAppJson("single");
  EXPECT_EQ(kChecksPassed, RunClient());
  EXPECT_EQ(kChecksPassed, RunClient()) << "a finished start released its lock";
}

TEST_F(StartupChecksTest, InstallingUpdaterWinsAndADownloadingOneIsClosed) {
  // The state of the "update_downloaded" marker when the client starts: no process ever held it, a
  // live process holds it, or its holder was killed beforehand. The last must count like the
  // first, so what matters is a living holder and not that the marker once existed.
  enum class Marker { kNone, kHeld, kHolderDied };
  struct Case {
    const char* label;
    Marker marker;
    int exit_code;
    bool updater_closed;
  } const kCases[] = {
      {"installing", Marker::kNone, kUpdaterInstalling, false},
      {"downloading", Marker::kHeld, kChecksPassed, true},
      {"marker holder died", Marker::kHolderDied, kUpdaterInstalling, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const std::string listening = runtime_.Path(std::string("listening_") + c.label);
    zarn_testing::ScopedChildProcess updater;
    ASSERT_EQ(0, updater.Start(Helper({"window-listen", "Prandel", "Prandeled", listening})));
    // The updater window must exist before the client looks for it, or the start would pass as if
    // no updater were running.
    ASSERT_EQ("listening", WaitForFile(listening));
    zarn_testing::ScopedChildProcess marker;
    if (c.marker != Marker::kNone) {
      const std::string held = runtime_.Path(std::string("marker_") + c.label);
      ASSERT_EQ(0, marker.Start(Helper({"marker-hold", "update_downloaded", "30", held})));
      // Waiting for "held" before the kill makes sure the marker was really taken; without it the
      // third case could shrink to the first.
      ASSERT_EQ("held", WaitForFile(held));
      if (c.marker == Marker::kHolderDied)
        marker.Kill();
    }
    EXPECT_EQ(c.exit_code, RunClient());
    if (c.updater_closed) {
      int exit_code = -1;
      // A helper that ends by itself with 0 has handled the close request; a killed one would not
      // report that code.
      ASSERT_EQ(0, updater.Wait(kWaitMs, &exit_code));
      EXPECT_EQ(0, exit_code) << "the updater window got its close request";
    } else {
      EXPECT_TRUE(platform::os::IsProcessAlive(updater.pid())) << "activated, not closed";
    }
  }
}

// Two identical stopped clients run from different folders, and only the one whose executable the
// new start shares may die. This pins the match to the full path rather than to the file name.
TEST_F(StartupChecksTest, StaleProcessesOfThisProgramFolderAreKilled) {
  zarn_testing::TempFolder elsewhere;
  ASSERT_TRUE(zarn_testing::CopyExecutableFile(ZARNCLIENT_PATH, elsewhere.Path("zarnclient")));
  ASSERT_TRUE(zarn_testing::CopyExecutableFile(CORVANE_PATH, elsewhere.Path("libCorvane.so")));
  elsewhere.WriteFile("app.json", "{}");
  // The debug switch makes the process stop itself, which keeps it alive and idle until something
  // kills it.
  auto stale_options = [this](const std::string& program) {
    platform::os::SpawnOptions options;
    options.argv = {program, "--type=vorla_stale", "--debug-vorla-extension"};
    options.environment_additions = Environment();
    return options;
  };
  zarn_testing::ScopedChildProcess stale;
  zarn_testing::ScopedChildProcess other_folder;
  ASSERT_EQ(0, stale.Start(stale_options(program_.Path("zarnclient"))));
  ASSERT_EQ(0, other_folder.Start(stale_options(elsewhere.Path("zarnclient"))));
  // Both wait, stopped, for a debugger that never comes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  // Both must have reached their stopped state before the client starts; a process still being
  // launched might not yet look like a run of this program. The loop also ends on timeout, so the
  // assertion after it decides.
  while (!(IsStopped(stale.pid()) && IsStopped(other_folder.pid())) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(IsStopped(stale.pid()) && IsStopped(other_folder.pid()));

  EXPECT_EQ(kChecksPassed, RunClient());
  int exit_code = 0;
  // Only the end of the process within the limit is checked, not its exit code.
  EXPECT_EQ(0, stale.Wait(kWaitMs, &exit_code)) << "the stale process was killed";
  EXPECT_TRUE(platform::os::IsProcessAlive(other_folder.pid()));
}

// Only this user's processes are candidates: the same program run by another
// user (root drops to nobody, who can read the program folder) stays.
TEST_F(StartupChecksTest, StaleLookingProcessOfAnotherUserStays) {
  if (getuid() != 0)
    GTEST_SKIP() << "needs root to start the program as another user";
  // The other user must be able to enter the program folder and read the copies in it, whatever
  // mode the folder was created with.
  ASSERT_EQ(0, chmod(program_.path().c_str(), 0755));
  zarn_testing::ScopedChildProcess other_user;
  // 65534 is the usual user id of nobody. The test watches the client through the helper's own
  // pid, so the helper has to become the client rather than start it as a child.
  ASSERT_EQ(0, other_user.Start(Helper({"exec-as-user", "65534", program_.Path("zarnclient"),
                                        "--type=vorla_stale", "--debug-vorla-extension"})));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!IsStopped(other_user.pid()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(IsStopped(other_user.pid())) << "nobody's client waits for its debugger";

  EXPECT_EQ(kChecksPassed, RunClient());
  EXPECT_TRUE(platform::os::IsProcessAlive(other_user.pid()));
  // A killed child that nobody has reaped yet would show state Z here, so this also proves that
  // the process was neither ended nor resumed.
  EXPECT_TRUE(IsStopped(other_user.pid()));
}

// A shared-memory block of 4 bytes named |name| holding "blk!", mapped for the test.
class Block {
 public:
  // O_EXCL refuses a name that already exists, so a block left by something else is never adopted.
  // Any failure leaves |memory_| null, which the test sees through mapped().
  explicit Block(const std::string& name) : name_(name) {
    int fd = shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
      return;
    // A new shared-memory object has size zero; writing to the mapping before it is sized would
    // raise SIGBUS.
    if (ftruncate(fd, 4) == 0) {
      void* memory = mmap(nullptr, 4, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (memory != MAP_FAILED) {
        memory_ = static_cast<char*>(memory);
        std::memcpy(memory_, "blk!", 4);
      }
    }
    // The mapping stays valid without the descriptor.
    close(fd);
  }
  ~Block() {
    if (memory_)
      munmap(memory_, 4);
    // The client may have removed the name already; the call then fails and the result is ignored.
    shm_unlink(("/" + name_).c_str());
  }
  // Drops the mapping but keeps the name, which gives a block that exists and is used by no
  // process. Clearing the pointer stops the destructor from unmapping twice.
  void Unmap() {
    if (memory_)
      munmap(memory_, 4);
    memory_ = nullptr;
  }
  bool mapped() const { return memory_ != nullptr; }
  std::string bytes() const { return memory_ ? std::string(memory_, 4) : std::string(); }
  // Linux shows POSIX shared-memory objects as files in /dev/shm, so the name can be checked
  // without opening the block.
  bool exists() const {
    struct stat info;
    return stat(("/dev/shm/" + name_).c_str(), &info) == 0;
  }

 private:
  std::string name_;
  char* memory_ = nullptr;
};

// Covers both ways a block is judged. With an owner in its name, only the owner's life counts: the
// dead owner's block goes although this test still maps it. Without an owner, a mapped block stays
// and an unmapped one goes.
TEST_F(StartupChecksTest, BlocksOfDeadRunsAreRemovedAndLiveOnesStay) {
  // A pid that has just ended (reaped), so no process has it.
  pid_t dead = -1;
  {
    zarn_testing::ScopedChildProcess child;
    ASSERT_EQ(0, child.Start(Helper({"exit", "0"})));
    dead = child.pid();
    int exit_code = -1;
    ASSERT_EQ(0, child.Wait(kWaitMs, &exit_code));
  }
  // The id carries the pid in its upper 32 bits and 7 in the lower ones: pid 1234 gives 1234 *
  // 4294967296 + 7. The shift binds tighter than the "|".
  Block dead_owner(vorla_extension::ipc::NewOwnedBlockName(static_cast<int64_t>(dead) << 32 | 7));
  Block live_owner(
      vorla_extension::ipc::NewOwnedBlockName(static_cast<int64_t>(getpid()) << 32 | 7));
  // No pid is this large, so the name carries no owner.
  Block ownerless_mapped("ffffffff-ffff-4fff-8fff-" + std::string("000000000001"));
  Block ownerless_unused("ffffffff-ffff-4fff-8fff-" + std::string("000000000002"));
  ownerless_unused.Unmap();
  ASSERT_TRUE(dead_owner.mapped() && live_owner.mapped() && ownerless_mapped.mapped());
  ASSERT_TRUE(ownerless_unused.exists());

  EXPECT_EQ(kChecksPassed, RunClient());
  EXPECT_FALSE(dead_owner.exists());
  // Unlinking removes the name only; the memory lives until the last mapping is gone.
  EXPECT_EQ("blk!", dead_owner.bytes()) << "a removed block stays readable where it is mapped";
  EXPECT_TRUE(live_owner.exists());
  EXPECT_TRUE(ownerless_mapped.exists());
  EXPECT_FALSE(ownerless_unused.exists());
}

}  // namespace
