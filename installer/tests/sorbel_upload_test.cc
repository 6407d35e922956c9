// The install log upload through the real libSorbel.so against the loopback credential service,
// object store, registration route and log-service sink.
#include <json/value.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "installer/tests/installer_plugin_fixture.h"
#include "platform/base/clock.h"
#include "platform/base/json.h"
#include "platform/os/folders.h"
#include "platform/os/named_lock.h"
#include "platform/os/process_spawn.h"
#include "src/device_id/machine_guid.h"
#include "testing/http/http_test_server.h"
#include "testing/oss/loopback_object_store.h"
#include "testing/oss/registration_fixture.h"
#include "testing/oss/sts_fixture.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/fake_clock.h"
#include "testing/support/xvfb_test_window.h"
#include "uploader/common/upload_md5.h"
#include "uploader/common/upload_protocol.h"

namespace installer_test {
namespace {

// The fixture gives the module this key through the app JSON and derives the expected appsign
// header from the same key. Two tests then search the trace text for it and must not find it.
const char kSigningKey[] = "TestSigningKey000000023";
const char kBucket[] = "bkt";

using Record = std::map<std::string, std::string>;

// The lc field is itself JSON text, so it is parsed a second time here. A record with no lc, or an
// lc with no event_content, gives a null value, for which isMember is false and asString is empty.
Json::Value EventContent(const Record& record) {
  Json::Value lc;
  const auto found = record.find("lc");
  if (found != record.end())
    platform::base::ParseJsonObject(found->second, &lc);
  return lc["event_content"];
}

// Brings up one https server that plays the credential service, the object store and the
// registration route, then points the module's configuration at it. Tests drive the module with
// CallSorbel and compare what reached the store, the registrations, the records and the trace
// files.
class SorbelUpload : public InstallerPluginTest {
 protected:
  void SetUp() override {
    // The store gets this fake clock, set to the real time, so that it agrees with code that reads
    // the system clock.
    clock_.Set(platform::base::SystemClock()->NowMs());
    // 24 * 3600 * 1000 is 86,400,000 ms, one day, which still fits in an int before it is added to
    // the 64-bit time.
    credentials_.expires_at_ms = clock_.NowMs() + 24 * 3600 * 1000;
    store_ = std::make_unique<zarn_testing::LoopbackObjectStore>(&clock_, credentials_);
    ASSERT_EQ(zarn_testing::HttpTestServer::kOk, server_.Start());
    store_->Install(&server_);
    sts_.Install(&server_, "POST", "/tool/sts/gettoken");
    // The second header text starts with "appsign: ", which is 9 characters, so substr(9) leaves
    // the bare value that is set against the header name here. The value comes from the uploader's
    // own signing function, so a request signed with another key does not match.
    sts_.RequireHeaders(
        {{"appid", "5632"}, {"appsign", upload::StsTokenHeaders(kSigningKey)[1].substr(9)}});
    // GrantText puts the server's port into the answer, so the server must have started by now.
    // Answers that a test pushes are used ahead of this default.
    sts_.SetDefaultAnswer(GrantText(true));
    registrations_.Install(&server_);
    // The certificate makes a round trip through a file because the server writes it to a path,
    // while the base fixture takes its text in extra_ca_.
    ASSERT_EQ(0, server_.WriteCaCertificate(plugins_.Path("ca_service.pem")));
    extra_ca_ = plugins_.ReadFile("ca_service.pem");
    // A derived fixture may have set another address before calling this SetUp, and that one is
    // kept.
    if (install_api_.empty())
      install_api_ = server_.BaseUrl() + "/";
    // A run of JSON members without the outer braces. The development address is a different port
    // from the test server's, so a module that picked it would leave the store and the
    // registrations empty.
    extra_app_json_ = "\"install_api_production_url\": \"" + install_api_ +
                      "\", \"install_api_development_url\": \"https://127.0.0.1:9/\", "
                      "\"uploader_credential_signing_key\": \"" + kSigningKey + "\"";
    // Comes last because extra_ca_ and extra_app_json_ are inherited members that must be filled
    // by then, and the address in the JSON needs the port the server got at its start.
    InstallerPluginTest::SetUp();
  }

