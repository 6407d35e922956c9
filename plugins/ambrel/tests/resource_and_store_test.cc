// Resource downloads as the host drives them, and the doodle store's order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/whole_file.h"
#include "plugins/ambrel/ambrel_util.h"
#include "plugins/ambrel/tests/engine_fixture.h"
#include "testing/support/small_disk.h"
#include "testing/support/zip_builder.h"
#include "testing/support/wait_until.h"

namespace fs = std::filesystem;

namespace ambrel_test {
namespace {

const char kDownload[] =
    "{\"resource_download_type\": \"zip\", \"resource_download_url\": \"http://127.0.0.1:1/r\", "
    "\"resource_download_dir\": \"course\", \"resource_download_file_name\": \"r.bin\"%s}";

std::string DownloadParams(const std::string& extra = "") {
  char buffer[512];
  std::snprintf(buffer, sizeof(buffer), kDownload, extra.c_str());
  return buffer;
}

TEST_F(EngineTest, ResourceDownloadAnswersStartProgressAndOneResult) {
  StartEngine();
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string extra;
    int code;  // 0 success
    bool file_kept;
    std::string file_name;  // empty: the target path
  } cases[] = {
      {"plain", 200, "data", "", 0, true, ""},
      {"md5 other case", 200, "data",
       ", \"resource_download_file_md5\": \"" + ems::ToUpper(ems::Md5OfText("data")) + "\"", 0,
       true, ""},
      {"md5 differs", 200, "data",
       ", \"resource_download_file_md5\": \"0123456789abcdef0123456789abcdef\"", 1021, false,
       ""},
      {"unzip fails", 200, "no zip", ", \"resource_download_unzip_dir\": \"unz\"", 1022, false,
       ""},
      {"404 NoSuchKey", 404, "<Error><Code>NoSuchKey</Code><Key>obj/key.zip</Key></Error>", "",
       1020, false, "obj/key.zip"},
      {"500", 500, "oops", "", 1020, false, ""},
  };
  const std::string target = DataPath("localpages/tn1/class_resource/course/r.bin");
  for (const Case& c : cases) {
    // A failed download keeps an earlier copy: each case starts without one.
    fs::remove(target);
    auto callback = Call("DwonloadResourceZipFile", DownloadParams(c.extra));
    ASSERT_EQ(callback->answers().size(), 1u) << c.name;
    Json::Value start = Parse(callback->answers()[0].text);
    EXPECT_EQ(start["type"].asString(), "download_start") << c.name;
    int id = start["request_id"].asInt();
    ASSERT_TRUE(host_.network().Respond(id, c.status, c.body)) << c.name;
    auto answers = callback->answers();
    ASSERT_GE(answers.size(), 2u) << c.name;
    for (size_t i = 1; i + 1 < answers.size(); ++i) {
      EXPECT_EQ(Parse(answers[i].text)["type"].asString(), "progress") << c.name;
      EXPECT_LE(Parse(answers[i].text)["progress"].asInt(), 100) << c.name;
    }
    const auto& result = answers.back();
    Json::Value body = Parse(result.text);
    EXPECT_EQ(body["type"].asString(), "download_result") << c.name;
    EXPECT_EQ(result.code, c.code) << c.name;
    EXPECT_EQ(body["result"].asInt(), c.code == 0 ? 1 : 0) << c.name;
    EXPECT_EQ(body["file_name"].asString(), c.file_name.empty() ? target : c.file_name) << c.name;
    EXPECT_EQ(fs::exists(target), c.file_kept) << c.name;
    EXPECT_EQ(engine_->resource_downloads(), 0) << c.name;
    EXPECT_TRUE(host_.network().requests().back().released) << c.name;
  }
  // Only resource downloads ran: there is no upgrade to cancel.
  EXPECT_EQ(CallOnce("CancelUpgrade", "{}").code, 1036);
}

using RequestClient = zarn::extension::IExtensionNetworkDelegate::RequestClient;

void Complete(RequestClient* client, const std::string& headers) {
  client->OnComplete(0, headers.c_str(), static_cast<int>(headers.size()));
}

void Feed(RequestClient* client, const std::string& body, int64_t total) {
  for (size_t at = 0; at < body.size(); at += 3) {
    std::string piece = body.substr(at, 3);
    client->OnData(piece.data(), static_cast<int>(piece.size()));
    client->OnProgress(static_cast<int64_t>(at + piece.size()), total);
  }
}

// Start first, then progress answers that rise and stay within 100, then one
// result; returns the result.
zarn_testing::RecordedAnswer CheckAnswerOrder(const std::vector<zarn_testing::RecordedAnswer>& answers,
                                         const std::string& name) {
  EXPECT_GE(answers.size(), 2u) << name;
  if (answers.size() < 2)
    return zarn_testing::RecordedAnswer();
  Json::Value start;
  ems::ParseJson(answers[0].text, &start);
  EXPECT_EQ(start["type"].asString(), "download_start") << name;
  int last = -1;
  for (size_t i = 1; i + 1 < answers.size(); ++i) {
    Json::Value progress;
    ems::ParseJson(answers[i].text, &progress);
    EXPECT_EQ(progress["type"].asString(), "progress") << name;
    EXPECT_GT(progress["progress"].asInt(), last) << name;
    EXPECT_LE(progress["progress"].asInt(), 100) << name;
    last = progress["progress"].asInt();
  }
  Json::Value result;
  ems::ParseJson(answers.back().text, &result);
  EXPECT_EQ(result["type"].asString(), "download_result") << name;
  return answers.back();
}

TEST_F(EngineTest, ResourceDownloadsAsTheHostDrivesThem) {
  StartEngine();
  const std::string target = DataPath("localpages/tn1/class_resource/course/r.bin");
  const std::string kBody = "resource body bytes";
  const std::string kNoSuchKey = "<Error><Code>NoSuchKey</Code><Key>k/1.zip</Key></Error>";
  struct Case {
    const char* name;
    bool inside_start;  // everything arrives inside StartRequest
    bool other_thread;
    std::string body;
    int64_t total;  // -1: unknown
    std::string headers;
    int code;
    bool progress_expected;
    std::string file_name;  // empty: the target
  } cases[] = {
      {"no status", false, true, kBody, static_cast<int64_t>(kBody.size()), "{}", 0, true, ""},
      {"no status, NoSuchKey body", false, false, kNoSuchKey, -1, "{}", 1020, false, "k/1.zip"},
      {"unknown total", false, true, kBody, -1, "{\":status\": \"200\"}", 0, false, ""},
      {"completion inside StartRequest", true, false, kBody,
       static_cast<int64_t>(kBody.size()), "{\":status\": \"200\"}", 0, false, ""},
  };
  for (const Case& c : cases) {
    host_.network().on_start = nullptr;
    if (c.inside_start) {
      host_.network().on_start = [&c](int, RequestClient* client) {
        Feed(client, c.body, c.total);
        Complete(client, c.headers);
      };
    }
    auto callback = Call("DwonloadResourceZipFile", DownloadParams());
    if (!c.inside_start) {
      ASSERT_EQ(callback->answers().size(), 1u) << c.name;
      RequestClient* client = host_.network().requests().back().client;
      auto deliver = [&] {
        Feed(client, c.body, c.total);
        Complete(client, c.headers);
      };
      if (c.other_thread)
        std::thread(deliver).join();
      else
        deliver();
    }
    auto answers = callback->answers();
    zarn_testing::RecordedAnswer result = CheckAnswerOrder(answers, c.name);
    EXPECT_EQ(answers.size() > 2, c.progress_expected) << c.name;
    EXPECT_EQ(result.code, c.code) << c.name;
    EXPECT_EQ(Parse(result.text)["file_name"].asString(),
              c.file_name.empty() ? target : c.file_name)
        << c.name;
    EXPECT_EQ(data_.ReadFile("localpages/tn1/class_resource/course/r.bin"),
              c.code == 0 ? c.body : "")
        << c.name;
    EXPECT_EQ(fs::exists(target), c.code == 0) << c.name;
    EXPECT_EQ(engine_->resource_downloads(), 0) << c.name;
    EXPECT_TRUE(host_.network().requests().back().released) << c.name;
    fs::remove(target);
  }
  host_.network().on_start = nullptr;

  // Cancel: the host ends the request with a network error; one result.
  auto cancelled = Call("DwonloadResourceZipFile", DownloadParams());
  RequestClient* client = host_.network().requests().back().client;
  Feed(client, "part", 100);
  int id = Parse(cancelled->answers()[0].text)["request_id"].asInt();
  zarn_testing::RecordedAnswer cancel =
      CallOnce("CancelDownload", "{\"resource_download_request_id\": " + std::to_string(id) + "}");
  EXPECT_EQ(Parse(cancel.text)["type"].asString(), "cancel_download");
  EXPECT_EQ(CheckAnswerOrder(cancelled->answers(), "cancel").code, 1020);
  EXPECT_TRUE(host_.network().requests().back().cancelled);
  EXPECT_TRUE(host_.network().requests().back().released);
  EXPECT_EQ(engine_->resource_downloads(), 0);

  // A target that cannot be created: 1023 and no request.
  size_t requests = host_.network().requests().size();
  fs::remove(target);
  fs::create_directories(target + "/occupied");
  zarn_testing::RecordedAnswer refused = CallOnce("DwonloadResourceZipFile", DownloadParams());
  EXPECT_EQ(refused.code, 1023);
  EXPECT_EQ(refused.text, "{}");
  EXPECT_EQ(host_.network().requests().size(), requests);
  EXPECT_EQ(engine_->resource_downloads(), 0);
}

// A re-download that fails, however it fails, leaves the copy the page already had (and what
// was unpacked from it) as it was, lists it with its size, and leaves no file of its own.
TEST_F(EngineTest, AFailedReDownloadKeepsTheGoodCopy) {
  StartEngine();
  const std::string folder = DataPath("localpages/tn1/class_resource/course");
  const std::string good = zarn_testing::ZipBytes({{"page.txt", "unpacked"}});
  const std::string unzip = ", \"resource_download_unzip_dir\": \"unz\"";
  auto first = Call("DwonloadResourceZipFile", DownloadParams(unzip));
  ASSERT_TRUE(host_.network().Respond(Parse(first->answers()[0].text)["request_id"].asInt(), 200,
                                      good));
  ASSERT_EQ(first->answers().back().code, 0);
  struct Case {
    const char* name;
    int error;       // the host's error code of the transfer
    std::string headers;
    bool cancel;
  } cases[] = {
      {"network error midway", 7, "{}", false},
      {"error status", 0, "{\":status\": \"500\"}", false},
      {"cancelled", 0, "", true},
  };
  for (const Case& c : cases) {
    auto callback = Call("DwonloadResourceZipFile", DownloadParams(unzip));
    ASSERT_EQ(callback->answers().size(), 1u) << c.name;
    const int id = Parse(callback->answers()[0].text)["request_id"].asInt();
    RequestClient* client = host_.network().requests().back().client;
    Feed(client, "new bytes", 1000);
    if (c.cancel)
      CallOnce("CancelDownload", "{\"resource_download_request_id\": " + std::to_string(id) + "}");
    else
      client->OnComplete(c.error, c.headers.c_str(), static_cast<int>(c.headers.size()));
    EXPECT_EQ(callback->answers().back().code, 1020) << c.name;
    EXPECT_EQ(data_.ReadFile("localpages/tn1/class_resource/course/r.bin"), good) << c.name;
    EXPECT_EQ(data_.ReadFile("localpages/tn1/class_resource/unz/page.txt"), "unpacked") << c.name;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"r.bin"}) << c.name;
    Json::Value info = Parse(CallOnce("GetResourceInfo", "{\"resource_folder_dir\": \"course\"}").text);
    ASSERT_EQ(info["sublist"].size(), 1u) << c.name;
    EXPECT_EQ(info["sublist"][0]["size"].asUInt64(), good.size()) << c.name;
  }
  EXPECT_EQ(engine_->resource_downloads(), 0);

  // A process that ended mid-download left its temporary file: the next download of the target
  // removes it; another name's is kept.
  data_.WriteFile("localpages/tn1/class_resource/course/r.bin.aB3dE9.part", "cut");
  data_.WriteFile("localpages/tn1/class_resource/course/other.bin.aB3dE9.part", "other");
  auto next = Call("DwonloadResourceZipFile", DownloadParams());
  ASSERT_TRUE(host_.network().Respond(Parse(next->answers()[0].text)["request_id"].asInt(), 200,
                                      good));
  EXPECT_EQ(next->answers().back().code, 0);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"other.bin.aB3dE9.part", "r.bin"}));
}

