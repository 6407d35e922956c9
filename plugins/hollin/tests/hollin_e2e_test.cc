// libHollin.so in the generic stdin client, started from a temp program
// folder with an app.json, against loopback HTTPS servers and the real tools.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/json.h"
#include "platform/base/md5.h"
#include "platform/os/process_control.h"
#include "platform/os/process_list.h"
#include "platform/os/process_spawn.h"
#include "platform/os/tool_runner.h"
#include "testing/http/http_test_server.h"
#include "testing/stdin_client/stdin_client_process.h"
#include "testing/support/client_install.h"
#include "testing/support/temp_folder.h"
#include "testing/support/wait_until.h"
#include "testing/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using zarn_testing::HttpTestServer;

// ParseJson's result is dropped, so bad text shows only through the value that the caller then
// compares.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  platform::base::ParseJson(text, &value);
  return value;
}

std::string Md5(const std::string& bytes) {
  return platform::base::Md5Hex(bytes);
}

class HollinEndToEnd : public ::testing::Test {
 protected:
  // Builds everything the client needs before starting it last: the certificate bundle, the
  // packages, then a program folder with the client, the library and app.json. An ASSERT that
  // fails here ends SetUp, and gtest then skips the test body.
  void SetUp() override {
    ASSERT_EQ(server_.Start(), HttpTestServer::kOk);
    ASSERT_EQ(second_.Start(server_.port(), "127.0.0.2"), HttpTestServer::kOk);
    // One bundle trusts both servers.
    data_.WriteFile("ca.pem", server_.CaCertificatePem() + second_.CaCertificatePem());

    // old_ and full_ share entry names but differ in content, so a patched package can be told
    // from its base. bsdiff below turns the pair into a patch that rebuilds full_ byte for byte,
    // which lets Md5(full_) serve as the expected patchedMd5.
    full_ = zarn_testing::ZipBytes({{"full/a.txt", "A"}, {"full/b/c.txt", "C"}, {"top.txt", "T"}});
    old_ = zarn_testing::ZipBytes({{"full/a.txt", "old"}, {"top.txt", "old"}});
    other_ = zarn_testing::ZipBytes({{"other/o.txt", "O"}});
    const std::string from = data_.WriteFile("old.zip", old_);
    const std::string to = data_.WriteFile("new.zip", full_);
    ASSERT_EQ(platform::os::RunTool({"/usr/bin/bsdiff", from, to, data_.Path("p.patch")}, 60000), 0);
    patch_ = data_.ReadFile("p.patch");
    server_.ServeBody("/pkg/full.zip", full_);
    server_.ServeBody("/pkg/p.patch", patch_);
    // Only the second loopback address has this one; the address path joins
    // with a slash.
    second_.ServeBody("//pkg/other.zip", other_);
    // Slows the transfer enough to observe and interrupt it: 1 MiB in chunks of 4096 bytes is 256
    // chunks, and 256 pauses of 20 ms add up to about 5 seconds.
    zarn_testing::HttpRouteOptions slow;
    slow.throttle_chunk_bytes = 4096;
    slow.throttle_pause = std::chrono::milliseconds(20);
    // Random bytes, so that the zip stays as large as its content.
    slow_.resize(1024 * 1024);
    // The fixed seed gives the same bytes on each run. The arithmetic wraps at 32 bits, and the
    // top byte is taken because the low bits of such a generator repeat after short periods.
    uint32_t state = 12345;
    for (char& c : slow_) {
      state = state * 1103515245u + 12345u;
      c = static_cast<char>(state >> 24);
    }
    slow_zip_ = zarn_testing::ZipBytes({{"slow/s.bin", slow_}});
    server_.ServeBody("/pkg/slow.zip", slow_zip_, slow);

    ASSERT_TRUE(zarn_testing::CopyExecutableFile(STDIN_CLIENT_PATH, program_.Path("client")));
    ASSERT_TRUE(zarn_testing::CopyExecutableFile(HOLLIN_PATH, program_.Path("libHollin.so")));
    program_.WriteFile("app.json",
                       zarn_testing::LoopbackAppJson(
                           "e2e", "online",
                           R"(, "hollin_curl_connect_timeout_ms": 5000,
                               "hollin_curl_stall_timeout_ms": 10000)",
                           {"https://127.0.0.1:9", data_.Path("ca.pem")}));
    // The XDG rules want the runtime folder to be accessible to its owner alone, so the mode is
    // set outright instead of being left to the umask.
    fs::create_directories(data_.Path("runtime"));
    fs::permissions(data_.Path("runtime"), fs::perms::owner_all);
    // The environment points the client's data, home and runtime folders into data_, which keeps
    // the run away from the real user's files and lets Folder() predict where downloads land.
    ASSERT_TRUE(process_.Start(program_.Path("client"), {program_.Path("libHollin.so"), "Hollin", "0"},
                               {"LOCALAPPDATA=" + data_.Path("appdata"),
                                "HOME=" + data_.Path("home"),
                                "XDG_RUNTIME_DIR=" + data_.Path("runtime")}));
  }

  std::string Folder() { return data_.Path("appdata") + "/zarnclient/tarvolesk/download/e2e/"; }

  // The digest and size come from |bytes|, not from what a server holds, so an item can describe a
  // package that no route serves. |url| is only the path; the host comes from |cdn|, or from
  // server_ when that is empty.
  Json::Value Item(const std::string& name, const std::string& url, const std::string& bytes,
                   const std::vector<std::string>& ips = {}, const std::string& cdn = "") {
    Json::Value item(Json::objectValue);
    item["taskId"] = "t-" + name;
    Json::Value& full = item["fullInfo"];
    full["resourceUrl"] = url;
    full["resourceName"] = name;
    full["resourceMd5"] = Md5(bytes);
    full["resourceSize"] = static_cast<Json::Int64>(bytes.size());
    full["host"]["cdns"].append(cdn.empty() ? server_.BaseUrl() : cdn);
    for (const auto& ip : ips)
      full["host"]["ips"].append(ip);
    return item;
  }

  // The reply's "text" is itself JSON text, which is why callers pass it through Parse before
  // comparing.
  Json::Value Call(const std::string& method, const Json::Value& params) {
    return process_.Call(method, platform::base::WriteCompactJson(params));
  }
  // The list travels as a JSON string inside the JSON parameters, so it is encoded here and then
  // once more by Call.
  Json::Value AddTasks(const std::vector<Json::Value>& items) {
    Json::Value list(Json::objectValue);
    for (const auto& item : items)
      list["list"].append(item);
    Json::Value params(Json::objectValue);
    params["workList"] = platform::base::WriteCompactJson(list);
    return Call("AddDownloadTask", params);
  }

  // Reads all the client's output again on each call, so the result covers the whole test so far,
  // in output order. Both "event" and "data" hold JSON as text and need a second parse.
  std::vector<Json::Value> Events(const std::string& name) {
    std::vector<Json::Value> events;
    for (const auto& line : process_.Lines()) {
      if (line.isMember("event") && Parse(line["event"].asString())["event_name"] == name)
        events.push_back(Parse(line["data"].asString()));
    }
    return events;
  }
  std::vector<Json::Value> Records() {
    std::vector<Json::Value> records;
    for (const auto& line : process_.Lines()) {
      if (line.isMember("report"))
        records.push_back(Parse(line["json"].asString()));
    }
    return records;
  }
  // |count| is a total since the client started, not a number of new events: after four results,
  // waiting for one more means passing 5.
  bool WaitForEvents(const std::string& name, size_t count) {
    return zarn_testing::WaitUntil([&] { return Events(name).size() >= count; },
                                   std::chrono::seconds(60));
  }
  // Matching the parent as well as the executable leaves out a curl that the test starts itself,
  // since that one is a child of the test program.
  std::vector<pid_t> ClientCurls() {
    std::vector<platform::os::ProcessInfo> processes;
    platform::os::ListUserProcesses(&processes);
    std::vector<pid_t> found;
    for (const auto& process : processes) {
      if (process.executable == "/usr/bin/curl" && process.parent == process_.pid())
        found.push_back(process.pid);
    }
    return found;
  }

  // Members are destroyed in reverse order, so process_ goes before the servers it talks to and
  // the folders it works in. Keep it declared after them.
  zarn_testing::TempFolder program_;
  zarn_testing::TempFolder data_;
  HttpTestServer server_{HttpTestServer::Scheme::kHttps};
  HttpTestServer second_{HttpTestServer::Scheme::kHttps};
  zarn_testing::StdinClientProcess process_;
  std::string full_, old_, other_, patch_, slow_, slow_zip_;
};

