// The voice engine's uploads and downloads against loopback HTTPS peers: the
// credential service, the server-time route and the object store, with an
// injected clock and sleeper.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/json.h"
#include "platform/base/whole_file.h"
#include "plugins/scaffold/extension_context.h"
#include "plugins/tindle/voice_extension_engine.h"
#include "testing/http/http_test_server.h"
#include "testing/oss/loopback_object_store.h"
#include "testing/oss/sts_fixture.h"
#include "testing/support/fake_clock.h"
#include "testing/support/fake_extension_host.h"
#include "testing/support/recording_sleeper.h"
#include "testing/support/small_disk.h"
#include "testing/support/temp_folder.h"

namespace tindle {
namespace {

using zarn_testing::HttpResponse;
using zarn_testing::HttpTestServer;

constexpr int64_t kMinute = 60000;
constexpr int64_t kServerTime = 1800000000000;

// One HTTPS server plays the time service, the credential service and the object store, so a
// single CA file covers them. A test scripts the answers, calls the engine, then reads request
// counts, stored objects, log lines and host events.
class VoiceTransfersTest : public ::testing::Test {
 protected:
  // Order matters here: the server must run before its URL goes into app.json, and app.json and
  // the seams are in place before Initialize.
  void SetUp() override {
    ASSERT_EQ(server_.Start(), HttpTestServer::kOk);
    ca_ = temp_.path() + "/ca.pem";
    ASSERT_EQ(server_.WriteCaCertificate(ca_), 0);
    module_ = temp_.path() + "/extensions/tn_demo/Tindle/1.0.0.1/";
    resource_ = temp_.path() + "/localpages/resource/";
    Json::Value app(Json::objectValue);
    app["ca_bundle"] = ca_;
    app["tindle_class_api_host"] = server_.BaseUrl();
    std::ofstream(temp_.path() + "/app.json") << platform::base::WriteCompactJson(app);
    store_.Install(&server_);
    sts_.Install(&server_, "GET", "/sts");
    sts_.RequireHeaders({{"token", "abc"}});
    // The handler reads the status and body members at each request, so a test can change them
    // after SetUp.
    server_.Handle("GET", kServerTimePath, [this](const zarn_testing::HttpRequest&) {
      return HttpResponse::Text(server_time_status_, server_time_body_, "application/json");
    });
    VoiceSeams seams;
    seams.clock = &clock_;
    seams.sleeper = &sleeper_;
    seams.module_folder = module_;
    seams.program_folder = temp_.path();
    SetVoiceSeamsForTesting(seams);
    context_.Attach(&host_, &host_.events());
    engine_.Initialize(&context_);
  }
  // The seams hold the addresses of this fixture's clock and sleeper. They go back to the defaults
  // after the engine has stopped and before those members are destroyed.
  void TearDown() override {
    engine_.UnInitialize();
    context_.Detach();
    SetVoiceSeamsForTesting(VoiceSeams());
  }

  // The keys are the store's own, so uploads made with them are accepted. Without the token the
  // answer is still valid JSON but lacks a field the engine requires.
  std::string Credentials(int64_t expire_time, bool with_token = true) {
    const auto& c = store_.credentials();
    Json::Value v(Json::objectValue);
    v["accessKeyId"] = c.access_key_id;
    v["accessKeySecret"] = c.access_key_secret;
    v["endpoint"] = "127.0.0.1:" + std::to_string(server_.port());
    v["bucketName"] = "voice";
    if (with_token)
      v["securityToken"] = c.security_token;
    v["expireTime"] = static_cast<Json::Int64>(expire_time);
    return platform::base::WriteCompactJson(v);
  }

  // ModuleInit keeps the token line and the credential address (the pack is
  // missing, so loading fails) and fetches the server time on its worker.
  void ModuleInit() {
    Json::Value params(Json::objectValue);
    // The credential service demands a token header with the value abc, so a lost or altered line
    // shows up as a refused request.
    params["token"] = "token: abc";
    params["serverHost"] = server_.Url("/sts");
    zarn_testing::RecordingMethodCallback callback;
    engine_.DispatchMethod("ModuleInit", platform::base::WriteCompactJson(params), &callback);
    ASSERT_TRUE(callback.WaitForAnswers(1));
    ASSERT_TRUE(server_.WaitForRequests(kServerTimePath, 1, std::chrono::seconds(10)));
    // A request reaches the server before the engine has its answer, so the stored time is polled
    // as well. The deadline uses the real clock because the worker runs in real time, while the
    // tests move the fake clock by hand.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (engine_.server_time_for_testing() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(engine_.server_time_for_testing(), kServerTime);
  }