// A package may be downloaded into the folder it unpacks into, into one above it or into one
// below it: each layout answers 0 and keeps both the package and the lesson, download after
// download, and what a transfer stages is gone once it is answered.
TEST_F(EngineTest, APackageInsideOrAboveItsLessonIsKeptBesideTheLesson) {
  StartEngine();
  const std::string root = DataPath("localpages/tn1/class_resource");
  const std::string staging = DataPath("class_resource_staging/tn1");
  struct Case {
    const char* name;
    const char* dir;
    const char* unzip;
  } const cases[] = {
      {"in the lesson", "les", "les"},
      {"above the lesson", "les", "les/lesson"},
      {"below the lesson", "les/sub", "les"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    const std::string params = std::string("{\"resource_download_type\": \"zip\", ") +
                               "\"resource_download_url\": \"http://127.0.0.1:1/les.zip\", " +
                               "\"resource_download_dir\": \"" + c.dir + "\", " +
                               "\"resource_download_file_name\": \"les.zip\", " +
                               "\"resource_download_unzip_dir\": \"" + c.unzip + "\"}";
    const std::string package = root + "/" + c.dir + "/les.zip";
    for (int round = 0; round < 3; ++round) {
      const std::string zip =
          zarn_testing::ZipBytes({{"page.txt", "lesson " + std::to_string(round)}});
      auto callback = Call("DwonloadResourceZipFile", params);
      ASSERT_EQ(callback->answers().size(), 1u);
      ASSERT_TRUE(host_.network().Respond(Parse(callback->answers()[0].text)["request_id"].asInt(),
                                          200, zip));
      const zarn_testing::RecordedAnswer result = callback->answers().back();
      EXPECT_EQ(result.code, 0) << result.text;
      EXPECT_EQ(Parse(result.text)["file_name"].asString(), package);
      EXPECT_EQ(data_.ReadFile("localpages/tn1/class_resource/" + std::string(c.dir) + "/les.zip"),
                zip);
      EXPECT_EQ(
          data_.ReadFile("localpages/tn1/class_resource/" + std::string(c.unzip) + "/page.txt"),
          "lesson " + std::to_string(round));
      EXPECT_TRUE(fs::is_empty(staging));
    }
    // The listing of the package's folder shows the package and what the lesson holds, nothing
    // of the transfers.
    Json::Value info = Parse(
        CallOnce("GetResourceInfo", std::string("{\"resource_folder_dir\": \"") + c.dir + "\"}")
            .text);
    std::vector<std::string> names;
    for (const Json::Value& entry : info["sublist"])
      names.push_back(entry["name"].asString());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected{"les.zip"};
    if (std::string(c.dir) == c.unzip)
      expected.insert(expected.begin(), "page.txt");
    else if (std::string(c.unzip) == "les/lesson")
      expected.insert(expected.begin(), "lesson");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
  }
  EXPECT_EQ(engine_->resource_downloads(), 0);
}

// A package that would take the place of its own file in the lesson (a folder at the file's
// name, a file where its folder goes) does not unpack: the lesson and the package the page had
// stay.
TEST_F(EngineTest, APackageWithNoPlaceForItselfKeepsTheLessonAndThePackage) {
  StartEngine();
  struct Case {
    const char* name;
    const char* dir;
    std::vector<std::pair<std::string, std::string>> entries;
  } const cases[] = {
      {"a folder at the package's name", "les", {{"les.zip/page.txt", "taken"}}},
      {"a file at the package's folder", "les/sub", {{"sub", "a file"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(DataPath("localpages/tn1/class_resource"));
    const std::string params = std::string("{\"resource_download_type\": \"zip\", ") +
                               "\"resource_download_url\": \"http://127.0.0.1:1/les.zip\", " +
                               "\"resource_download_dir\": \"" + c.dir + "\", " +
                               "\"resource_download_file_name\": \"les.zip\", " +
                               "\"resource_download_unzip_dir\": \"les\"}";
    const std::string good = zarn_testing::ZipBytes({{"page.txt", "lesson"}});
    for (const std::string& zip : {good, zarn_testing::ZipBytes(c.entries)}) {
      auto callback = Call("DwonloadResourceZipFile", params);
      ASSERT_EQ(callback->answers().size(), 1u);
      ASSERT_TRUE(host_.network().Respond(Parse(callback->answers()[0].text)["request_id"].asInt(),
                                          200, zip));
      EXPECT_EQ(callback->answers().back().code, zip == good ? 0 : 1022);
    }
    EXPECT_EQ(data_.ReadFile("localpages/tn1/class_resource/" + std::string(c.dir) + "/les.zip"),
              good);
    EXPECT_EQ(data_.ReadFile("localpages/tn1/class_resource/les/page.txt"), "lesson");
    EXPECT_TRUE(fs::is_empty(DataPath("class_resource_staging/tn1")));
  }
}

// What a process ended mid-download or mid-unpack left in the staging folder is gone once the
// next process has started a transfer, and that transfer is served.
TEST_F(EngineTest, WhatAnEndedProcessStagedIsRemovedByTheNextOne) {
  data_.WriteFile("class_resource_staging/tn1/download.aB3dE9", "");
  data_.WriteFile("class_resource_staging/tn1/download.aB3dE9.Xy12Zw.part", "cut");
  data_.WriteFile("class_resource_staging/tn1/unzip.Qr5sT7/page.txt", "half a lesson");
  StartEngine();
  auto callback = Call("DwonloadResourceZipFile", DownloadParams());
  ASSERT_EQ(callback->answers().size(), 1u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(DataPath("class_resource_staging/tn1")))
    names.push_back(entry.path().filename().string());
  // The running transfer's temporary file alone.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(platform::base::IsWholeFileTemporaryName(names[0])) << names[0];
  EXPECT_EQ(names[0].rfind("r.bin.", 0), 0u) << names[0];
  ASSERT_TRUE(host_.network().Respond(Parse(callback->answers()[0].text)["request_id"].asInt(), 200,
                                      "data"));
  EXPECT_EQ(callback->answers().back().code, 0);
  EXPECT_EQ(data_.ReadFile("localpages/tn1/class_resource/course/r.bin"), "data");
  EXPECT_TRUE(fs::is_empty(DataPath("class_resource_staging/tn1")));
}

// Run under ThreadSanitizer too: two downloads delivered by two host threads
// at once keep their own counts and callbacks, and leave Upgrade free.
TEST_F(EngineTest, OverlappingDownloadsKeepTheirOwnCountAndLeaveUpgradeFree) {
  StartEngine();
  auto params = [](const std::string& name) {
    return "{\"resource_download_type\": \"zip\", \"resource_download_url\": \"http://127.0.0.1:1/" +
           name + "\", \"resource_download_dir\": \"course\", \"resource_download_file_name\": \"" +
           name + "\"}";
  };
  auto first = Call("DwonloadResourceZipFile", params("one.bin"));
  auto second = Call("DwonloadResourceZipFile", params("two.bin"));
  EXPECT_EQ(engine_->resource_downloads(), 2);
  auto requests = host_.network().requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string one(3000, '1');
  const std::string two(4500, '2');
  std::thread host_a([&] {
    Feed(requests[0].client, one, static_cast<int64_t>(one.size()));
    Complete(requests[0].client, "{\":status\": \"200\"}");
  });
  std::thread host_b([&] {
    Feed(requests[1].client, two, static_cast<int64_t>(two.size()));
    Complete(requests[1].client, "{\":status\": \"200\"}");
  });
  host_a.join();
  host_b.join();
  EXPECT_EQ(CheckAnswerOrder(first->answers(), "one").code, 0);
  EXPECT_EQ(CheckAnswerOrder(second->answers(), "two").code, 0);
  EXPECT_GT(first->answers().size(), 2u);
  EXPECT_GT(second->answers().size(), 2u);
  EXPECT_EQ(data_.ReadFile("localpages/tn1/class_resource/course/one.bin"), one);
  EXPECT_EQ(data_.ReadFile("localpages/tn1/class_resource/course/two.bin"), two);
  EXPECT_EQ(engine_->resource_downloads(), 0);

  auto upgrade = Call("Upgrade", "{\"upgrade_type\": \"all\", \"upgrade_info\": []}");
  ASSERT_TRUE(upgrade->WaitForAnswers(1));
  EXPECT_NE(upgrade->answers().back().code, 1025);
}

// UnInitialize starting while a download is between its stop check and its request (the
// download asks for the network delegate there): the download is cancelled and released, never
// left running after UnInitialize has returned.
TEST_F(EngineTest, DownloadStartingWhileUnInitializeRunsIsNeverLeftRunning) {
  StartEngine();
  std::atomic<int> lookups{0};
  std::atomic<pid_t> stopper_tid{0};
  std::thread stopper;
  host_.on_get_network = [&] {
    if (++lookups > 1)
      return;  // UnInitialize's own lookup, after it has listed the open downloads
    stopper = std::thread([&] {
      stopper_tid = static_cast<pid_t>(gettid());
      engine_->UnInitialize();
    });
    // UnInitialize either waits for this download's start to end (asleep, before it lists the
    // open downloads) or has listed them already.
    ASSERT_TRUE(zarn_testing::WaitUntil([&] {
      return lookups > 1 || (stopper_tid != 0 && zarn_testing::ThreadIsAsleep(stopper_tid));
    }));
  };
  auto callback = Call("DwonloadResourceZipFile", DownloadParams());
  stopper.join();
  host_.on_get_network = nullptr;
  for (const auto& request : host_.network().requests()) {
    EXPECT_TRUE(request.cancelled) << request.url;
    EXPECT_TRUE(request.released) << request.url;
  }
  auto answers = callback->answers();
  ASSERT_FALSE(answers.empty());
  EXPECT_FALSE(answers.back().success);
  EXPECT_EQ(engine_->resource_downloads(), 0);
}

// CancelUpgrade against jobs that end at once: a cancel never stays set once its job has ended
// (the next Upgrade would then end as cancelled before it began).
TEST_F(EngineTest, CancelUpgradeNeverOutlivesItsJob) {
  StartEngine();
  zarn_testing::RecordingMethodCallback cancels;
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    while (!done) {
      if (engine_->jobs().busy())
        engine_->DispatchMethod("CancelUpgrade", "{}", &cancels);
      else
        std::this_thread::yield();
    }
  });
  for (int i = 0; i < 300; ++i) {
    auto upgrade = Call("Upgrade", "{\"upgrade_type\": \"all\", \"upgrade_info\": []}");
    ASSERT_TRUE(upgrade->WaitForAnswers(1));
    ASSERT_TRUE(zarn_testing::WaitUntil([&] { return !engine_->jobs().busy(); }));
    // Only this thread starts jobs: with none running, nothing may be cancelled.
    EXPECT_FALSE(engine_->jobs().IsCancelled()) << i;
  }
  done = true;
  canceller.join();
}

TEST_F(EngineTest, ConfinedPathsAreRefusedAndTouchNothing) {
  StartEngine();
  data_.WriteFile("localpages/tn1/class_resource/keep.txt", "keep");
  zarn_testing::TempFolder outside;
  outside.WriteFile("victim/file.txt", "victim");
  std::string victim = outside.Path("victim");
  struct Case {
    const char* method;
    std::string params;
  } cases[] = {
      {"Removedir", "{\"path\": \"" + victim + "\"}"},
      {"Removedir", "{\"path\": \"" + DataPath("") + "/../x\"}"},
      {"CheckFileExist", "{\"file_name\": \"/etc/passwd\"}"},
      {"DeleteResource", "{\"resource_delete_Dir\": \"../../../..\"}"},
      {"DeleteResource", "{\"resource_delete_Dir\": \"\"}"},
      {"DeleteResourceFile", "{\"resource_delete_file\": \"../index.html\"}"},
      {"GetResourceInfo", "{\"resource_folder_dir\": \"../..\"}"},
      {"DownLoadAndUnzip", "{\"file_path\": \"" + victim +
                               "\", \"file_url\": \"u\", \"file_md5\": \"m\", \"file_name\": \"n\"}"},
      {"DownLoadAndUnzip", "{\"file_path\": \"" + DataPath("x") +
                               "\", \"file_url\": \"u\", \"file_md5\": \"m\", \"file_name\": \"../n\"}"},
      {"WriteLog", "{\"type\": 1, \"msg\": \"m\", \"log_name\": \"../evil\"}"},
      {"Screenshot", "{\"live_id\": \"../..\"}"},
      {"Screenshot", "{\"filename\": \"a/b.jpg\"}"},
      {"GetExtensionVersions", "{\"extension_id\": \"..\"}"},
      {"DwonloadResourceZipFile", "{\"resource_download_type\": \"z\", \"resource_download_dir\": "
                                  "\"../..\", \"resource_download_file_name\": \"x\"}"},
  };
  for (const Case& c : cases) {
    zarn_testing::RecordedAnswer answer = CallOnce(c.method, c.params);
    EXPECT_EQ(answer.code, 2) << c.method << " " << c.params;
    EXPECT_EQ(answer.text, c.params) << c.method;
  }
  EXPECT_EQ(outside.ReadFile("victim/file.txt"), "victim");
  EXPECT_EQ(data_.ReadFile("localpages/tn1/class_resource/keep.txt"), "keep");
  EXPECT_TRUE(host_.network().requests().empty());
}

TEST_F(EngineTest, DoodleWritesAreReadBackInCallOrder) {
  StartEngine();
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    std::string line = "line " + std::to_string(i) + "\\n";
    int mode = i == 50 ? 1 : 0;
    if (mode == 1)
      expected.clear();
    expected += "line " + std::to_string(i) + "\n";
    ASSERT_EQ(CallOnce("WriteFile", "{\"path\": \"a/b/c.json\", \"content\": \"" + line +
                                        "\", \"mode\": " + std::to_string(mode) + "}")
                  .text,
              "{}");
  }
  EXPECT_EQ(Parse(CallOnce("ReadFile", "{\"path\": \"a/b/c.json\"}").text)["content"].asString(),
            expected);
  EXPECT_EQ(CallOnce("WriteFile", "{\"path\": \"x\", \"content\": \"c\", \"mode\": 2}").code, 2);
  EXPECT_EQ(CallOnce("ReadFile", "{\"path\": \"a/..\"}").code, 1038);
  EXPECT_EQ(Parse(CallOnce("ReadFile", "{\"path\": \"missing\"}").text)["content"].asString(), "");
  // A replacement that a killed process left unfinished is no file of the page's.
  std::ofstream(DataPath("doodle/a/b~")) << "unfinished";
  const Json::Value listed = Parse(CallOnce("ListFile", "{\"path\": \"a\"}").text)["file_list"];
  ASSERT_EQ(listed.size(), 1u) << listed.toStyledString();
  EXPECT_EQ(listed[0].asString(), "a/b");
  EXPECT_TRUE(Parse(CallOnce("ListFile", "{\"path\": \"empty\"}").text)["file_list"].isNull());

  // Uninitialize drains what was acknowledged; a new Initialize works again.
  CallOnce("WriteFile", "{\"path\": \"late\", \"content\": \"kept\", \"mode\": 0}");
  engine_->UnInitialize();
  EXPECT_EQ(data_.ReadFile("doodle/late"), "kept");
  engine_->Initialize(&context_);
  EXPECT_EQ(CallOnce("WriteFile", "{\"path\": \"late\", \"content\": \"+\", \"mode\": 0}").text, "{}");
  EXPECT_EQ(Parse(CallOnce("ReadFile", "{\"path\": \"late\"}").text)["content"].asString(), "kept+");
  EXPECT_EQ(CallOnce("RemoveDirs", "{\"paths\": [\"a\", \"../x\"]}").text, "{}");
  EXPECT_FALSE(fs::exists(DataPath("doodle/a")));
}

// With few descriptors to spare, writes to many files still all reach the disk: the store
// keeps a bounded number of files open instead of one per path ever written.
TEST_F(EngineTest, DoodleWritesToManyFilesAllReachTheDiskWithFewDescriptors) {
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  rlimit low = original;
  low.rlim_cur = std::min<rlim_t>(original.rlim_cur, 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  StartEngine();
  constexpr int kFiles = 400;
  int acknowledged = 0;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "many/f" + std::to_string(i);
    acknowledged += CallOnce("WriteFile", "{\"path\": \"" + name + "\", \"content\": \"x" +
                                              std::to_string(i) + "\", \"mode\": 0}")
                        .text == "{}";
  }
  // A second write to an early file, long closed: it opens again and appends.
  EXPECT_EQ(CallOnce("WriteFile", "{\"path\": \"many/f0\", \"content\": \"+\", \"mode\": 0}")
                .text,
            "{}");
  engine_->UnInitialize();
  setrlimit(RLIMIT_NOFILE, &original);
  EXPECT_EQ(acknowledged, kFiles);
  int on_disk = 0;
  for (int i = 0; i < kFiles; ++i)
    on_disk += data_.ReadFile("doodle/many/f" + std::to_string(i)) ==
               "x" + std::to_string(i) + (i == 0 ? "+" : "");
  EXPECT_EQ(on_disk, kFiles);
}

// Run under ThreadSanitizer too: page threads append numbered lines to their
// own files and to one shared file, mixed with reads, truncating writes and
// folder removals. Every read sees its caller's earlier calls, in order.
TEST_F(EngineTest, DoodleOrderHoldsUnderConcurrentPageThreads) {
  StartEngine();
  constexpr int kThreads = 4;
  constexpr int kOps = 120;
  std::vector<std::string> failures(kThreads);
  auto content_of = [](const zarn_testing::RecordedAnswer& answer) {
    Json::Value value;
    ems::ParseJson(answer.text, &value);
    return value["content"].asString();
  };
  auto call = [this](const std::string& method, const std::string& params) {
    zarn_testing::RecordingMethodCallback callback;
    engine_->DispatchMethod(method, params, &callback);
    return callback.First();
  };
  auto worker = [&](int t) {
    std::string own;
    std::string name = "t" + std::to_string(t);
    for (int k = 0; k < kOps && failures[t].empty(); ++k) {
      std::string line = std::to_string(t) + ":" + std::to_string(k) + "\\n";
      std::string plain = std::to_string(t) + ":" + std::to_string(k) + "\n";
      own += plain;
      call("WriteFile", "{\"path\": \"" + name + "/own.txt\", \"content\": \"" + line +
                            "\", \"mode\": 0}");
      int mode = (t == 0 && k % 40 == 39) ? 1 : 0;
      call("WriteFile", "{\"path\": \"shared.txt\", \"content\": \"" + line +
                            "\", \"mode\": " + std::to_string(mode) + "}");
      if (k % 10 == 9) {
        std::string read = content_of(call("ReadFile", "{\"path\": \"" + name + "/own.txt\"}"));
        if (read != own)
          failures[t] = "own file read " + std::to_string(read.size()) + " of " +
                        std::to_string(own.size()) + " bytes";
        std::string shared = content_of(call("ReadFile", "{\"path\": \"shared.txt\"}"));
        // Each thread's lines appear as one contiguous, rising run, and this
        // thread's last line is in it unless a later truncation removed all
        // of its lines.
        std::vector<int> last(kThreads, -1);
        std::istringstream lines(shared);
        std::string entry;
        while (std::getline(lines, entry)) {
          int who = std::stoi(entry.substr(0, entry.find(':')));
          int number = std::stoi(entry.substr(entry.find(':') + 1));
          if (last[who] != -1 && number != last[who] + 1)
            failures[t] = "shared file out of order at " + entry;
          last[who] = number;
        }
        if (last[t] != k && last[t] != -1)
          failures[t] = "shared file misses " + std::to_string(t) + ":" + std::to_string(k);
        call("WriteFile", "{\"path\": \"scratch" + name + "/x\", \"content\": \"x\", \"mode\": 0}");
        call("RemoveDirs", "{\"paths\": [\"scratch" + name + "\"]}");
        if (!content_of(call("ReadFile", "{\"path\": \"scratch" + name + "/x\"}")).empty())
          failures[t] = "read after RemoveDirs still sees the file";
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back(worker, t);
  for (std::thread& thread : threads)
    thread.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(failures[t], "") << "thread " << t;
}

}  // namespace
}  // namespace ambrel_test

namespace ambrel_test {
namespace {

// 400,000-byte writes onto a 1 MiB disk: the two that fit are acknowledged and whole on disk;
// the ones that do not are refused with 1040 and leave nothing of themselves behind, so a later
// read gives exactly what was acknowledged. A refused replacement keeps the content it was to
// replace.
TEST_F(EngineTest, DoodleWritesOnAFullDiskAreWholeOrRefused) {
  const std::string big(400000, 'x');
  const std::string outcome = zarn_testing::OnAOneMebibyteDisk(DataPath("doodle"), program_.Path("report"), [&] {
    StartEngine();
    std::ostringstream wrong;
    struct Write {
      const char* path;
      int mode;
      bool fits;
      size_t size;
    } writes[] = {
        {"f0", 0, true, big.size()},
        {"f1", 1, true, big.size()},
        {"f0", 0, false, big.size()},  // an append to an acknowledged file
        {"f2", 0, false, big.size()},  // a new file
        {"f1", 1, false, 700000},      // a replacement larger than the disk holds
    };
    for (const Write& w : writes) {
      auto answer = CallOnce("WriteFile", std::string("{\"path\": \"") + w.path +
                                              "\", \"content\": \"" + std::string(w.size, 'x') +
                                              "\", \"mode\": " + std::to_string(w.mode) + "}");
      const int expected = w.fits ? 0 : 1040;
      if (answer.code != expected)
        wrong << w.path << " answered " << answer.code << "; ";
    }
    for (const char* path : {"f0", "f1"}) {
      auto read = CallOnce("ReadFile", std::string("{\"path\": \"") + path + "\"}");
      if (Parse(read.text)["content"].asString() != big)
        wrong << path << " reads " << Parse(read.text)["content"].asString().size() << " bytes; ";
    }
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(DataPath("doodle"), error)) {
      const std::string name = entry.path().filename().string();
      if (name != "f0" && name != "f1")
        wrong << "a refused write left " << name << "; ";
    }
    engine_->UnInitialize();
    for (const char* path : {"f0", "f1"}) {
      const auto size = fs::file_size(DataPath(std::string("doodle/") + path), error);
      if (error || size != big.size())
        wrong << path << " holds " << size << " bytes after closing; ";
    }
    engine_.reset();
    return wrong.str();
  });
  if (outcome == "skip")
    GTEST_SKIP() << "no mount namespace or tmpfs here";
  EXPECT_EQ(outcome, "");
}

// A 3,000,000-byte resource into a 1 MiB folder is a failed download (1020), and the part
// that fitted is not kept as the resource.
TEST_F(EngineTest, AResourceTheDiskCannotHoldFailsAndLeavesNoFile) {
  const std::string folder = DataPath("localpages/tn1/class_resource");
  const std::string outcome = zarn_testing::OnAOneMebibyteDisk(folder, program_.Path("report"), [&] {
    StartEngine();
    std::ostringstream wrong;
    auto callback = Call("DwonloadResourceZipFile", DownloadParams());
    if (callback->answers().size() != 1)
      return std::string("no start answer");
    const int id = Parse(callback->answers()[0].text)["request_id"].asInt();
    if (!host_.network().Respond(id, 200, std::string(3000000, 'r')))
      return std::string("no request to answer");
    const auto result = callback->answers().back();
    if (result.code != 1020 || Parse(result.text)["result"].asInt() != 0)
      wrong << "answered " << result.code << " " << result.text << "; ";
    std::error_code error;
    if (fs::exists(folder + "/course/r.bin", error))
      wrong << "the partial file was kept; ";
    engine_->UnInitialize();
    engine_.reset();
    return wrong.str();
  });
  if (outcome == "skip")
    GTEST_SKIP() << "no mount namespace or tmpfs here";
  EXPECT_EQ(outcome, "");
}

}  // namespace
}  // namespace ambrel_test
