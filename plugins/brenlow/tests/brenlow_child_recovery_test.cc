// Crash recovery through the real child host: Brenlow runs as "zego_ext" in
// an extension child, its SDK's calls go to a call-log file, and a second SDK
// in this process plays what the child publishes through a shared registry.
// The child is killed at a seeded point after the page's calls; the new child
// replays them.
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "platform/base/base64.h"
#include "platform/test_pattern/test_pattern.h"
#include "plugins/brenlow/tests/registry_process.h"
#include "platform/base/json.h"
#include "platform/base/wav_file.h"
#include "platform/cef/ems_provider.h"
#include "src/settings/builtin_settings.h"
#include "src/vorla_extension_system/ipc/ipc_content_io.h"
#include "src/vorla_extension_system/ipc/shared_memory.h"
#include "testing/core_services/sls_sink.h"
#include "testing/extension_child/extension_child_fixture.h"
#include "testing/support/i420_frame_provider.h"
#include "testing/support/sanitizer_reports.h"
#include "testing/support/temp_folder.h"
#include "testing/support/wait_until.h"
#include "zego/zego_avkit.h"

namespace {

using namespace std::chrono_literals;
using vorla_extension::testing_support::ExtensionChildFixture;
using vorla_extension::testing_support::PageMessage;
using vorla_extension::testing_support::ParseJson;

using brenlow_test::RegistryProcess;

struct LoggedCall {
  std::string name;
  std::string args;  // compact JSON
};

std::vector<LoggedCall> ReadCallLog(const std::string& path) {
  std::vector<LoggedCall> calls;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    Json::Value value;
    if (platform::base::ParseJsonObject(line, &value))
      calls.push_back({value["call"].asString(), platform::base::WriteCompactJson(value["args"])});
  }
  return calls;
}

// Rows of the child's store whose key is |key| (and, when given, whose data is
// |data|), read from its database file.
int StoredRows(const std::string& data_folder,
               const std::string& key,
               const char* data = nullptr) {
  glob_t found;
  int rows = 0;
  if (glob((data_folder + "/zarnclient/tarvolesk/extension_*.db").c_str(), 0, nullptr, &found) != 0)
    return 0;
  for (size_t i = 0; i < found.gl_pathc; ++i) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(found.gl_pathv[i], &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 1000);
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db,
                             "SELECT count(*) FROM \"zego_ext\" WHERE key = ?1 AND "
                             "(?2 IS NULL OR data = ?2)",
                             -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(statement, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        if (data)
          sqlite3_bind_text(statement, 2, data, -1, SQLITE_TRANSIENT);
        if (sqlite3_step(statement) == SQLITE_ROW)
          rows += sqlite3_column_int(statement, 0);
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
  }
  globfree(&found);
  return rows;
}

// The keys of the child's store in the order of their rows.
std::vector<std::string> StoredKeys(const std::string& data_folder) {
  glob_t found;
  std::vector<std::string> keys;
  if (glob((data_folder + "/zarnclient/tarvolesk/extension_*.db").c_str(), 0, nullptr, &found) != 0)
    return keys;
  for (size_t i = 0; i < found.gl_pathc; ++i) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(found.gl_pathv[i], &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 1000);
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT key FROM \"zego_ext\" ORDER BY rowid", -1, &statement,
                             nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW)
          keys.push_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
  }
  globfree(&found);
  return keys;
}

bool PageGotEvent(const std::vector<PageMessage>& messages, const std::string& name) {
  for (const auto& message : messages)
    if (message.name == "AddListener" && message.text.find("|" + name + "|") != std::string::npos)
      return true;
  return false;
}

// Client B in this process: its own SDK on the shared registry publishes
// "b1" and counts the frames of "a1" it receives from the child.
class ClientB : public ZEGO::EXTERNAL_RENDER::IZegoVideoRenderCallback {
 public:
  void OnVideoDataCallback(const unsigned char** data, int*, const char* stream, int width,
                           int height, int strides[4], int) override {
    if (std::string(stream) != "a1")
      return;
    const auto reading = platform::test_pattern::ReadI420(data[0], strides[0], width, height);
    if (reading.found && reading.source_hash == platform::test_pattern::SourceHash("a1"))
      ++a1_frames;
  }
  std::atomic<int> a1_frames{0};
};

