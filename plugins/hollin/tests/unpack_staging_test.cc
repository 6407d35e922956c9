#include "plugins/hollin/unpack_staging.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "plugins/hollin/archive_names.h"
#include "testing/support/temp_folder.h"

namespace hollin {
namespace {

namespace fs = std::filesystem;

// Every file under |folder|, by its path below it, with its content.
std::map<std::string, std::string> Files(const zarn_testing::TempFolder& temp,
                                         const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(temp.Path(folder))) {
    if (entry.is_regular_file()) {
      const std::string below = fs::relative(entry.path(), temp.Path(folder)).string();
      files[below] = temp.ReadFile(folder + "/" + below);
    }
  }
  return files;
}

const std::map<std::string, std::string> kBefore = {
    {"a.txt", "old a"}, {"sub/b.txt", "old b"}, {"sub/keep.txt", "keep"}, {"other.txt", "o"}};
const std::map<std::string, std::string> kUnpacked = {
    {"a.txt", "new a"}, {"sub/b.txt", "new b"}, {"sub/c.txt", "new c"}, {"d/e.txt", "new e"}};
// Two files replaced (each set aside, then moved in), one file and one folder new, and the
// removal of the move-in's list at the end.
constexpr int kMoveInSteps = 7;

std::map<std::string, std::string> Merged() {
  std::map<std::string, std::string> merged = kBefore;
  for (const auto& [name, content] : kUnpacked)
    merged[name] = content;
  return merged;
}

void Unpack(const zarn_testing::TempFolder& temp, const UnpackStaging& staging,
            const std::map<std::string, std::string>& files) {
  for (const auto& [name, content] : files)
    temp.WriteFile(fs::relative(staging.folder() + "/" + name, temp.path()).string(), content);
}

// Names in |folder| other than |except|.
std::vector<std::string> Others(const std::string& folder, const std::string& except) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string() != except)
      names.push_back(entry.path().filename().string());
  }
  return names;
}

int g_steps = 0;
int g_fail_at = 0;
int g_kill_at = 0;
bool FailOrKill(const std::string&) {
  ++g_steps;
  if (g_steps == g_kill_at)
    kill(getpid(), SIGKILL);
  return g_steps != g_fail_at;
}

// A step that fails at any point of the move-in takes back the ones before it: the target
// holds exactly what it held. Without a failure the unpack is merged into what is there.
TEST(UnpackStaging, MoveInIsAllOrNothing) {
  for (int fail_at = 0; fail_at <= kMoveInSteps; ++fail_at) {
    SCOPED_TRACE("failing step " + std::to_string(fail_at));
    zarn_testing::TempFolder temp;
    for (const auto& [name, content] : kBefore)
      temp.WriteFile("root/" + name, content);
    g_steps = 0;
    g_fail_at = fail_at;
    g_kill_at = 0;
    UnpackStaging::SetStepHookForTesting(&FailOrKill);
    {
      UnpackStaging staging(temp.Path("root"));
      ASSERT_TRUE(staging.ok());
      Unpack(temp, staging, kUnpacked);
      EXPECT_EQ(staging.MoveIn(), fail_at == 0);
    }
    UnpackStaging::SetStepHookForTesting(nullptr);
    if (fail_at == 0) {
      EXPECT_EQ(g_steps, kMoveInSteps);
    }
    EXPECT_EQ(Files(temp, "root"), fail_at == 0 ? Merged() : kBefore);
    // The staging folder and what was set aside in it are gone.
    EXPECT_EQ(Others(temp.path(), "root"), std::vector<std::string>());
  }
}

