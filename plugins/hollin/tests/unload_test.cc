// The plug-in's life cycle with work in flight: Uninitialize drains it, the
// library really unmaps, and a new load works; with and without a Qt event
// loop on the thread that drives it.
#include <gtest/gtest.h>
#include <json/json.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/json.h"
#include "platform/os/process_list.h"
#include "testing/http/http_test_server.h"
#include "testing/support/fake_extension_host.h"
#include "testing/support/process_probe.h"
#include "testing/support/temp_folder.h"
#include "testing/support/wait_until.h"
#include "testing/support/zip_builder.h"
#include "platform/base/md5.h"

namespace {

namespace fs = std::filesystem;

// Shared ground for the life cycle tests: a temp folder that stands in for the user's home, app
// data and runtime folders, and a local HTTP server for the packages. The environment is set
// before a test loads the plug-in, so the library sees these folders from its first call.
class HollinLifeCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("LOCALAPPDATA", temp_.Path("appdata"));
    env_.Set("HOME", temp_.Path("home"));
    env_.Set("XDG_RUNTIME_DIR", temp_.Path("runtime"));
    fs::create_directories(temp_.Path("appdata"));
    fs::create_directories(temp_.Path("runtime"));
    fs::permissions(temp_.Path("runtime"), fs::perms::owner_all);
    // A failed assert here ends SetUp, and gtest then skips the test body.
    ASSERT_EQ(server_.Start(), zarn_testing::HttpTestServer::kOk);
    package_ = zarn_testing::ZipBytes({{"p/a.txt", "A"}, {"p/b.txt", "B"}, {"c.txt", "C"}});
    server_.ServeBody("/pkg/fast.zip", package_);
    // Keeps a download in flight for the length of a test: 4 MiB in chunks of 1024 bytes is 4096
    // chunks, and with 20 ms for each that is about 82 seconds.
    zarn_testing::HttpRouteOptions slow;
    slow.throttle_chunk_bytes = 1024;
    slow.throttle_pause = std::chrono::milliseconds(20);
    for (const char* name : {"/pkg/slow1.zip", "/pkg/slow2.zip", "/pkg/slow3.zip"})
      server_.ServeBody(name, std::string(4 * 1024 * 1024, 's'), slow);
  }

  // Ends in a slash so that callers can append a relative name; the file system takes the doubled
  // slash as one.
  std::string DownloadFolder() { return temp_.Path("appdata") + "/zarnclient/tarvolesk/download//"; }

  // The MD5 and the size are worked out from |bytes|, so the caller must pass exactly what the
  // server holds under |path|.
  Json::Value Item(const std::string& name, const std::string& path, const std::string& bytes) {
    Json::Value item(Json::objectValue);
    item["taskId"] = name;
    item["fullInfo"]["resourceUrl"] = path;
    item["fullInfo"]["resourceName"] = name;
    item["fullInfo"]["resourceMd5"] = platform::base::Md5Hex(bytes);
    item["fullInfo"]["resourceSize"] = static_cast<Json::Int64>(bytes.size());
    item["fullInfo"]["host"]["cdns"].append(server_.BaseUrl());
    return item;
  }

  // SetDownloadConfig, AddDownloadTask and StartDownload of |items|.
  void Start(zarn_testing::FakeExtensionHost& host, const std::vector<Json::Value>& items) {
    // The folder names set here are relative to the download folder, which is why the unpacked
    // files are looked for under "unzip/". A failed assert returns from this helper only; the
    // calling test goes on.
    ASSERT_TRUE(host.CallMethod("SetDownloadConfig",
                                R"({"downloadDir":"zip","unzipDir":"unzip","limitRate":0,"threadNum":5})")
                    ->First()
                    .success);
    // With no items the loop never touches the "list" key, so an empty object is sent instead of
    // an empty array.
    Json::Value list(Json::objectValue);
    for (const auto& item : items)
      list["list"].append(item);
    Json::Value params(Json::objectValue);
    // The work list travels as a string of JSON inside the JSON parameters, so it is written out
    // twice.
    params["workList"] = platform::base::WriteCompactJson(list);
    ASSERT_TRUE(
        host.CallMethod("AddDownloadTask", platform::base::WriteCompactJson(params))->First().success);
    ASSERT_TRUE(host.CallMethod("StartDownload", "{}")->First().success);
  }

  // Looks for the name with its quotes, so a longer name that merely contains it is not counted.
  // An event counts once however often it holds the name.
  size_t Count(zarn_testing::FakeExtensionHost& host, const std::string& name) {
    size_t count = 0;
    for (const auto& event : host.events().events()) {
      if (event.event.find("\"" + name + "\"") != std::string::npos)
        ++count;
    }
    return count;
  }

  bool HasLogLine(zarn_testing::FakeExtensionHost& host, const std::string& prefix) {
    for (const auto& line : host.api().log_lines()) {
      if (line.text.compare(0, prefix.size(), prefix) == 0)
        return true;
    }
    return false;
  }

  // Other curl processes of the same user may be running, so only those with an argument that
  // mentions this test's temp folder are taken.
  std::vector<pid_t> PluginCurls() {
    std::vector<platform::os::ProcessInfo> processes;
    platform::os::ListUserProcesses(&processes);
    std::vector<pid_t> found;
    for (const auto& process : processes) {
      if (process.executable != "/usr/bin/curl")
        continue;
      for (const auto& argument : platform::os::GetProcessArguments(process.pid)) {
        if (argument.find(temp_.path()) != std::string::npos) {
          found.push_back(process.pid);
          // One matching argument is enough; going on could list the same pid twice.
          break;
        }
      }
    }
    return found;
  }

  // Declared first and so destroyed last: the server and the environment go before the folder they
  // were set up with.
  zarn_testing::TempFolder temp_;
  zarn_testing::ScopedEnvironment env_;
  zarn_testing::HttpTestServer server_;
  std::string package_;
};

