// The package download of an upgrade against the loopback HTTP server: the
// attempts over the two connections, backup URLs, the MD5 check, the records,
// the silent marker and a cancel.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/app/update_info_manager.h"
#include "pc_update_exe/downloader/http_connection_curl.h"
#include "pc_update_exe/downloader/http_connection_win.h"
#include "pc_update_exe/report/run_data_reporter.h"
#include "pc_update_exe/runner/package_download_stage.h"
#include "pc_update_exe/runner/package_unpack_stage.h"
#include "pc_update_exe/tests/prandel_install_fixture.h"
#include "platform/base/md5.h"
#include "platform/base/sleeper.h"
#include "platform/os/named_marker.h"
#include "src/settings/core_settings.h"
#include "testing/http/http_test_server.h"
#include "testing/support/recording_sleeper.h"
#include "testing/support/temp_folder.h"
#include "testing/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;

using ::zarn_testing::RecordingSleeper;

// The text is parsed afresh on each call and shows only the record that is current then, so read a
// field before a later step replaces the record.
std::string Record(const char* field) {
  return prandel_test::Parse(
             RunDataReporter::GetInstance()->CurrentRecordText())["lc"]["event_content"][field]
      .asString();
}

// The stages are built with the fixture and live for one test; a test steers them through cancel_,
// on_progress_ and the server's routes, then calls Fetch with package_ and run_.
class PackageDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.Set("XDG_RUNTIME_DIR", temp_.Path("run"));
    fs::create_directories(temp_.Path("run"));
    // The XDG rules want a runtime folder that only its owner can use, so the mode is set outright
    // instead of being left to the umask.
    fs::permissions(temp_.Path("run"), fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_EQ(server_.Start(), zarn_testing::HttpTestServer::kOk);
    // Packages come only over https, checked against the server's authority.
    ASSERT_EQ(server_.WriteCaCertificate(temp_.Path("ca.pem")), zarn_testing::HttpTestServer::kOk);
    // Works on a copy so that the other settings stay as they are; the certificate file has to be
    // written before the connections are pointed at it.
    settings::CoreSettings core = *settings::GetCoreSettings();
    core.builtins.ca_bundle = temp_.Path("ca.pem");
    settings::SetCoreSettings(core);
    app::MainApplication::GetInstance()->product_tn_ = "edu";
    // Keeps the waits the stage asks for, so a test can compare them with the expected schedule.
    download_.set_sleeper_for_testing(&sleeper_);
    download_.set_address_lookup_for_testing([](const std::string&) { return std::string(); });
    run_.package_dir = temp_.Path("pkg/package_dir");
    fs::create_directories(run_.package_dir);
    package_.kind = PackageInfo::kFull;
    // The megabytes the package declares to unpack to. The unzip test relies on this being far
    // below its 20 MB entry.
    package_.decompress = 1;
    package_.download_url = server_.Url("/main/full.zip");
    // Any body other than body_ fails the check unless a test also replaces this MD5, as the unzip
    // cases do.
    package_.md5 = platform::base::Md5Hex(body_);
    run_.package_md5 = package_.md5;
    run_.update_mode = 0;
  }

  std::string Downloaded() { return temp_.ReadFile("pkg/package_dir/full.zip"); }

  zarn_testing::TempFolder temp_;
  zarn_testing::ScopedEnvironment environment_;
  zarn_testing::HttpTestServer server_{zarn_testing::HttpTestServer::Scheme::kHttps};
  RecordingSleeper sleeper_;
  std::atomic<bool> cancel_{false};
  std::function<void(int stage, int value)> on_progress_;
  const runner::StageProgress progress_ = [this](int stage, int value) {
    // Calling an empty std::function throws, and most tests set no callback. The lookup happens at
    // each call, so a test may set or replace on_progress_ after the stages were built.
    if (on_progress_)
      on_progress_(stage, value);
  };
  runner::UpgradeRun run_;
  // Takes the address of cancel_ and a copy or reference of progress_, so both must stay declared
  // above the stages: members are built in order of declaration.
  runner::PackageDownloadStage download_{&cancel_, progress_};
  runner::PackageUnpackStage unpack_{progress_};
  PackageInfo package_;
  const std::string body_ = std::string(200000, 'p');
};

