// Installed-version listings over temp trees, local page versions, and the
// proxy list request against the loopback server.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <utility>

#include "plugins/ambrel/ambrel_util.h"
#include "plugins/ambrel/tests/engine_fixture.h"
#include "testing/http/http_test_server.h"

namespace fs = std::filesystem;

namespace ambrel_test {
namespace {

// A version folder of plug-in |id| under tn1; valid when it has a manifest
// naming a library that exists.
void InstallVersion(const zarn_testing::TempFolder& data,
                    const std::string& id,
                    const std::string& version,
                    bool valid) {
  // The engine finds plug-ins by this layout; "tn1" has to match the tn that WriteAppConfig puts
  // into app.json.
  std::string folder = "extensions/tn1/" + id + "/" + version + "/";
  if (!valid) {
    // The file makes the version folder exist, so it is invalid for lack of a manifest and not
    // simply absent.
    data.WriteFile(folder + "readme.txt", "no manifest");
    return;
  }
  data.WriteFile(folder + "manifest.json", "{\"dll_name\": \"libX.so\"}");
  data.WriteFile(folder + "libX.so", "elf");
}

TEST_F(EngineTest, ListingsKeepValidVersionsAndPruneBrokenOnes) {
  // Each id covers one rule: "ext" mixes a valid and a broken version, "num" needs numeric
  // ordering, and "short" has a version of only two parts.
  InstallVersion(data_, "ext", "1.0.0.1", true);
  InstallVersion(data_, "ext", "1.0.0.2", false);
  InstallVersion(data_, "num", "1.0.0.9", true);
  InstallVersion(data_, "num", "1.0.0.10", true);
  InstallVersion(data_, "short", "1.0", true);
  data_.WriteFile("extensions/tn1/stray.txt", "not a folder");
  StartEngine();

  zarn_testing::RecordedAnswer versions = CallOnce("GetExtensionVersions", "{\"extension_id\": \"ext\"}");
  EXPECT_TRUE(versions.success);
  Json::Value listed = Parse(versions.text)["ext"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].asString(), "1.0.0.1");
  // The broken version must be gone from disk, not just left out of the answer, so a listing
  // cannot be treated as read-only.
  EXPECT_FALSE(fs::exists(DataPath("extensions/tn1/ext/1.0.0.2")));

  struct Case {
    const char* id;
    const char* latest;
  } const kLatest[] = {{"num", "1.0.0.10"}, {"short", "0.0.0.0"}, {"ext", "1.0.0.1"}};
  for (const Case& c : kLatest) {
    zarn_testing::RecordedAnswer answer = CallOnce(
        "GetLatestExtensionVersion", std::string("{\"extension_id\": \"") + c.id + "\"}");
    EXPECT_EQ(Parse(answer.text)[c.id].asString(), c.latest) << c.id;
  }

  zarn_testing::RecordedAnswer missing = CallOnce("GetExtensionVersions", "{\"extension_id\": \"nope\"}");
  // An id with no folder has its own code, apart from the 1008 expected below when the whole
  // extensions folder is missing.
  EXPECT_EQ(missing.code, 1007);
  EXPECT_EQ(Parse(missing.text)["nope"].asBool(), false);

  Json::Value all = Parse(CallOnce("GetAllExtensionsVersions", "{}").text);
  EXPECT_EQ(all["num"].size(), 2u);
  EXPECT_EQ(all["short"].size(), 1u);
  EXPECT_EQ(all["ext"].size(), 1u);
  EXPECT_FALSE(all.isMember("stray.txt"));