// The page's media stream in the browser process: counts the frames of each
// path whose test-pattern code reads, and those that read mirrored. A frame
// from the child comes as a shared-memory block, luma plane first.
class FrameCodeProvider : public zarn_testing::I420FrameProvider {
 public:
  int OnI420Frame(const char*, int, const char* path, int path_length, const uint8_t* y,
                  const uint8_t*, const uint8_t*, int y_stride, int, int, int width, int height,
                  float, int, int64_t, int, const char* block_name, const char*,
                  CefEmsBufferReleaseCallback* release) override {
    platform::test_pattern::PatternReading reading;
    if (y) {
      reading = platform::test_pattern::ReadI420(y, y_stride, width, height);
    } else if (block_name && width > 0 && height > 0) {
      // The block is read through the descriptor its release callback holds.
      std::string mapping;
      if (release && vorla_extension::SharedMemory::ReadSealed(release->block_descriptor(),
                                                              static_cast<size_t>(width) * static_cast<size_t>(height), &mapping))
        reading = platform::test_pattern::ReadI420(reinterpret_cast<const uint8_t*>(mapping.data()),
                                                   width, width, height);
    }
    if (!reading.found || !path)
      return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    Count& count = counts_[std::string(path, static_cast<size_t>(std::max(0, path_length)))];
    ++count.frames;
    count.mirrored += reading.mirrored;
    return 0;
  }
  struct Count {
    int frames = 0;
    int mirrored = 0;
  };
  Count Of(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_[path];
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Count> counts_;
};

class ScopedProvider {
 public:
  explicit ScopedProvider(std::shared_ptr<platform::cef::EmsProvider> provider) {
    platform::cef::SetEmsProvider(std::move(provider));
  }
  ~ScopedProvider() { platform::cef::SetEmsProvider(nullptr); }
};

// The page's calls to "zego_ext" one after another from request *request on,
// each answered once with code 0.
void CallEachAnsweredZero(ExtensionChildFixture& f,
                          const std::vector<std::pair<std::string, std::string>>& calls,
                          int* request) {
  for (const auto& call : calls) {
    f.Call(*request, "zego_ext", call.first, call.second, f.harness.browser1);
    const auto answers = f.harness.browser1->AnswersFor(*request, 1);
    ASSERT_EQ(answers.size(), 1u) << call.first;
    ASSERT_EQ(answers[0].code, 0) << call.first << " " << answers[0].text;
    ++*request;
  }
}

class BrenlowChildRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sink_.Start(), 0);
    ASSERT_EQ(sink_.WriteCaCertificate(folder_.Path("sink.pem")), 0);
    port_ = registry_.Start(ZEGO_REGISTRY_PATH);
    ASSERT_FALSE(port_.empty());
    chmod(runtime_.path().c_str(), 0700);
    environment_.Set("ZEGOSIM_REGISTRY", "127.0.0.1:" + port_);
    static unsigned char signature[32] = {1};
    ZEGO::EXTERNAL_RENDER::SetVideoRenderCallback(&client_b_);
    ASSERT_TRUE(ZEGO::AV::InitSDK(9876, signature, 32));
    ASSERT_TRUE(ZEGO::AV::StartPublish2("b", "b1", 0, 0, 0));
    ASSERT_TRUE(ZEGO::AV::PlayStream("a1", 0, nullptr));
  }
  void TearDown() override { ZEGO::AV::UninitSDK(); }
  void RunKillAndRecovery(unsigned seed);

  ExtensionChildFixture::Options FixtureOptions() {
    ExtensionChildFixture::Options options;
    options.plugins = {{"zego_ext", BRENLOW_PLUGIN_PATH, {ZEGOAVKIT_PATH}}};
    options.process_config = R"({"extension_process_id": "zego",
         "extension_config": [{"extension_id": "zego_ext"}]})";
    options.child_environment = {"ZEGOSIM_CALL_LOG=" + folder_.Path("calls.jsonl"),
                                 "ZEGOSIM_REGISTRY=127.0.0.1:" + port_,
                                 "XDG_RUNTIME_DIR=" + runtime_.path()};
    // In a sanitizer build the children write their reports where the test
    // reads them: a child that dies of one is otherwise just recovered.
    for (const std::string& variable : zarn_testing::SanitizerReportVariables(reports_.path()))
      options.child_environment.push_back(variable);
    options.watch_period_ms = 100;
    options.log_service.endpoint = sink_.Endpoint();
    options.log_service.ca_bundle = folder_.Path("sink.pem");
    return options;
  }

  // Whether the sink got |event_name| in a record past the first |from|: a
  // run after another looks only at its own records, not at those the
  // earlier run left.
  bool SinkGets(const std::string& event_name, size_t from = 0) {
    for (int i = 0; i < 300; ++i) {
      const auto records = sink_.Records();
      for (size_t r = from; r < records.size(); ++r) {
        const Json::Value content = ParseJson(records[r].content);
        if (records[r].logstore == "live_log" &&
            content["lc"]["event_name"].asString() == event_name)
          return true;
      }
      sink_.WaitForRecords(sink_.Records().size() + 1, 100ms);
    }
    return false;
  }

  // Empty unless a child of a sanitizer build found a fault: every error
  // report (each ends its process) and the leaks and races of ours.
  std::string ChildSanitizerFaults() {
    std::ostringstream reports;
    const bool ours = zarn_testing::AppendReportsAndFindOurs(
        reports_.path(), zarn_testing::AcceptedLibraries(), reports);
    const std::string text = reports.str();
    const bool error = text.find("ERROR: AddressSanitizer") != std::string::npos ||
                       text.find("runtime error:") != std::string::npos;
    // The next run's children start afresh.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(reports_.path(), ignored))
      std::filesystem::remove(entry.path(), ignored);
    return ours || error ? text : std::string();
  }

  // The page of browser 1 loads the plug-in.
  static void LoadInBrowser1(ExtensionChildFixture& f) {
    f.harness.RunOnUi([&]() { f.manager->AddBrowser(f.harness.browser1); });
    f.Load(1, "zego_ext", f.harness.browser1);
    ASSERT_EQ(f.harness.browser1->AnswersFor(1, 1).size(), 1u);
  }
  // StartEngine's parameters, with a 32-byte signature.
  static std::string StartParams() {
    return R"({"appId": 9876, "appSignature": ")" +
           platform::base::Base64Encode(std::string(32, '\x21')) + "\"}";
  }
  // The arguments of the SDK calls named |name| the second child made, from
  // its InitSDK on.
  std::vector<std::string> ReplayedAfterSecondInit(const std::string& name) {
    std::vector<std::string> args;
    int inits = 0;
    for (const auto& call : ReadCallLog(folder_.Path("calls.jsonl"))) {
      inits += call.name == "InitSDK";
      if (inits == 2 && call.name == name)
        args.push_back(call.args);
    }
    return args;
  }

  zarn_testing::TempFolder folder_;
  zarn_testing::TempFolder runtime_;
  zarn_testing::TempFolder reports_;
  zarn_testing::ScopedEnvironment environment_;
  ClientB client_b_;
  RegistryProcess registry_;
  std::string port_;
  zarn_testing::SlsSink sink_{settings::BuiltinSettings().sls_access_key_id,
                              settings::BuiltinSettings().sls_access_key_secret,
                              settings::BuiltinSettings().record_aes_key,
                              settings::BuiltinSettings().record_aes_iv};
};