// The main URL answers 500, the first backup has no route and the second serves the body, so the
// third must stay untouched although it would work too.
TEST_F(PackageDownloadTest, SixAttemptsAlternateTheConnectionsThenTheBackupsInOrder) {
  server_.Serve("GET", "/main/full.zip", zarn_testing::HttpResponse::Text(500, "down"));
  server_.ServeBody("/backup2/full.zip", body_);
  server_.ServeBody("/backup3/full.zip", body_);
  package_.backup_download_urls = {server_.Url("/backup1/full.zip"),
                                   server_.Url("/backup2/full.zip"),
                                   server_.Url("/backup3/full.zip")};
  EXPECT_EQ(download_.Fetch(package_, run_), 0);
  EXPECT_EQ(Downloaded(), body_);
  // Main and the missing first backup each had six attempts, 3 to 8 s apart.
  std::vector<int64_t> expected;
  // The waits start again at 3000 for each URL: 3000 to 8000 twice, twelve in all. The sixth
  // failure is followed by a wait too, while the successful attempt on the second backup adds
  // none.
  for (int round = 0; round < 2; ++round) {
    for (int64_t wait = 3000; wait <= 8000; wait += 1000)
      expected.push_back(wait);
  }
  EXPECT_EQ(sleeper_.waits(), expected);
  // Odd attempts ask for the size first (HEAD), even ones go straight to GET.
  size_t heads = 0, gets = 0;
  // Attempts 1, 3 and 5 end at the failed HEAD and 2, 4 and 6 send only a GET, which gives three
  // of each. A GET after a failed HEAD would raise the second count.
  for (const auto& request : server_.RequestsTo("/main/full.zip"))
    (request.method == "HEAD" ? heads : gets)++;
  EXPECT_EQ(heads, 3u);
  EXPECT_EQ(gets, 3u);
  EXPECT_EQ(server_.RequestCount("/backup3/full.zip"), 0u);
  EXPECT_EQ(Record("code"), "wip");
  EXPECT_EQ(Record("desc"), "download package success");
}

TEST_F(PackageDownloadTest, FailureHistoryMismatchAndASuccessAfterAFailure) {
  // Every URL fails: result 9 with the last call's history.
  server_.Serve("GET", "/main/full.zip", zarn_testing::HttpResponse::Text(503, "down"));
  // No backup URLs are set here, so the six attempts on the main URL are the whole call.
  EXPECT_EQ(download_.Fetch(package_, run_), 9);
  EXPECT_EQ(Record("code"), "net_error");
  const std::string history = Record("desc");
  // Each attempt's entry holds its number followed by a comma, and the history closes with a
  // semicolon.
  for (int attempt = 1; attempt <= 6; ++attempt)
    EXPECT_NE(history.find(std::to_string(attempt) + ","), std::string::npos) << history;
  EXPECT_EQ(history.back(), ';');

  // Wrong bytes: the file goes and the mismatch is recorded.
  server_.ClearRoutes();
  server_.ServeBody("/main/full.zip", "other bytes");
  // The transfer itself succeeds and only the MD5 differs, hence 10 instead of 9. The file has to
  // go because a later download would take it for a partial one and resume it.
  EXPECT_EQ(download_.Fetch(package_, run_), 10);
  EXPECT_FALSE(fs::exists(temp_.Path("pkg/package_dir/full.zip")));
  EXPECT_EQ(Record("code"), "md5_mism");

  // One failed attempt, then success: recorded as a success with the history.
  server_.ClearRoutes();
  zarn_testing::HttpRouteOptions once;
  once.close_without_answer = true;
  once.faults_for_first_requests = 1;
  server_.ServeBody("/main/full.zip", body_, once);
  // Called directly because a successful Fetch leaves its own "wip" record as the current one,
  // which would hide the record of the download.
  EXPECT_TRUE(download_.DownloadFile(package_.download_url, temp_.Path("pkg/package_dir/full.zip")));
  EXPECT_EQ(Record("code"), "success");
  // rfind with position 0 matches only at the start, so the history must begin with the failed
  // first attempt.
  EXPECT_EQ(Record("desc").rfind("1,", 0), 0u) << Record("desc");
  EXPECT_EQ(Downloaded(), body_);
}