  // The credential service's answer. Without with_status the "status" member is left out
  // altogether, not set to an empty text. "Expiration" is a plain word, so uploads that succeed
  // with this answer show that no date is needed there. OssServer leads back to this same server,
  // where the store is installed.
  std::string GrantText(bool with_status) const {
    return std::string("{") + (with_status ? R"("status":"200",)" : "") +
           R"("AccessKeyId":")" + credentials_.access_key_id + R"(","AccessKeySecret":")" +
           credentials_.access_key_secret + R"(","SecurityToken":")" +
           credentials_.security_token + R"(","Expiration":"later","OssBucket":")" + kBucket +
           R"(","OssServer":"127.0.0.1:)" + std::to_string(server_.port()) + "\"}";
  }

  std::vector<zarn_testing::RegistrationFixture::Fields> Registrations() const {
    return registrations_.Registrations();
  }

  // Joins every trace file of the temp folder, so a search does not depend on which file holds a
  // message. With no such file the result is empty.
  std::string TraceText() const {
    std::string text;
    for (const std::string& name : TmpFiles("qeb_install_log_"))
      text += ReadTmpFile(name);
    return text;
  }

  // Declared before store_, which is given its address: members are destroyed in reverse order, so
  // the clock outlives the store.
  zarn_testing::FakeClock clock_;
  zarn_testing::OssTestCredentials credentials_;
  zarn_testing::HttpTestServer server_{zarn_testing::HttpTestServer::Scheme::kHttps};
  std::unique_ptr<zarn_testing::LoopbackObjectStore> store_;
  zarn_testing::StsFixture sts_;
  zarn_testing::RegistrationFixture registrations_;
  // Empty means the https address of server_. A derived fixture sets it before SorbelUpload::SetUp
  // runs.
  std::string install_api_;
};

// Follows one log through the whole way: lines written, object stored, upload registered, address
// put in the record, local files gone.
TEST_F(SorbelUpload, TheInstallLogIsStoredRegisteredAndNamedInTheRecord) {
  // The items are, in order, status, event name, lid, client version, install folder, code and a
  // further text. The version comes back in the registration below.
  CallSorbel("pingback", {"1", "install_end", "lid-1", "5.6.7", "/opt/zarn", "0", "extra"});
  CallSorbel("uploadlog", {tmp()});
  CallSorbel("Log", {"first line"});
  // The "%s" must arrive as written. A logger that used the line as a format would read an
  // argument that was never passed.
  CallSorbel("Log", {"100%s done"});
  // Two characters of three UTF-8 bytes each, looked for byte for byte in the stored log.
  CallSorbel("Log", {"\xe5\xae\x89\xe8\xa3\x85"});
  CallSorbel("doUpload");

  const auto records = WaitForRecords(1);
  ASSERT_EQ(records.size(), 1u);
  const std::vector<std::string> keys = store_->Keys(kBucket);
  ASSERT_EQ(keys.size(), 1u);
  // The 36 characters are those of a guid text: 32 hex digits and 4 hyphens. The time part has 8
  // digits, a "T" and 6 digits.
  EXPECT_TRUE(std::regex_match(
      keys[0], std::regex("log/[0-9]{8}T[0-9]{6}/VANTORInstallLog-[0-9a-f-]{36}-install\\.log")))
      << keys[0];
  const std::string body = store_->Object(kBucket, keys[0]).body;
  const size_t first = body.find("    [LogInfo]: first line\r\n");
  const size_t second = body.find("    [LogInfo]: 100%s done\r\n");
  const size_t third = body.find("    [LogInfo]: \xe5\xae\x89\xe8\xa3\x85\r\n");
  // The module runs inside this test's process, so the list of running process names contains the
  // test program. The line end in the search means that the name closes its line.
  const size_t processes = body.find("installer_plugins_test\r\n");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(third, std::string::npos);
  // The second position needs no test for npos: npos is the greatest size_t, so if that line were
  // absent, second < third would fail.
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  // The process-name line comes last.
  EXPECT_NE(processes, std::string::npos);
  // A position of npos would pass this comparison, which is why it is ruled out just before.
  EXPECT_GT(processes, third);

  const auto registrations = Registrations();
  ASSERT_EQ(registrations.size(), 1u);
  auto fields = registrations[0];
  const std::string fileurl = fields["fileurl"];
  // The registered address carries a query. The record must hold the address without it, so the
  // cut below needs a "?" to be there.
  ASSERT_NE(fileurl.find('?'), std::string::npos);
  // Comparing whole maps also fails on a field too many. The md5 is taken from the stored bytes,
  // which ties the registration to that object. The address varies from run to run, so it stands
  // here as its own expected value.
  const std::map<std::string, std::string> expected = {
      {"framework", "1"}, {"filetype", "log"}, {"md5", upload::StringMd5(body)},
      {"version", "5.6.7"}, {"tn", ""}, {"process", ""},
      {"guid", ::base::guid::GetDeviceGuid()}, {"userid", "0"}, {"instid", "0"},
      {"description", "default"}, {"platform", "win"}, {"ip", "127.0.0.1"},
      {"fileurl", fileurl}};
  EXPECT_EQ(fields, expected);
  // Keeps what is before the first "?": "a/b.log?x=1" becomes "a/b.log".
  EXPECT_EQ(EventContent(records[0])["log_file_url"].asString(), fileurl.substr(0, fileurl.find('?')));

  // Nothing of the upload stays behind, and no secret reaches the trace file.
  EXPECT_TRUE(TmpFiles("VANTORInstallLog-").empty());
  EXPECT_TRUE(TmpFiles("qebzx_install_upload.log").empty());
  const std::string trace = TraceText();
  // Finding this line also proves that the trace text is not empty, without which the search for
  // secrets below would pass on nothing.
  EXPECT_NE(trace.find("[Reporter::UploadLogFiles] log report ret= 1"), std::string::npos);
  for (const std::string& secret : {credentials_.access_key_secret, credentials_.security_token,
                                    credentials_.access_key_id, std::string(kSigningKey)})
    EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
}

// Two runs of one loaded module: the first started by doUpload, the second by the end of the
// installer.
TEST_F(SorbelUpload, ALaterRunUploadsTheNewLinesWithTheNewVersion) {
  const size_t threads_before = ThreadCount();
  CallSorbel("pingback", {"1", "install_end", "lid-1", "1.0.0", "/opt/zarn", "0", "extra"});
  CallSorbel("uploadlog", {tmp()});
  CallSorbel("Log", {"before the first run"});
  CallSorbel("doUpload");
  // Called before the first record is waited for. The first run must still register 1.0.0, the
  // version set when it was started.
  CallSorbel("pingback", {"1", "install_end", "lid-1", "2.0.0", "/opt/zarn", "0", "extra"});
  ASSERT_EQ(WaitForRecords(1).size(), 1u);
  // The upload run leaves no thread of the module behind.
  EXPECT_EQ(ThreadCountSettlesAt(threads_before), threads_before);
  CallSorbel("Log", {"after the first run"});
  // No second doUpload is called, so the second log and record come from the end of the installer.
  engine_->End();

  ASSERT_EQ(WaitForRecords(2).size(), 2u);
  EXPECT_EQ(ThreadCountSettlesAt(threads_before), threads_before);
  EXPECT_FALSE(IsMapped(sorbel()));
  const auto registrations = Registrations();
  ASSERT_EQ(registrations.size(), 2u);
  // The module keeps its lock, so the second run's settings are the new ones.
  EXPECT_EQ(registrations[0].at("version"), "1.0.0");
  EXPECT_EQ(registrations[1].at("version"), "2.0.0");
  std::vector<std::string> bodies;
  for (const std::string& key : store_->Keys(kBucket))
    bodies.push_back(store_->Object(kBucket, key).body);
  ASSERT_EQ(bodies.size(), 2u);
  const std::string joined = bodies[0] + bodies[1];
  // The order of the keys need not be the order of the runs, so either body may be the later one.
  // The equality holds when exactly one body has the line: in the second only it is true == true,
  // in the first only false == false, while in both or in neither the sides differ.
  EXPECT_EQ(bodies[0].find("after the first run") == std::string::npos,
            bodies[1].find("after the first run") != std::string::npos);
  EXPECT_NE(joined.find("before the first run"), std::string::npos);
}

// Whatever stops the upload, the record must still go out, only without log_file_url.
TEST_F(SorbelUpload, RunsThatUploadNothingStillSendTheRecordWithoutUrl) {
  struct Case {
    const char* name;
    std::function<void(zarn_testing::StsFixture*)> arrange;
    std::string folder_suffix;  // appended to the temp folder without its "/"
  };
  // Each case runs in this one fixture: every run must leave the store untouched.
  const Case cases[] = {
      {"folder without its trailing separator", nullptr, ""},
      {"credentials refused with status 500",
       [](zarn_testing::StsFixture* sts) { sts->PushAnswer(R"({"status":"500"})"); }, "/"},
      {"credential answer not JSON",
       [](zarn_testing::StsFixture* sts) { sts->PushAnswer("not json"); }, "/"},
  };
  // Records add up over the cases, so case n waits for n records and looks at the last one.
  size_t runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case built with nullptr has an empty std::function, which tests as false. Its credentials
    // would be granted, so the folder name alone is what stops that upload.
    if (c.arrange)
      c.arrange(&sts_);
    CallSorbel("uploadlog", {tmp_.path() + c.folder_suffix});
    CallSorbel("Log", {"a line"});
    CallSorbel("doUpload");
    ++runs;
    const auto records = WaitForRecords(runs);
    ASSERT_EQ(records.size(), runs);
    EXPECT_FALSE(EventContent(records.back()).isMember("log_file_url"));
    EXPECT_TRUE(store_->Keys(kBucket).empty());
    EXPECT_TRUE(Registrations().empty());
  }
}