TEST_F(BrenlowChildRecoveryTest, KilledChildReplaysThePagesCalls) {
  for (unsigned seed : {3u, 11u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::printf("recovery run with seed %u\n", seed);
    std::remove(folder_.Path("calls.jsonl").c_str());
    RunKillAndRecovery(seed);
    EXPECT_EQ(ChildSanitizerFaults(), "");
    if (HasFatalFailure())
      return;
  }
}

// A Start record saved while its file was sound, the file then replaced by
// a damaged WAV: the replay refuses it before the SDK, leaving the player
// stopped and the child alive. Then, the file sound again, the SDK is
// scripted to die in Start: the child replaying it dies, the next one drops
// that record (and only it) and serves the page.
TEST_F(BrenlowChildRecoveryTest, ARecordWhoseReplayEndsTheChildIsDroppedAndThePluginComesBack) {
  const std::string script = folder_.Path("script.json");
  ExtensionChildFixture::Options options = FixtureOptions();
  options.child_environment.push_back("ZEGOSIM_SCRIPT=" + script);
  ExtensionChildFixture f(options);
  ASSERT_TRUE(f.installed);
  f.harness.RunOnUi([&]() { f.manager->AddBrowser(f.harness.browser1); });
  f.Load(1, "zego_ext", f.harness.browser1);
  ASSERT_EQ(f.harness.browser1->AnswersFor(1, 1).size(), 1u);
  const std::string media_folder = f.data.path() + "/zarnclient/tarvolesk";
  std::filesystem::create_directories(media_folder);
  const std::string media = media_folder + "/lesson.wav";
  ASSERT_TRUE(platform::base::WriteWav(media, std::vector<int16_t>(16000, 100), nullptr));
  const std::string signature = platform::base::Base64Encode(std::string(32, '\x21'));
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"StartEngine", R"({"appId": 9876, "appSignature": ")" + signature + "\"}"},
      {"LoginChannel", R"({"pszUserID":"u1","pszUserName":"Tom","pszChannelID":"class-1","nNetType":0})"},
      {"InitWithType", R"({"type":0,"index":1})"},
      {"Start", R"({"path":")" + media + R"(","repeat":true,"index":1})"},
      {"SetPreViewMirror", R"({"isMirror":true})"}};
  int request = 2;
  CallEachAnsweredZero(f, calls, &request);
  if (HasFatalFailure())
    return;
  ASSERT_TRUE(zarn_testing::WaitUntil(
      [&] { return StoredRows(f.data.path(), "zego_SetPreViewMirror") == 1; }, 20s));
  ASSERT_EQ(StoredRows(f.data.path(), "zego_Start"), 1);
  // 48 bytes whose rate x channels wraps to 0 in 32 bits.
  std::string damaged;
  {
    std::ifstream sound(media, std::ios::binary);
    damaged.assign(std::istreambuf_iterator<char>(sound), {});
  }
  damaged.resize(48);
  damaged.replace(22, 2, std::string("\x04\x00", 2));
  damaged.replace(24, 4, std::string("\x00\x00\x00\x40", 4));
  {
    std::ofstream sound(media, std::ios::binary | std::ios::trunc);
    sound << damaged;
  }
  auto duration_answer = [&](int id) {
    f.Call(id, "zego_ext", "GetDuration", R"({"index":1})", f.harness.browser1);
    const auto answers = f.harness.browser1->AnswersFor(id, 1, 30000);
    return answers.size() == 1 && answers[0].code == 0 ? ParseJson(answers[0].text)["ret"].asInt()
                                                         : -1;
  };
  auto replayed_after_init = [&](int init, const std::string& name) {
    int inits = 0;
    for (const auto& call : ReadCallLog(folder_.Path("calls.jsonl"))) {
      inits += call.name == "InitSDK";
      if (inits == init && call.name == name)
        return true;
    }
    return false;
  };
  const pid_t first = f.ChildOf("zego_ext");
  ASSERT_NE(first, 0);
  ASSERT_EQ(kill(first, SIGKILL), 0);
  ASSERT_TRUE(
      zarn_testing::WaitUntil([&] { return replayed_after_init(2, "InitWithType"); }, 20s));
  // Answered once the replay has ended: the damaged file left the player
  // stopped, and never reached the SDK.
  EXPECT_EQ(duration_answer(request++), 0);
  EXPECT_FALSE(replayed_after_init(2, "Start"));
  const pid_t second = f.ChildOf("zego_ext");
  ASSERT_NE(second, first);

  // The file sound again; from now on every SDK of a new child dies in Start.
  ASSERT_TRUE(platform::base::WriteWav(media, std::vector<int16_t>(16000, 100), nullptr));
  {
    std::ofstream rules(script);
    rules << R"({"rules": [{"call": "Start", "result": {"raise": 9}}]})";
  }
  ASSERT_EQ(kill(second, SIGKILL), 0);
  // The third child dies replaying Start; the fourth drops it and replays
  // what came after it.
  ASSERT_TRUE(
      zarn_testing::WaitUntil([&] { return replayed_after_init(4, "InitWithType"); }, 30s));
  EXPECT_EQ(duration_answer(request++), 0);
  EXPECT_TRUE(replayed_after_init(3, "Start"));
  EXPECT_FALSE(replayed_after_init(4, "Start"));
  EXPECT_TRUE(replayed_after_init(4, "LoginChannel"));
  // The dropped record is deleted on the store's writer thread, which may
  // still be at it when the replay has reached the SDK.
  EXPECT_TRUE(zarn_testing::WaitUntil(
      [&] { return StoredRows(f.data.path(), "zego_Start") == 0; }, 20s));
  EXPECT_EQ(StoredRows(f.data.path(), "zego_LoginChannel"), 1);
  EXPECT_EQ(f.exit_count, 0);
  EXPECT_EQ(ChildSanitizerFaults(), "");
}