// The steps share one client and build on each other: event counts accumulate, and step 4 removes
// what step 2 unpacked. Moving or adding a download changes the counts and indexes used later.
TEST_F(HollinEndToEnd, PreloadsPatchesPausesRemovesAndUnloads) {
  const Json::Value ok = Parse("{\"ret\": true}");
  // 1. Report identity and configuration.
  Json::Value info(Json::objectValue);
  info["uid"] = "user-1";
  info["tid"] = "trace-1";
  EXPECT_EQ(Parse(Call("SetDataReportInfo", info)["text"].asString()), ok);
  Json::Value config(Json::objectValue);
  // Both names are relative to Folder(): the base package is placed under zip/ below, and unpacked
  // files are looked for under unzip/.
  config["downloadDir"] = "zip";
  config["unzipDir"] = "unzip";
  config["limitRate"] = 100000;
  config["threadNum"] = 4;
  EXPECT_EQ(Parse(Call("SetDownloadConfig", config)["text"].asString()), ok);
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return !Records().empty(); }));
  Json::Value first = Records()[0];
  EXPECT_EQ(first["lid"], 1);
  EXPECT_EQ(first["lc"]["event_name"], "1");
  EXPECT_EQ(first["uid"], "user-1");
  EXPECT_EQ(first["tid"], "trace-1");

  // 2. Four items: a package, a patch over an existing base, one only the
  // address path reaches, and one that is missing.
  data_.WriteFile("appdata/zarnclient/tarvolesk/download/e2e/zip/base.zip", old_);
  // Carries both a full package and a patch. The result is reported under the patch's
  // resourceName, hence "patched_patch" in the expected list, and base.zip itself ends up with the
  // content of full_.
  Json::Value patch_item = Item("patched", "/pkg/full.zip", full_);
  Json::Value& patch = patch_item["patchInfo"];
  patch["resourceUrl"] = "/pkg/p.patch";
  patch["resourceName"] = "patched_patch";
  patch["resourceMd5"] = Md5(patch_);
  patch["resourceSize"] = static_cast<Json::Int64>(patch_.size());
  patch["baseFileName"] = "base.zip";
  patch["patchedMd5"] = Md5(full_);
  const std::string named = "https://hollin.zarn.localhost:" + std::to_string(server_.port());
  // With its own unzipPath and fileName, the package's top folder is replaced by one named after
  // its digest: the entry full/a.txt is read back from courses/<md5>/a.txt. The item "other" sets
  // neither and keeps its folder, as unzip/other/o.txt.
  Json::Value full_item = Item("full", "/pkg/full.zip", full_);
  full_item["fullInfo"]["fileName"] = "full";
  full_item["fullInfo"]["downloadPath"] = "packages";
  full_item["fullInfo"]["unzipPath"] = "courses";
  EXPECT_EQ(Parse(AddTasks({full_item, patch_item,
                            Item("other", "/pkg/other.zip", other_, {"127.0.0.2"}, named),
                            Item("missing", "/pkg/missing.zip", full_)})["text"]
                      .asString()),
            ok);
  EXPECT_EQ(Parse(Call("StartDownload", Json::Value(Json::objectValue))["text"].asString()), ok);
  ASSERT_TRUE(WaitForEvents("WorkStatus", 4));
  EXPECT_EQ(Events("download_task_start").size(), 4u);
  // Downloads run side by side and may finish in any order, so the id and status pairs are sorted
  // before comparing.
  std::vector<std::string> results;
  for (const auto& status : Events("WorkStatus"))
    results.push_back(status["id"].asString() + " " + status["status"].asString());
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results, (std::vector<std::string>{"full DownloadSuccess", "missing DownloadFailed",
                                               "other DownloadSuccess",
                                               "patched_patch DownloadSuccess"}));
  EXPECT_EQ(data_.ReadFile("appdata/zarnclient/tarvolesk/download/e2e/courses/" + Md5(full_) +
                           "/a.txt"),
            "A");
  EXPECT_EQ(data_.ReadFile("appdata/zarnclient/tarvolesk/download/e2e/unzip/other/o.txt"), "O");
  EXPECT_EQ(Md5(data_.ReadFile("appdata/zarnclient/tarvolesk/download/e2e/zip/base.zip")),
            Md5(full_));
  // Record numbers must rise strictly in output order; gaps would pass.
  int last_lid = 0;
  std::vector<std::string> kinds;
  for (const auto& record : Records()) {
    EXPECT_GT(record["lid"].asInt(), last_lid);
    last_lid = record["lid"].asInt();
    kinds.push_back(record["lc"]["event_name"].asString());
  }
  for (const char* kind : {"4", "5", "8"})
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << kind;

  // 3. A slow download grows, pauses with only the plug-in's curl ended, and
  // resumes to its end.
  platform::os::SpawnOptions own_curl;
  // Runs the same program on the same URL, so a pause that picked its victims by name would end
  // this one too. die_with_parent covers the case where a failed ASSERT leaves the test before the
  // kill at its end.
  own_curl.argv = {"/usr/bin/curl", "-s", "--cacert", data_.Path("ca.pem"), "-o",
                   data_.Path("own.zip"), server_.Url("/pkg/slow.zip")};
  own_curl.die_with_parent = true;
  pid_t own_curl_pid = 0;
  ASSERT_EQ(platform::os::SpawnProcess(own_curl, &own_curl_pid), 0);
  AddTasks({Item("slow", "/pkg/slow.zip", slow_zip_)});
  Call("StartDownload", Json::Value(Json::objectValue));
  // Answers the bytes so far, or -1 once the task is no longer listed. The cast on -1 is needed
  // because both returns of the lambda must have the same type.
  auto downloaded = [&] {
    Json::Value status = Parse(Call("GetCurrentTaskStatus", Json::Value())["text"].asString());
    for (const auto& task : status["currentTask"]) {
      if (task["coursewareId"] == "slow")
        return task["downloadSize"].asInt64();
    }
    return Json::Int64(-1);
  };
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return downloaded() > 0; }, std::chrono::seconds(30)));
  // A second, larger reading shows that the size is updated while the transfer runs, not set once.
  const Json::Int64 early = downloaded();
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return downloaded() > early; },
                                      std::chrono::seconds(30)));
  EXPECT_EQ(Parse(Call("PauseDownload", Json::Value())["text"].asString()), ok);
  ASSERT_TRUE(WaitForEvents("download_tasklist_pause", 1));
  EXPECT_EQ(Events("download_tasklist_pause")[0]["resource_name"][0], "slow");
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return ClientCurls().empty(); }));
  EXPECT_TRUE(platform::os::IsProcessAlive(own_curl_pid));
  // The stopped task ends on its own; then its id is free again.
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return downloaded() == -1; }));
  // No task is added again: the paused item is still known to the client. Step 2 left four
  // results, so the resumed download is the fifth, at index 4. A result sent for the paused
  // attempt would take that place and fail the check.
  EXPECT_EQ(Parse(Call("ResumeDownload", Json::Value())["text"].asString()), ok);
  ASSERT_TRUE(WaitForEvents("WorkStatus", 5));
  EXPECT_EQ(Events("WorkStatus")[4]["status"], "DownloadSuccess");
  EXPECT_EQ(data_.ReadFile("appdata/zarnclient/tarvolesk/download/e2e/unzip/slow/s.bin").size(),
            slow_.size());

  // 4. Removal inside the download folder only.
  data_.WriteFile("sentinel", "kept");
  Json::Value removal(Json::objectValue);
  // Five steps up from e2e/ pass download, tarvolesk, zarnclient and appdata and arrive at data_'s
  // root, where the sentinel lies. The call still answers true; the refusal appears only in that
  // path's own RemoveStatus.
  removal["path"] = R"({"data":["unzip/other","../../../../../sentinel"]})";
  EXPECT_EQ(Parse(Call("RemoveDownloadDir", removal)["text"].asString()), ok);
  ASSERT_TRUE(WaitForEvents("RemoveStatus", 2));
  std::vector<std::string> removed;
  for (const auto& status : Events("RemoveStatus"))
    removed.push_back(status["ret"].asString());
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{"false", "true"}));
  EXPECT_FALSE(fs::exists(Folder() + "unzip/other"));
  EXPECT_EQ(data_.ReadFile("sentinel"), "kept");

  // 5. Uninitialize during two downloads returns once they have ended.
  zarn_testing::HttpRouteOptions slow;
  slow.throttle_chunk_bytes = 4096;
  slow.throttle_pause = std::chrono::milliseconds(20);
  server_.ServeBody("/pkg/slow2.zip", slow_zip_, slow);
  server_.ServeBody("/pkg/slow3.zip", slow_zip_, slow);
  AddTasks({Item("again1", "/pkg/slow2.zip", slow_zip_), Item("again2", "/pkg/slow3.zip", slow_zip_)});
  Call("StartDownload", Json::Value());
  // Waits until both transfers really run, so that the unload meets live processes.
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return ClientCurls().size() == 2; }));
  EXPECT_EQ(process_.Command("unload"), 0);
  // Checked once without waiting, unlike after the pause: the curls must be gone by the time
  // unload returns.
  EXPECT_TRUE(ClientCurls().empty());

  // Its exit code is not checked, because the transfer may have finished before the kill.
  platform::os::KillProcess(own_curl_pid);
  int code = 0;
  platform::os::WaitForProcessExit(own_curl_pid, 5000, &code);
  EXPECT_EQ(process_.Quit(), 0);
}

}  // namespace