  std::vector<std::string> LogTexts() {
    std::vector<std::string> texts;
    for (const auto& line : host_.api().log_lines())
      texts.push_back(line.text);
    return texts;
  }

  // Members are destroyed in reverse order: the engine goes first, then the context and the host,
  // while the clock, the server and the folder outlive them. store_ takes the address of clock_,
  // so it stands after it.
  zarn_testing::TempFolder temp_;
  HttpTestServer server_{HttpTestServer::Scheme::kHttps};
  // The local clock runs five minutes behind the server, so an expiry check that used local time
  // would be wrong by five minutes.
  zarn_testing::FakeClock clock_{kServerTime - 5 * kMinute};
  zarn_testing::RecordingSleeper sleeper_;
  zarn_testing::LoopbackObjectStore store_{&clock_, [] {
                                             zarn_testing::OssTestCredentials c;
                                             // A day of validity outlasts the three hours by which
                                             // a test advances the clock, so the store's own keys
                                             // stay good throughout.
                                             c.expires_at_ms = kServerTime + 86400000;
                                             return c;
                                           }()};
  zarn_testing::StsFixture sts_;
  int server_time_status_ = 200;
  std::string server_time_body_ = "{\"serverTime\":" + std::to_string(kServerTime) + "}";
  std::string ca_, module_, resource_;
  zarn_testing::FakeExtensionHost host_;
  ExtensionContext context_;
  VoiceExtensionEngine engine_;
};

// Eleven minutes left by the server's time is enough for reuse: the first upload fetches the
// credentials and the second finds them in the cache.
TEST_F(VoiceTransfersTest, CredentialsExpiringInElevenMinutesAreReused) {
  ModuleInit();
  sts_.SetDefaultAnswer(Credentials(kServerTime + 11 * kMinute));
  EXPECT_EQ(engine_.UploadFile("first", "a/one.wav"), 0);
  EXPECT_EQ(engine_.UploadFile("second", "a/two.wav"), 0);
  EXPECT_EQ(sts_.answered(), 1u);
  EXPECT_EQ(store_.Object("voice", "a/one.wav").body, "first");
  EXPECT_EQ(store_.Object("voice", "a/two.wav").body, "second");
  EXPECT_EQ(sts_.refused(), 0u) << "the token line goes with every request";
}

// Nine minutes left is too little for reuse, though the answer still serves the upload that
// fetched it. By the slow local clock the same credentials would seem to have fourteen minutes
// left, more than the eleven that are reused above, and the second request would be missing.
TEST_F(VoiceTransfersTest, ExpiringCredentialsAreRenewedForEveryUpload) {
  ModuleInit();
  sts_.SetDefaultAnswer(Credentials(kServerTime + 9 * kMinute));
  EXPECT_EQ(engine_.UploadFile("x", "k1"), 0);
  EXPECT_EQ(engine_.UploadFile("y", "k2"), 0);
  EXPECT_EQ(sts_.answered(), 2u);
}

// A bad answer costs one more request but not the upload: the first request gets the pushed
// answer, the second the default one with usable credentials.
TEST_F(VoiceTransfersTest, BadCredentialAnswersEmptyTheCacheAndAskAgain) {
  ModuleInit();
  struct Case {
    const char* name;
    std::string answer;
  } kCases[] = {
      {"no securityToken", Credentials(kServerTime + 60 * kMinute, false)},
      {"text expireTime", "{\"accessKeyId\":\"a\",\"accessKeySecret\":\"b\",\"endpoint\":\"c\","
                          "\"bucketName\":\"d\",\"securityToken\":\"e\",\"expireTime\":\"1\"}"},
      {"no JSON", "<html>"},
  };
  for (const Case& c : kCases) {
    sts_.SetDefaultAnswer(Credentials(kServerTime + 60 * kMinute));
    sts_.PushAnswer(c.answer);
    // A fresh cache would skip the request: expire it first.
    clock_.Advance(60 * kMinute);
    // The counter runs on through the whole test, so each case looks at the difference.
    const size_t before = sts_.answered();
    EXPECT_EQ(engine_.UploadFile("data", "k"), 0) << c.name;
    EXPECT_EQ(sts_.answered() - before, 2u) << c.name;
  }
  // A line that begins with the text adds 1, so one bad answer in each of the three cases gives 3.
  size_t parse_errors = 0;
  for (const std::string& t : LogTexts())
    parse_errors += t.find("[VoiceExtensionEngine::UploadFile] ParseJson error") == 0;
  EXPECT_EQ(parse_errors, 3u);
}

TEST_F(VoiceTransfersTest, FailedPutsAreRetriedTwiceAfterHalfASecond) {
  ModuleInit();
  sts_.SetDefaultAnswer(Credentials(kServerTime + 60 * kMinute));
  // Three failures use up the first try and both retries. The engine waits between tries but not
  // after the last, hence two waits for three puts.
  store_.FailNextPuts(500, 3);
  EXPECT_EQ(engine_.UploadFile("data", "k"), -1);
  EXPECT_EQ(sleeper_.waits(), (std::vector<int64_t>{500, 500}));
  store_.FailNextPuts(500, 1);
  EXPECT_EQ(engine_.UploadFile("data", "k2"), 0);
  EXPECT_EQ(store_.Object("voice", "k2").body, "data");
  bool logged = false;
  for (const std::string& t : LogTexts())
    logged |= t.find("[VoiceExtensionEngine::UploadFile]: PutObject fail, code: ") == 0 &&
              t.find("requestId:") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(VoiceTransfersTest, ObjectNamesThatAreNoKeysAreRefusedWithoutARequest) {
  ModuleInit();
  // Good credentials are on offer, so the -1 comes from the key itself. The zero requests below
  // show that the key is checked before credentials are asked for.
  sts_.SetDefaultAnswer(Credentials(kServerTime + 60 * kMinute));
  for (const char* key : {"", "/abs", "a/../b", "./a", "a\nb"})
    EXPECT_EQ(engine_.UploadFile("data", key), -1) << key;
  EXPECT_EQ(sts_.answered(), 0u);
  EXPECT_TRUE(store_.Puts().empty());
}

// ModuleInit is not called, so all three requests belong to this one call. The status is 200 and
// only the body fails to parse, yet that is retried too: try, wait 500, try, wait 500, try, then
// 0.
TEST_F(VoiceTransfersTest, ServerTimeFailingThreeTimesGivesZero) {
  server_time_body_ = "not json";
  EXPECT_EQ(engine_.GetCurTimeStamp(), 0);
  EXPECT_EQ(server_.RequestCount(kServerTimePath), 3u);
  EXPECT_EQ(sleeper_.waits(), (std::vector<int64_t>{500, 500}));
}

TEST_F(VoiceTransfersTest, NoLogLineHoldsASecret) {
  ModuleInit();
  sts_.SetDefaultAnswer(Credentials(kServerTime + 60 * kMinute));
  // The upload is led through two failures with secrets at hand: an answer without securityToken,
  // then a put refused with 403. The retries still end in 0, so both error paths have run before
  // the log is searched.
  sts_.PushAnswer(Credentials(kServerTime, false));
  store_.FailNextPuts(403, 1);
  EXPECT_EQ(engine_.UploadFile("data", "k"), 0);
  const auto& c = store_.credentials();
  for (const std::string& t : LogTexts()) {
    for (const std::string& secret : {c.access_key_secret, c.security_token, std::string("abc")})
      EXPECT_EQ(t.find(secret), std::string::npos) << t;
  }
}

TEST_F(VoiceTransfersTest, UntrustedServerIsRefused) {
  HttpTestServer other(HttpTestServer::Scheme::kHttps);
  ASSERT_EQ(other.Start(), HttpTestServer::kOk);
  // This server would answer 5, so the 0 expected below means that its answer was not taken.
  other.Handle("GET", kServerTimePath, [](const zarn_testing::HttpRequest&) {
    return HttpResponse::Text(200, "{\"serverTime\":5}", "application/json");
  });
  // The bundle trusts only the first server's authority.
  engine_.UnInitialize();
  Json::Value app(Json::objectValue);
  app["ca_bundle"] = ca_;
  app["tindle_class_api_host"] = other.BaseUrl();
  // The new host is written between UnInitialize and Initialize, so the engine starts with it,
  // while the CA file is still the first server's.
  std::ofstream(temp_.path() + "/app.json", std::ios::trunc)
      << platform::base::WriteCompactJson(app);
  engine_.Initialize(&context_);
  EXPECT_EQ(engine_.GetCurTimeStamp(), 0);
  EXPECT_EQ(other.RequestCount(kServerTimePath), 0u) << "no request completes";
}

class DownloadEvents {
 public:
  struct Event {
    int code;
    std::string message;
    int progress;
    std::string file;
  };
  // The host records an event as two JSON texts, one with the name and one with the code, message,
  // progress and file. Each call reads the record from its start, so a caller that wants the
  // events of one request drops the earlier ones by count.
  static std::vector<Event> Read(zarn_testing::FakeExtensionHost& host) {
    std::vector<Event> out;
    for (const auto& e : host.events().events()) {
      Json::Value first, second;
      // Other events are passed over, so positions in the result count download events and can
      // differ from positions in the host's record.
      if (!platform::base::ParseJsonObject(e.event, &first) ||
          first["eventName"].asString() != "downloadResource")
        continue;
      platform::base::ParseJsonObject(e.data, &second);
      out.push_back({second["errCode"].asInt(), second["errMsg"].asString(),
                     second["progress"].asInt(), second["fileName"].asString()});
    }
    return out;
  }
};

// Code 103 closes a file that is in place, 101 one that failed, 105 reports progress within a file
// and 104 ends the list. The first of three files closes with 33 and the third with 100. The final
// 104 carries 66, because two of three succeeded: 200 / 3, rounded down.
TEST_F(VoiceTransfersTest, DownloadsReportEachFileInOrder) {
  std::filesystem::create_directories(resource_);
  const std::string existing = resource_ + "a.txt";
  // This file is on disk already, so it counts as done without a request, and its URL needs no
  // route on the server.
  std::ofstream(existing) << "here";
  const std::string missing = resource_ + "sub/b.txt";
  const std::string slow = resource_ + "c.bin";
  server_.Serve("GET", "/missing", HttpResponse::Text(404, "no such page"));
  zarn_testing::HttpRouteOptions throttled;
  // 5000 bytes in pieces of 1000, with a pause between them, arrive slowly enough for more than
  // one progress event.
  throttled.throttle_chunk_bytes = 1000;
  throttled.throttle_pause = std::chrono::milliseconds(50);
  server_.ServeBody("/slow", std::string(5000, 'x'), throttled);
  Json::Value list(Json::arrayValue);
  for (const auto& entry : {std::make_pair("/existing", existing),
                            std::make_pair("/missing", missing), std::make_pair("/slow", slow)}) {
    Json::Value e(Json::objectValue);
    e["url"] = server_.Url(entry.first);
    e["path"] = entry.second;
    list.append(e);
  }
  zarn_testing::RecordingMethodCallback callback;
  engine_.DispatchMethod("DownloadResource", platform::base::WriteCompactJson(list), &callback);
  ASSERT_TRUE(callback.WaitForAnswers(1));
  EXPECT_EQ(callback.answers()[0].code, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<DownloadEvents::Event> events;
  while (std::chrono::steady_clock::now() < deadline) {
    events = DownloadEvents::Read(host_);
    if (!events.empty() && events.back().code == 104)
      break;
    // The short wait lets the loop look again even when no further event comes, until a 104 or the
    // deadline ends it.
    host_.events().WaitForEvents(events.size() + 1, std::chrono::milliseconds(200));
  }
  // The fixed part is 103, 101, at least one 105, 103 and 104, which makes five. With fewer, the
  // indexes below would run past the end.
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(server_.RequestCount("/existing"), 0u);
  EXPECT_EQ(events[0].code, 103);
  EXPECT_EQ(events[0].progress, 33);
  EXPECT_EQ(events[1].code, 101);
  EXPECT_EQ(events[1].message, "Download file return :22");
  EXPECT_FALSE(std::filesystem::exists(missing)) << "nothing is left of a 404";
  int last_progress = -1;
  size_t i = 2;
  // The number of 105 events depends on timing, so i steps over however many there are. Just a 103
  // and a 104 may follow them.
  for (; i < events.size() && events[i].code == 105; ++i) {
    EXPECT_GE(events[i].progress, last_progress);
    EXPECT_LE(events[i].progress, 100);
    last_progress = events[i].progress;
  }
  EXPECT_GE(i - 2, 2u) << "a slow body reports progress more than once";
  ASSERT_EQ(events.size(), i + 2);
  EXPECT_EQ(events[i].code, 103);
  EXPECT_EQ(events[i].progress, 100);
  EXPECT_EQ(events[i + 1].code, 104);
  EXPECT_EQ(events[i + 1].progress, 66);
  std::ifstream in(slow, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(5000, 'x'));
}

TEST_F(VoiceTransfersTest, DownloadEdgeCases) {
  const std::string outside = temp_.path() + "/elsewhere/x.bin";
  server_.ServeBody("/x", "body");
  // The pages name Windows paths: a '\\' is a separator, and a ".." behind one is taken before
  // the path is checked, so the check, the folders and the file all see one path.
  auto one = [&](const std::string& path) {
    Json::Value list(Json::arrayValue);
    list.append(Json::Value(Json::objectValue));
    list[0]["url"] = server_.Url("/x");
    list[0]["path"] = path;
    return platform::base::WriteCompactJson(list);
  };
  // Step by step: into a, back to resource, up to localpages, then made_by_page/sub/x.bin, which
  // lies outside the resource folder.
  const std::string windows_out = resource_ + "a\\..\\..\\made_by_page\\sub\\x.bin";
  // Here the .. drops sub and leaves win/x.bin under the resource folder, the name looked up on
  // disk at the end.
  const std::string windows_in = resource_ + "win\\sub\\..\\x.bin";
  // The codes tell the stages apart: -4 when the path check refuses, -1 when the folder cannot be
  // made, since 300 letters exceed the 255 bytes that common file systems allow in a name. A
  // failed file still lets the list end with 104, at progress 0, while an empty list counts as
  // fully done at 100.
  struct Case {
    const char* name;
    std::string params;
    std::vector<std::pair<int, std::string>> events;  // code, message
    int last_progress = 0;
  } kCases[] = {
      {"an empty list", "[]", {{104, "all files download finish"}}, 100},
      {"a path outside the roots",
       "[{\"url\":\"" + server_.Url("/x") + "\",\"path\":\"" + outside + "\"}]",
       {{101, "Download file return :-4"}, {104, "all files download finish"}}},
      {"an uncreatable folder",
       "[{\"url\":\"" + server_.Url("/x") + "\",\"path\":\"" + resource_ + std::string(300, 'd') +
           "/x.bin\"}]",
       {{101, "Download file return :-1"}, {104, "all files download finish"}}},
      {"a Windows path that leads out",
       one(windows_out),
       {{101, "Download file return :-4"}, {104, "all files download finish"}}},
      {"a Windows path inside",
       one(windows_in),
       {{105, "file download progress"},
        {103, "file download finish"},
        {104, "all files download finish"}},
       100},
  };
  for (const Case& c : kCases) {
    // Two counts are needed: raw covers all host events and sets how long to wait, seen covers
    // download events and tells how many belong to earlier cases.
    const size_t seen = DownloadEvents::Read(host_).size();
    const size_t raw = host_.events().events().size();
    zarn_testing::RecordingMethodCallback callback;
    engine_.DispatchMethod("DownloadResource", c.params, &callback);
    ASSERT_TRUE(host_.events().WaitForEvents(raw + c.events.size())) << c.name;
    auto events = DownloadEvents::Read(host_);
    events.erase(events.begin(), events.begin() + static_cast<long>(seen));
    ASSERT_EQ(events.size(), c.events.size()) << c.name;
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].code, c.events[i].first) << c.name;
      EXPECT_EQ(events[i].message, c.events[i].second) << c.name;
    }
    EXPECT_EQ(events.back().progress, c.last_progress) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(outside));
  // resource_ ends in a slash, so the first parent_path only takes that off. The second gives
  // localpages, where the escaping path would have put its folder.
  EXPECT_FALSE(std::filesystem::exists(
      std::filesystem::path(resource_).parent_path().parent_path() / "made_by_page"))
      << "a folder was made outside the roots";
  std::ifstream in(resource_ + "win/x.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "body");
  EXPECT_FALSE(std::filesystem::exists(resource_ + "win/sub")) << "a folder the path leaves";
  // ResourceExists must resolve the Windows spelling as the download did, or a page would be told
  // that a file it has just fetched is not there.
  zarn_testing::RecordingMethodCallback exists;
  engine_.DispatchMethod("ResourceExists", one(windows_in), &exists);
  ASSERT_TRUE(exists.WaitForAnswers(1));
  Json::Value answer;
  ASSERT_TRUE(platform::base::ParseJson(exists.answers()[0].text, &answer));
  EXPECT_TRUE(answer[0]["exists"].asBool()) << exists.answers()[0].text;
  // Parameters of the wrong shape get code 2 in the method's own answer: an object for the list, a
  // number for an entry, a number for the url, a missing path, and text that is not JSON.
  for (const char* bad : {"{}", "[1]", "[{\"url\":1,\"path\":\"p\"}]", "[{\"url\":\"u\"}]", "x"}) {
    zarn_testing::RecordingMethodCallback callback;
    engine_.DispatchMethod("DownloadResource", bad, &callback);
    ASSERT_TRUE(callback.WaitForAnswers(1));
    EXPECT_EQ(callback.answers()[0].code, 2) << bad;
  }
}

// A resource 100 bytes larger than a 1 MiB disk: the disk refuses the last
// bytes (a buffered writer sees it only at the close), so the download fails
// and nothing is left at the path or beside it; one that fits is whole.
TEST_F(VoiceTransfersTest, ADownloadTheDiskCannotHoldFailsAndLeavesNoFile) {
  const std::string big(1048676, 'b');
  const std::string small(3000, 's');
  server_.Serve("GET", "/big", HttpResponse::Text(200, big, "application/octet-stream"));
  server_.Serve("GET", "/small", HttpResponse::Text(200, small, "application/octet-stream"));
  const std::string folder = resource_ + "disk/";
  // The checks inside hand back their findings as text, so an empty string means that all held,
  // and "skip" that no such disk could be set up.
  const std::string outcome =
      zarn_testing::OnAOneMebibyteDisk(folder, temp_.path() + "/report", [&] {
        std::string wrong;
        const int big_result = engine_.Download(server_.Url("/big"), folder + "big.bin");
        if (big_result == 0)
          wrong += "a file the disk could not hold was reported downloaded; ";
        // The folder is listed before the small file is fetched, so a name found here was left by
        // the failed download.
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
          wrong += "left " + entry.path().filename().string() + "; ";
        // This also shows that the failed download gave its space back: the disk was full a moment
        // ago, and 3000 bytes must fit now.
        const int small_result = engine_.Download(server_.Url("/small"), folder + "small.bin");
        std::ifstream in(folder + "small.bin", std::ios::binary);
        if (small_result != 0 || std::string(std::istreambuf_iterator<char>(in), {}) != small)
          wrong += "a file that fits is not whole (" + std::to_string(small_result) + "); ";
        return wrong;
      });
  if (outcome == "skip")
    GTEST_SKIP() << "no mount namespace or tmpfs here";
  EXPECT_EQ(outcome, "");
}

// A process killed while a body arrives leaves no file at the path, so the
// next DownloadResource of that path fetches it again and gets it whole.
TEST_F(VoiceTransfersTest, ADownloadKilledMidwayIsFetchedAgain) {
  const std::string body(100000, 'k');
  zarn_testing::HttpRouteOptions stall;
  // The server sends half of the body and then pauses for a minute, well past the 20 second
  // deadline, so the child is still in the middle of the body when it is killed.
  stall.throttle_chunk_bytes = 50000;
  stall.throttle_pause = std::chrono::milliseconds(60000);
  server_.ServeBody("/stall", body, stall);
  server_.ServeBody("/whole", body, zarn_testing::HttpRouteOptions());
  const std::string folder = resource_ + "kill/";
  const std::string path = folder + "r.bin";
  std::filesystem::create_directories(folder);
  // fork carries over just the calling thread, so the server keeps running in the parent and the
  // child only downloads. _exit ends the child without running destructors, which leaves the
  // fixture's cleanup to the parent.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    engine_.Download(server_.Url("/stall"), path);
    _exit(0);
  }
  // The first half has reached the disk (a buffered writer holds back less
  // than 4 KiB of it) when some file of the folder holds most of it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Of the 50000 bytes sent, less than 4096 may be held back, which leaves more than 45904 on
  // disk, hence the limit of 45000 below.
  bool arrived = false;
  while (!arrived && std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
      arrived = arrived || std::filesystem::file_size(entry.path(), error) >= 45000;
    if (!arrived)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // SIGKILL gives the child no chance to tidy up. It is killed and reaped before arrived is
  // checked, so a failed check does not leave it running.
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(arrived) << "the first half never reached the disk";
  EXPECT_FALSE(std::filesystem::exists(path)) << "a cut body stands at the resource's path";

  Json::Value list(Json::arrayValue);
  Json::Value entry(Json::objectValue);
  entry["url"] = server_.Url("/whole");
  entry["path"] = path;
  list.append(entry);
  zarn_testing::RecordingMethodCallback callback;
  engine_.DispatchMethod("DownloadResource", platform::base::WriteCompactJson(list), &callback);
  std::vector<DownloadEvents::Event> events;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    events = DownloadEvents::Read(host_);
    if (!events.empty() && events.back().code == 104)
      break;
    host_.events().WaitForEvents(host_.events().events().size() + 1,
                                 std::chrono::milliseconds(200));
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().code, 104);
  EXPECT_EQ(events.back().progress, 100);
  EXPECT_EQ(server_.RequestCount("/whole"), 1u) << "the cut file was taken as finished";
  // The killed child's bytes may still lie in the folder under another name. Comparing the full
  // body shows that none of them got mixed into the new file.
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), body);
}