// The SDK is scripted to die inside its start (the engine's start, or the
// page's own InitSDK): the child replaying that start dies in it. The next
// child cannot replay the rest on an SDK that is not started: it starts
// clean (its store emptied, nothing replayed) and tells the page, which
// starts again and logs in.
class BrenlowChildStartDeathTest : public BrenlowChildRecoveryTest,
                                   public ::testing::WithParamInterface<int> {};

TEST_P(BrenlowChildStartDeathTest, ADeathInsideTheReplayedStartStartsCleanAndTellsThePage) {
  struct Case {
    const char* name;
    std::pair<std::string, std::string> start;
    const char* dies_in;  // an SDK call made inside that start
  } const kCases[] = {
      {"StartEngine", {"StartEngine", StartParams()}, "EnableAGC"},
      {"InitSDK",
       {"InitSDK", R"({"uiAppID":9876,"pBufAppSignature":")" + std::string(32, 'k') +
                       R"(","nSignatureSize":32})"},
       "InitSDK"},
  };
  const Case& c = kCases[GetParam()];
  const std::string script = folder_.Path("script.json");
  ExtensionChildFixture::Options options = FixtureOptions();
  options.child_environment.push_back("ZEGOSIM_SCRIPT=" + script);
  ExtensionChildFixture f(options);
  ASSERT_TRUE(f.installed);
  LoadInBrowser1(f);
  if (HasFatalFailure())
    return;
  const std::vector<std::pair<std::string, std::string>> calls = {
      c.start,
      {"LoginChannel",
       R"({"pszUserID":"u1","pszUserName":"Tom","pszChannelID":"class-1","nNetType":0})"},
      {"SetPreViewMirror", R"({"isMirror":true})"}};
  int request = 2;
  CallEachAnsweredZero(f, calls, &request);
  if (HasFatalFailure())
    return;
  ASSERT_TRUE(zarn_testing::WaitUntil(
      [&] { return StoredRows(f.data.path(), "zego_SetPreViewMirror") == 1; }, 20s));
  // From now on every SDK of a new child dies inside its start.
  {
    std::ofstream rules(script);
    rules << R"({"rules": [{"call": ")" << c.dies_in << R"(", "result": {"raise": 9}}]})";
  }
  const pid_t first = f.ChildOf("zego_ext");
  ASSERT_NE(first, 0);
  ASSERT_EQ(kill(first, SIGKILL), 0);
  ASSERT_TRUE(f.harness.browser1->WaitFor(
      [](const std::vector<PageMessage>& messages) {
        return PageGotEvent(messages, "zego_recovery_error");
      },
      60000));
  // The SDK starts again only when the page asks.
  {
    std::ofstream rules(script, std::ios::trunc);
    rules << R"({"rules": []})";
  }
  // The store deletes on its own writer thread: the emptied store may be
  // seen a moment after the page is told.
  EXPECT_TRUE(zarn_testing::WaitUntil(
      [&] { return StoredKeys(f.data.path()).empty(); }, 20s));
  EXPECT_TRUE(SinkGets("recovery_error"));
  int inits = 0;
  for (const auto& call : ReadCallLog(folder_.Path("calls.jsonl")))
    inits += call.name == "InitSDK";
  EXPECT_EQ(inits, 2);  // the page's start and the replay that died
  CallEachAnsweredZero(f, {calls[0], calls[1]}, &request);
  EXPECT_EQ(f.exit_count, 0);
  EXPECT_EQ(ChildSanitizerFaults(), "");
}

