// The real Dravik binary in a temporary program folder, against the loopback
// credential service, object store, registration route and log-service sink.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/md5.h"
#include "platform/os/named_lock.h"
#include "platform/os/open_files.h"
#include "platform/os/process_spawn.h"
#include "src/file_collector/app_file_collector.h"
#include "src/file_collector/upload_config_file.h"
#include "src/settings/builtin_settings.h"
#include "src/settings/core_settings.h"
#include "testing/core_services/sls_sink.h"
#include "testing/http/http_test_server.h"
#include "testing/oss/dump_fixture.h"
#include "testing/oss/loopback_object_store.h"
#include "testing/oss/registration_fixture.h"
#include "testing/oss/sts_fixture.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/fake_clock.h"
#include "testing/support/temp_folder.h"
#include "uploader/common/upload_protocol.h"
#include "uploader/tests/zip_reader.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// Runs the Dravik binary as a child process and judges it from outside: by its exit code, the
// objects stored, the registrations, the log-service records and the files that remain. SetUp
// starts the servers first, because their ports go into the credential answer and the upload
// configuration, then lays out a program folder and a data folder. RunDravik blocks until the
// process ends, so tests that must act during a run start the child themselves. Stored objects,
// registrations and records add up over the runs of one test, and the expected counts include the
// earlier runs.
const char kTn[] = "edu_tn";
// Goes into Dravik's app.json and into the headers the credential route requires, so a run that
// signs with another key gets no grant.
const char kSigningKey[] = "TestSigningKey000000023";
const char kSlsId[] = "TestSlsKeyId0001";
const char kSlsSecret[] = "TestSlsKeySecret00000000000001";
// The "&" and "=" would split a form field if the registration body were not percent-encoded. The
// dump test compares the decoded text.
const char kDescription[] = "crash & more=yes";

// Returns the first value under the key. A missing key gives an empty text, so a caller cannot
// tell it from an empty value.
std::string Content(const zarn_testing::SlsSink::Record& record, const std::string& key) {
  for (const auto& content : record.contents) {
    if (content.first == key)
      return content.second;
  }
  return std::string();
}

class DravikTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store judges by the fake clock while Dravik runs on the system clock, so the fake one
    // starts at the real time.
    clock_.Set(platform::base::SystemClock()->NowMs());
    credentials_.expires_at_ms = clock_.NowMs() + 24 * 3600 * 1000;
    // Built here and not as a plain member, because the constructor takes the credentials and
    // their expiry has just been set.
    store_ = std::make_unique<zarn_testing::LoopbackObjectStore>(&clock_, credentials_);
    ASSERT_EQ(zarn_testing::HttpTestServer::kOk, server_.Start());
    store_->Install(&server_);
    sts_.Install(&server_, "POST", "/tool/sts/gettoken");
    // substr(9) cuts the nine characters of "appsign: " off the header line, so that the bare
    // value is compared.
    sts_.RequireHeaders(
        {{"appid", "5632"}, {"appsign", upload::StsTokenHeaders(kSigningKey)[1].substr(9)}});
    // Needs the server to be running, since the grant contains its port.
    sts_.SetDefaultAnswer(GrantText());
    registrations_.Install(&server_);
    ASSERT_EQ(0, sink_.Start());

    // One bundle that trusts the service and the sink.
    std::string ca_service = temp_.Path("ca_service.pem"), ca_sink = temp_.Path("ca_sink.pem");
    ASSERT_EQ(0, server_.WriteCaCertificate(ca_service));
    ASSERT_EQ(0, sink_.WriteCaCertificate(ca_sink));
    temp_.WriteFile("ca.pem", temp_.ReadFile("ca_service.pem") + temp_.ReadFile("ca_sink.pem"));

    program_ = temp_.Path("program/Dravik");
    fs::create_directories(temp_.Path("program"));
    fs::copy_file(DRAVIK_PROGRAM, program_);
    // The extra members go in right before the closing brace, which is why they bring their own
    // leading comma.
    temp_.WriteFile("program/app.json",
                    std::string(R"({"ca_bundle":")") + temp_.Path("ca.pem") +
                        R"(","uploader_credential_signing_key":")" + kSigningKey +
                        R"(","sls_access_key_id":")" + kSlsId + R"(","sls_access_key_secret":")" +
                        kSlsSecret + R"(","http_total_timeout_ms":20000)" + extra_app_json_ + "}");
    fs::create_directories(temp_.Path("run"));
    // The XDG rules ask for a runtime folder with mode 0700, and create_directories follows the
    // umask.
    chmod(temp_.Path("run").c_str(), 0700);
    // Set for the test process too: some tests take the "Dravik" lock themselves, and one starts
    // Dravik through the client's code, without passing it an environment.
    environment_.Set("XDG_RUNTIME_DIR", temp_.Path("run"));
    environment_.Set("LOCALAPPDATA", temp_.Path("appdata"));

    data_ = temp_.Path("appdata/zarnclient/tarvolesk");
    logs_ = data_ + "/logs/" + kTn;
    // The log files play different parts: client.log is free to delete, open.log is held open in
    // the dump test, and sub/old.log lies one folder down. The two plugin folders lie inside and
    // outside the data folder.
    temp_.WriteFile("appdata/zarnclient/tarvolesk/logs/edu_tn/client.log", "client log");
    temp_.WriteFile("appdata/zarnclient/tarvolesk/logs/edu_tn/open.log", "in use");
    temp_.WriteFile("appdata/zarnclient/tarvolesk/logs/edu_tn/sub/old.log", "old");
    temp_.WriteFile("appdata/zarnclient/tarvolesk/update_log/prandel.log", "updater");
    temp_.WriteFile("appdata/zarnclient/tarvolesk/plugin_inside/p.log", "p");
    temp_.WriteFile("outside_plugin/q.log", "q");
    WriteUploadConfig();
  }

  // Reads the port at the time of the call, so it is of use only after the server has started. A
  // test that has replaced the answer with a failure calls it again to restore the grant.
  std::string GrantText() const {
    return R"({"status":"200","AccessKeyId":")" + credentials_.access_key_id +
           R"(","AccessKeySecret":")" + credentials_.access_key_secret + R"(","SecurityToken":")" +
           credentials_.security_token +
           R"(","Expiration":"later","OssBucket":"bkt","OssServer":"127.0.0.1:)" +
           std::to_string(server_.port()) + "\"}";
  }

  // Written the way the client and the page's user info write it.
  std::string ConfigFile() const { return data_ + "/upload_config/" + kTn + "/upload_config.json"; }

  // Writes through the client's own update function, so these tests also cover the format both
  // sides share. The change callback runs after the defaults are in place and can therefore
  // replace or remove them.
  void WriteUploadConfig(const std::function<void(Json::Value*)>& change = nullptr) {
    std::string file = ConfigFile();
    fs::create_directories(fs::path(file).parent_path());
    std::string server_url = server_.BaseUrl() + "/";
    std::string sls = sink_.Endpoint();
    std::string inside = data_ + "/plugin_inside";
    std::string outside = temp_.Path("outside_plugin");
    std::string data = data_, logs = logs_;
    ASSERT_EQ(file_collector::kUpdated,
              file_collector::UpdateUploadConfig(file, true, [&](Json::Value* config) {
                Json::Value& c = *config;
                c["server_url"] = server_url;
                c["master_version"] = "5.2.1";
                c["master_guid"] = "0123456789abcdef0123456789abcdef";
                c["master_name"] = "zarnclient";
                c["dump"] = data + "/dump";
                c["logs"] = logs;
                c["tn"] = kTn;
                c["client_type"] = "pc";
                c["sls_report_bl"] = "zarn";
                c["sls_log_end_point"] = sls;
                c["user_id"] = "12345";
                // A number on purpose, where user_id is a text. The registration must carry it as
                // "77".
                c["institution_id"] = 77;
                c["description"] = kDescription;
                c["retry_times"] = "1";
                // An entry is JSON held in a string, not a JSON object. Of the three, one folder
                // lies inside the data folder, one outside it, and the number 5 is no entry at
                // all; the run must get past the last two.
                c["third_log"].append("{\"dir\":\"" + inside + "\",\"delete\":true}");
                c["third_log"].append("{\"dir\":\"" + outside + "\",\"delete\":true}");
                c["third_log"].append(5);
                if (change)
                  change(config);
                return true;
              }));
  }

  // Starts the program with the given arguments and waits up to 60 seconds. It uses EXPECT because
  // a fatal assertion cannot stand in a function that returns a value. An exit of -1 arrives here
  // as 255.
  int RunDravik(const std::vector<std::string>& arguments) {
    platform::os::SpawnOptions options;
    options.argv = {program_};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.environment_additions = {{"XDG_RUNTIME_DIR", temp_.Path("run")},
                                     {"LOCALAPPDATA", temp_.Path("appdata")}};
    options.die_with_parent = true;
    zarn_testing::ScopedChildProcess child;
    EXPECT_EQ(0, child.Start(options));
    // No exit status can be -100, so this value in a failure message means that the wait gave no
    // code.
    int exit_code = -100;
    EXPECT_EQ(0, child.Wait(60000, &exit_code));
    return exit_code;
  }

  // Finds records by the literal text in "lc", so it depends on JSON written without blanks after
  // the colon. The closing quote makes the match exact: "log" does not match a longer name that
  // starts with it.
  std::vector<zarn_testing::SlsSink::Record> EventRecords(const std::string& event_name) const {
    std::vector<zarn_testing::SlsSink::Record> records;
    for (const auto& record : sink_.Records()) {
      if (Content(record, "lc").find("\"event_name\":\"" + event_name + "\"") != std::string::npos)
        records.push_back(record);
    }
    return records;
  }

  zarn_testing::TempFolder temp_;
  zarn_testing::ScopedEnvironment environment_;
  zarn_testing::FakeClock clock_;
  zarn_testing::OssTestCredentials credentials_;
  zarn_testing::HttpTestServer server_{zarn_testing::HttpTestServer::Scheme::kHttps};
  // Holds the address of clock_, which is declared earlier and so outlives it.
  std::unique_ptr<zarn_testing::LoopbackObjectStore> store_;
  zarn_testing::StsFixture sts_;
  zarn_testing::RegistrationFixture registrations_;
  zarn_testing::SlsSink sink_{kSlsId, kSlsSecret, settings::BuiltinSettings().record_aes_key,
                         settings::BuiltinSettings().record_aes_iv};
  std::string program_;
  // Further app.json members, each led by a comma, for fixtures that set them before SetUp.
  std::string extra_app_json_;
  std::string data_;
  std::string logs_;
};