// A package URL without https is refused at once, with a record, and never
// requested: the MD5 of the update information cannot protect a package
// that anyone on the way may replace.
TEST_F(PackageDownloadTest, APlainHttpPackageIsRefusedWithoutARequest) {
  zarn_testing::HttpTestServer plain;
  ASSERT_EQ(plain.Start(), zarn_testing::HttpTestServer::kOk);
  plain.ServeBody("/main/full.zip", body_);
  package_.download_url = plain.Url("/main/full.zip");
  package_.backup_download_urls = {plain.Url("/backup/full.zip")};
  EXPECT_EQ(download_.Fetch(package_, run_), 9);
  EXPECT_EQ(plain.Requests().size(), 0u);
  EXPECT_FALSE(fs::exists(temp_.Path("pkg/package_dir/full.zip")));
  EXPECT_EQ(Record("code"), "illeg_para");
  // Main and backup are both refused, and the current record is that of the last URL tried. The
  // empty list of waits below shows that a refusal is not retried.
  EXPECT_EQ(Record("desc"), "refused update url without https: " + plain.Url("/backup/full.zip"));
  EXPECT_TRUE(sleeper_.waits().empty());
  // Both connection classes are also called without the stage, since each must refuse plain http
  // by itself, for packages as well as for the update check.
  std::unique_ptr<downloader::HttpConnection> connections[] = {
      std::make_unique<downloader::HttpConnectionWin>(),
      std::make_unique<downloader::HttpConnectionCurl>()};
  for (const auto& connection : connections) {
    EXPECT_FALSE(connection->StartDownload(package_.download_url, temp_.Path("direct.zip"), nullptr, ""));
    EXPECT_FALSE(connection->DownloadUpdateInfo(plain.Url("/check"), "a=1", temp_.Path("u.json"), ""));
    EXPECT_EQ(connection->GetErrorCode(), downloader::kPlainHttpRefusedCode);
  }
  EXPECT_EQ(plain.Requests().size(), 0u);
}

TEST_F(PackageDownloadTest, TheSilentMarkerIsHeldOnlyDuringTheDownload) {
  const std::string marker = "update_downloadedu";
  server_.ServeBody("/main/full.zip", body_);
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent);
    // The file of the first round would otherwise be taken as a partial download in the second.
    fs::remove_all(temp_.Path("pkg/package_dir/full.zip"));
    std::atomic<int> held_during{0}, progress{0};
    on_progress_ = [&](int stage, int) {
      EXPECT_EQ(stage, runner::kStageFullDownload);
      ++progress;
      if (platform::os::NamedMarker::IsHeld(marker))
        ++held_during;
    };
    run_.silent = silent;
    EXPECT_FALSE(platform::os::NamedMarker::IsHeld(marker));
    EXPECT_EQ(download_.Fetch(package_, run_), 0);
    // Without this check, a download that reported no progress would pass the next comparison as 0
    // == 0.
    EXPECT_GT(progress.load(), 0);
    EXPECT_EQ(held_during.load(), silent ? progress.load() : 0);
    EXPECT_FALSE(platform::os::NamedMarker::IsHeld(marker));
  }
}

TEST_F(PackageDownloadTest, CancelStopsARunningTransferAndEveryFurtherAttempt) {
  zarn_testing::HttpRouteOptions hold;
  hold.hold_until_released = true;
  server_.ServeBody("/main/full.zip", body_, hold);
  std::thread canceller([this] {
    // Waiting for the request makes the cancel hit a transfer under way. The time limit lets the
    // thread end, and the join return, even if no request comes.
    server_.WaitForRequests("/main/full.zip", 1, std::chrono::seconds(20));
    cancel_.store(true);
  });
  EXPECT_EQ(download_.Fetch(package_, run_), 9);
  canceller.join();
  // Released only after Fetch has returned: the answer was still held back, so it was the cancel
  // that ended the transfer.
  server_.ReleaseHeld("/main/full.zip");
  EXPECT_EQ(server_.RequestCount("/main/full.zip"), 1u);
  // The cancel may be noticed before or after the wait that follows the failed attempt, so none or
  // one is right.
  EXPECT_LE(sleeper_.waits().size(), 1u);
}