INSTANTIATE_TEST_SUITE_P(Starts,
                         BrenlowChildStartDeathTest,
                         ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 0 ? "StartEngine" : "InitSDK");
                         });

// Ten full lessons in one child: each starts the engine, joins the room,
// publishes, plays, sets both filters and ends with the engine's stop. The
// engine's filter factories go with each stop, so every lesson, and an
// eleventh, is served whole; the store holds one lesson's rows.
TEST_F(BrenlowChildRecoveryTest, TenLessonsInOneChildAndAnEleventhAreServed) {
  ExtensionChildFixture f(FixtureOptions());
  ASSERT_TRUE(f.installed);
  LoadInBrowser1(f);
  if (HasFatalFailure())
    return;
  int request = 2;
  size_t one_lesson_rows = 0;
  for (int lesson = 1; lesson <= 11; ++lesson) {
    SCOPED_TRACE("lesson " + std::to_string(lesson));
    const std::string n = std::to_string(lesson);
    CallEachAnsweredZero(
        f,
        {{"StartEngine", StartParams()},
         {"LoginChannel",
          R"({"pszUserID":"u1","pszUserName":"Tom","pszChannelID":"class-)" + n +
              R"(","nNetType":0})"},
         {"StartPublish2",
          R"({"pszTitle":"t","pszStreamID":"a)" + n + R"(","seq":1,"idx":0,"flag":0})"},
         {"PlayStream", R"({"pszStreamID":"b1","uiChnIndex":0})"}},
        &request);
    if (HasFatalFailure())
      return;
    for (const char* idx : {"0", "1"}) {
      f.Call(request, "zego_ext", "SetVideoFilterFactory", std::string(R"({"idx":)") + idx + "}",
             f.harness.browser1);
      const auto answers = f.harness.browser1->AnswersFor(request++, 1);
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(answers[0].code, 0) << answers[0].text;
      EXPECT_EQ(ParseJson(answers[0].text)["ret"], 0) << answers[0].text;
    }
    // The mirror changes each lesson: the row of this lesson's value shows
    // that every write of the lesson, and the clear before it, has landed;
    // the previous lesson's row would not.
    const std::string mirror =
        lesson % 2 ? R"({"isMirror":true})" : R"({"isMirror":false})";
    CallEachAnsweredZero(f, {{"SetPreViewMirror", mirror}}, &request);
    ASSERT_TRUE(zarn_testing::WaitUntil(
        [&] { return StoredRows(f.data.path(), "zego_SetPreViewMirror", mirror.c_str()) == 1; },
        20s));
    const std::vector<std::string> keys = StoredKeys(f.data.path());
    if (lesson == 1)
      one_lesson_rows = keys.size();
    EXPECT_EQ(keys.size(), one_lesson_rows) << ::testing::PrintToString(keys);
    if (lesson < 11) {
      CallEachAnsweredZero(f,
                           {{"StopPlayStream", R"({"pszStreamID":"b1"})"},
                            {"StopPublish", R"({"flag":0,"pszMsg":"","idx":0})"},
                            {"DestroyEngine", "{}"}},
                           &request);
      if (HasFatalFailure())
        return;
    }
  }
  EXPECT_EQ(one_lesson_rows, 7u);
  EXPECT_EQ(f.exit_count, 0);
  EXPECT_EQ(ChildSanitizerFaults(), "");
}

