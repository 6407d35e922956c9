// Page upgrades and plug-in downloads against the loopback server: every
// failure leaves the installed pages as they were and no download_tmp.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "plugins/ambrel/ambrel_util.h"
#include "plugins/ambrel/tests/engine_fixture.h"
#include "testing/support/zip_builder.h"
#include "testing/http/http_test_server.h"

namespace fs = std::filesystem;

namespace ambrel_test {

using ::zarn_testing::MakeZip;
using ::zarn_testing::ZipBytes;
namespace {

// The final answer of a job: the first failure-operation answer.
zarn_testing::RecordedAnswer FinalAnswer(zarn_testing::RecordingMethodCallback* callback) {
  // The steady clock keeps the 20 second limit independent of changes to the system time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // Answers with success set are progress reports and are passed over. The list is scanned from
    // its start on each round, so an answer that arrived between two polls is still found.
    for (const auto& answer : callback->answers()) {
      if (!answer.success)
        return answer;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // ADD_FAILURE does not end the test; the caller goes on with a default answer, and its own
  // comparisons run against that.
  ADD_FAILURE() << "no final answer";
  return zarn_testing::RecordedAnswer();
}

class UpgradeTest : public EngineTest {
 protected:
  void SetUp() override {
    // The server comes first because its base URL goes into the configuration. A fatal failure
    // here keeps the test body from running.
    ASSERT_EQ(server_.Start(), zarn_testing::HttpTestServer::kOk);
    WriteAppConfig(server_.BaseUrl());
    data_.WriteFile("localpages/tn1/index.html", "old index");
    data_.WriteFile("localpages/tn1/index_version.json", "{\"version\": \"1.0.0.1\"}");
    data_.WriteFile("localpages/tn1/m1/version.json", "{\"version\": \"1.0.0.1\"}");
    data_.WriteFile("localpages/tn1/m1/a.txt", "old module");
    // The two packages are laid out differently: index files sit at the top of the archive, module
    // files inside a folder with the module's name.
    index_zip_ = ZipBytes({{"index.html", "new index"},
                           {"index_version.json", "{\"version\": \"1.0.0.2\"}"}});
    module_zip_ = ZipBytes({{"m1/version.json", "{\"version\": \"1.0.0.2\"}"},
                            {"m1/a.txt", "new module"}});
    server_.ServeBody("/index.zip", index_zip_);
    server_.ServeBody("/m1.zip", module_zip_);
    // Started last, so that configuration, installed pages and server routes are all in place by
    // then.
    StartEngine();
  }

  std::string Item(const std::string& module, const std::string& path, const std::string& md5) {
    return "{\"module_name\": \"" + module + "\", \"version\": \"1.0.0.2\", \"download_url\": \"" +
           server_.Url(path) + "\", \"md5\": \"" + md5 + "\"}";
  }

  // Checks both halves of a rollback: the old contents are back at their names, and neither the
  // download folder nor an .old backup is left. The label tells which case of a table failed.
  void ExpectPagesUnchanged(const std::string& label) {
    EXPECT_EQ(data_.ReadFile("localpages/tn1/index.html"), "old index") << label;
    EXPECT_EQ(data_.ReadFile("localpages/tn1/m1/a.txt"), "old module") << label;
    EXPECT_EQ(data_.ReadFile("localpages/tn1/index_version.json"), "{\"version\": \"1.0.0.1\"}")
        << label;
    EXPECT_FALSE(fs::exists(DataPath("localpages/tn1/download_tmp"))) << label;
    EXPECT_FALSE(fs::exists(DataPath("localpages/tn1/m1.old"))) << label;
    EXPECT_FALSE(fs::exists(DataPath("localpages/tn1/index.html.old"))) << label;
  }

  zarn_testing::HttpTestServer server_;
  std::string index_zip_;
  std::string module_zip_;
};

TEST_F(UpgradeTest, AllWithIndexAndModuleSwapsThePages) {
  // The module's digest is passed in upper case and the index's as Md5OfText returns it, so the
  // comparison has to ignore case.
  std::string params = "{\"upgrade_type\": \"all\", \"upgrade_info\": [" +
                       Item("index", "/index.zip", ems::Md5OfText(index_zip_)) + ", " +
                       Item("m1", "/m1.zip", ems::ToUpper(ems::Md5OfText(module_zip_))) + "]}";
  auto callback = Call("Upgrade", params);
  zarn_testing::RecordedAnswer final_answer = FinalAnswer(callback.get());
  EXPECT_EQ(final_answer.code, 0);
  EXPECT_EQ(final_answer.text, "{}");
  // Starts below zero so that a first report of 0 percent passes.
  int last = -1;
  for (const auto& answer : callback->answers()) {
    // The first answer without success is the final one, which ends the progress reports. Up to
    // there the percentages may repeat but not fall, and the last has to be exactly 100.
    if (!answer.success)
      break;
    int percent = Parse(answer.text)["ret"].asInt();
    EXPECT_GE(percent, last);
    EXPECT_LE(percent, 100);
    last = percent;
  }
  EXPECT_EQ(last, 100);
  EXPECT_EQ(data_.ReadFile("localpages/tn1/index.html"), "new index");
  EXPECT_EQ(data_.ReadFile("localpages/tn1/m1/a.txt"), "new module");
  EXPECT_FALSE(fs::exists(DataPath("localpages/tn1/download_tmp")));
  EXPECT_FALSE(fs::exists(DataPath("localpages/tn1/m1.old")));
  EXPECT_FALSE(fs::exists(DataPath("localpages/tn1/index.html.old")));
  // Waits are recorded only around retries, so an empty list means both downloads worked at the
  // first attempt.
  EXPECT_TRUE(sleeper_.waits().empty());
}

// A run killed while it copied the new pages in left the installed copies aside and cut new
// ones at their names, the module's new version file among them: the next start brings the
// installed pages back, and the next run installs the new ones whole.
TEST_F(UpgradeTest, ARunKilledMidSwapIsRolledBackAtTheNextStart) {
  // SetUp has already started an engine. It must be gone before the broken state is laid out,
  // because the repair under test belongs to the start.
  engine_->UnInitialize();
  engine_.reset();
  context_.Detach();
  const std::string pages = DataPath("localpages/tn1");
  // From here the folder is arranged as in the middle of a swap: the installed copies carry the
  // .old suffix and partial new ones hold their names.
  fs::rename(pages + "/index.html", pages + "/index.html.old");
  fs::rename(pages + "/m1", pages + "/m1.old");
  // "new in" is "new index" cut short, as a copy broken off halfway would leave it.
  data_.WriteFile("localpages/tn1/index.html", "new in");
  data_.WriteFile("localpages/tn1/m1/version.json", "{\"version\": \"1.0.0.2\"}");
  // A page's own folder that only looks like a backup is no swap's.
  data_.WriteFile("localpages/tn1/notes.old/a.txt", "page");
  StartEngine();
  // This also requires index.html.old and m1.old to be gone, so the backups are moved back and not
  // just copied.
  ExpectPagesUnchanged("after the start");
  EXPECT_EQ(data_.ReadFile("localpages/tn1/notes.old/a.txt"), "page");

  std::string params = "{\"upgrade_type\": \"all\", \"upgrade_info\": [" +
                       Item("index", "/index.zip", ems::Md5OfText(index_zip_)) + ", " +
                       Item("m1", "/m1.zip", ems::Md5OfText(module_zip_)) + "]}";
  // The same engine then runs a complete upgrade, which shows that the rollback left nothing in
  // the way of a later swap.
  auto callback = Call("Upgrade", params);
  EXPECT_EQ(FinalAnswer(callback.get()).code, 0);
  EXPECT_EQ(data_.ReadFile("localpages/tn1/index.html"), "new index");
  EXPECT_EQ(data_.ReadFile("localpages/tn1/m1/a.txt"), "new module");
  EXPECT_FALSE(fs::exists(pages + "/m1.old"));
  EXPECT_FALSE(fs::exists(pages + "/index.html.old"));
  EXPECT_FALSE(fs::exists(pages + "/download_tmp"));
}

// All cases run in turn on one engine and one data folder. Each therefore relies on its
// predecessor having left the pages intact, and the check at the end of the loop reports the case
// that did not.
TEST_F(UpgradeTest, FailuresLeaveThePagesAsTheyWere) {
  std::string good_index = ems::Md5OfText(index_zip_);
  std::string good_module = ems::Md5OfText(module_zip_);
  std::string corrupt = "this is no zip";
  // A valid archive that lacks index_version.json: it passes the digest and unpacking steps and is
  // refused by the check after them.
  std::string no_version = ZipBytes({{"index.html", "new index"}});
  server_.ServeBody("/corrupt.zip", corrupt);
  server_.ServeBody("/noversion.zip", no_version);
  struct Case {
    const char* name;
    std::string params;
    int code;
    // Part of a path whose rename is made to fail. With "tn1/m1" the index has been swapped by the
    // time the module's backup fails, so the finished index swap has to be undone as well.
    std::string fail_rename;
    std::string fail_create;
    // Number of retry pauses expected. Only the missing package causes any; a wrong digest or a
    // broken archive is final at once, since fetching the same bytes again would not help.
    size_t waits;
  } cases[] = {
      {"two items for index",
       "{\"upgrade_type\": \"index\", \"upgrade_info\": [" + Item("index", "/index.zip", good_index) +
           ", " + Item("index", "/index.zip", good_index) + "]}",
       2, "", "", 0},
      {"package missing",
       "{\"upgrade_type\": \"module\", \"upgrade_info\": [" + Item("m1", "/none.zip", "00") + "]}",
       1020, "", "", 3},
      {"md5 mismatch",
       "{\"upgrade_type\": \"module\", \"upgrade_info\": [" +
           Item("m1", "/m1.zip", "0123456789abcdef0123456789abcdef") + "]}",
       1021, "", "", 0},
      {"not a zip",
       "{\"upgrade_type\": \"module\", \"upgrade_info\": [" +
           Item("m1", "/corrupt.zip", ems::Md5OfText(corrupt)) + "]}",
       1022, "", "", 0},
      {"index without its version file",
       "{\"upgrade_type\": \"index\", \"upgrade_info\": [" +
           Item("index", "/noversion.zip", ems::Md5OfText(no_version)) + "]}",
       1024, "", "", 0},
      {"module backup fails after the index was swapped",
       "{\"upgrade_type\": \"all\", \"upgrade_info\": [" + Item("index", "/index.zip", good_index) +
           ", " + Item("m1", "/m1.zip", good_module) + "]}",
       1031, "tn1/m1", "", 0},
      {"download folder not created",
       "{\"upgrade_type\": \"module\", \"upgrade_info\": [" + Item("m1", "/m1.zip", good_module) +
           "]}",
       1033, "", "download_tmp", 0},
  };
  for (const Case& c : cases) {
    // Both fault settings are assigned in every round, so a fault from one case cannot carry over
    // into the next.
    file_system_.fail_rename = c.fail_rename;
    file_system_.fail_create = c.fail_create;
    // The sleeper's record grows over the whole test, so each case counts only its own part. After
    // the missing package it holds 3 waits; the digest case then starts at 3, ends at 3 and counts
    // 0.
    size_t waits_before = sleeper_.waits().size();
    auto callback = Call("Upgrade", c.params);
    zarn_testing::RecordedAnswer final_answer = FinalAnswer(callback.get());
    EXPECT_EQ(final_answer.code, c.code) << c.name;
    auto waits = sleeper_.waits();
    EXPECT_EQ(waits.size() - waits_before, c.waits) << c.name;
    for (size_t i = waits_before; i < waits.size(); ++i)
      EXPECT_EQ(waits[i], 10000) << c.name;
    ExpectPagesUnchanged(c.name);
  }
}

// A copy that fails while a page goes in for the first time (no installed copy to restore):
// the rollback removes what was copied, so nothing half installed counts as current later.
TEST_F(UpgradeTest, FailedCopyOfAFirstInstallLeavesNothingBehind) {
  // m2 is not among the pages SetUp installed, so its swap has no backup to fall back on.
  std::string module_zip = ZipBytes({{"m2/version.json", "{\"version\": \"1.0.0.2\"}"},
                                     {"m2/a.txt", "new module"},
                                     {"m2/b.txt", "new module"}});
  server_.ServeBody("/m2.zip", module_zip);
  // Taking the installed index away makes the second case a first install too. Module m1 stays, as
  // the page that neither case may touch.
  fs::remove(DataPath("localpages/tn1/index.html"));
  fs::remove(DataPath("localpages/tn1/index_version.json"));
  struct Case {
    const char* name;
    std::string params;
    // Names one file of the package, so the copy breaks off at that file and not at the start of
    // the swap as a whole.
    std::string fail_copy;
    std::string absent;
  } cases[] = {
      {"new module",
       "{\"upgrade_type\": \"module\", \"upgrade_info\": [" +
           Item("m2", "/m2.zip", ems::Md5OfText(module_zip)) + "]}",
       "tn1/m2/b.txt", "localpages/tn1/m2"},
      {"first index",
       "{\"upgrade_type\": \"index\", \"upgrade_info\": [" +
           Item("index", "/index.zip", ems::Md5OfText(index_zip_)) + "]}",
       "tn1/index_version.json", "localpages/tn1/index.html"},
  };
  for (const Case& c : cases) {
    file_system_.fail_copy = c.fail_copy;
    auto callback = Call("Upgrade", c.params);
    // A failed copy gives the same code, 1031, as the failed backup in the test above.
    EXPECT_EQ(FinalAnswer(callback.get()).code, 1031) << c.name;
    EXPECT_FALSE(fs::exists(DataPath(c.absent))) << c.name;
    // Holds in both cases: the file was removed before the loop, the module case does not deliver
    // it, and the index case must not leave it behind.
    EXPECT_FALSE(fs::exists(DataPath("localpages/tn1/index_version.json"))) << c.name;
    EXPECT_FALSE(fs::exists(DataPath("localpages/tn1/download_tmp"))) << c.name;
    EXPECT_EQ(data_.ReadFile("localpages/tn1/m1/a.txt"), "old module") << c.name;
  }
  file_system_.fail_copy.clear();
}

// The module name becomes part of a path below the pages folder, so one that climbs out has to be
// refused while the parameters are checked.
TEST_F(UpgradeTest, HostileDescriptionIsRefusedWithoutDownloading) {
  std::string params = "{\"upgrade_type\": \"module\", \"upgrade_info\": [" +
                       Item("../../escape", "/m1.zip", ems::Md5OfText(module_zip_)) + "]}";
  zarn_testing::RecordedAnswer answer = CallOnce("Upgrade", params);
  EXPECT_EQ(answer.code, 2);
  // A refused description comes back word for word as the answer's text.
  EXPECT_EQ(answer.text, params);
  // The URL and digest are valid, so an empty request list proves that the name was checked before
  // the download began.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(UpgradeTest, SignSortsThePiecesWithTheKey) {
  // pn=a&tn=b signs "key=<key>&pn=a&tn=b"; the test sets its own key.
  program_.WriteFile("app.json",
                     "{\"pn\": \"a\", \"tn\": \"b\", \"server_url\": \"" + server_.BaseUrl() +
                         "\", \"ambrel_signing_key\": \"TestKey\"}");
  // SetUp's engine started with the earlier app.json. It is initialized again so that the new pn,
  // tn and key are read.
  engine_->UnInitialize();
  engine_->Initialize(&context_);
  server_.Handle("POST", "/architecture/get/update/info",
                 [](const zarn_testing::HttpRequest&) { return zarn_testing::HttpResponse::Text(200, "[]"); });
  auto callback = Call("CheckForUpgrade", "{\"upgrade_type\": \"index\"}");
  // Once the answer is there the request has been served, so the request list can be examined
  // without a further wait.
  ASSERT_TRUE(callback->WaitForAnswers(1));
  auto requests = server_.RequestsTo("/architecture/get/update/info");
  ASSERT_EQ(requests.size(), 1u);
  std::string raw = "pn=a&tn=b&web_version=1.0.0.0&upgrade_type=index&module=&platform=Windows&guid=" +
                    std::string(zarn_testing::FakeApiDelegate::kDeviceId);
  // MD5 of "guid=0123456789abcdef0123456789abcdef&key=TestKey&module=&platform=Windows&pn=a&tn=b&
  // upgrade_type=index&web_version=1.0.0.0" (one line), worked out outside the code under test.
  EXPECT_EQ(requests[0].body, raw + "&sign=d2fd35c3db0d4f7286cdeeeba5601124");
  // The server's body reaches the caller unchanged.
  EXPECT_EQ(callback->answers()[0].text, "[]");
}

// Adds nothing to the fixture; it gives the plug-in tests a suite name of their own.
class ExtensionDownloadTest : public UpgradeTest {};

TEST_F(ExtensionDownloadTest, ThreeFailuresWaitAndLeaveTheInstalledVersion) {
  // The installed version has the same number as the requested one, so a download that cleared its
  // target folder too early would destroy it.
  data_.WriteFile("extensions/tn1/live/1.0.0.1/manifest.json", "{\"dll_name\": \"libLive.so\"}");
  data_.WriteFile("extensions/tn1/live/1.0.0.1/libLive.so", "installed");
  std::string params =
      "{\"config\": {\"extension_id\": \"live\", \"extension_url\": \"" + server_.Url("/none.zip") +
      "\", \"extension_md5\": \"00\", \"extension_version\": \"1.0.0.1\"}}";
  auto callback = Call("DownloadExtension", params);
  zarn_testing::RecordedAnswer answer = FinalAnswer(callback.get());
  EXPECT_EQ(answer.code, 1009);
  EXPECT_EQ(answer.text, "{}");
  // The whole record can be compared because this test's engine has made no other waits. The
  // pauses are twice as long as the 10000 of a page upgrade.
  EXPECT_EQ(sleeper_.waits(), (std::vector<int64_t>{20000, 20000, 20000}));
  EXPECT_EQ(data_.ReadFile("extensions/tn1/live/1.0.0.1/libLive.so"), "installed");
}

TEST_F(ExtensionDownloadTest, LowerCaseMd5InstallsAndReplacesTheVersionWhole) {
  // A file that the new package does not contain. It would survive if the package were unpacked
  // over the old folder; it disappears only if the folder is replaced.
  data_.WriteFile("extensions/tn1/live/1.0.0.1/stale.txt", "stale");
  std::string package = ZipBytes({{"manifest.json", "{\"dll_name\": \"libLive.so\"}"},
                                  {"libLive.so", "new library"}});
  server_.ServeBody("/live.zip", package);
  std::string params =
      "{\"config\": {\"extension_id\": \"live\", \"extension_url\": \"" + server_.Url("/live.zip") +
      "\", \"extension_md5\": \"" + ems::Md5OfText(package) +
      "\", \"extension_version\": \"1.0.0.1\"}}";
  auto callback = Call("DownloadExtension", params);
  // Unlike Upgrade, a plug-in download sends no progress, so its first answer is already the
  // result, keyed by the extension's id.
  ASSERT_TRUE(callback->WaitForAnswers(1, std::chrono::seconds(10)));
  zarn_testing::RecordedAnswer answer = callback->answers()[0];
  EXPECT_TRUE(answer.success);
  EXPECT_TRUE(Parse(answer.text)["live"].asBool());
  EXPECT_EQ(data_.ReadFile("extensions/tn1/live/1.0.0.1/libLive.so"), "new library");
  EXPECT_FALSE(fs::exists(DataPath("extensions/tn1/live/1.0.0.1/stale.txt")));
  // The downloaded archive must not stay beside the files unpacked from it.
  EXPECT_FALSE(fs::exists(DataPath("extensions/tn1/live/1.0.0.1/extension.zip")));
  // The listing finds the new folder without a restart of the engine.
  zarn_testing::RecordedAnswer listing = CallOnce("GetAllExtensionsVersions", "{}");
  EXPECT_EQ(Parse(listing.text)["live"][0].asString(), "1.0.0.1");
}

// A DownloadExtension transfer beside a running Upgrade: its progress never reaches the
// Upgrade's callback.
TEST_F(ExtensionDownloadTest, ProgressStaysOutOfARunningUpgrade) {
  zarn_testing::HttpRouteOptions hold;
  // The server withholds the response until the test releases it, which keeps the upgrade in the
  // middle of its download for as long as the test needs.
  hold.hold_until_released = true;
  server_.ServeBody("/held.zip", module_zip_, hold);
  auto upgrade = Call("Upgrade", "{\"upgrade_type\": \"module\", \"upgrade_info\": [" +
                                     Item("m1", "/held.zip", ems::Md5OfText(module_zip_)) + "]}");
  // Without this wait the plug-in transfer could finish before the upgrade had begun, and the two
  // would never overlap.
  ASSERT_TRUE(server_.WaitForRequests("/held.zip", 1, std::chrono::seconds(10)));

  std::string package = ZipBytes({{"manifest.json", "{\"dll_name\": \"libLive.so\"}"},
                                  {"libLive.so", std::string(200000, 'x')}});
  zarn_testing::HttpRouteOptions slow;
  // A large body sent in small pieces gives the transfer many chances to report progress, which is
  // what could end up at the wrong callback.
  slow.throttle_chunk_bytes = 16384;
  server_.ServeBody("/live.zip", package, slow);
  auto download = Call(
      "DownloadExtension",
      "{\"config\": {\"extension_id\": \"live\", \"extension_url\": \"" +
          server_.Url("/live.zip") + "\", \"extension_md5\": \"" + ems::Md5OfText(package) +
          "\", \"extension_version\": \"1.0.0.1\"}}");
  ASSERT_TRUE(download->WaitForAnswers(1, std::chrono::seconds(10)));
  EXPECT_TRUE(download->answers()[0].success);
  EXPECT_EQ(download->answers().size(), 1u);
  // The held upgrade has received no data yet, so an answer at its callback could only stem from
  // the other transfer. This must be checked before the release, after which it reports progress
  // of its own.
  EXPECT_TRUE(upgrade->answers().empty());

  // Without the release the upgrade could not finish, and FinalAnswer would give up after its 20
  // seconds.
  server_.ReleaseHeld("/held.zip");
  EXPECT_EQ(FinalAnswer(upgrade.get()).code, 0);
}

// The answer's text depends on how far the parameters could be read. A config of the wrong type is
// echoed, while a missing one yields "{}". A config object with all four keys gets past those
// checks and fails with a code of its own, 1012.
TEST_F(ExtensionDownloadTest, BadParameters) {
  struct Case {
    std::string params;
    int code;
    std::string text;
  } cases[] = {
      {"\"\"", 2, "{}"},
      {"{}", 2, "{}"},
      {"{\"config\": 1}", 2, "{\"config\": 1}"},
      {"{\"config\": {\"extension_id\": \"\", \"extension_url\": \"u\", \"extension_md5\": \"m\", "
       "\"extension_version\": \"v\"}}",
       1012, "{}"},
  };
  for (const Case& c : cases) {
    zarn_testing::RecordedAnswer answer = CallOnce("DownloadExtension", c.params);
    EXPECT_EQ(answer.code, c.code) << c.params;
    EXPECT_EQ(answer.text, c.text) << c.params;
  }
}

}  // namespace
}  // namespace ambrel_test
