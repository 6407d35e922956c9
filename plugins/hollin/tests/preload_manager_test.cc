// The queue's bookkeeping: ids, finished tasks, configuration files, stops.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <json/json.h>

#include <QDateTime>
#include <QJsonArray>

#include <algorithm>
#include <atomic>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/json.h"
#include "platform/os/process_control.h"
#include "platform/os/process_list.h"
#include "platform/os/process_spawn.h"
#include "plugins/hollin/preload_task_pool.h"
#include "plugins/hollin/tests/preload_fixture.h"
#include "testing/support/wait_until.h"

namespace hollin_test {
namespace {

namespace fs = std::filesystem;

const std::string& Package() {
  static const std::string bytes = ZipOf({{"p/a.txt", "A"}, {"p/b.txt", "B"}, {"c.txt", "C"}});
  return bytes;
}

size_t CountOf(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}

using PreloadManagerTest = PreloadFixture;

// The list names id a twice. The second entry has to be dropped while the first is still known to
// the manager, whether that one is queued or already running.
TEST_F(PreloadManagerTest, OneListWithAnIdTwiceStartsOneTask) {
  MakeManager();
  server_.ServeBody("/pkg/a.zip", Package());
  Json::Value item = FullItem("a", "/pkg/a.zip", Package());
  Run({item, item});
  // The drain ends every task there is; only one ever started.
  DestroyManager();
  // The start event and the recorded curl run are counted separately, so a second task would show
  // even if it ended before it downloaded anything.
  EXPECT_EQ(CountOf(EventNames(), "download_task_start"), 1u);
  EXPECT_EQ(ToolRuns("curl").size(), 1u);
}

TEST_F(PreloadManagerTest, QueuedIdsAreNotStartedAgain) {
  // With a single worker thread, a occupies the pool for as long as the server holds its answer,
  // which keeps b and c in the queue.
  MakeManager(1);
  zarn_testing::HttpRouteOptions held;
  held.hold_until_released = true;
  server_.ServeBody("/pkg/a.zip", Package(), held);
  server_.ServeBody("/pkg/b.zip", Package());
  server_.ServeBody("/pkg/c.zip", Package());
  QString error;
  ASSERT_TRUE(manager_->setWorkList(
      QByteArray::fromStdString(WorkList({FullItem("a", "/pkg/a.zip", Package()),
                                          FullItem("b", "/pkg/b.zip", Package()),
                                          FullItem("c", "/pkg/c.zip", Package())})),
      &error));
  ASSERT_TRUE(manager_->startAllWork(&error));
  // a runs and waits for its answer; b and c wait in the queue.
  ASSERT_TRUE(server_.WaitForRequests("/pkg/a.zip", 1, std::chrono::seconds(20)));
  // The second start meets all three ids in use, one running and two queued, and must succeed
  // without adding any. It has to come before the release, or a might already have finished and
  // the running state would go untested.
  ASSERT_TRUE(manager_->startAllWork(&error));
  server_.ReleaseHeld("/pkg/a.zip");
  ASSERT_TRUE(WaitForWorkStatuses(3));
  DestroyManager();
  // Three starts for two calls of startAllWork. Had the second call queued the ids again, the
  // count would be above three once the drain was over.
  EXPECT_EQ(CountOf(EventNames(), "download_task_start"), 3u);
  EXPECT_EQ(ToolRuns("curl").size(), 3u);
}

TEST_F(PreloadManagerTest, AListLongerThanTheQueueIsRefusedPastItsBound) {
  MakeManager(1);
  zarn_testing::HttpRouteOptions held;
  held.hold_until_released = true;
  server_.ServeBody("/pkg/a.zip", Package(), held);
  std::vector<Json::Value> items = {FullItem("a", "/pkg/a.zip", Package())};
  QString error;
  // The first list holds only a, so that a is on the worker before the long list arrives and does
  // not take one of the queue's places.
  ASSERT_TRUE(manager_->setWorkList(QByteArray::fromStdString(WorkList(items)), &error));
  ASSERT_TRUE(manager_->startAllWork(&error));
  // a has left the queue and runs; the long list fills the queue behind it.
  ASSERT_TRUE(server_.WaitForRequests("/pkg/a.zip", 1, std::chrono::seconds(20)));
  const size_t waiting = qeb::preload::PreloadTaskPool::kMaxQueued;
  // The queue takes kMaxQueued entries, so q0 up to q(waiting - 1) fit and the two after them do
  // not. The first item, a, is running and is skipped as a known id, so it does not shift that
  // count.
  for (size_t i = 0; i < waiting + 2; ++i)
    items.push_back(FullItem("q" + std::to_string(i), "/pkg/q.zip", Package()));
  ASSERT_TRUE(manager_->setWorkList(QByteArray::fromStdString(WorkList(items)), &error));
  // Starting still reports success although two items find no room. The refusals show up only in
  // the log, which is why the test reads the log lines next.
  ASSERT_TRUE(manager_->startAllWork(&error));
  std::vector<std::string> refused;
  for (const auto& line : host_.api().log_lines()) {
    const std::string prefix = "[PreloadManager::addTask] queue full, not queued: ";
    if (line.text.compare(0, prefix.size(), prefix) == 0)
      refused.push_back(line.text.substr(prefix.size()));
  }
  // The comparison is exact and ordered: items are added in list order, so the two refused ids
  // must be the last two of the list.
  EXPECT_EQ(refused, (std::vector<std::string>{"q" + std::to_string(waiting),
                                               "q" + std::to_string(waiting + 1)}));
  // The stop comes before the release. The other way round, the worker would become free and could
  // take q0 from the queue, and the count of one start below would no longer hold.
  manager_->stopAllWork();
  server_.ReleaseHeld("/pkg/a.zip");
  DestroyManager();
  // Only a ever started.
  EXPECT_EQ(CountOf(EventNames(), "download_task_start"), 1u);
}

// A run killed in the middle of moving a package in leaves the folder part old, part new; the
// next start takes that move-in back before any task runs, in the unpack root and in a course
// folder no task of the new list unpacks into. The killed run is a process of its own: this
// program has threads, and a child forked from it could hang on a lock one of them held.
TEST_F(PreloadManagerTest, AStartTakesBackAMoveInThatAKilledRunLeftHalfDone) {
  // Only the first folder is one that the later task unpacks into. The second shows that the
  // recovery does not depend on the new list naming the folder.
  const std::vector<std::string> targets = {UnzipRoot(), Origin() + "/course"};
  for (const std::string& target : targets) {
    for (const char* name : {"a.txt", "b.txt"})
      temp_.WriteFile(fs::relative(target + "/" + name, temp_.path()).string(), "old");
    // The third step sets b.txt aside after a.txt was replaced.
    platform::os::SpawnOptions options;
    options.argv = {MOVE_IN_CHILD_PATH, target, "3"};
    pid_t child = -1;
    ASSERT_EQ(platform::os::SpawnProcess(options, &child), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child must really have died from SIGKILL. If it had ended normally the move-in would be
    // complete or undone, and the checks below would say nothing about recovery.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }
  // The manager is made only after both children are dead, so it finds both folders in their
  // half-moved state.
  MakeManager();
  server_.ServeBody("/pkg/x.zip", Package());
  ASSERT_EQ(Run({FullItem("x", "/pkg/x.zip", Package())})[0].status, "DownloadSuccess");
  DestroyManager();
  // The package of x has p/a.txt and p/b.txt but no a.txt or b.txt at its top, so unpacking it
  // cannot touch these two files. Reading "old" in a.txt, which the killed run had replaced,
  // therefore shows that the move-in was taken back.
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    for (const char* name : {"a.txt", "b.txt"})
      EXPECT_EQ(temp_.ReadFile(fs::relative(target + "/" + name, temp_.path()).string()), "old");
    // The working folders of a move-in lie beside the target and carry ".unpack." in their name,
    // so the parent is searched and not the target itself.
    for (const auto& entry : fs::directory_iterator(fs::path(target).parent_path()))
      EXPECT_EQ(entry.path().filename().string().find(".unpack."), std::string::npos);
  }
  EXPECT_EQ(temp_.ReadFile("unzip/c.txt"), "C");
}

TEST_F(PreloadManagerTest, FinishedIdsWaitForTheNextWorkList) {
  MakeManager();
  server_.ServeBody("/pkg/a.zip", Package());
  const std::string list = WorkList({FullItem("a", "/pkg/a.zip", Package())});
  Run({FullItem("a", "/pkg/a.zip", Package())});
  QString error;
  // Finished: nothing starts, although work "started".
  EXPECT_TRUE(manager_->startAllWork(&error));
  // Setting a list, even one with the same content, makes finished ids startable again. A start
  // alone does not, as the call before this one shows.
  ASSERT_TRUE(manager_->setWorkList(QByteArray::fromStdString(list), &error));
  ASSERT_TRUE(manager_->startAllWork(&error));
  // The count runs from the beginning of the test: one result from the first run and one from this
  // one.
  ASSERT_TRUE(WaitForWorkStatuses(2));
  DestroyManager();
  std::vector<WorkStatusEvent> statuses = WorkStatuses();
  ASSERT_EQ(statuses.size(), 2u);
  // The zip of the first run is still in the download folder and matches its MD5, so the second
  // task goes straight to unpacking and says so in its message.
  EXPECT_EQ(statuses[1].msg, "zip package already exists and task completed successfully");
  EXPECT_EQ(CountOf(EventNames(), "download_task_start"), 2u);
}

// Forwards every event to the host's recorder; before the first result goes
// on, runs |answer| on the thread that sends it, the way a page that answers
// a result at once may act before the task's thread goes on.
class AnsweringSink : public zarn::extension::IExtensionEventNotify {
 public:
  // The recorder is borrowed, not owned, and has to outlive the sink.
  AnsweringSink(zarn_testing::RecordingEventNotify* events, std::function<void()> answer)
      : events_(events), answer_(std::move(answer)) {}
  // Both texts come with their lengths, so the name is built from pointer and length. The flag is
  // set only once a WorkStatus event has matched, so earlier events of other kinds do not use up
  // the one answer. The exchange lets a single caller through, also when two tasks report at the
  // same moment or when the answer leads to further results.
  void OnEvent(const char* event, int event_length, const char* data, int data_length) override {
    if (std::string(event, event_length).find("\"WorkStatus\"") != std::string::npos &&
        !answered_.exchange(true))
      answer_();
    events_->OnEvent(event, event_length, data, data_length);
  }

 private:
  zarn_testing::RecordingEventNotify* events_;
  std::function<void()> answer_;
  std::atomic<bool> answered_{false};
};

TEST_F(PreloadManagerTest, AResultAnsweredAtOnceWithTheSameListRunsItAgain) {
  MakeManager();
  server_.ServeBody("/pkg/a.zip", Package());
  const QByteArray list =
      QByteArray::fromStdString(WorkList({FullItem("a", "/pkg/a.zip", Package())}));
  bool answered = false;
  // The answer calls back into the manager from inside its own notification, on the sending
  // thread. The manager therefore has to accept setWorkList and startAllWork while a result is
  // being delivered.
  AnsweringSink sink(&host_.events(), [&] {
    QString error;
    answered = manager_->setWorkList(list, &error) && manager_->startAllWork(&error);
  });
  // The sink is swapped in before any work is set, so the first result cannot go past it to the
  // plain recorder.
  context_.Detach();
  context_.Attach(&host_, &sink);
  QString error;
  ASSERT_TRUE(manager_->setWorkList(list, &error));
  ASSERT_TRUE(manager_->startAllWork(&error));
  // The task had ended when its result went out, so the answer started it again.
  EXPECT_TRUE(WaitForWorkStatuses(2));
  // The order matters: the manager goes first, so that no task thread is still sending. Only then
  // is the context taken off the sink, which is a local object and ends with this test. It also
  // makes the flag written on the task's thread ready to be read here.
  DestroyManager();
  context_.Detach();
  context_.Attach(&host_, &host_.events());
  EXPECT_TRUE(answered);
  EXPECT_EQ(CountOf(EventNames(), "download_task_start"), 2u);
}

TEST_F(PreloadManagerTest, LaterListKeepsTheEarlierCommon) {
  MakeManager();
  server_.ServeBody("/pkg/a.zip", Package());
  server_.ServeBody("/pkg/b.zip", Package());
  Json::Value common(Json::objectValue);
  // Only the "common" array is filled and nothing is started, so a is still waiting when the next
  // list comes in.
  common["common"].append(FullItem("a", "/pkg/a.zip", Package()));
  QString error;
  ASSERT_TRUE(manager_->setWorkList(
      QByteArray::fromStdString(platform::base::WriteCompactJson(common)), &error));
  // The new list names b alone, yet two results are expected: one for b and one for a, carried
  // over from the earlier list.
  Run({FullItem("b", "/pkg/b.zip", Package())}, 2);
  std::vector<std::string> ids;
  for (const auto& status : WorkStatuses())
    ids.push_back(status.id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
}

TEST_F(PreloadManagerTest, StaleConfigurationFilesGoTodaysStays) {
  MakeManager();
  // The date in the file name is the local day of the fixture's clock, not the UTC day, in the
  // form yyyy_MM_dd.
  const std::string today =
      QDateTime::fromMSecsSinceEpoch(clock_.NowMs()).toLocalTime().toString("yyyy_MM_dd").toStdString();
  temp_.WriteFile("dl/" + today + "_config.ini", "today");
  temp_.WriteFile("dl/2001_01_01_config.ini", "old");
  temp_.WriteFile("dl/notes.txt", "kept");
  // A folder whose name ends in .ini shows that the ending alone does not lead to removal.
  fs::create_directories(temp_.Path("dl/folder.ini"));
  QString error;
  // An empty object is accepted as a list, and setting it is enough to remove the old file. No
  // start is needed.
  ASSERT_TRUE(manager_->setWorkList("{}", &error));
  EXPECT_TRUE(fs::exists(temp_.Path("dl/" + today + "_config.ini")));
  EXPECT_FALSE(fs::exists(temp_.Path("dl/2001_01_01_config.ini")));
  EXPECT_TRUE(fs::exists(temp_.Path("dl/notes.txt")));
  EXPECT_TRUE(fs::exists(temp_.Path("dl/folder.ini")));
}

TEST_F(PreloadManagerTest, ConfigurationErrorsAndThreadCount) {
  // A thread count of zero is raised to one, since a pool without threads would leave each task
  // waiting.
  MakeManager(0);
  EXPECT_EQ(manager_->config().threadNum, 1);
  QString error;
  EXPECT_FALSE(manager_->setExternInfo("{", &error));
  // Only the first 54 characters are compared, up to and including the space after "code", so the
  // parser's own code and text stay out of this check.
  EXPECT_EQ(error.left(54).toStdString(), "[PreloadManager::setExternInfo] json parse error code ");
  // Nesting past the parse's bound is refused the same way.
  EXPECT_FALSE(manager_->setWorkList(QByteArray(2000, '['), &error));
  EXPECT_EQ(error.toStdString(),
            "[PreloadManager::setWorkList] json parse error code:2error msg:nested too deeply");
  // An array is valid JSON but not an object, so it passes the parser and is refused by the check
  // after it, with a message of its own. The two setters word their messages differently and the
  // comparison is exact.
  EXPECT_FALSE(manager_->setExternInfo("[]", &error));
  EXPECT_EQ(error.toStdString(), "[PreloadManager::setExternInfo] json not contains a object.");
  EXPECT_FALSE(manager_->setWorkList("[]", &error));
  EXPECT_EQ(error.toStdString(), "[PreloadManager::setWorkList] json not contains an object.");
  // None of the refused inputs left a list behind, so there is nothing to start.
  EXPECT_FALSE(manager_->startAllWork(&error));
  EXPECT_EQ(error.toStdString(), "work list is empty");

  // The pool keeps the count it was made with.
  server_.ServeBody("/pkg/a.zip", Package());
  Run({FullItem("a", "/pkg/a.zip", Package())});
  // The new count is taken into the configuration and can be read back as 4, while the pool, in
  // use since the run above, stays at 1.
  ASSERT_TRUE(manager_->setExternInfo(R"({"threadNum":4})", &error));
  EXPECT_EQ(manager_->config().threadNum, 4);
  EXPECT_EQ(manager_->taskPool()->maxThreadCount(), 1);
}

TEST_F(PreloadManagerTest, UnusableFolderReachesThePage) {
  MakeManager();
  // A plain file takes the name of the download folder, so the folder cannot be created. Setting
  // the list still works, and the failure comes at the start.
  temp_.WriteFile("dl", "a file where the download folder must go");
  QString error;
  ASSERT_TRUE(manager_->setWorkList(
      QByteArray::fromStdString(WorkList({FullItem("a", "/pkg/a.zip", Package())})), &error));
  EXPECT_FALSE(manager_->startAllWork(&error));
  EXPECT_EQ(error.toStdString(), "create download dir failed");
  // The events are read without waiting, so the result must have been sent before startAllWork
  // returned. The caller gets one text through the error and the page another through the event.
  std::vector<WorkStatusEvent> statuses = WorkStatuses();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].status, "DownloadDirCreateFailed");
  EXPECT_EQ(statuses[0].msg, "make dir failed");
}

TEST_F(PreloadManagerTest, NewTaskAfterStopQueuesNothing) {
  MakeManager();
  server_.ServeBody("/pkg/a.zip", Package());
  Run({FullItem("a", "/pkg/a.zip", Package())});
  manager_->stopAllWork();
  // The task has a name, a URL and a reachable server, so it would be fit to run. What keeps it
  // out is the stop before it and not missing data.
  qeb::preload::ResInfo info;
  info.fullResourceName = "b";
  info.fullResourceUrl = "/pkg/a.zip";
  info.fullCdns = QStringList{QString::fromStdString(server_.BaseUrl())};
  manager_->addNewTask(info);
  DestroyManager();
  EXPECT_EQ(CountOf(EventNames(), "download_task_start"), 1u);
}

// The curl processes whose arguments hold |marker|.
std::vector<pid_t> CurlsWith(const std::string& marker) {
  std::vector<platform::os::ProcessInfo> processes;
  platform::os::ListUserProcesses(&processes);
  std::vector<pid_t> found;
  for (const auto& process : processes) {
    // The program's path must match exactly, which leaves out a shell or wrapper script that has
    // the same marker among its arguments.
    if (process.executable != "/usr/bin/curl")
      continue;
    for (const auto& argument : platform::os::GetProcessArguments(process.pid)) {
      if (argument.find(marker) != std::string::npos) {
        // A process is noted once, even if several of its arguments hold the marker, because the
        // callers compare the number of entries.
        found.push_back(process.pid);
        break;
      }
    }
  }
  return found;
}

TEST_F(PreloadManagerTest, PauseKillsOnlyThePluginsTools) {
  MakeManager();
  zarn_testing::HttpRouteOptions slow;
  // 4 MiB in chunks of 1024 bytes makes 4096 chunks, and a pause of 20 ms for each adds up to
  // about 80 seconds. Both transfers are thus still running when the stop comes.
  slow.throttle_chunk_bytes = 1024;
  slow.throttle_pause = std::chrono::milliseconds(20);
  const std::string big(4 * 1024 * 1024, 's');
  server_.ServeBody("/pkg/slow1.zip", big, slow);
  server_.ServeBody("/pkg/slow2.zip", big, slow);

  // An unrelated transfer of the same user and a process of another program.
  platform::os::SpawnOptions own_curl;
  // This curl is the same program and fetches the same URL as one of the tasks, but writes outside
  // the download folder. A stop that chose its targets by program or URL would hit it as well.
  own_curl.argv = {"/usr/bin/curl", "-s", "--cacert", ca_path_, "-o", temp_.Path("own_download"),
                   server_.Url("/pkg/slow1.zip")};
  // If an assertion ends the test early, the kills at its end are not reached. This ties the
  // process to the life of the test program instead.
  own_curl.die_with_parent = true;
  pid_t own_curl_pid = 0;
  ASSERT_EQ(platform::os::SpawnProcess(own_curl, &own_curl_pid), 0);
  platform::os::SpawnOptions sleeper;
  sleeper.argv = {"/bin/sleep", "60"};
  sleeper.die_with_parent = true;
  pid_t sleeper_pid = 0;
  ASSERT_EQ(platform::os::SpawnProcess(sleeper, &sleeper_pid), 0);

  QString error;
  ASSERT_TRUE(manager_->setWorkList(
      QByteArray::fromStdString(WorkList(
          {FullItem("slow1", "/pkg/slow1.zip", big), FullItem("slow2", "/pkg/slow2.zip", big)})),
      &error));
  ASSERT_TRUE(manager_->startAllWork(&error));
  // The download folder is part of the -o argument of the plugin's own curls, which tells them
  // apart from the transfer started above.
  const std::string marker = DownloadRoot();
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return CurlsWith(marker).size() == 2; }));
  // Seeing both processes is not enough: the manager's own record must list both tasks too, since
  // the pause event is expected to name them.
  ASSERT_TRUE(zarn_testing::WaitUntil(
      [&] { return manager_->currentTaskInfo()["currentTask"].toArray().size() == 2; }));

  manager_->stopAllWork();
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return CurlsWith(marker).empty(); }));
  // Both are checked after the plugin's curls are gone, so the stop has already had its effect by
  // then.
  EXPECT_TRUE(platform::os::IsProcessAlive(own_curl_pid));
  EXPECT_TRUE(platform::os::IsProcessAlive(sleeper_pid));

  Json::Value pause;
  for (const auto& event : host_.events().events()) {
    if (event.event.find("download_tasklist_pause") != std::string::npos) {
      ASSERT_TRUE(platform::base::ParseJson(event.data, &pause));
    }
  }
  std::vector<std::string> names;
  for (const auto& name : pause["resource_name"])
    names.push_back(name.asString());
  // The two tasks run side by side, so the order of their names in the event is not fixed.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"slow1", "slow2"}));

  // The stopped tasks end without a result; their failed passes deleted the
  // partial files.
  DestroyManager();
  EXPECT_TRUE(WorkStatuses().empty());
  EXPECT_FALSE(fs::exists(DownloadRoot() + "/slow1.zip"));
  EXPECT_FALSE(fs::exists(DownloadRoot() + "/slow2.zip"));

  platform::os::KillProcess(own_curl_pid);
  platform::os::KillProcess(sleeper_pid);
  int code = 0;
  // Both are children of this program, so their exit is waited for, up to five seconds each, and
  // they do not linger into later tests.
  platform::os::WaitForProcessExit(own_curl_pid, 5000, &code);
  platform::os::WaitForProcessExit(sleeper_pid, 5000, &code);
}

}  // namespace
}  // namespace hollin_test