TEST_F(DravikTest, DumpRunSendsEveryDumpAndTidiesAfterTheBrowserCrash) {
  // Three kinds of dump in one run: a renderer pair with CRLF line ends, a browser pair with
  // version and tn filled in, and a .dmp without its text file.
  ASSERT_NE("", zarn_testing::WriteDumpPair(data_ + "/dump",
                                       {"r", "renderer dump", "renderer", "", "", "\r\n"}));
  ASSERT_NE("", zarn_testing::WriteDumpPair(data_ + "/dump",
                                       {"b", "browser dump", "browser", "5.2.1", "edu_tn"}));
  temp_.WriteFile("appdata/zarnclient/tarvolesk/dump/lone.dmp", "no text file");

  // A child process holds one client log open, as a running client does.
  zarn_testing::ScopedChildProcess holder;
  platform::os::SpawnOptions hold;
  // The shell opens the log on descriptor 3 and then becomes sleep through exec, so the process
  // that holds the file is the one the test started and ends with it. The path comes in as $0 and
  // needs no quoting inside the script.
  hold.argv = {"/bin/sh", "-c", "exec 3<\"$0\"; exec sleep 120", logs_ + "/open.log"};
  hold.die_with_parent = true;
  ASSERT_EQ(0, holder.Start(hold));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Until the open descriptor shows up, Dravik could still delete the file, and the check that it
  // stays would fail by chance.
  while (platform::os::FilesHeldOpenByOthers(logs_).count(logs_ + "/open.log") == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // The argv the client starts it with.
  std::vector<std::string> argv =
      file_collector::UploaderArgv(temp_.Path("program"), data_, "dump", kTn, false);
  ASSERT_FALSE(argv.empty());
  EXPECT_EQ(program_, argv[0]);
  // The first element is the program path, which RunDravik puts in front itself.
  ASSERT_EQ(0, RunDravik({argv.begin() + 1, argv.end()}));

  std::vector<std::string> keys = store_->Keys("bkt");
  ASSERT_EQ(3u, keys.size());
  std::map<std::string, std::string> by_name;
  for (const std::string& key : keys) {
    EXPECT_EQ(0u, key.find("dump/")) << key;
    // Keys are looked up by their last part, since the test does not fix what stands between
    // "dump/" and the file name.
    by_name[fs::path(key).filename().string()] = key;
  }
  ASSERT_EQ(1u, by_name.count("r.zip"));
  ASSERT_EQ(1u, by_name.count("b.zip"));
  ASSERT_EQ(1u, by_name.count("lone.zip"));
  EXPECT_EQ("oss", store_->Object("bkt", by_name["r.zip"]).user_metadata["x-oss-meta-author"]);

  auto entries_of = [&](const std::string& name) {
    std::string path = temp_.WriteFile("read_" + name, store_->Object("bkt", by_name[name]).body);
    std::vector<std::string> names = ZipEntryNames(path);
    std::sort(names.begin(), names.end());
    return names;
  };
  // A renderer dump is packed with nothing but its text file.
  EXPECT_EQ((std::vector<std::string>{"r.dmp", "r.txt"}), entries_of("r.zip"));
  std::vector<std::string> browser = entries_of("b.zip");
  // The browser dump also carries the client, updater and inner plugin logs. The double slash in
  // "logs//sub/old.log" is part of the entry name as it is written into the zip, so tidying it in
  // the packing code breaks this match.
  for (const char* name : {"b.dmp", "b.txt", "logs/", "logs/client.log", "logs//sub/old.log",
                           "update_log/prandel.log", "plugin_inside/p.log"}) {
    EXPECT_NE(browser.end(), std::find(browser.begin(), browser.end(), name)) << name;
  }

  // Registrations, decoded with a standard form parser.
  auto registrations = registrations_.Registrations();
  ASSERT_EQ(3u, registrations.size());
  for (auto& fields : registrations) {
    EXPECT_EQ("dump", fields["filetype"]);
    EXPECT_EQ(kDescription, fields["description"]);
    EXPECT_EQ("12345", fields["userid"]);
    EXPECT_EQ("77", fields["instid"]);
    EXPECT_EQ("win", fields["platform"]);
    EXPECT_NE(std::string::npos, fields["fileurl"].find("zip?OSSAccessKeyId="));
    if (fields["fileurl"].find("/r.zip?") != std::string::npos) {
      // The registered MD5 is that of the dump's content, not of the zip that was sent.
      EXPECT_EQ(platform::base::Md5Hex("renderer dump"), fields["md5"]);
      EXPECT_EQ("renderer", fields["process"]);
    }
  }

  // Records: begin, file record and end per dump.
  ASSERT_TRUE(sink_.WaitForRecords(9, std::chrono::seconds(20)));
  auto ends = EventRecords("upload_end");
  ASSERT_EQ(3u, ends.size());
  std::vector<std::string> codes;
  for (const auto& record : ends) {
    std::string lc = Content(record, "lc");
    EXPECT_EQ('\n', lc.back());
    size_t at = lc.find("\"error_code\":");
    ASSERT_NE(std::string::npos, at);
    // The label "error_code": with its quotes and colon is 13 characters long, so the value starts
    // at at + 13 and runs to the next comma or brace. From "error_code":1001, this takes 1001.
    codes.push_back(lc.substr(at + 13, lc.find_first_of(",}", at) - at - 13));
    EXPECT_EQ("12345", Content(record, "uid"));
    EXPECT_EQ("4", Content(record, "bt"));
  }
  std::sort(codes.begin(), codes.end());
  // Sorted because the order of the dumps is not fixed. The 1001 did not stop its dump: three
  // objects and three registrations were counted above.
  EXPECT_EQ((std::vector<std::string>{"0", "0", "1001"}), codes);
  auto files = EventRecords("dump");
  ASSERT_EQ(3u, files.size());
  for (const auto& record : files) {
    std::string lc = Content(record, "lc");
    // A quote directly after ".zip" means that the query part of the signed URL, with its
    // signature, was cut off before the record was made.
    EXPECT_NE(std::string::npos, lc.find(".zip\"")) << lc;
    EXPECT_EQ(std::string::npos, lc.find("Signature")) << lc;
    EXPECT_NE(std::string::npos, lc.find("\"process_type\"")) << lc;
  }

  // The sent dumps are gone; the client's free logs too, the open one stays.
  for (const char* gone :
       {"appdata/zarnclient/tarvolesk/dump/r.dmp", "appdata/zarnclient/tarvolesk/dump/r.txt",
        "appdata/zarnclient/tarvolesk/dump/r.zip", "appdata/zarnclient/tarvolesk/dump/b.dmp",
        "appdata/zarnclient/tarvolesk/dump/lone.dmp", "appdata/zarnclient/tarvolesk/dump_log",
        "appdata/zarnclient/tarvolesk/logs/edu_tn/client.log",
        "appdata/zarnclient/tarvolesk/plugin_inside"}) {
    EXPECT_FALSE(fs::exists(temp_.Path(gone))) << gone;
  }
  // open.log stays because another process holds it, old.log because the cleaning does not go down
  // into subfolders, and q.log because its folder is refused although its entry asks for deletion.
  for (const char* kept :
       {"appdata/zarnclient/tarvolesk/logs/edu_tn/open.log",
        "appdata/zarnclient/tarvolesk/logs/edu_tn/sub/old.log", "outside_plugin/q.log"}) {
    EXPECT_TRUE(fs::exists(temp_.Path(kept))) << kept;
  }
  std::string log = temp_.ReadFile("appdata/zarnclient/tarvolesk/upload_log/zarn_upload.log");
  EXPECT_NE(std::string::npos,
            log.find("[DeleteLogFile] delete file failed, path=" + logs_ + "/open.log gle=16"));
  EXPECT_NE(std::string::npos, log.find("third_log refused, outside the data folder: "));
  // Neither the local log nor a value in the received records may contain one of these secrets.
  for (const std::string& secret : {credentials_.access_key_secret, credentials_.security_token,
                                    std::string(kSigningKey), std::string(kSlsSecret)}) {
    EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
    for (const auto& record : sink_.Records()) {
      for (const auto& content : record.contents)
        EXPECT_EQ(std::string::npos, content.second.find(secret)) << secret;
    }
  }
}

TEST_F(DravikTest, FailedCredentialsKeepTheDumpsForTheNextRun) {
  ASSERT_NE("", zarn_testing::WriteDumpPair(data_ + "/dump",
                                       {"r", "renderer dump", "renderer", "", "", "\n"}));
  // The failure is in the JSON body, so Dravik has to read the status field there to notice it.
  sts_.SetDefaultAnswer(R"({"status":"500"})");
  ASSERT_EQ(0, RunDravik({"--type=dump", "--path=" + data_, std::string("--tn=") + kTn}));
  // retry_times "1": two attempts.
  EXPECT_EQ(2u, server_.RequestCount("/tool/sts/gettoken"));
  EXPECT_TRUE(store_->Keys("bkt").empty());
  EXPECT_TRUE(fs::exists(data_ + "/dump/r.dmp"));
  EXPECT_TRUE(fs::exists(data_ + "/dump/r.txt"));
  // The zip is a by-product of the attempt and is removed even on failure, while the dump and its
  // text file stay for the next run.
  EXPECT_FALSE(fs::exists(data_ + "/dump/r.zip"));
  // Two records and not three: without a stored object there is no signed URL, and so no file
  // record between begin and end.
  ASSERT_TRUE(sink_.WaitForRecords(2, std::chrono::seconds(20)));
  auto ends = EventRecords("upload_end");
  ASSERT_EQ(1u, ends.size());
  EXPECT_NE(std::string::npos, Content(ends[0], "lc").find("\"error_code\":1003"));

  sts_.SetDefaultAnswer(GrantText());
  // The second run finds the same dump again with nothing done in between but restoring the grant.
  ASSERT_EQ(0, RunDravik({"--type=dump", "--path=" + data_, std::string("--tn=") + kTn}));
  EXPECT_EQ(1u, store_->Keys("bkt").size());
  EXPECT_FALSE(fs::exists(data_ + "/dump/r.dmp"));
}

TEST_F(DravikTest, LogRunWithBlankSeparatedOptions) {
  // "True" must come first. The comparison is case-sensitive, so it leaves update_log in place,
  // and "true" then still has a folder to delete.
  for (const char* flag : {"True", "true"}) {
    ASSERT_EQ(0,
              RunDravik({"--type", "log", "--path", data_, "--tn", kTn, "--del_update_log", flag}));
    EXPECT_EQ(std::string(flag) == "true", !fs::exists(data_ + "/update_log")) << flag;
    EXPECT_FALSE(fs::exists(data_ + "/tmp_log"));
    // A successful run deletes client.log, so it is written again for the next one.
    temp_.WriteFile("appdata/zarnclient/tarvolesk/logs/edu_tn/client.log", "again");
  }
  std::vector<std::string> keys = store_->Keys("bkt");
  // Two objects after two runs show that the zip got a different key each time; an equal key would
  // have replaced the first.
  ASSERT_EQ(2u, keys.size());
  for (const std::string& key : keys) {
    EXPECT_EQ(0u, key.find("log/")) << key;
    EXPECT_NE(std::string::npos, key.find("/VANTORlog-")) << key;
  }
  for (const auto& entry : fs::directory_iterator(data_))
    EXPECT_EQ(std::string::npos, entry.path().string().find("VANTORlog-")) << entry.path();
  auto registrations = registrations_.Registrations();
  ASSERT_EQ(2u, registrations.size());
  auto fields = registrations[0];
  EXPECT_EQ("log", fields["filetype"]);
  EXPECT_EQ(32u, fields["md5"].size());
  // The process field belongs to dumps. A log upload sends it empty, and its file record below
  // leaves process_type out.
  EXPECT_EQ("", fields["process"]);
  ASSERT_TRUE(sink_.WaitForRecords(6, std::chrono::seconds(20)));
  for (const auto& record : EventRecords("log"))
    EXPECT_EQ(std::string::npos, Content(record, "lc").find("process_type"));

  // Every record: the twelve keys in the clear; one check code and three tids per file.
  std::set<std::string> tids;
  std::set<std::string> check_codes;
  for (const auto& record : sink_.Records()) {
    std::vector<std::string> keys;
    for (const auto& content : record.contents)
      keys.push_back(content.first);
    std::sort(keys.begin(), keys.end());
    // The sorted key list is compared as a whole, so an added key fails the test just as a missing
    // one does.
    EXPECT_EQ((std::vector<std::string>{"bl", "bt", "ft", "guid", "lc", "lid", "log_ver", "pid",
                                        "st", "stime", "tid", "uid"}),
              keys);
    EXPECT_EQ("zarn", Content(record, "bl"));
    EXPECT_EQ("12345", Content(record, "uid"));
    EXPECT_EQ("-", Content(record, "lid"));
    EXPECT_EQ(36u, Content(record, "tid").size());
    tids.insert(Content(record, "tid"));
    std::string lc = Content(record, "lc");
    EXPECT_EQ(0u, lc.find('{')) << lc;
    EXPECT_EQ('\n', lc.back());
    // The label up to the value's opening quote is 14 characters long, and the code runs to the
    // next quote. Records without a check code are passed over.
    size_t at = lc.find("\"check_code\":\"");
    if (at != std::string::npos)
      check_codes.insert(lc.substr(at + 14, lc.find('"', at + 14) - at - 14));
  }
  // Two runs with three records each give six ids, so no id is used twice.
  EXPECT_EQ(6u, tids.size());
  EXPECT_EQ(2u, check_codes.size());  // one per run, shared by its begin and end
  auto files = EventRecords("log");
  ASSERT_EQ(2u, files.size());
  std::string lc = Content(files[0], "lc");
  EXPECT_NE(std::string::npos, lc.find(".zip\"")) << lc;
  EXPECT_NE(std::string::npos, lc.find("\"client_type\":\"pc\"")) << lc;
}

// The refused starts return -1, which the parent sees as 255. The last row is no failure: "Dump"
// with a capital is an unknown type, and the run ends with 0 without doing any work.
TEST_F(DravikTest, StartFailures) {
  std::string tn = std::string("--tn=") + kTn;
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exit_code;
  } cases[] = {
      {"ambiguous prefix", {"--t=log", "--path=" + data_}, 255},
      {"unknown option", {"--type=log", "--path=" + data_, tn, "--bogus=1"}, 255},
      {"missing value", {"--path=" + data_, tn, "--type"}, 255},
      {"twice", {"--type=log", "--type=dump", "--path=" + data_, tn}, 255},
      {"positional", {"--type=log", "--path=" + data_, tn, "extra"}, 255},
      {"tn with a slash", {"--type=log", "--path=" + data_, "--tn=../x"}, 255},
      {"no such configuration", {"--type=log", "--path=" + data_, "--tn=other"}, 255},
      {"prefixes and an unknown type", {"--ty=Dump", "--pa=" + data_, "--tn", kTn}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.exit_code, RunDravik(c.arguments)) << c.name;
  // Covers the whole table, including the row that exits with 0: no request has reached the server
  // so far.
  EXPECT_EQ(0u, server_.Requests().size());

  // While the test holds "Dravik", a start exits -1 and leaves the log alone.
  std::string log_before =
      temp_.ReadFile("appdata/zarnclient/tarvolesk/upload_log/zarn_upload.log");
  std::unique_ptr<platform::os::NamedLock> lock;
  ASSERT_EQ(0, platform::os::NamedLock::Create("Dravik", &lock));
  ASSERT_EQ(0, lock->TryLock());
  // These arguments are valid, so the lock held by the test is what makes this start fail.
  EXPECT_EQ(255, RunDravik({"--type=log", "--path=" + data_, tn}));
  EXPECT_EQ(log_before, temp_.ReadFile("appdata/zarnclient/tarvolesk/upload_log/zarn_upload.log"));
  EXPECT_EQ(0u, server_.Requests().size());
}

// No --path is the client's data folder under the local application data; no
// --tn reads the configuration beside the per-tn folders.
TEST_F(DravikTest, WithoutPathOrTnItUsesTheDefaultFolderAndConfiguration) {
  // The second configuration differs from the first in its description alone, which then shows in
  // the registration which of the two files was read.
  std::string text =
      temp_.ReadFile("appdata/zarnclient/tarvolesk/upload_config/edu_tn/upload_config.json");
  size_t at = text.find(kDescription);
  ASSERT_NE(std::string::npos, at);
  text.replace(at, strlen(kDescription), "the configuration without tn");
  temp_.WriteFile("appdata/zarnclient/tarvolesk/upload_config/upload_config.json", text);
  // With no --path, the folder comes from LOCALAPPDATA, which RunDravik points at the temporary
  // folder.
  ASSERT_EQ(0, RunDravik({"--type=log"}));
  auto registrations = registrations_.Registrations();
  ASSERT_EQ(1u, registrations.size());
  EXPECT_EQ("the configuration without tn", registrations[0]["description"]);
  EXPECT_NE(std::string::npos,
            temp_.ReadFile("appdata/zarnclient/tarvolesk/upload_log/zarn_upload.log")
                .find("MainApplication::LoadConfig: "));
}

TEST_F(DravikTest, ConfigurationThatCannotBeReadFailsTheStart) {
  std::string args_tn = std::string("--tn=") + kTn;
  struct Case {
    const char* name;
    // An empty text already means "remove the file", so the "empty" row uses a single blank.
    std::string text;  // the whole file; empty: removed
  } cases[] = {
      {"missing", ""},
      {"empty", " "},
      {"not json", "server_url"},
      {"array root", "[]"},
      {"required key missing", R"({"server_url":"https://127.0.0.1:9/"})"},
      {"nested 2000 deep", std::string(2000, '[') + std::string(2000, ']')},
  };
  for (const Case& c : cases) {
    if (c.text.empty())
      fs::remove(ConfigFile());
    else
      temp_.WriteFile("appdata/zarnclient/tarvolesk/upload_config/edu_tn/upload_config.json",
                      c.text);
    // For the deeply nested text, 255 also shows that the parser refused it with an ordinary exit
    // instead of running out of stack.
    EXPECT_EQ(255, RunDravik({"--type=log", "--path=" + data_, args_tn})) << c.name;
  }
  // An array where a text is expected.
  WriteUploadConfig([](Json::Value* c) {
    (*c)["master_version"] = Json::Value(Json::arrayValue);
    (*c)["master_version"].append("5");
  });
  EXPECT_EQ(255, RunDravik({"--type=log", "--path=" + data_, args_tn}));
  // The configuration is read before anything goes over the network, so none of these starts may
  // send a request.
  EXPECT_EQ(0u, server_.Requests().size());
}

// The number of attempts is retry_times plus one: "3" gives 4 and 5 gives 6. Negative values and
// texts that do not start with a number count as 0 and give 1, while "2x" is read as 2 and gives
// 3. The last row meets the limit of 20.
TEST_F(DravikTest, RetryTimesBoundTheAttempts) {
  sts_.SetDefaultAnswer(R"({"status":"500"})");
  struct Case {
    Json::Value retry_times;
    size_t requests;
  } cases[] = {
      {"3", 4},
      {"0", 1},
      {"-2", 1},
      {"abc", 1},
      {"2x", 3},
      {5, 6},
      // The attempt cap keeps a huge value from running for ever.
      {"99999999999", 20},
  };
  for (const Case& c : cases) {
    WriteUploadConfig([&](Json::Value* config) { (*config)["retry_times"] = c.retry_times; });
    // Makes the count below belong to this case alone.
    server_.ClearRequests();
    ASSERT_EQ(0, RunDravik({"--type=log", "--path=" + data_, std::string("--tn=") + kTn}));
    EXPECT_EQ(c.requests, server_.RequestCount("/tool/sts/gettoken")) << c.retry_times.asString();
  }
  EXPECT_TRUE(store_->Keys("bkt").empty());
  // The logs stay after a failed upload; the zip and tmp_log do not.
  EXPECT_TRUE(fs::exists(logs_ + "/client.log"));
  EXPECT_FALSE(fs::exists(data_ + "/tmp_log"));
}

TEST_F(DravikTest, UnsentDumpsStay) {
  // A folder whose name holds ".dmp" is no dump; a dump whose zip cannot be
  // written is not sent and stays with its text file; a plain-http service
  // gets nothing at all.
  temp_.WriteFile("appdata/zarnclient/tarvolesk/dump/folder.dmp/inner.txt", "x");
  ASSERT_NE("", zarn_testing::WriteDumpPair(data_ + "/dump", {"x", "dump", "renderer", "", "", "\n"}));
  // A folder with the name of the zip keeps the zip from being created.
  fs::create_directories(data_ + "/dump/x.zip");
  ASSERT_EQ(0, RunDravik({"--type=dump", "--path=" + data_, std::string("--tn=") + kTn}));
  EXPECT_TRUE(store_->Keys("bkt").empty());
  // The zip is made before credentials are asked for, so this failure costs no token request.
  EXPECT_EQ(0u, server_.RequestCount("/tool/sts/gettoken"));
  EXPECT_TRUE(fs::exists(data_ + "/dump/x.dmp"));
  EXPECT_TRUE(fs::exists(data_ + "/dump/x.txt"));
  EXPECT_TRUE(fs::exists(data_ + "/dump/folder.dmp/inner.txt"));
  ASSERT_TRUE(sink_.WaitForRecords(2, std::chrono::seconds(20)));
  auto ends = EventRecords("upload_end");
  // One end record, for x.dmp. The folder named folder.dmp was not taken up at all.
  ASSERT_EQ(1u, ends.size());
  EXPECT_NE(std::string::npos, Content(ends[0], "lc").find("\"error_code\":1003"));

  // With the folder gone the zip can be written again, so the scheme of the URL is what stops the
  // next run.
  fs::remove(data_ + "/dump/x.zip");
  std::string plain = "http://127.0.0.1:" + std::to_string(server_.port()) + "/";
  WriteUploadConfig([&](Json::Value* config) { (*config)["server_url"] = plain; });
  ASSERT_EQ(0, RunDravik({"--type=dump", "--path=" + data_, std::string("--tn=") + kTn}));
  EXPECT_EQ(0u, server_.Requests().size());
  EXPECT_TRUE(fs::exists(data_ + "/dump/x.dmp"));
  // The port is the right one and only the scheme has changed; the log line shows that the scheme
  // was the reason for sending nothing.
  EXPECT_NE(std::string::npos,
            temp_.ReadFile("appdata/zarnclient/tarvolesk/upload_log/zarn_upload.log")
                .find("server_url is not https, nothing sent"));
}

TEST_F(DravikTest, ADumpFolderWhosePathHoldsDmpMakesNoOtherFileADump) {
  // Only a file whose own name holds ".dmp" is a dump: in a dump folder whose
  // path holds it, the other files are neither sent nor deleted.
  const std::string folder = data_ + "/crash.dmp.d";
  // The dump folder's own path now holds ".dmp", so a search over the full path would take
  // notes.log for a dump as well.
  WriteUploadConfig([&](Json::Value* config) { (*config)["dump"] = folder; });
  ASSERT_NE("", zarn_testing::WriteDumpPair(folder, {"a", "a dump", "renderer", "", "", "\n"}));
  temp_.WriteFile("appdata/zarnclient/tarvolesk/crash.dmp.d/notes.log", "no dump");
  ASSERT_EQ(0, RunDravik({"--type=dump", "--path=" + data_, std::string("--tn=") + kTn}));
  std::vector<std::string> names;
  for (const std::string& key : store_->Keys("bkt"))
    names.push_back(fs::path(key).filename().string());
  // The list must hold exactly this name, so a zip made from notes.log would fail here.
  EXPECT_EQ((std::vector<std::string>{"a.zip"}), names);
  EXPECT_EQ(1u, registrations_.Registrations().size());
  EXPECT_FALSE(fs::exists(folder + "/a.dmp"));
  EXPECT_EQ("no dump", temp_.ReadFile("appdata/zarnclient/tarvolesk/crash.dmp.d/notes.log"));
}

TEST_F(DravikTest, RunKilledDuringItsUploadLeavesTheDumpForTheNextRun) {
  ASSERT_NE("", zarn_testing::WriteDumpPair(data_ + "/dump",
                                       {"r", "renderer dump", "renderer", "", "", "\n"}));
  zarn_testing::HttpRouteOptions hold;
  hold.hold_until_released = true;
  // Installs the store again with held answers, so the upload stays open for as long as the test
  // needs.
  store_->Install(&server_, hold);

  platform::os::SpawnOptions options;
  options.argv = {program_, "--type=dump", "--path=" + data_, std::string("--tn=") + kTn};
  options.environment_additions = {{"XDG_RUNTIME_DIR", temp_.Path("run")},
                                   {"LOCALAPPDATA", temp_.Path("appdata")}};
  options.die_with_parent = true;
  zarn_testing::ScopedChildProcess child;
  // Started directly, because RunDravik would wait for a process that cannot finish while its
  // upload is held.
  ASSERT_EQ(0, child.Start(options));
  auto has_put = [&] {
    for (const auto& request : server_.Requests()) {
      if (request.method == "PUT")
        return true;
    }
    return false;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits until the PUT has reached the server, so that the kill falls in the middle of the
  // upload.
  while (!has_put()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // While this run holds the lock, a second start exits -1 at once and writes nothing.
  const std::string log_before =
      temp_.ReadFile("appdata/zarnclient/tarvolesk/upload_log/zarn_upload.log");
  EXPECT_EQ(255, RunDravik({"--type=log", "--path=" + data_, std::string("--tn=") + kTn}));
  EXPECT_EQ(log_before, temp_.ReadFile("appdata/zarnclient/tarvolesk/upload_log/zarn_upload.log"));
  child.Kill();
  // Lets the held request go, because the last run sends its PUT to the same route and has to get
  // an answer.
  server_.ReleaseHeld("/");

  // The kernel freed the lock with the process.
  std::unique_ptr<platform::os::NamedLock> lock;
  ASSERT_EQ(0, platform::os::NamedLock::Create("Dravik", &lock));
  EXPECT_EQ(0, lock->TryLock());
  // Given back at once, or the run below would find the lock taken and exit.
  lock->Unlock();
  EXPECT_TRUE(fs::exists(data_ + "/dump/r.dmp"));
  // Registration comes after storage, so the killed run has not registered anything.
  EXPECT_EQ(0u, registrations_.count());

  ASSERT_EQ(0, RunDravik({"--type=dump", "--path=" + data_, std::string("--tn=") + kTn}));
  EXPECT_FALSE(fs::exists(data_ + "/dump/r.dmp"));
  auto registrations = registrations_.Registrations();
  ASSERT_EQ(1u, registrations.size());
  std::string fileurl = registrations[0]["fileurl"];
  std::string key = fileurl.substr(0, fileurl.find('?'));
  // Turns the signed URL back into the key: the part before "?", then what follows the five
  // characters of "/bkt/", percent-decoded. A URL ending in /bkt/dump/r.zip?... gives dump/r.zip.
  key = zarn_testing::PercentDecode(key.substr(key.find("/bkt/") + 5));
  EXPECT_TRUE(store_->HasObject("bkt", key)) << key;
}

TEST_F(DravikTest, TheClientStartsItDetached) {
  settings::CoreSettings core;
  core.tn = kTn;
  core.data_folder = temp_.Path("appdata");
  core.program_folder = temp_.Path("program");
  // These settings are global to the test process, so the last line of the test resets them for
  // the tests that follow.
  settings::SetCoreSettings(core);
  AppFileCollector::StartFileUpload("log", true);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The start does not wait for Dravik and gives the test no child to wait on, so the end record
  // is the first sign of progress. Each turn waits up to 200 ms for one more record.
  while (EventRecords("upload_end").empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    sink_.WaitForRecords(sink_.Records().size() + 1, std::chrono::milliseconds(200));
  }
  EXPECT_NE(std::string::npos,
            Content(EventRecords("upload_end")[0], "lc").find("\"error_code\":0"));
  // The run ends and frees the lock.
  std::unique_ptr<platform::os::NamedLock> lock;
  ASSERT_EQ(0, platform::os::NamedLock::Create("Dravik", &lock));
  // The end record is sent while the process is still running. Getting the lock shows that it has
  // finished, so update_log is checked, and the temporary folder removed, only after that.
  while (lock->TryLock() != 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(fs::exists(data_ + "/update_log"));
  settings::SetCoreSettings(settings::CoreSettings());
}

TEST_F(DravikTest, ConfigurationTextFormsAndDefaults) {
  struct Case {
    const char* name;
    std::function<void(Json::Value*)> change;
    // Only the fields named here are compared. Absent and empty differ: without a user_id the
    // registration has "0", with a null one it has an empty text. The tn in the file also wins
    // over the one on the command line.
    std::map<std::string, std::string> fields;
  } cases[] = {
      {"absent description and ids",
       [](Json::Value* c) {
         c->removeMember("description");
         c->removeMember("user_id");
         c->removeMember("institution_id");
       },
       {{"description", "default"}, {"userid", "0"}, {"instid", "0"}}},
      {"empty description",
       [](Json::Value* c) { (*c)["description"] = ""; },
       {{"description", ""}}},
      {"text forms",
       [](Json::Value* c) {
         (*c)["master_version"] = true;
         (*c)["user_id"] = Json::Value();
         (*c)["institution_id"] = 12.5;
         (*c)["tn"] = "file_tn";
       },
       {{"version", "true"}, {"userid", ""}, {"instid", "12.5"}, {"tn", "file_tn"}}},
  };
  // Registrations pile up over the cases, so this index points at the one the current run added.
  size_t seen = 0;
  for (const Case& c : cases) {
    WriteUploadConfig(c.change);
    ASSERT_EQ(0, RunDravik({"--type=log", "--path=" + data_, std::string("--tn=") + kTn}))
        << c.name;
    auto registrations = registrations_.Registrations();
    ASSERT_EQ(seen + 1, registrations.size()) << c.name;
    auto fields = registrations[seen++];
    for (const auto& expected : c.fields)
      EXPECT_EQ(expected.second, fields[expected.first]) << c.name << " " << expected.first;
    // The successful run deleted the log, so the next case gets a new one.
    temp_.WriteFile("appdata/zarnclient/tarvolesk/logs/edu_tn/client.log", "again");
  }
}

TEST_F(DravikTest, AWriterHoldingTheLockMakesItWaitForTheWholeNewFile) {
  std::string file = ConfigFile();
  std::string folder = fs::path(file).parent_path().string();
  // The lock is a file of its own because writers replace the configuration by a rename; a lock on
  // the old file would mean nothing to a reader of the new one. O_CLOEXEC keeps the descriptor out
  // of Dravik, where an inherited copy would hold the lock even after the close below.
  int lock_fd = open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock_fd, 0);
  ASSERT_EQ(0, flock(lock_fd, LOCK_EX));

  platform::os::SpawnOptions options;
  options.argv = {program_, "--type=log", "--path=" + data_, std::string("--tn=") + kTn};
  options.environment_additions = {{"XDG_RUNTIME_DIR", temp_.Path("run")},
                                   {"LOCALAPPDATA", temp_.Path("appdata")}};
  options.die_with_parent = true;
  zarn_testing::ScopedChildProcess child;
  ASSERT_EQ(0, child.Start(options));
  // Dravik has opened the lock file and waits on it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits until Dravik has the lock file open, so that the new text is surely written after its
  // start.
  while (platform::os::FilesHeldOpenByOthers(folder).count(file + ".lock") == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The writer replaces the file as writers do, then lets go.
  std::string text =
      temp_.ReadFile("appdata/zarnclient/tarvolesk/upload_config/edu_tn/upload_config.json");
  size_t at = text.find(kDescription);
  ASSERT_NE(std::string::npos, at);
  text.replace(at, strlen(kDescription), "written while locked");
  temp_.WriteFile("appdata/zarnclient/tarvolesk/upload_config/edu_tn/next.json", text);
  // The rename swaps the whole file in one step, so a reader sees the old text or the new one, not
  // a part of either.
  fs::rename(folder + "/next.json", file);
  // Closing the only descriptor releases the lock and lets Dravik go on.
  close(lock_fd);

  int exit_code = -100;
  ASSERT_EQ(0, child.Wait(60000, &exit_code));
  EXPECT_EQ(0, exit_code);
  auto registrations = registrations_.Registrations();
  ASSERT_EQ(1u, registrations.size());
  // The new description shows that the configuration was read after the lock came free and not
  // before the wait.
  EXPECT_EQ("written while locked", registrations[0]["description"]);
}

// Runs the same fixture with a log buffer of one byte, too small for a record. The base SetUp
// writes app.json, so the extra member has to be set before it is called.
class DravikRefusedRecordsTest : public DravikTest {
 protected:
  void SetUp() override {
    // The log service refuses every record.
    extra_app_json_ = R"(,"sls_max_buffer_bytes":1)";
    DravikTest::SetUp();
  }
};

// Two failures meet here: the file record is refused and the registration answers with an error
// status. The code for the record must be the one reported, and the process still exits with 0.
TEST_F(DravikRefusedRecordsTest, RefusedFileRecordGives1005EvenWhenTheRegistrationFails) {
  registrations_.SetDefaultAnswer(R"({"status":"0"})");
  ASSERT_EQ(0, RunDravik({"--type=log", "--path=" + data_, std::string("--tn=") + kTn}));
  // The registration still ran.
  EXPECT_EQ(1u, registrations_.count());
  // The code is looked up in the local log, because the end record cannot reach the sink either.
  EXPECT_NE(std::string::npos,
            temp_.ReadFile("appdata/zarnclient/tarvolesk/upload_log/zarn_upload.log")
                .find("error_code=1005"));
  // A failed upload keeps the logs.
  EXPECT_TRUE(fs::exists(logs_ + "/client.log"));
}

}  // namespace
}  // namespace app