// An answer that announces more than it sends before the connection closes
// is a cut file: refused, and nothing is left at the path. The transport
// itself fails a body shorter than a length it can hold; a length too large
// for it is dropped, and the body then ends at the close with no error of its
// own, so only the plug-in's comparison tells the file is cut.
// A path whose last name is as long as a name may be is downloaded: the partial file's name is
// cut to fit, and nothing but the file is left.
TEST_F(VoiceTransfersTest, NamesUpToTheLengthLimitAreDownloaded) {
  std::filesystem::create_directories(resource_);
  server_.ServeBody("/long", std::string(3000, 'l'));
  std::set<std::string> expected;
  // For 255 the name is 251 letters and .bin, which fills the usual limit for one name, so a
  // suffix fits only if something is cut off.
  for (const size_t length : {size_t{250}, size_t{251}, size_t{255}}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - 4, 'n') + ".bin";
    ASSERT_EQ(engine_.Download(server_.Url("/long"), resource_ + name), 0);
    std::ifstream in(resource_ + name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(3000, 'l'));
    expected.insert(name);
  }
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(resource_))
    names.insert(entry.path().filename().string());
  // Comparing the whole set catches a leftover partial file as well as a finished file saved under
  // its shortened name.
  EXPECT_EQ(names, expected);
}