TEST_F(PackageDownloadTest, UnzipHalfFillsUnzipDirAndReadsTheFileListSafely) {
  const std::string kInfo =
      R"({"file_group":[{"name":"bin/a","tag":"add","old_md5":"","patch_md5":"","new_md5":"x"}]})";
  std::vector<std::pair<std::string, std::string>> entries = {{"package_info_v3.json", kInfo}};
  for (int i = 0; i < 40; ++i)
    entries.emplace_back("bin/f" + std::to_string(i), std::to_string(i));
  const std::string good = ::zarn_testing::ZipBytes(entries);
  // Seen from pkg/unzip_dir this entry names pkg/sentinel, so an unpack that followed it would
  // overwrite the "kept" checked below.
  const std::string slip =
      ::zarn_testing::ZipBytes({{"package_info_v3.json", kInfo}, {"../sentinel", "x"}});
  // The archive's own entry is harmless; the name inside its file list climbs out. That is found
  // when the list is read, hence result 3 and not the 8 of a failed unpack.
  const std::string hostile = ::zarn_testing::ZipBytes(
      {{"package_info_v3.json",
        R"({"file_group":[{"name":"../../x","tag":"add","old_md5":"","patch_md5":"","new_md5":""}]})"}});
  temp_.WriteFile("pkg/sentinel", "kept");
  run_.local_package_dir = temp_.Path("pkg");
  run_.unzip_dir = temp_.Path("pkg/unzip_dir");

  // 20 MB of zeros in a few kilobytes, from a package that declares 1 MB.
  const std::string zeros =
      ::zarn_testing::ZipBytes({{"package_info_v3.json", kInfo}, {"bin/zeros", std::string(20 << 20, '\0')}});
  // A folder entry where a later entry needs a file of that name.
  const std::string clash =
      ::zarn_testing::ZipBytes({{"package_info_v3.json", kInfo}, {"bin/x/y", "y"}, {"bin/x", "x"}});
  struct Case {
    const char* name;
    std::string zip;
    int expected;
    const char* code;
    // The record's sys_code: the last error of the failed step.
    std::string sys_code;
  } const kCases[] = {
      {"a good package", good, 0, "wip", ""},
      {"an entry leaving the folder", slip, 8, "unzip_f", "0"},
      {"an item name leaving the folder", hostile, 3, "illeg_json", ""},
      {"more than the package declares", zeros, 8, "unzip_f", std::to_string(EFBIG)},
      {"an output file that cannot be made", clash, 8, "unzip_f", std::to_string(EISDIR)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.ClearRoutes();
    server_.ServeBody("/main/full.zip", c.zip);
    // A file already there is taken as a partial download and resumed.
    fs::remove(temp_.Path("pkg/package_dir/full.zip"));
    // A copy for each case, because Unpack fills file_group through the pointer and package_ must
    // stay as SetUp left it.
    PackageInfo package = package_;
    package.md5 = platform::base::Md5Hex(c.zip);
    run_.package_md5 = package.md5;
    std::vector<int> unzip_progress;
    on_progress_ = [&](int stage, int value) {
      // The download reports through the same callback, so its values are filtered out by stage.
      if (stage == runner::kStageFullUnzip)
        unzip_progress.push_back(value);
    };
    // Whatever the umask, no one else may plant a file or a link where the
    // package unpacks.
    const mode_t umask_before = umask(0);
    // The download with its check, then the unpack.
    int result = download_.Fetch(package, run_);
    // Every case serves bytes that match its MD5, so the failures expected here come from the
    // unpack.
    if (result == 0)
      result = unpack_.Unpack(&package, run_);
    EXPECT_EQ(result, c.expected);
    umask(umask_before);
    if (fs::exists(run_.unzip_dir)) {
      EXPECT_EQ(fs::status(run_.unzip_dir).permissions(), fs::perms::owner_all);
    }
    EXPECT_EQ(Record("code"), c.code);
    // An empty sys_code in the table means that the field is not compared.
    if (!c.sys_code.empty()) {
      EXPECT_EQ(Record("sys_code"), c.sys_code);
    }
    EXPECT_FALSE(fs::exists(temp_.Path("pkg/unzip_dir/bin/zeros")));
    EXPECT_EQ(temp_.ReadFile("pkg/sentinel"), "kept");
    if (c.expected == 0) {
      EXPECT_EQ(temp_.ReadFile("pkg/unzip_dir/bin/f39"), "39");
      ASSERT_EQ(package.file_group.size(), 1u);
      EXPECT_EQ(package.file_group[0].name, "bin/a");
      // 0 before, a twentieth of the 41 entries at a time (every second
      // entry), 100 after.
      std::vector<int> expected = {0};
      // The 41 entries are the file list and 40 files, and 41 / 20 is 2 in whole numbers. So i
      // runs 0, 2, 4 to 40 and gives 0, 4, 9 up to 97; with the leading 0 the list starts with two
      // zeros.
      for (int i = 0; i < 41; i += 2)
        expected.push_back(i * 100 / 41);
      expected.push_back(100);
      EXPECT_EQ(unzip_progress, expected);
    }
    // After a failed unpack the archive is removed as well, so the next run fetches it anew
    // instead of resuming from it.
    if (c.expected == 8) {
      EXPECT_FALSE(fs::exists(temp_.Path("pkg/package_dir/full.zip")));
    }
  }
}

}  // namespace