  fs::remove_all(DataPath("extensions"));
  zarn_testing::RecordedAnswer no_root = CallOnce("GetAllExtensionsVersions", "{}");
  EXPECT_EQ(no_root.code, 1008);
  EXPECT_EQ(no_root.text, "{}");
}

// The resource listing a page reads shows whole files only: a download still being written, or
// one a killed process left, is not among them.
TEST_F(EngineTest, TheResourceListingShowsNoTemporaryFile) {
  StartEngine();
  data_.WriteFile("localpages/tn1/class_resource/course/r.bin", "whole");
  data_.WriteFile("localpages/tn1/class_resource/course/r.bin.~aB3dE9.part", "cut");
  // This name ends in ".part" as well but lacks the ".~" piece of the temporary name above.
  // Filtering on the suffix alone would hide a file that belongs to the page.
  data_.WriteFile("localpages/tn1/class_resource/course/notes.backup.part", "a page's own");
  const Json::Value info =
      Parse(CallOnce("GetResourceInfo", "{\"resource_folder_dir\": \"course\"}").text);
  // A set, because the order of the entries does not matter here.
  std::set<std::string> names;
  for (const Json::Value& entry : info["sublist"])
    names.insert(entry["name"].asString());
  EXPECT_EQ(names, (std::set<std::string>{"notes.backup.part", "r.bin"}));
}

TEST_F(EngineTest, NativeWebVersionsListEveryModuleFolderOfTheProgramsTn) {
  StartEngine();
  zarn_testing::RecordedAnswer none = CallOnce("GetNativeWebVersions", "{}");
  // Before any local page folder exists the call answers 1013, and "versions" reads as the number
  // 0 rather than a list.
  EXPECT_EQ(none.code, 1013);
  EXPECT_EQ(Parse(none.text)["versions"].asInt(), 0);

  // "download_tmp" is listed like any other module folder despite its name; only the plain file
  // added below is left out.
  for (const char* module : {"index", "download_tmp", "resource"})
    data_.WriteFile(std::string("localpages/tn1/") + module + "/version.json", "{}");
  data_.WriteFile("localpages/tn1/file.txt", "not a module");
  Json::Value answer = Parse(CallOnce("GetNativeWebVersions", "{}").text);
  std::set<std::string> names;
  for (const Json::Value& name : answer["versions"])
    names.insert(name.asString());
  EXPECT_EQ(names, (std::set<std::string>{"index", "download_tmp", "resource"}));
}

class ProxyConfigTest : public EngineTest {
 protected:
  // Replaces the base SetUp instead of extending it: the server must be running before its address
  // can go into app.json. The engine is not started here, so that each test can add its routes
  // first.
  void SetUp() override {
    ASSERT_EQ(server_.Start(), zarn_testing::HttpTestServer::kOk);
    WriteAppConfig(server_.BaseUrl());
  }
  zarn_testing::HttpTestServer server_;
};

TEST_F(ProxyConfigTest, CredentialsReachTheHostButNotThePage) {
  // The first entry has both credentials and must lose both on the way to the page; the second has
  // only a user name and must pass unchanged.
  const std::string kList =
      "{\"data\": [{\"agency_ip\": \"10.0.0.1\", \"user_name\": \"u\", \"password\": \"p\"}, "
      "{\"agency_ip\": \"10.0.0.2\", \"user_name\": \"only\"}], \"code\": 0}";
  server_.Serve("POST", "/get/agency/ip/list", zarn_testing::HttpResponse::Text(200, kList));
  StartEngine();
  auto callback =
      Call("RequestProxyConfig", "{\"application_id\": \"A&B\", \"secret_id\": \"S3cr3t\"}");
  ASSERT_TRUE(callback->WaitForAnswers(1));
  zarn_testing::RecordedAnswer answer = callback->answers()[0];
  ASSERT_TRUE(answer.success);
  Json::Value page = Parse(answer.text);
  EXPECT_EQ(page["data"][0]["agency_ip"].asString(), "10.0.0.1");
  EXPECT_FALSE(page["data"][0].isMember("user_name"));
  EXPECT_FALSE(page["data"][0].isMember("password"));
  EXPECT_EQ(page["data"][1]["user_name"].asString(), "only");  // not both: left as it is

  // The value is encoded in the body; the sign is over the raw values.
  const std::string body = "applicationID=A%26B&sign=" + ems::Md5OfText("A&BS3cr3t");
  ASSERT_EQ(server_.RequestsTo("/get/agency/ip/list").size(), 1u);
  EXPECT_EQ(server_.RequestsTo("/get/agency/ip/list")[0].body, body);
  // The host, unlike the page, receives the answer untouched, together with the form body that was
  // sent for it.
  EXPECT_EQ(host_.api().proxy_data(), std::make_pair(kList, body));
  for (const auto& line : host_.api().log_lines()) {
    EXPECT_EQ(line.text.find("S3cr3t"), std::string::npos) << line.text;
    // The quotes matter: a bare p would match ordinary words in the log.
    EXPECT_EQ(line.text.find("\"p\""), std::string::npos) << line.text;
  }
}

// The host gets the raw body even when the page gets an error, as long as there is one. An empty
// answer has a different code and is not passed on.
TEST_F(ProxyConfigTest, UnusableAndEmptyAnswers) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    int code;
    bool host_gets_it;
  } const kCases[] = {
      {"not json", 200, "<html>oops</html>", 1010, true},
      {"json without data", 200, "{\"code\": 5}", 1010, true},
      {"empty", 200, "", 1034, false},
  };
  StartEngine();
  for (const Case& c : kCases) {
    server_.Serve("POST", "/get/agency/ip/list", zarn_testing::HttpResponse::Text(c.status, c.body));
    // Clears what the previous case left, or the "empty" case would find that body and fail.
    host_.api().SetProxyData("", "");
    auto callback = Call("RequestProxyConfig", "{\"application_id\": \"a\", \"secret_id\": \"s\"}");
    ASSERT_TRUE(callback->WaitForAnswers(1)) << c.name;
    EXPECT_EQ(callback->answers()[0].code, c.code) << c.name;
    EXPECT_EQ(callback->answers()[0].text, "{}") << c.name;
    EXPECT_EQ(host_.api().proxy_data().first, c.host_gets_it ? c.body : "") << c.name;
  }
  for (const char* bad : {"{\"application_id\": \"a\"}", "{\"application_id\": 1, "
                                                         "\"secret_id\": \"s\"}", "[]"}) {
    // Bad parameters are refused before DispatchMethod returns, which CallOnce relies on since it
    // does not wait.
    zarn_testing::RecordedAnswer answer = CallOnce("RequestProxyConfig", bad);
    EXPECT_EQ(answer.code, 2) << bad;
    EXPECT_EQ(answer.text, bad);
  }
}