// Covers two answers at once: a grant with no "status" member counts as success, and a
// registration answered with status 0 counts as failed but does not take the address out of the
// record, as the object is already stored.
TEST_F(SorbelUpload, AnAnswerWithoutStatusIsAcceptedAndAFailedRegistrationKeepsTheUrl) {
  sts_.PushAnswer(GrantText(false));
  registrations_.SetDefaultAnswer(R"({"status":0})");
  CallSorbel("uploadlog", {tmp()});
  CallSorbel("Log", {"a line"});
  CallSorbel("doUpload");
  const auto records = WaitForRecords(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(store_->Keys(kBucket).size(), 1u);
  const auto registrations = Registrations();
  ASSERT_EQ(registrations.size(), 1u);
  const std::string fileurl = registrations[0].at("fileurl");
  EXPECT_EQ(EventContent(records[0])["log_file_url"].asString(), fileurl.substr(0, fileurl.find('?')));
  EXPECT_NE(TraceText().find("HttpConnectionWin::SaveOssKeyToServer fail"), std::string::npos);
}

// The lock is held here in the module's own process, through another NamedLock object, and must
// shut the module out all the same.
TEST_F(SorbelUpload, AnotherHolderOfTheLockStopsTheUploadUntilItLetsGo) {
  std::unique_ptr<platform::os::NamedLock> dravik;
  ASSERT_EQ(platform::os::NamedLock::Create("Dravik", &dravik), 0);
  ASSERT_EQ(dravik->TryLock(), 0);
  CallSorbel("uploadlog", {tmp()});
  CallSorbel("Log", {"while locked"});
  CallSorbel("doUpload");
  auto records = WaitForRecords(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(EventContent(records[0]).isMember("log_file_url"));
  EXPECT_TRUE(store_->Keys(kBucket).empty());
  // Counts granted and refused credential requests together: a run that does not get the lock must
  // not even ask.
  EXPECT_EQ(sts_.answered() + sts_.refused(), 0u);

  // Destroying the object lets the lock go. The module is still loaded and must try the lock again
  // on its next run.
  dravik.reset();
  CallSorbel("Log", {"after the release"});
  CallSorbel("doUpload");
  records = WaitForRecords(2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(EventContent(records[1]).isMember("log_file_url"));
  ASSERT_EQ(store_->Keys(kBucket).size(), 1u);
  EXPECT_NE(store_->Object(kBucket, store_->Keys(kBucket)[0]).body.find("after the release"),
            std::string::npos);
}

TEST_F(SorbelUpload, ALinkPlantedAtTheInstallLogsNameIsNeverUploaded) {
  // Another user's file reached through a link under the fixed name, in the folder the script
  // names: the rename carries the link to the upload name, and the upload opens no link.
  const std::string secret = plugins_.WriteFile("secret.txt", "not for upload");
  ASSERT_EQ(mkdir(tmp_.Path("planted").c_str(), 0700), 0);
  ASSERT_EQ(symlink(secret.c_str(), tmp_.Path("planted/qebzx_install_upload.log").c_str()), 0);
  CallSorbel("uploadlog", {tmp_.Path("planted") + "/"});
  CallSorbel("doUpload");
  const auto records = WaitForRecords(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(EventContent(records[0]).isMember("log_file_url"));
  EXPECT_TRUE(store_->Keys(kBucket).empty());
  // The file behind the link must be unchanged as well, so nothing was written through the link.
  EXPECT_EQ(plugins_.ReadFile("secret.txt"), "not for upload");
  EXPECT_NE(TraceText().find("[Reporter::UploadLogFiles] log report ret= 0"), std::string::npos);
}

class SorbelUploadOverHttp : public SorbelUpload {
 protected:
  void SetUp() override {
    // Must be set before SorbelUpload::SetUp, which fills in the https address only when this is
    // empty.
    install_api_ = "http://127.0.0.1:9/";
    SorbelUpload::SetUp();
  }
};

TEST_F(SorbelUploadOverHttp, AnHttpAddressIsRefusedWithoutARequest) {
  CallSorbel("uploadlog", {tmp()});
  CallSorbel("Log", {"a line"});
  CallSorbel("doUpload");
  const auto records = WaitForRecords(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(EventContent(records[0]).isMember("log_file_url"));
  EXPECT_TRUE(server_.Requests().empty());
  // The configured address is not that of server_, so this trace line is what tells a refusal from
  // a connection that failed.
  EXPECT_NE(TraceText().find("install API address is not https, nothing sent"),
            std::string::npos);
}

// The home of the user who owns the X server's socket for `display` (":<n>").
std::string DisplayOwnersHome(const std::string& display) {
  struct stat info;
  // Display ":99" gives the socket "/tmp/.X11-unix/X99". The display must not be empty, or
  // substr(1) throws, and must not carry a screen part such as ".0", which would end up in the
  // file name.
  if (stat(("/tmp/.X11-unix/X" + display.substr(1)).c_str(), &info) != 0)
    return std::string();
  struct passwd record;
  struct passwd* found = nullptr;
  char buffer[4096];
  // getpwuid_r returns 0 with a null result when the user has no entry, so both are tested. The
  // strings of the entry lie in the local buffer, and the return copies pw_dir out of it in time.
  if (getpwuid_r(info.st_uid, &record, buffer, sizeof(buffer), &found) != 0 || !found)
    return std::string();
  return found->pw_dir;
}

// A process that is not this one holds "Dravik", as a running uploader does, until it is
// stopped.
class DravikLockHolder {
 public:
  // With "sh -c" the words after the script become $0, here the lock's path, and $1, the ready
  // file. The "&&" chain creates the ready file after flock has succeeded, so its presence means
  // that the lock is held. The file must not exist beforehand, or Start would return too early.
  bool Start(const std::string& ready_file) {
    platform::os::SpawnOptions options;
    // One process: the shell opens the entry, flock(1) locks that open file, and sleep
    // inherits it, so killing this one process frees the lock.
    options.argv = {
        "/bin/sh", "-c",
        "exec 9>>\"$0\" && /usr/bin/flock --exclusive 9 && : > \"$1\" && exec sleep 120",
        platform::os::GetNamedObjectPath("Dravik"), ready_file};
    // If the test program dies, the child goes with it. Otherwise the sleep would keep the lock
    // for up to 120 seconds and block later runs.
    options.die_with_parent = true;
    if (child_.Start(options) != 0)
      return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (access(ready_file.c_str(), F_OK) != 0) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  void Stop() { child_.Kill(); }

 private:
  zarn_testing::ScopedChildProcess child_;
};

// An install as a script runs it, under an X server of the test's own, through both real
// plug-ins and the engine.
class ScriptedInstall : public SorbelUpload {
 protected:
  void SetUp() override {
    SorbelUpload::SetUp();
    ASSERT_TRUE(xvfb_.Start());
    // Set before a test calls either plug-in, so that the folder lookup finds this X server.
    environment_.Set("DISPLAY", xvfb_.display());
  }

  // The number goes in as text, in decimal or with "0x", and the answer is popped so that the
  // stack is left as it was. EXPECT is used since ASSERT cannot stand in a function that returns a
  // value.
  std::string CallBexley(const std::string& number) {
    engine_->Push(number);
    EXPECT_EQ(engine_->Call(bexley(), "GetFolderPath"), 0);
    std::string answer;
    EXPECT_TRUE(engine_->Pop(&answer));
    return answer;
  }

  // Steps 1 to 7 of the script: init, three lines, the two folder lookups, a file, the
  // install's report and the log folder.
  void RunScript(const std::string& client_version) {
    CallSorbel("init");
    CallSorbel("Log", {"install starts"});
    CallSorbel("Log", {"copied 100%s of the files"});
    CallSorbel("Log", {"\xe5\xae\x89\xe8\xa3\x85\xe5\xae\x8c\xe6\x88\x90"});
    CallSorbel("getFolderPath", {"5"});
    std::string programs;
    ASSERT_TRUE(engine_->Pop(&programs));
    EXPECT_EQ(programs, tmp_.Path("data") + "/applications");
    // 0x1C is 28. The two plug-ins answer from different places: the lookup above gives a folder
    // under the test's own data folder, this one a folder in the home of the display's owner.
    EXPECT_EQ(CallBexley("0x1C"), DisplayOwnersHome(xvfb_.display()) + "/.local/share");
    CallSorbel("fileWrite", {tmp() + "written.txt", "first", "second", "third"});
    CallSorbel("pingback",
               {"1", "install_end", "lid-7", client_version, "/opt/zarn", "0", "extra text"});
    CallSorbel("uploadlog", {tmp()});
  }

  zarn_testing::Xvfb xvfb_;
};

TEST_F(ScriptedInstall, BexleyAnswersTheFoldersOfTheDisplaysOwner) {
  const std::string home = DisplayOwnersHome(xvfb_.display());
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(CallBexley("0x1C"), home + "/.local/share");
  EXPECT_EQ(CallBexley("40"), home);
  EXPECT_TRUE(engine_->IsLoaded(bexley()));
  // Two calls were made, yet there is one callback: the module stays loaded between calls and
  // registers once.
  EXPECT_EQ(engine_->CallbackCount(bexley()), 1u);
}

TEST_F(ScriptedInstall, OneLogOneRecordAndNothingLeftBehind) {
  const size_t threads_before = ThreadCount();
  RunScript("3.1.4");
  // RunScript uploads nothing, so the end of the installer does it. The store is read right after
  // with no wait, which requires End to return after the upload is over.
  engine_->End();

  // The install log, with its three lines in UTF-8 and the process-name line last.
  const std::vector<std::string> keys = store_->Keys(kBucket);
  ASSERT_EQ(keys.size(), 1u);
  const std::string body = store_->Object(kBucket, keys[0]).body;
  const size_t first = body.find("    [LogInfo]: install starts\r\n");
  const size_t second = body.find("    [LogInfo]: copied 100%s of the files\r\n");
  const size_t third =
      body.find("    [LogInfo]: \xe5\xae\x89\xe8\xa3\x85\xe5\xae\x8c\xe6\x88\x90\r\n");
  const size_t processes = body.find("installer_plugins_test\r\n");
  ASSERT_NE(first, std::string::npos) << body;
  ASSERT_NE(second, std::string::npos) << body;
  ASSERT_NE(third, std::string::npos) << body;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_GT(processes, third);
  EXPECT_NE(processes, std::string::npos);
  const auto registrations = Registrations();
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].at("filetype"), "log");
  EXPECT_EQ(registrations[0].at("version"), "3.1.4");
  EXPECT_EQ(registrations[0].at("description"), "default");
  const std::string fileurl = registrations[0].at("fileurl");

  // The install's record.
  const auto records = WaitForRecords(1);
  ASSERT_EQ(records.size(), 1u);
  Json::Value lc;
  ASSERT_TRUE(platform::base::ParseJsonObject(records[0].at("lc"), &lc));
  EXPECT_EQ(lc["g_status"].asString(), "success");
  EXPECT_EQ(lc["event_name"].asString(), "install_end");
  EXPECT_EQ(records[0].at("lid"), "lid-7");
  EXPECT_EQ(lc["client_version"].asString(), "3.1.4");
  EXPECT_EQ(lc["install_dir"].asString(), "/opt/zarn");
  EXPECT_EQ(lc["event_content"]["code"].asString(), "0");
  EXPECT_FALSE(lc["username"].asString().empty());
  // Matches a text such as "3.21G/15.50G, 20.7%". The figures depend on the machine, so just the
  // form is fixed.
  EXPECT_TRUE(std::regex_match(lc["memory_usage"].asString(),
                               std::regex("[0-9]+\\.[0-9]{2}G/[0-9]+\\.[0-9]{2}G, [0-9.]+%")))
      << lc["memory_usage"].asString();
  EXPECT_EQ(lc["event_content"]["log_file_url"].asString(), fileurl.substr(0, fileurl.find('?')));

  // The file the script wrote.
  EXPECT_EQ(ReadTmpFile("written.txt"), "first\r\nsecond\r\nthird");

  // Nothing of either module is left, and no secret was traced or recorded.
  EXPECT_EQ(ThreadCountSettlesAt(threads_before), threads_before);
  EXPECT_FALSE(IsMapped(sorbel()));
  EXPECT_FALSE(IsMapped(bexley()));
  const std::string trace = TraceText();
  for (const std::string& secret : {credentials_.access_key_secret, credentials_.security_token,
                                    credentials_.access_key_id, std::string(kSigningKey)}) {
    EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
    // The records leave the machine too, so each of their fields is searched, not just lc.
    for (const auto& record : records) {
      for (const auto& content : record)
        EXPECT_EQ(content.second.find(secret), std::string::npos) << secret;
    }
  }
}

TEST_F(ScriptedInstall, AnUploadBeforeTheEndAndANewVersionGiveTwoLogsAndTwoRecords) {
  RunScript("3.1.4");
  CallSorbel("doUpload");
  // The wait puts the first run behind the change of version and the new line below.
  ASSERT_EQ(WaitForRecords(1).size(), 1u);
  CallSorbel("pingback", {"1", "install_end", "lid-7", "3.1.5", "/opt/zarn", "0", "extra"});
  CallSorbel("Log", {"after the first upload"});
  engine_->End();
  ASSERT_EQ(WaitForRecords(2).size(), 2u);
  // Two runs may fall in the same second and share the time part of the key. The guid in the file
  // name keeps the keys apart.
  EXPECT_EQ(store_->Keys(kBucket).size(), 2u);
  const auto registrations = Registrations();
  ASSERT_EQ(registrations.size(), 2u);
  EXPECT_EQ(registrations[0].at("version"), "3.1.4");
  EXPECT_EQ(registrations[1].at("version"), "3.1.5");
}

// Like the lock test above, but with the holder in another process, and with the upload started by
// the end of the installer.
TEST_F(ScriptedInstall, AnotherProcessHoldingTheUploadersLockMeansNoLogAndARecordWithoutUrl) {
  DravikLockHolder holder;
  ASSERT_TRUE(holder.Start(tmp() + "holder_ready"));
  RunScript("3.1.4");
  engine_->End();
  const auto records = WaitForRecords(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(EventContent(records[0]).isMember("log_file_url"));
  EXPECT_TRUE(store_->Keys(kBucket).empty());
  EXPECT_EQ(sts_.answered() + sts_.refused(), 0u);
  EXPECT_TRUE(Registrations().empty());
  holder.Stop();

  // Once the holder is gone, the next install uploads.
  engine_ = std::make_unique<zarn_testing::InstallerEngine>();
  RunScript("3.1.4");
  engine_->End();
  ASSERT_EQ(WaitForRecords(2).size(), 2u);
  EXPECT_EQ(store_->Keys(kBucket).size(), 1u);
}

}  // namespace
}  // namespace installer_test