// 1,030 streams played and stopped, then a play on channel 11 and its view:
// the stops took their plays' rows with them, so the store keeps room for
// what is alive, and after a kill the new child plays channel 11 again.
TEST_F(BrenlowChildRecoveryTest, AThousandStreamsPlayedAndStoppedLeaveRoomForTheLiveOne) {
  ExtensionChildFixture f(FixtureOptions());
  ASSERT_TRUE(f.installed);
  LoadInBrowser1(f);
  if (HasFatalFailure())
    return;
  int request = 2;
  CallEachAnsweredZero(
      f,
      {{"StartEngine", StartParams()},
       {"LoginChannel",
        R"({"pszUserID":"u1","pszUserName":"Tom","pszChannelID":"class-1","nNetType":0})"}},
      &request);
  if (HasFatalFailure())
    return;
  constexpr int kStudents = 1030;
  for (int i = 0; i < kStudents; ++i) {
    const std::string stream = "student-" + std::to_string(i);
    CallEachAnsweredZero(f,
                         {{"PlayStream", R"({"pszStreamID":")" + stream + R"(","uiChnIndex":)" +
                                             std::to_string(i % 11) + "}"},
                          {"StopPlayStream", R"({"pszStreamID":")" + stream + "\"}"}},
                         &request);
    if (HasFatalFailure())
      return;
  }
  CallEachAnsweredZero(f,
                       {{"PlayStream", R"({"pszStreamID":"b1","uiChnIndex":11})"},
                        {"SetView", R"({"uiChnIndex":11})"}},
                       &request);
  if (HasFatalFailure())
    return;
  ASSERT_TRUE(zarn_testing::WaitUntil(
      [&] { return StoredRows(f.data.path(), "zego_SetView") == 1; }, 20s));
  EXPECT_EQ(StoredKeys(f.data.path()),
            (std::vector<std::string>{"zego_StartEngine", "zego_LoginChannel",
                                      "zego_PlayStream_11", "zego_SetView"}));
  const pid_t child = f.ChildOf("zego_ext");
  ASSERT_NE(child, 0);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  ASSERT_TRUE(zarn_testing::WaitUntil(
      [&] { return !ReplayedAfterSecondInit("SetView").empty(); }, 30s));
  EXPECT_EQ(ReplayedAfterSecondInit("PlayStream"),
            (std::vector<std::string>{"[\"b1\",11,null]"}));
  EXPECT_EQ(f.exit_count, 0);
  EXPECT_EQ(ChildSanitizerFaults(), "");
}

