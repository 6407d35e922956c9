/*
 * Checks three file-backed stores, each on a file in its own temporary folder: the JSON store,
 * then the registry and task stores. The JSON tests cover locking between processes, damaged or
 * missing files and cancelled changes. The registry and task tests check lookups, replacement and
 * deletion. Failures are expected as errno values returned from the calls, with 0 for success.
 */
#include <errno.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/json_file_store.h"
#include "platform/os/process_control.h"
#include "platform/os/process_spawn.h"
#include "platform/os/registry_store.h"
#include "platform/os/task_store.h"
#include "platform/os/tests/test_helper_paths.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/temp_folder.h"

namespace platform {
namespace os {
namespace {

TEST(JsonFileStore, ConcurrentWritersInSeveralProcessesLoseNothing) {
  zarn_testing::TempFolder folder;
  std::string path = folder.Path("counter.json");
  std::vector<pid_t> pids;
  // All three children are started before the first wait, so their updates can overlap. Each adds
  // 40, and 3 * 40 gives the 120 expected below; a lost update would leave a smaller count.
  for (int i = 0; i < 3; ++i) {
    pid_t pid = 0;
    ASSERT_EQ(SpawnProcess(HelperOptions("json-increment", {path, "40"}), &pid), 0);
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int exit_code = -1;
    ASSERT_EQ(WaitForProcessExit(pid, 30000, &exit_code), 0);
    EXPECT_EQ(exit_code, 0);
  }
  JsonFileStore store(path);
  Json::Value root;
  ASSERT_EQ(store.Read(&root), 0);
  EXPECT_EQ(root["count"].asInt(), 120);
}

TEST(JsonFileStore, DamagedFileIsKeptAsideNotOverwritten) {
  zarn_testing::TempFolder folder;
  // Nesting past the parser's limit makes jsoncpp throw; it is damage like any other.
  const std::string nested = std::string(2000, '[');
  // The cases are text that does not parse, valid JSON whose root is an array or a string, and
  // nesting that is too deep. A root that is not an object counts as damage as well.
  for (const std::string& damaged : {std::string("{not json"), std::string("[1,2]"),
                                     std::string("\"text\""), nested}) {
    std::string path = folder.WriteFile("store.json", damaged);
    JsonFileStore store(path);
    Json::Value root;
    EXPECT_EQ(store.Read(&root), ENODATA) << damaged;
    // Even when Read fails, the caller gets an empty object and not a half-parsed value.
    EXPECT_TRUE(root.isObject() && root.empty());
    ASSERT_FALSE(store.damaged_copy().empty());
    // damaged_copy() is a full path while ReadFile takes a name inside the folder, so the folder
    // path and one separator are cut off first.
    EXPECT_EQ(folder.ReadFile(store.damaged_copy().substr(folder.path().size() + 1)), damaged);
    // With the damaged file moved away, the update starts from an empty object and succeeds, which
    // shows that the store recovers without outside help.
    EXPECT_EQ(store.Update([](Json::Value& r) {
                r["a"] = 1;
                return true;
              }),
              0);
    ASSERT_EQ(store.Read(&root), 0);
    EXPECT_EQ(root["a"].asInt(), 1);
  }
}

TEST(JsonFileStore, StrictStoreLeavesMissingAndDamagedFilesAlone) {
  zarn_testing::TempFolder folder;
  // With both switches off, a missing file is an error instead of an empty object, and a damaged
  // one stays where it is. Read and Update must then fail without changing the file.
  JsonFileStore::Options strict;
  strict.move_damaged_aside = false;
  strict.missing_reads_empty = false;
  strict.indentation = "";
  auto add_a = [](Json::Value& r) {
    r["a"] = 1;
    return true;
  };
  JsonFileStore missing(folder.Path("missing.json"), strict);
  Json::Value root;
  EXPECT_EQ(missing.Read(&root), ENOENT);
  EXPECT_EQ(missing.Update(add_a), ENOENT);
  EXPECT_EQ(folder.ReadFile("missing.json"), "");

  std::string path = folder.WriteFile("broken.json", "{not json");
  JsonFileStore broken(path, strict);
  EXPECT_EQ(broken.Read(&root), ENODATA);
  EXPECT_EQ(broken.Update(add_a), ENODATA);
  EXPECT_TRUE(broken.damaged_copy().empty());
  EXPECT_EQ(folder.ReadFile("broken.json"), "{not json");

  // Replace writes without reading, so it also mends a broken file.
  EXPECT_EQ(broken.Replace(add_a), 0);
  // The empty indentation gives compact output on one line, closed by a newline.
  EXPECT_EQ(folder.ReadFile("broken.json"), "{\"a\":1}\n");
  EXPECT_EQ(broken.Update([](Json::Value& r) {
              r["b"] = 2;
              return true;
            }),
            0);
  ASSERT_EQ(broken.Read(&root), 0);
  EXPECT_EQ(root.size(), 2u);
}

// A lock that cannot be taken (other than an interrupted wait) fails the access: going on
// unlocked could interleave two writers.
TEST(JsonFileStore, ALockThatFailsFailsTheReadAndTheWrite) {
  zarn_testing::TempFolder folder;
  std::string path = folder.WriteFile("store.json", "{\"a\":1}");
  JsonFileStore store(path);
  // The hook is a lambda without captures, so it can reach the counter only because the counter is
  // static. The assignment below resets it when the test is repeated in the same process.
  static int calls = 0;
  calls = 0;
  SetFileLockFunctionForTesting([](int, int) {
    // First an interrupted wait, which is retried, then a failure that is not.
    errno = ++calls == 1 ? EINTR : ENOLCK;
    return -1;
  });
  Json::Value root;
  EXPECT_EQ(store.Update([](Json::Value& r) {
              r["a"] = 2;
              return true;
            }),
            ENOLCK);
  // The update took two attempts: call 1 gave EINTR and was retried, call 2 gave ENOLCK and ended
  // it. The Read below makes call 3, which fails at once with ENOLCK.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(store.Read(&root), ENOLCK);
  // The hook stays in force for later stores until it is cleared, so it must go before the final
  // Read, which needs a real lock.
  SetFileLockFunctionForTesting(nullptr);
  EXPECT_EQ(folder.ReadFile("store.json"), "{\"a\":1}");
  ASSERT_EQ(store.Read(&root), 0);
  EXPECT_EQ(root["a"].asInt(), 1);
}

TEST(JsonFileStore, CancelledChangeWritesNothing) {
  zarn_testing::TempFolder folder;
  JsonFileStore store(folder.Path("s.json"));
  // A callback that returns false withdraws the change. Update answers ECANCELED and the file
  // gains no content.
  EXPECT_EQ(store.Update([](Json::Value&) { return false; }), ECANCELED);
  EXPECT_EQ(folder.ReadFile("s.json"), "");
}

TEST(RegistryStore, KeysAndValuesIgnoreCaseAndKeepTypes) {
  zarn_testing::TempFolder folder;
  RegistryStore registry(folder.Path("registry.json"));
  const std::string hive = "HKEY_CURRENT_USER";
  ASSERT_EQ(registry.SetString(hive, "Software\\Zarn\\Client", "InstallPath", "/opt/zarn"), 0);
  ASSERT_EQ(registry.SetDword(hive, "Software\\Zarn\\Client", "Count", 7), 0);

  // Each lookup is tried as a string and as a number. A value of the other type gives EINVAL, an
  // absent key or value gives ENOENT, and an empty key gives EINVAL for both.
  struct Case {
    std::string key;
    std::string name;
    int string_result;
    int dword_result;
  };
  // Differences in case, forward slashes and a trailing separator must all lead to the same key:
  // "SOFTWARE/ZARN/CLIENT\" finds the Count stored under "Software\Zarn\Client".
  const Case kCases[] = {
      {"software\\zarn\\client", "installpath", 0, EINVAL},
      {"SOFTWARE/ZARN/CLIENT\\", "COUNT", EINVAL, 0},
      {"Software\\Zarn\\Client", "Missing", ENOENT, ENOENT},
      {"Software\\Other", "InstallPath", ENOENT, ENOENT},
      {"", "InstallPath", EINVAL, EINVAL},
  };
  for (const auto& c : kCases) {
    std::string text;
    uint32_t number = 0;
    EXPECT_EQ(registry.QueryString(hive, c.key, c.name, &text), c.string_result) << c.key;
    EXPECT_EQ(registry.QueryDword(hive, c.key, c.name, &number), c.dword_result) << c.key;
  }
  std::string text;
  ASSERT_EQ(registry.QueryString(hive, "software\\zarn\\client", "INSTALLPATH", &text), 0);
  EXPECT_EQ(text, "/opt/zarn");
  // The hive is part of the identity, so the same path under another hive does not exist.
  EXPECT_EQ(registry.KeyExists("HKEY_LOCAL_MACHINE", "Software\\Zarn\\Client"), ENOENT);

  EXPECT_EQ(registry.DeleteValue(hive, "Software\\Zarn\\Client", "count"), 0);
  EXPECT_EQ(registry.DeleteValue(hive, "Software\\Zarn\\Client", "count"), ENOENT);
  ASSERT_EQ(registry.CreateKey(hive, "Software\\Zarn\\Client\\Sub"), 0);
  ASSERT_EQ(registry.CreateKey(hive, "Software\\ZarnOther"), 0);
  // Software\Zarn was never created by itself; it exists through its subkeys, and deleting it
  // takes them along. Software\ZarnOther merely shares the leading characters and must survive, so
  // matching has to stop at a separator.
  EXPECT_EQ(registry.DeleteKey(hive, "software\\zarn"), 0);
  EXPECT_EQ(registry.KeyExists(hive, "Software\\Zarn\\Client\\Sub"), ENOENT);
  EXPECT_EQ(registry.KeyExists(hive, "Software\\ZarnOther"), 0);
  EXPECT_EQ(registry.DeleteKey(hive, "software\\zarn"), ENOENT);
}

TEST(TaskStore, CreateFindReplaceAndDelete) {
  zarn_testing::TempFolder folder;
  TaskStore tasks(folder.Path("tasks.json"));
  ScheduledTask task;
  task.name = "ZarnUpdate_1.0.0.1";
  task.start_boundary = "2026-12-14T10:00:00";
  task.days_interval = 1;
  task.stop_if_going_on_batteries = false;
  task.action_path = "/opt/zarn/1.0.0.1/Prandel";
  task.action_arguments = "--mode=silent --action=silent";
  ASSERT_EQ(tasks.CreateOrUpdate(task), 0);
  task.action_arguments = "--mode=silent --action=silent --x";
  // The same folder and name replace the stored task instead of adding a second one.
  ASSERT_EQ(tasks.CreateOrUpdate(task), 0);
  ScheduledTask other = task;
  other.name = "Other";
  ASSERT_EQ(tasks.CreateOrUpdate(other), 0);
  // The folder belongs to the identity too. Four calls leave three tasks: two in the root folder,
  // as counted below, and a second "Other" in \Elsewhere.
  other.folder = "\\Elsewhere";
  ASSERT_EQ(tasks.CreateOrUpdate(other), 0);

  std::vector<ScheduledTask> listed;
  ASSERT_EQ(tasks.Enumerate("\\", &listed), 0);
  ASSERT_EQ(listed.size(), 2u);
  ScheduledTask found;
  ASSERT_EQ(tasks.Find("\\", "ZarnUpdate_1.0.0.1", &found), 0);
  EXPECT_EQ(found.action_arguments, "--mode=silent --action=silent --x");
  EXPECT_FALSE(found.stop_if_going_on_batteries);
  // This field was never set above, so its default of true must come back from the file, next to
  // the false that was set explicitly.
  EXPECT_TRUE(found.disallow_start_if_on_batteries);
  EXPECT_EQ(found.days_interval, 1);

  EXPECT_EQ(tasks.Delete("\\", "ZarnUpdate_1.0.0.1"), 0);
  EXPECT_EQ(tasks.Delete("\\", "ZarnUpdate_1.0.0.1"), ENOENT);
  // Passing nullptr asks only whether the task exists.
  EXPECT_EQ(tasks.Find("\\", "ZarnUpdate_1.0.0.1", nullptr), ENOENT);
  EXPECT_EQ(tasks.Find("\\Elsewhere", "Other", nullptr), 0);
  ScheduledTask unnamed;
  EXPECT_EQ(tasks.CreateOrUpdate(unnamed), EINVAL);
}

}  // namespace
}  // namespace os
}  // namespace platform