// The two form POSTs have no cancel of their own; UnInitialize aborts them instead of waiting
// for the server (up to the connect bound plus four low-speed bounds).
TEST_F(ProxyConfigTest, UnInitializeAbortsThePostsTheServerHolds) {
  zarn_testing::HttpRouteOptions hold;
  hold.hold_until_released = true;
  // Well beyond the 20 seconds allowed below, so the server letting go by itself cannot make the
  // test pass.
  hold.release_bound = std::chrono::seconds(60);
  const std::vector<std::string> kPaths = {"/get/agency/ip/list", "/architecture/get/update/info"};
  for (const std::string& path : kPaths)
    server_.Serve("POST", path, zarn_testing::HttpResponse::Text(200, "{\"data\": []}"), hold);
  StartEngine();
  auto proxy = Call("RequestProxyConfig", "{\"application_id\": \"a\", \"secret_id\": \"s\"}");
  auto check = Call("CheckForUpgrade", "{\"upgrade_type\": \"index\"}");
  for (const std::string& path : kPaths)
    ASSERT_TRUE(server_.WaitForRequests(path, 1, std::chrono::seconds(10))) << path;

  // Runs on its own thread so that a blocked UnInitialize shows up as a missed deadline instead of
  // hanging the test.
  auto uninitialized = std::async(std::launch::async, [this] { engine_->UnInitialize(); });
  const bool returned =
      uninitialized.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Released whether or not the deadline was met, so that the wait below can end even when the
  // abort did not work.
  for (const std::string& path : kPaths)
    server_.ReleaseHeld(path);
  // TearDown calls UnInitialize on the same engine, so this call has to be finished before the
  // test leaves.
  uninitialized.wait();
  EXPECT_TRUE(returned);
  for (const std::string& path : kPaths) {
    ASSERT_TRUE(server_.WaitForHoldsEnded(path, 1, std::chrono::seconds(10))) << path;
    // Shows that the client closed the connection while the server was still holding it, so the
    // release above did not end the request.
    EXPECT_TRUE(server_.RequestsTo(path)[0].client_closed_during_hold) << path;
  }
  // Read without waiting: each aborted call must have had its one answer by the time UnInitialize
  // returned. The code is the one an empty server answer gets.
  ASSERT_EQ(proxy->answers().size(), 1u);
  EXPECT_EQ(proxy->answers()[0].code, 1034);
  ASSERT_EQ(check->answers().size(), 1u);
  EXPECT_EQ(check->answers()[0].code, 1034);
}

}  // namespace
}  // namespace ambrel_test