// A second start of the running engine (a second view, the classroom
// entered again) changes nothing and is not saved again, and the replay
// starts the engine first whatever the rows' order: after a kill the room
// and the stream come back on the started SDK.
TEST_F(BrenlowChildRecoveryTest, AStartOfTheRunningEngineThenAKillBringsBackTheRoomAndStream) {
  ExtensionChildFixture f(FixtureOptions());
  ASSERT_TRUE(f.installed);
  LoadInBrowser1(f);
  if (HasFatalFailure())
    return;
  const std::string start = StartParams();
  int request = 2;
  CallEachAnsweredZero(
      f,
      {{"StartEngine", start},
       {"LoginChannel",
        R"({"pszUserID":"u1","pszUserName":"Tom","pszChannelID":"class-1","nNetType":0})"},
       {"PlayStream", R"({"pszStreamID":"b1","uiChnIndex":0})"},
       {"StartEngine", start},
       {"EnableMic", R"({"bEnable":true})"}},
      &request);
  if (HasFatalFailure())
    return;
  ASSERT_TRUE(zarn_testing::WaitUntil(
      [&] { return StoredRows(f.data.path(), "zego_EnableMic") == 1; }, 20s));
  EXPECT_EQ(StoredKeys(f.data.path()),
            (std::vector<std::string>{"zego_StartEngine", "zego_LoginChannel",
                                      "zego_PlayStream_0", "zego_EnableMic"}));
  const pid_t child = f.ChildOf("zego_ext");
  ASSERT_NE(child, 0);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  ASSERT_TRUE(zarn_testing::WaitUntil(
      [&] { return !ReplayedAfterSecondInit("EnableMic").empty(); }, 30s));
  EXPECT_EQ(ReplayedAfterSecondInit("LoginChannel").size(), 1u);
  EXPECT_EQ(ReplayedAfterSecondInit("PlayStream"),
            (std::vector<std::string>{"[\"b1\",0,null]"}));
  EXPECT_EQ(f.exit_count, 0);
  EXPECT_EQ(ChildSanitizerFaults(), "");
}