// A process killed at any step of a move-in, or of the take-back after a failed step, leaves
// the target part old, part new (or with a replaced file missing). The next unpack into it, or
// the next start, takes that move-in back: the target is wholly as before, and a new unpack then
// lands whole.
TEST(UnpackStaging, AMoveInKilledAtAnyStepIsTakenBackByTheNextRun) {
  struct Case {
    int fail_at;
    int kill_at;
  };
  std::vector<Case> cases;
  for (int step = 1; step <= kMoveInSteps; ++step)
    cases.push_back({0, step});
  // Failing at the fifth step, the take-back has four entries to undo, in up to six steps.
  for (int step = 6; step <= 11; ++step)
    cases.push_back({5, step});
  for (const Case& c : cases) {
    for (const bool by_next_unpack : {true, false}) {
      SCOPED_TRACE("fail at " + std::to_string(c.fail_at) + ", kill at " +
                   std::to_string(c.kill_at) + (by_next_unpack ? ", next unpack" : ", next start"));
      zarn_testing::TempFolder temp;
      for (const auto& [name, content] : kBefore)
        temp.WriteFile("parent/root/" + name, content);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        g_steps = 0;
        g_fail_at = c.fail_at;
        g_kill_at = c.kill_at;
        UnpackStaging::SetStepHookForTesting(&FailOrKill);
        bool moved;
        {
          UnpackStaging staging(temp.Path("parent/root"));
          Unpack(temp, staging, kUnpacked);
          moved = staging.MoveIn();
        }
        _exit(moved ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      // A take-back shorter than the step named finishes, and the child ends on its own.
      if (c.fail_at == 0 || !WIFEXITED(status)) {
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
      } else {
        EXPECT_EQ(WEXITSTATUS(status), 1);
      }
      if (by_next_unpack) {
        UnpackStaging staging(temp.Path("parent/root"));
        ASSERT_TRUE(staging.ok());
        EXPECT_EQ(Files(temp, "parent/root"), kBefore);
        EXPECT_EQ(Others(temp.Path("parent"), "root").size(), 1u) << "only the new staging folder";
        Unpack(temp, staging, kUnpacked);
        ASSERT_TRUE(staging.MoveIn());
        EXPECT_EQ(Files(temp, "parent/root"), Merged());
      } else {
        UnpackStaging::RecoverAllIn(temp.Path("parent"));
        EXPECT_EQ(Files(temp, "parent/root"), kBefore);
      }
      EXPECT_EQ(Others(temp.Path("parent"), "root"), std::vector<std::string>());
    }
  }
}

// The staging folder of an unpack still running is no leftover: another unpack into the same
// target, or a start meanwhile, leaves it, and it moves in as usual.
TEST(UnpackStaging, ALiveUnpackIsNotTakenForALeftover) {
  zarn_testing::TempFolder temp;
  for (const auto& [name, content] : kBefore)
    temp.WriteFile("parent/root/" + name, content);
  UnpackStaging running(temp.Path("parent/root"));
  ASSERT_TRUE(running.ok());
  Unpack(temp, running, kUnpacked);
  UnpackStaging::RecoverAllIn(temp.Path("parent"));
  {
    UnpackStaging second(temp.Path("parent/root"));
    ASSERT_TRUE(second.ok());
  }
  ASSERT_TRUE(fs::is_directory(running.folder()));
  EXPECT_TRUE(running.MoveIn());
  EXPECT_EQ(Files(temp, "parent/root"), Merged());
}

// A staging folder the recovery finds may be planted or damaged: links in place of its folders,
// a pipe in place of its list, a folder of another user. Recovery then moves nothing into or out
// of the target, never waits, and leaves the folder for whoever made it.
TEST(UnpackStaging, APlantedStagingFolderMovesNothingAcrossTheTarget) {
  struct Case {
    const char* what;
    // Plants the staging folder |staging| (made, empty) whose outside folder is |outside|.
    void (*plant)(const std::string& staging, const std::string& outside);
  };
  static const auto list = [](const std::string& staging, const std::string& text) {
    std::ofstream(staging + "/moves", std::ios::binary) << text;
  };
  const Case kCases[] = {
      {"set-aside folder links out",
       [](const std::string& staging, const std::string& outside) {
         EXPECT_EQ(symlink(outside.c_str(), (staging + "/aside").c_str()), 0);
         list(staging, std::string("secret.txt\0", 11));
       }},
      {"a folder within the set-aside one links out",
       [](const std::string& staging, const std::string& outside) {
         fs::create_directories(staging + "/aside");
         EXPECT_EQ(symlink(outside.c_str(), (staging + "/aside/sub").c_str()), 0);
         list(staging, std::string("sub/secret.txt\0", 15));
       }},
      {"content folder links out",
       [](const std::string& staging, const std::string& outside) {
         EXPECT_EQ(symlink(outside.c_str(), (staging + "/content").c_str()), 0);
         list(staging, std::string("a.txt\0", 6));
       }},
      {"a folder within the content links out",
       [](const std::string& staging, const std::string& outside) {
         fs::create_directories(staging + "/content");
         EXPECT_EQ(symlink(outside.c_str(), (staging + "/content/sub").c_str()), 0);
         list(staging, std::string("sub/b.txt\0", 10));
       }},
      {"the list is a pipe nobody writes",
       [](const std::string& staging, const std::string&) {
         fs::create_directories(staging + "/content");
         EXPECT_EQ(mkfifo((staging + "/moves").c_str(), 0600), 0);
       }},
      {"the list is a link to a list elsewhere",
       [](const std::string& staging, const std::string& outside) {
         fs::create_directories(staging + "/content");
         std::ofstream(outside + "/list", std::ios::binary) << std::string("a.txt\0", 6);
         EXPECT_EQ(symlink((outside + "/list").c_str(), (staging + "/moves").c_str()), 0);
       }},
      {"the list names more entries than an archive holds",
       [](const std::string& staging, const std::string&) {
         fs::create_directories(staging + "/content");
         std::string names;
         for (size_t i = 0; i < kMaxArchiveEntries; ++i)
           names += "n" + std::to_string(i) + '\0';
         list(staging, names + std::string("a.txt\0", 6));
       }},
      {"the folder is another user's",
       [](const std::string& staging, const std::string&) {
         fs::create_directories(staging + "/content");
         list(staging, std::string("a.txt\0", 6));
         EXPECT_EQ(chown(staging.c_str(), 65534, 65534), 0);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    zarn_testing::TempFolder temp;
    for (const auto& [name, content] : kBefore)
      temp.WriteFile("parent/root/" + name, content);
    temp.WriteFile("outside/secret.txt", "secret");
    temp.WriteFile("outside/sub/secret.txt", "secret");
    const std::string staging = temp.Path("parent/.root.unpack.p1ant3");
    ASSERT_TRUE(fs::create_directory(staging));
    c.plant(staging, temp.Path("outside"));
    const std::map<std::string, std::string> outside = Files(temp, "outside");
    // Bounded: a recovery that waits on the pipe is released by a writer, then fails the case.
    auto recovered =
        std::async(std::launch::async, [&] { UnpackStaging::RecoverAllIn(temp.Path("parent")); });
    if (recovered.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the recovery waits on the list";
      std::ofstream(staging + "/moves") << "";
    }
    recovered.wait();
    EXPECT_EQ(Files(temp, "parent/root"), kBefore);
    EXPECT_EQ(Files(temp, "outside"), outside);
  }
}

// A file that takes an entry's name between the look and the move (another program writing
// into the folder) is never moved over: the move-in fails, is taken back, and that file stays.
TEST(UnpackStaging, AnEntryThatTakesTheNameMeanwhileIsKept) {
  zarn_testing::TempFolder temp;
  for (const auto& [name, content] : kBefore)
    temp.WriteFile("root/" + name, content);
  static std::string planted;
  planted = temp.Path("root/sub/c.txt");
  UnpackStaging::SetStepHookForTesting([](const std::string& relative) {
    if (relative == "sub/c.txt" && !fs::exists(planted))
      std::ofstream(planted) << "someone's";
    return true;
  });
  {
    UnpackStaging staging(temp.Path("root"));
    ASSERT_TRUE(staging.ok());
    Unpack(temp, staging, kUnpacked);
    EXPECT_FALSE(staging.MoveIn());
  }
  UnpackStaging::SetStepHookForTesting(nullptr);
  std::map<std::string, std::string> expected = kBefore;
  expected["sub/c.txt"] = "someone's";
  EXPECT_EQ(Files(temp, "root"), expected);
}

TEST(UnpackStaging, MissingTargetTakesTheUnpackWhole) {
  zarn_testing::TempFolder temp;
  {
    UnpackStaging staging(temp.Path("deep/root/"));
    ASSERT_TRUE(staging.ok());
    temp.WriteFile(fs::relative(staging.folder() + "/x.txt", temp.path()).string(), "x");
    EXPECT_TRUE(staging.MoveIn());
  }
  EXPECT_EQ(temp.ReadFile("deep/root/x.txt"), "x");
  for (const auto& entry : fs::directory_iterator(temp.Path("deep")))
    EXPECT_EQ(entry.path().filename().string(), "root");
}

}  // namespace
}  // namespace hollin