TEST_F(VoiceTransfersTest, AnAnswerShorterThanAnnouncedIsNoDownload) {
  struct Case {
    const char* name;
    std::optional<std::size_t> close_after_body_bytes;
    std::optional<std::string> content_length_text;
    std::string body;
  };
  // "held" announces 10000 bytes and closes after 6000. "beyond" sends all of its 6000 bytes under
  // an announced length that 64 bits cannot hold. An empty optional leaves that setting out of the
  // route's options.
  const Case cases[] = {
      {"held", 6000, std::nullopt, std::string(10000, 'c')},
      {"beyond", std::nullopt, "99999999999999999999999", std::string(6000, 'c')},
  };
  std::filesystem::create_directories(resource_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zarn_testing::HttpRouteOptions cut;
    cut.close_after_body_bytes = c.close_after_body_bytes;
    cut.content_length_text = c.content_length_text;
    const std::string route = std::string("/cut-") + c.name;
    server_.ServeBody(route, c.body, cut);
    const std::string path = resource_ + c.name + ".bin";
    // The two cases fail in different places, so the test asks for a failure but not for a
    // particular code.
    EXPECT_NE(engine_.Download(server_.Url(route), path), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + kPartialSuffix));
  }
}

// Error answers with no body at all: each fails the transfer, leaves nothing
// at the path, and a later DownloadResource of that path asks the server
// again instead of taking an empty file as the resource.
TEST_F(VoiceTransfersTest, AnErrorAnswerWithoutABodyIsNoDownload) {
  struct Case {
    const char* route;
    int status;
    bool close_without_length;
  } const cases[] = {
      {"/e503", 503, false},
      {"/e404", 404, false},
      {"/e302", 302, false},
      {"/e500", 500, true},
  };
  std::filesystem::create_directories(resource_);
  Json::Value list(Json::arrayValue);
  for (const Case& c : cases) {
    HttpResponse empty = HttpResponse::Text(c.status, "");
    if (c.status == 302)
      empty.headers.emplace_back("Location", server_.Url("/elsewhere"));
    zarn_testing::HttpRouteOptions options;
    // With no length given, the close itself ends the empty body, so nothing but the status shows
    // that the transfer failed.
    options.omit_content_length = c.close_without_length;
    server_.Serve("GET", c.route, empty, options);
    Json::Value entry(Json::objectValue);
    entry["url"] = server_.Url(c.route);
    // The + 1 steps over the leading slash, so /e503 is saved as e503.bin.
    entry["path"] = resource_ + (c.route + 1) + ".bin";
    list.append(entry);
  }
  // The second pass finds out whether the first left something that counts as a finished file:
  // each route's request count must be 1 after the first pass and 2 after the second.
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    const size_t seen = DownloadEvents::Read(host_).size();
    zarn_testing::RecordingMethodCallback callback;
    engine_.DispatchMethod("DownloadResource", platform::base::WriteCompactJson(list), &callback);
    std::vector<DownloadEvents::Event> events;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      events = DownloadEvents::Read(host_);
      // In the second pass the last event is already the first pass's 104, so the loop also asks
      // for more events than were seen before.
      if (events.size() > seen && events.back().code == 104)
        break;
      host_.events().WaitForEvents(host_.events().events().size() + 1,
                                   std::chrono::milliseconds(200));
    }
    events.erase(events.begin(), events.begin() + static_cast<long>(seen));
    // Four failed files and the closing 104 make five events. No 105 may be among them, since no
    // body arrives.
    ASSERT_EQ(events.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].route);
      EXPECT_EQ(events[i].code, 101);
      EXPECT_EQ(events[i].message, "Download file return :22");
      EXPECT_FALSE(std::filesystem::exists(list[static_cast<int>(i)]["path"].asString()));
      EXPECT_FALSE(std::filesystem::exists(list[static_cast<int>(i)]["path"].asString() +
                                           kPartialSuffix));
      EXPECT_EQ(server_.RequestCount(cases[i].route), static_cast<size_t>(pass));
    }
    EXPECT_EQ(events.back().code, 104);
    EXPECT_EQ(events.back().progress, 0);
  }
}