TEST_F(HollinLifeCycleTest, UninitializeDrainsWorkAndTheLibraryUnloads) {
  // Taken before the plug-in is loaded but after SetUp, so threads the server has already started
  // are part of the baseline.
  const int threads_before = zarn_testing::ThreadCount();
  {
    zarn_testing::FakeExtensionHost host;
    ASSERT_EQ(host.Load(HOLLIN_PATH), zarn_testing::FakeExtensionHost::kLoaded);
    ASSERT_EQ(host.Initialize(), 0);
    Start(host, {Item("slow1", "/pkg/slow1.zip", std::string(4 * 1024 * 1024, 's')),
                 Item("slow2", "/pkg/slow2.zip", std::string(4 * 1024 * 1024, 's')),
                 Item("slow3", "/pkg/slow3.zip", std::string(4 * 1024 * 1024, 's'))});
    // Waits until all three downloads run at the same time, so that the unload below meets work in
    // flight and not an idle plug-in.
    ASSERT_TRUE(zarn_testing::WaitUntil([&] { return PluginCurls().size() == 3; }));
    fs::create_directories(DownloadFolder() + "old/deep");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // removal is asked for.
    std::ofstream(DownloadFolder() + "old/deep/f") << "f";
    // The removal is not waited for, so the unload may come while it is still under way.
    ASSERT_TRUE(host.CallMethod("RemoveDownloadDir", R"({"path":"{\"data\":[\"old\"]}"})")
                    ->First()
                    .success);

    ASSERT_EQ(host.Unload(), 0);
    // Nothing of the plug-in runs any more.
    EXPECT_TRUE(PluginCurls().empty());
#if !defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's runtime keeps an unloaded library mapped.
    EXPECT_FALSE(zarn_testing::MapsHold(0, HOLLIN_PATH));
#endif
    // A joined worker may still be finishing its exit inside QtCore.
    EXPECT_TRUE(
        zarn_testing::WaitUntil([&] { return zarn_testing::ThreadCount() == threads_before; }))
        << zarn_testing::ThreadCount() << " threads, " << threads_before << " before";
    // The host outlives the library, so its recorded events can still be read: the interrupted
    // downloads reported no status.
    EXPECT_EQ(Count(host, "WorkStatus"), 0u);
  }

  // A second load runs a task again.
  zarn_testing::FakeExtensionHost again;
  ASSERT_EQ(again.Load(HOLLIN_PATH), zarn_testing::FakeExtensionHost::kLoaded);
  ASSERT_EQ(again.Initialize(), 0);
  Start(again, {Item("fast", "/pkg/fast.zip", package_)});
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return Count(again, "WorkStatus") == 1; }));
  // Looks at the last event recorded, which has to be the task's success.
  EXPECT_NE(again.events().events().back().data.find("DownloadSuccess"), std::string::npos);
  // c.txt sits at the root of the zip, so it lands directly in the unzip folder, while a.txt and
  // b.txt belong under p/.
  EXPECT_TRUE(fs::exists(DownloadFolder() + "unzip/c.txt"));
}