// One fixture run: the page's calls, a storm with the child killed inside it
// at a point |seed| chooses, and the checks of the new child's replay.
void BrenlowChildRecoveryTest::RunKillAndRecovery(unsigned seed) {
  {
    // The sink outlives the run: an earlier run's records are not this one's.
    const size_t sink_from = sink_.Records().size();
    auto frames = std::make_shared<FrameCodeProvider>();
    ScopedProvider provider(frames);
    ExtensionChildFixture f(FixtureOptions());
    ASSERT_TRUE(f.installed);
    f.harness.RunOnUi([&]() {
      f.manager->AddBrowser(f.harness.browser1);
      f.manager->AddBrowser(f.harness.browser2);
    });
    f.Load(1, "zego_ext", f.harness.browser1);
    ASSERT_EQ(f.harness.browser1->AnswersFor(1, 1).size(), 1u);
    f.Load(1, "zego_ext", f.harness.browser2);
    ASSERT_EQ(f.harness.browser2->AnswersFor(1, 1).size(), 1u);
    const std::string signature = platform::base::Base64Encode(std::string(32, '\x21'));
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"StartEngine", R"({"appId": 9876, "businessType": 2, "appSignature": ")" + signature + "\"}"},
        {"LoginChannel", R"({"pszUserID":"u1","pszUserName":"Tom","pszChannelID":"class-1","nNetType":0})"},
        {"PlayStream", R"({"pszStreamID":"b1","uiChnIndex":0})"},
        {"PlayStream", R"({"pszStreamID":"b1","uiChnIndex":1})"},
        {"ActivateAudioPlayStream", R"({"nChannelIdx":1,"bActive":false})"},
        {"StartPublish2", R"({"pszTitle":"Tom's class","pszStreamID":"a1","seq":1,"idx":0,"flag":0})"},
        {"SetPreViewMirror", R"({"isMirror":true})"}};
    int request = 2;
    CallEachAnsweredZero(f, calls, &request);
    if (HasFatalFailure())
      return;
    ASSERT_TRUE(zarn_testing::WaitUntil(
        [&] { return StoredRows(f.data.path(), "zego_SetPreViewMirror") == 1; }, 20s));
    // The page gets the child's local frames mirrored, and B's stream.
    const std::string local = "zegosim-local-main";
    ASSERT_TRUE(zarn_testing::WaitUntil(
        [&] { return frames->Of(local).mirrored > 2 && frames->Of("b1").frames > 2; }, 20s));
    // B receives the child's "a1".
    const int a1_before = client_b_.a1_frames;
    ASSERT_TRUE(zarn_testing::WaitUntil([&] { return client_b_.a1_frames > a1_before + 3; }, 20s));
    // A seeded storm of calls; the child dies somewhere inside it.
    std::mt19937 random(seed);
    const int storm = 20;
    const int kill_at = static_cast<int>(random() % storm);
    const pid_t child = f.ChildOf("zego_ext");
    ASSERT_NE(child, 0);
    const int first_storm_request = request;
    for (int i = 0; i < storm; ++i) {
      if (i == kill_at) {
        ASSERT_EQ(kill(child, SIGKILL), 0);
      }
      f.Call(request++, "zego_ext", i % 2 ? "GetMaxPlayChannelCount" : "SetPlayViewMirror",
             i % 2 ? "{}" : R"({"isMirror":false})", f.harness.browser1);
    }
    pid_t new_child = 0;
    ASSERT_TRUE(zarn_testing::WaitUntil(
        [&] {
          new_child = f.ChildOf("zego_ext");
          return new_child != 0 && new_child != child;
        },
        20s));
    bool recover_flag = false;
    for (const auto& argument : f.ChildArguments(new_child))
      recover_flag |= argument == "--vorla-recover=true";
    EXPECT_TRUE(recover_flag);
    // Every call of the storm is answered exactly once.
    for (int id = first_storm_request; id < request; ++id) {
      ASSERT_EQ(f.harness.browser1->AnswersFor(id, 1, 30000).size(), 1u) << id;
    }
    for (int id = first_storm_request; id < request; ++id) {
      EXPECT_EQ(f.harness.browser1->AnswersFor(id, 2, 100).size(), 1u) << id;
    }
    for (auto* browser : {f.harness.browser1.get(), f.harness.browser2.get()}) {
      EXPECT_TRUE(browser->WaitFor(
          [](const std::vector<PageMessage>& messages) {
            return PageGotEvent(messages, "zego_recovery_start");
          },
          20000));
    }
    // The replay, in record order, from the second InitSDK on.
    ASSERT_TRUE(zarn_testing::WaitUntil(
        [&] {
          int inits = 0;
          bool published_after = false;
          for (const auto& call : ReadCallLog(folder_.Path("calls.jsonl"))) {
            inits += call.name == "InitSDK";
            published_after |= inits == 2 && call.name == "StartPublish2";
          }
          return published_after;
        },
        20s));
    std::vector<std::string> replay;
    int inits = 0;
    for (const auto& call : ReadCallLog(folder_.Path("calls.jsonl"))) {
      inits += call.name == "InitSDK";
      if (inits < 2)
        continue;
      if (call.name == "InitSDK" || call.name == "LoginChannel" || call.name == "PlayStream" ||
          call.name == "StartPublish2" || call.name == "ActivateAudioPlayStream" ||
          (call.name == "SetPlayVolume" && call.args == "[0,1]"))
        replay.push_back(call.name + call.args);
    }
    const std::vector<std::string> expected = {
        "InitSDK[9876,\"object\",32]",
        "LoginChannel[\"u1\",\"Tom\",\"class-1\",0]",
        "PlayStream[\"b1\",0,null]",
        "ActivateAudioPlayStream[0,true]",
        "PlayStream[\"b1\",1,null]",
        "ActivateAudioPlayStream[1,true]",
        "SetPlayVolume[0,1]",
        "ActivateAudioPlayStream[1,false]",
        "StartPublish2[\"Tom's class\",\"a1\",0,1,0]"};
    ASSERT_GE(replay.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(replay.begin(), replay.begin() + expected.size()), expected);
    EXPECT_TRUE(SinkGets("recovery_start", sink_from));
    EXPECT_TRUE(SinkGets("recovery_end", sink_from));
    // The new child's first liveness probe reports the plug-in alive.
    vorla_extension::ipc::content::ContentPingPong ping;
    ping.extension_id = "zego_ext";
    ping.ping_id = 1;
    ping.process_ping = false;
    vorla_extension::ipc::IPCMessage message;
    ASSERT_TRUE(vorla_extension::ipc::BuildPing(ping, &message));
    bool sent = false;
    f.harness.RunOnUi([&]() { sent = f.manager->Send("zego_ext", message); });
    ASSERT_TRUE(sent);
    ASSERT_TRUE(SinkGets("recovery_heart", sink_from));
    const auto records = sink_.Records();
    for (size_t r = sink_from; r < records.size(); ++r) {
      const Json::Value content = ParseJson(records[r].content);
      if (content["lc"]["event_name"].asString() == "recovery_heart") {
        EXPECT_EQ(content["lc"]["live_status"], true) << records[r].content;
      }
    }
    // The new child's frames reach the page again, the local ones mirrored.
    const int mirrored_after = frames->Of(local).mirrored;
    const int b1_after = frames->Of("b1").frames;
    EXPECT_TRUE(zarn_testing::WaitUntil(
        [&] {
          return frames->Of(local).mirrored > mirrored_after + 3 &&
                 frames->Of("b1").frames > b1_after + 3;
        },
        20s));
    // The replayed publish reaches B again.
    const int a1_after = client_b_.a1_frames;
    EXPECT_TRUE(zarn_testing::WaitUntil([&] { return client_b_.a1_frames > a1_after + 3; }, 20s));
  }
}

}  // namespace