// Two downloads of one path: while the first runs, the second is refused and
// touches nothing; and a second one that opened the partial file just as the
// first renamed it into place never empties the finished file, whatever its
// own answer is.
TEST_F(VoiceTransfersTest, TwoDownloadsOfOnePathNeverSpoilTheFinishedFile) {
  const std::string body(20000, 'w');
  zarn_testing::HttpRouteOptions held;
  held.hold_until_released = true;
  server_.ServeBody("/held", body, held);
  server_.Serve("GET", "/gone", HttpResponse::Text(503, ""));
  std::filesystem::create_directories(resource_);
  const std::string path = resource_ + "one.bin";

  // This value stands until the thread stores its own result, so the 0 expected at the end can
  // come only from a finished download.
  int first_result = -100;
  std::thread first([&] { first_result = engine_.Download(server_.Url("/held"), path); });
  // Once the request has arrived and the server holds the body back, the first download is sure to
  // be still running when the second one is tried.
  ASSERT_TRUE(server_.WaitForRequests("/held", 1, std::chrono::seconds(10)));
  EXPECT_EQ(engine_.Download(server_.Url("/gone"), path), -2) << "a second writer was let in";
  EXPECT_EQ(server_.RequestCount("/gone"), 0u);

  // The late download opens the partial file; the first then finishes
  // before the late one takes its lock.
  struct Race {
    HttpTestServer* server;
    std::thread* first;
  } race{&server_, &first};
  platform::base::WholeFileWriter::SetBeforeLockHookForTesting(
      [](void* data) {
        auto* r = static_cast<Race*>(data);
        // The hook removes itself first, so it runs once and a later lock does not release and
        // join again.
        platform::base::WholeFileWriter::SetBeforeLockHookForTesting(nullptr, nullptr);
        // Release comes before join, as the first download cannot end while its body is held.
        // After the join its file has its final name, and only then does the late download go on
        // to lock the file it had opened.
        r->server->ReleaseHeld("/held");
        r->first->join();
      },
      &race);
  // The late download may fail over the file or over the 503, so only failure is asked for. What
  // counts is the finished file, checked below.
  EXPECT_NE(engine_.Download(server_.Url("/gone"), path), 0);
  platform::base::WholeFileWriter::SetBeforeLockHookForTesting(nullptr, nullptr);
  // If the hook did not run, the first download is still held. It is released here, or the join
  // would wait without end.
  if (first.joinable()) {
    server_.ReleaseHeld("/held");
    first.join();
  }
  // The result is read after a join, in the hook or just above, so the thread's write to it is
  // complete.
  EXPECT_EQ(first_result, 0);
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), body)
      << "the finished file was emptied";
  EXPECT_FALSE(std::filesystem::exists(path + kPartialSuffix));
}

}  // namespace
}  // namespace tindle