TEST_F(HollinLifeCycleTest, PageCallsRacingUninitializeLeaveNothingRunning) {
  zarn_testing::FakeExtensionHost host;
  ASSERT_EQ(host.Load(HOLLIN_PATH), zarn_testing::FakeExtensionHost::kLoaded);
  ASSERT_EQ(host.Initialize(), 0);
  // Sets the download folders without adding a task; the calls of the thread below rely on that
  // configuration.
  Start(host, {});
  std::atomic<bool> stop{false};
  Json::Value list(Json::objectValue);
  list["list"].append(Item("slow1", "/pkg/slow1.zip", std::string(4 * 1024 * 1024, 's')));
  Json::Value params(Json::objectValue);
  params["workList"] = platform::base::WriteCompactJson(list);
  // Built once before the thread starts, which then only reads it; each round adds the same task
  // id again.
  const std::string add = platform::base::WriteCompactJson(params);
  std::thread caller([&] {
    while (!stop.load()) {
      host.CallMethod("AddDownloadTask", add);
      host.CallMethod("StartDownload", "{}");
      host.CallMethod("GetCurrentTaskStatus", "{}");
    }
  });
  // Without this wait Uninitialize could win before a download had started, and the race would not
  // be tested.
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return Count(host, "download_task_start") > 0; }));
  ASSERT_EQ(host.Uninitialize(), 0);
  // Checked while the other thread is still calling, since it is told to stop only afterwards.
  EXPECT_TRUE(PluginCurls().empty());
  stop.store(true);
  caller.join();
  // Calls after Uninitialize answered code 4 and started nothing.
  EXPECT_EQ(host.CallMethod("StartDownload", "{}")->First().code, 4);
  EXPECT_TRUE(PluginCurls().empty());
}

// The removal's notice reaches the manager through the thread that made it.
TEST_F(HollinLifeCycleTest, ThreadWithAndWithoutEventLoop) {
  // QCoreApplication keeps references to argc and argv, so they are declared before it and outlive
  // it.
  int argc = 1;
  char name[] = "hollin_life_cycle";
  char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  // Both folders exist beforehand, so finding them gone later shows that the removals really took
  // place.
  fs::create_directories(DownloadFolder() + "a");
  fs::create_directories(DownloadFolder() + "b");

  zarn_testing::FakeExtensionHost looping;
  ASSERT_EQ(looping.Load(HOLLIN_PATH), zarn_testing::FakeExtensionHost::kLoaded);
  bool delivered = false;
  // The zero timer fires once exec() runs the loop, so the plug-in is initialized and driven from
  // inside a running event loop.
  QTimer::singleShot(0, [&] {
    ASSERT_EQ(looping.Initialize(), 0);
    ASSERT_TRUE(looping.CallMethod("RemoveDownloadDir", R"({"path":"{\"data\":[\"a\"]}"})")
                    ->First()
                    .success);
    ASSERT_TRUE(looping.events().WaitForEvents(1));
    // The notice is delivered by this thread's loop.
    delivered = zarn_testing::WaitUntil([&] {
      // This lambda holds up the outer loop until it returns, so queued events must be pumped by
      // hand here or the notice could not arrive.
      QCoreApplication::processEvents();
      return HasLogLine(looping, "[onRemoveFinished]");
    });
    ASSERT_EQ(looping.Unload(), 0);
    // Ends the exec() below, which would otherwise go on waiting for events.
    application.quit();
  });
  application.exec();
  EXPECT_TRUE(delivered);
  EXPECT_FALSE(fs::exists(DownloadFolder() + "a"));

  // Driven from a thread without a loop, the notice is never delivered, and
  // unloading leaves nothing for any loop to deliver later.
  zarn_testing::FakeExtensionHost plain;
  ASSERT_EQ(plain.Load(HOLLIN_PATH), zarn_testing::FakeExtensionHost::kLoaded);
  // The library is loaded on the main thread, but everything from Initialize to Unload happens on
  // this one, which never runs a loop.
  std::thread driver([&] {
    ASSERT_EQ(plain.Initialize(), 0);
    ASSERT_TRUE(plain.CallMethod("RemoveDownloadDir", R"({"path":"{\"data\":[\"b\"]}"})")
                    ->First()
                    .success);
    ASSERT_TRUE(plain.events().WaitForEvents(1));
    ASSERT_EQ(plain.Unload(), 0);
  });
  driver.join();
  // Gives the main thread's loop a chance to deliver anything left queued for it, before the log
  // is checked.
  QCoreApplication::processEvents();
  EXPECT_FALSE(HasLogLine(plain, "[onRemoveFinished]"));
  EXPECT_FALSE(fs::exists(DownloadFolder() + "b"));
#if !defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's runtime keeps an unloaded library mapped.
  EXPECT_FALSE(zarn_testing::MapsHold(0, HOLLIN_PATH));
#endif
}

}  // namespace
