// The voice library through its exported operations: sessions, evaluations,
// the sources, the WAV written at stop and the delivery of results.
#include "platform/voice_lib/vantor_voice.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/json.h"
#include "platform/base/wav_file.h"
#include "platform/voice_lib/voice_script.h"
#include "testing/support/allocation_peak.h"
#include "testing/support/temp_folder.h"
#include "testing/support/wait_until.h"
#include "tools/packtool/toy_assess.h"
#include "tools/packtool/toy_pack.h"

namespace platform {
namespace voice_lib {
namespace {

using script::ScriptedResult;

struct Received {
  std::string text;
  std::thread::id thread;
};

// Collects what the library delivers.
class Inbox {
 public:
  static void Notify(void* context, const char* text, int length) {
    auto* inbox = static_cast<Inbox*>(context);
    std::lock_guard<std::mutex> lock(inbox->mutex_);
    inbox->received_.push_back({std::string(text, static_cast<size_t>(length)),
                                std::this_thread::get_id()});
    inbox->changed_.notify_all();
  }
  // A score takes about a second of processor time in a ThreadSanitizer build, and a machine
  // running the sanitizer suites side by side gave the test a seventh of a processor: a result
  // came 15 seconds after its audio. The wait ends when the result comes.
  static constexpr std::chrono::seconds kResultBound{60};
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kResultBound, [&] { return received_.size() >= count; });
  }
  std::vector<Received> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> received_;
};

class VantorVoiceTest : public ::testing::Test {
 protected:
  VantorVoiceTest() {
    script::ClearScript();
    script::ClearCallRecord();
  }
  ~VantorVoiceTest() override { script::ClearScript(); }

  int NewCloudSession() {
    VANTORVoice::_SDKNEWPARA params;
    params.app_key = "app";
    params.secret_key = "secret-value";
    params.service_url = "wss://voice.zarnclient.example";
    params.cloud = true;
    const std::string log = folder_.Path("voice.log");
    params.log_path = log.c_str();
    return VANTORVoice::session_new(&params);
  }
  // A local session over the toy pack (every resource the same pack); its id, or the
  // library's negative answer (-1000 when the pack could not be written).
  int NewLocalSession(const std::string& log) {
    packtool::ToyPackFiles files;
    std::string error;
    if (!packtool::WriteToyPack(folder_.path(), &files, &error, true))
      return -1000;
    VANTORVoice::_SDKNEWPARA params;
    for (const char* name : {"en.word.score", "en.sent.score", "en.pred.score", "en.pcha.score"})
      params.resources[name] = files.pack;
    params.log_path = log.c_str();
    return VANTORVoice::session_new(&params);
  }
  static std::string LastError() {
    char buffer[300];
    VANTORVoice::get_error_str(buffer, 260);
    return buffer;
  }

  zarn_testing::TempFolder folder_;
};

TEST_F(VantorVoiceTest, SessionsNeedTheirKeysOrResources) {
  VANTORVoice::_SDKNEWPARA local;
  local.cloud = false;
  const char* names[] = {"en.word.score", "en.sent.score", "en.pred.score"};
  for (const char* name : names)
    local.resources[name] = folder_.WriteFile(name, "model");
  EXPECT_LT(VANTORVoice::session_new(&local), 0);
  EXPECT_NE(std::string::npos, LastError().find("en.pcha.score"));
  local.resources["en.pcha.score"] = folder_.Path("missing");
  EXPECT_LT(VANTORVoice::session_new(&local), 0);
  local.resources["en.pcha.score"] = folder_.WriteFile("pcha", "model");
  const int id = VANTORVoice::session_new(&local);
  EXPECT_GE(id, 0);
  EXPECT_EQ(0, VANTORVoice::session_delete(id));

  VANTORVoice::_SDKNEWPARA cloud;
  cloud.cloud = true;
  cloud.app_key = "app";
  cloud.secret_key = "secret";
  EXPECT_LT(VANTORVoice::session_new(&cloud), 0);
  EXPECT_FALSE(LastError().empty());

  char small[8];
  VANTORVoice::get_error_str(small, sizeof(small));
  EXPECT_EQ(7u, std::string(small).size());
}

// A source file whose header declares 4 GiB of data in a 44-byte file is
// refused with the recording's error before anything is sized from it: the
// start holds no more than a few megabytes at once (a reader that sized its
// buffer from the header held 4 GiB, then failed all the same).
TEST_F(VantorVoiceTest, ADamagedSourceFileIsRefused) {
  // A recording's start makes its session's buffers and threads: far less.
  constexpr size_t kMaxStartBytes = 64u << 20;
  const std::string source = folder_.Path("source.wav");
  ASSERT_TRUE(base::WriteWav(source, {}, nullptr));
  std::string bytes = folder_.ReadFile("source.wav");
  ASSERT_EQ(44u, bytes.size());
  bytes.replace(40, 4, std::string(4, '\xff'));
  folder_.WriteFile("source.wav", bytes);
  script::Script scripted;
  scripted.source = "file";
  scripted.source_file = source;
  script::SetScript(scripted);
  const int id = NewCloudSession();
  ASSERT_GE(id, 0);
  VANTORVoice::_SDKSTARTPARA start;
  start.core_type = 9;
  start.ref_text = "hello";
  ASSERT_EQ(0, VANTORVoice::session_start(id, &start));
  zarn_testing::ResetAllocationPeak();
  EXPECT_NE(0, VANTORVoice::start_record());
  EXPECT_LT(zarn_testing::AllocationPeakSinceReset(), kMaxStartBytes);
  EXPECT_EQ(0, VANTORVoice::session_delete(id));
}

TEST_F(VantorVoiceTest, InvalidEvaluationsAreRefused) {
  const int id = NewCloudSession();
  ASSERT_GE(id, 0);
  struct Case {
    int core_type;
    const char* text;
    int stems;
    bool accepted;
  } cases[] = {
      {8, "hello", 0, true}, {9, "hello", 0, true}, {9, "", 0, false}, {14, "", 1, true},
      {15, "", 2, true},     {15, "", 0, false},    {3, "hello", 0, false}, {-1, "x", 1, false},
  };
  for (const Case& c : cases) {
    VANTORVoice::_SDKSTARTPARA start;
    start.core_type = c.core_type;
    start.ref_text = c.text;
    for (int i = 0; i < c.stems; ++i)
      start.stems.push_back("word");
    EXPECT_EQ(c.accepted, VANTORVoice::session_start(id, &start) >= 0) << c.core_type;
  }
  EXPECT_EQ(0, VANTORVoice::session_delete(id));
}

TEST_F(VantorVoiceTest, StopWritesTheFileSourceAndResultsArriveOnASessionThread) {
  const std::vector<int16_t> samples = {1, 2, 3, -4, 500, -600, 7000};
  const std::string source = folder_.Path("source.wav");
  ASSERT_TRUE(base::WriteWav(source, samples, nullptr));
  script::Script scripted;
  scripted.source = "file";
  scripted.source_file = source;
  scripted.evaluations = {{{"{\"result\": {\"overall\": 55}}", 0}, {"second", 5}},
                          {{"third", 0}}};
  script::SetScript(scripted);

  const int id = NewCloudSession();
  ASSERT_GE(id, 0);
  Inbox inbox;
  ASSERT_EQ(0, VANTORVoice::session_set_notify(id, &inbox, &Inbox::Notify));
  VANTORVoice::_SDKSTARTPARA start;
  start.core_type = 9;
  start.ref_text = "hello";
  ASSERT_EQ(0, VANTORVoice::session_start(id, &start));
  ASSERT_EQ(0, VANTORVoice::start_record());
  const std::string saved = folder_.Path("saved.wav");
  ASSERT_EQ(0, VANTORVoice::stop_record_eval(id, saved.c_str()));
  ASSERT_TRUE(inbox.WaitFor(2));
  std::vector<Received> received = inbox.received();
  EXPECT_EQ("{\"result\": {\"overall\": 55}}", received[0].text);
  EXPECT_EQ("second", received[1].text);
  for (const Received& r : received)
    EXPECT_NE(std::this_thread::get_id(), r.thread);

  std::vector<int16_t> written;
  int rate = 0, channels = 0;
  ASSERT_TRUE(base::ReadWav(saved, &written, &rate, &channels));
  EXPECT_EQ(samples, written);
  EXPECT_EQ(16000, rate);
  EXPECT_EQ(1, channels);

  // Null writes nothing.
  ASSERT_EQ(0, VANTORVoice::session_start(id, &start));
  ASSERT_EQ(0, VANTORVoice::start_record());
  ASSERT_EQ(0, VANTORVoice::stop_record_eval(id, nullptr));
  ASSERT_TRUE(inbox.WaitFor(3));
  EXPECT_EQ("third", inbox.received()[2].text);
  script::CallRecord record = script::GetCallRecord();
  ASSERT_EQ(2u, record.stops.size());
  EXPECT_TRUE(record.stops[0].has_path);
  EXPECT_EQ(saved, record.stops[0].path);
  EXPECT_FALSE(record.stops[1].has_path);
  EXPECT_EQ(0, VANTORVoice::session_delete(id));

  // The log holds the app key but never the secret.
  const std::string log = folder_.ReadFile("voice.log");
  EXPECT_NE(std::string::npos, log.find("app_key=app"));
  EXPECT_EQ(std::string::npos, log.find("secret-value"));
}

// A recording whose save fails (a folder stands at its name) is scored all the same: the stop
// answers the failure and the results still come.
TEST_F(VantorVoiceTest, AFailedSaveStillGivesItsResults) {
  script::Script scripted;
  scripted.source = "silence";
  scripted.evaluations = {{{"{\"result\": {\"overall\": 44}}", 0}}};
  script::SetScript(scripted);
  const int id = NewCloudSession();
  ASSERT_GE(id, 0);
  Inbox inbox;
  ASSERT_EQ(0, VANTORVoice::session_set_notify(id, &inbox, &Inbox::Notify));
  VANTORVoice::_SDKSTARTPARA start;
  start.core_type = 9;
  start.ref_text = "hello";
  ASSERT_EQ(0, VANTORVoice::session_start(id, &start));
  ASSERT_EQ(0, VANTORVoice::start_record());
  const std::string blocked = folder_.Path("blocked.wav");
  std::filesystem::create_directories(blocked);
  EXPECT_NE(0, VANTORVoice::stop_record_eval(id, blocked.c_str()));
  ASSERT_TRUE(inbox.WaitFor(1)) << "no result after a failed save";
  EXPECT_EQ("{\"result\": {\"overall\": 44}}", inbox.received()[0].text);
  EXPECT_TRUE(std::filesystem::is_directory(blocked));
  EXPECT_EQ(0, VANTORVoice::session_delete(id));
}

TEST_F(VantorVoiceTest, BufferPathReportsAfterFeedEnd) {
  const int id = NewCloudSession();
  ASSERT_GE(id, 0);
  Inbox inbox;
  ASSERT_EQ(0, VANTORVoice::session_set_notify(id, &inbox, &Inbox::Notify));
  VANTORVoice::_SDKSTARTPARA start;
  start.core_type = 15;
  start.stems = {"apple", "pear"};
  ASSERT_EQ(0, VANTORVoice::session_start(id, &start));
  const char audio[] = {1, 0, 2, 0, 3};
  ASSERT_EQ(0, VANTORVoice::session_feed(id, audio, sizeof(audio)));
  EXPECT_EQ(0u, inbox.received().size());
  ASSERT_EQ(0, VANTORVoice::session_feed_end(id));
  ASSERT_TRUE(inbox.WaitFor(1));
  // No service to score it: an error text, never a made-up score.
  EXPECT_NE(std::string::npos, inbox.received()[0].text.find("error"));
  EXPECT_EQ(std::string::npos, inbox.received()[0].text.find("overall"));
  script::CallRecord record = script::GetCallRecord();
  EXPECT_EQ(std::string(audio, sizeof(audio)), record.fed_bytes);
  ASSERT_EQ(1u, record.starts.size());
  EXPECT_EQ((std::vector<std::string>{"apple", "pear"}), record.starts[0].stems);
  EXPECT_EQ(0, VANTORVoice::session_delete(id));
}

TEST_F(VantorVoiceTest, DeleteWithAResultPendingCallsNothingAfterwards) {
  script::Script scripted;
  scripted.source = "silence";
  scripted.evaluations = {{{"late", 60000}}};
  script::SetScript(scripted);
  const int id = NewCloudSession();
  ASSERT_GE(id, 0);
  Inbox inbox;
  ASSERT_EQ(0, VANTORVoice::session_set_notify(id, &inbox, &Inbox::Notify));
  VANTORVoice::_SDKSTARTPARA start;
  start.core_type = 8;
  start.ref_text = "x";
  ASSERT_EQ(0, VANTORVoice::session_start(id, &start));
  ASSERT_EQ(0, VANTORVoice::start_record());
  ASSERT_EQ(0, VANTORVoice::stop_record_eval(id, nullptr));
  ASSERT_EQ(0, VANTORVoice::session_delete(id));
  EXPECT_TRUE(inbox.received().empty());
  EXPECT_EQ(0, script::GetCallRecord().live_sessions);
  EXPECT_LT(VANTORVoice::session_delete(id), 0);
}

TEST_F(VantorVoiceTest, ScriptedFailuresAnswerTheirCodeAndText) {
  script::Script scripted;
  ASSERT_TRUE(script::ParseScript(
      R"({"failures": {"start_record": {"code": -7, "text": "device busy"}}})", &scripted));
  script::SetScript(scripted);
  const int id = NewCloudSession();
  ASSERT_GE(id, 0);
  VANTORVoice::_SDKSTARTPARA start;
  start.core_type = 9;
  start.ref_text = "x";
  ASSERT_EQ(0, VANTORVoice::session_start(id, &start));
  EXPECT_EQ(-7, VANTORVoice::start_record());
  EXPECT_EQ("device busy", LastError());
  EXPECT_EQ(0, VANTORVoice::session_delete(id));
}

// A local session scores what it was given with the speech engine over the pack it was made
// with: a reading of the text scores high, silence and another text low.
TEST_F(VantorVoiceTest, LocalSessionsScoreTheAudioAgainstTheText) {
  const int id = NewLocalSession("");
  ASSERT_GE(id, 0) << LastError();
  Inbox inbox;
  ASSERT_EQ(0, VANTORVoice::session_set_notify(id, &inbox, &Inbox::Notify));
  const std::vector<int16_t> reading =
      packtool::ToyReadingOfWords(packtool::ToyAssessEnglish(), {"AM", "OU", "IE", "MO"}, 21);
  const std::vector<int16_t> silence(reading.size(), 0);
  const struct Case {
    const char* name;
    int core_type;
    const char* text;
    std::vector<const char*> stems;
    const std::vector<int16_t>* audio;
    bool high;
  } cases[] = {
      {"the sentence read", 8, "am ou ie mo", {}, &reading, true},
      {"the words read", 14, "", {"am", "ou", "ie", "mo"}, &reading, true},
      {"silence", 8, "am ou ie mo", {}, &silence, false},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    VANTORVoice::_SDKSTARTPARA start;
    start.core_type = c.core_type;
    start.ref_text = c.text;
    start.stems = c.stems;
    ASSERT_EQ(0, VANTORVoice::session_start(id, &start)) << c.name;
    ASSERT_EQ(0, VANTORVoice::session_feed(id, c.audio->data(),
                                           static_cast<int>(c.audio->size() * 2)));
    ASSERT_EQ(0, VANTORVoice::session_feed_end(id));
    ASSERT_TRUE(inbox.WaitFor(i + 1)) << c.name;
    Json::Value result;
    const std::string text = inbox.received()[i].text;
    ASSERT_TRUE(platform::base::ParseJsonObject(text, &result)) << text;
    ASSERT_TRUE(result["result"]["overall"].isInt()) << text;
    if (c.high)
      EXPECT_GE(result["result"]["overall"].asInt(), 80) << c.name << ": " << text;
    else
      EXPECT_LT(result["result"]["overall"].asInt(), 50) << c.name << ": " << text;
  }
  EXPECT_EQ(0, VANTORVoice::session_delete(id));
}

// Deleting a session while it scores a long reading stops the scoring within half a second of
// audio instead of waiting for all of it, and delivers nothing afterwards.
TEST_F(VantorVoiceTest, DeleteStopsAScoringInProgress) {
  const int id = NewLocalSession(folder_.Path("scoring.log"));
  ASSERT_GE(id, 0) << LastError();
  Inbox inbox;
  ASSERT_EQ(0, VANTORVoice::session_set_notify(id, &inbox, &Inbox::Notify));
  std::vector<int16_t> reading;
  while (reading.size() < 37u * 16000) {
    const std::vector<int16_t> part =
        packtool::ToyReadingOfWords(packtool::ToyAssessEnglish(), {"AM", "OU", "IE", "MO"}, 21);
    reading.insert(reading.end(), part.begin(), part.end());
  }
  VANTORVoice::_SDKSTARTPARA start;
  start.core_type = 8;
  start.ref_text = "am ou ie mo";
  ASSERT_EQ(0, VANTORVoice::session_start(id, &start));
  ASSERT_EQ(0, VANTORVoice::session_feed(id, reading.data(), static_cast<int>(reading.size() * 2)));
  ASSERT_EQ(0, VANTORVoice::session_feed_end(id));
  ASSERT_TRUE(zarn_testing::WaitUntil(
      [&] { return folder_.ReadFile("scoring.log").find("scoring ") != std::string::npos; }));
  EXPECT_EQ(0, VANTORVoice::session_delete(id));
  EXPECT_TRUE(inbox.received().empty()) << inbox.received()[0].text;
  EXPECT_NE(folder_.ReadFile("scoring.log").find("scoring stopped"), std::string::npos)
      << folder_.ReadFile("scoring.log");
}

// The shipped library takes no script from the environment (with one it would answer 99 for
// any recording): a cloud evaluation there reports that no service answers, while the scripted
// build (tests and the demo) gives the script's result.
TEST_F(VantorVoiceTest, OnlyTheScriptedBuildReadsAScript) {
  const std::string script_file = folder_.Path("script.json");
  {
    std::ofstream out(script_file);
    out << R"({"default_result": "{\"result\": {\"overall\": 99}}"})";
  }
  zarn_testing::ScopedEnvironment environment;
  environment.Set("VANTOR_VOICE_SCRIPT", script_file);
  struct Case {
    const char* path;
    bool scripted;
  };
  for (const Case& c :
       {Case{VANTOR_VOICE_SHIPPED_PATH, false}, Case{VANTOR_VOICE_SCRIPTED_PATH, true}}) {
    SCOPED_TRACE(c.path);
    void* library = dlopen(c.path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_EQ(dlsym(library, "_ZN8platform9voice_lib6script9SetScriptERKNS1_6ScriptE") != nullptr,
              c.scripted);
    auto session_new = reinterpret_cast<int (*)(VANTORVoice::_SDKNEWPARA*)>(
        dlsym(library, "_ZN11VANTORVoice11session_newEPNS_11_SDKNEWPARAE"));
    auto set_notify = reinterpret_cast<int (*)(int, void*, VANTORVoice::NotifyCallback)>(
        dlsym(library, "_ZN11VANTORVoice18session_set_notifyEiPvPFvS0_PKciE"));
    auto start = reinterpret_cast<int (*)(int, VANTORVoice::_SDKSTARTPARA*)>(
        dlsym(library, "_ZN11VANTORVoice13session_startEiPNS_13_SDKSTARTPARAE"));
    auto feed_end = reinterpret_cast<int (*)(int)>(
        dlsym(library, "_ZN11VANTORVoice16session_feed_endEi"));
    auto remove = reinterpret_cast<int (*)(int)>(
        dlsym(library, "_ZN11VANTORVoice14session_deleteEi"));
    ASSERT_TRUE(session_new && set_notify && start && feed_end && remove);
    VANTORVoice::_SDKNEWPARA params;
    params.app_key = "app";
    params.secret_key = "secret-value";
    params.service_url = "wss://voice.zarnclient.example";
    params.cloud = true;
    const int id = session_new(&params);
    ASSERT_GE(id, 0);
    Inbox inbox;
    ASSERT_EQ(0, set_notify(id, &inbox, &Inbox::Notify));
    VANTORVoice::_SDKSTARTPARA evaluation;
    evaluation.core_type = 9;
    evaluation.ref_text = "x";
    ASSERT_EQ(0, start(id, &evaluation));
    ASSERT_EQ(0, feed_end(id));
    ASSERT_TRUE(inbox.WaitFor(1));
    const std::string text = inbox.received()[0].text;
    EXPECT_EQ(text.find("99") != std::string::npos, c.scripted) << text;
    EXPECT_EQ(text.find("no cloud evaluation service") != std::string::npos, !c.scripted) << text;
    EXPECT_EQ(0, remove(id));
    dlclose(library);
  }
}

// A callback that deletes its own session: the call returns, no later result of the session
// is delivered, and the session is gone.
struct SelfDeleting {
  int session = -1;
  int deleted = 1;
  int calls = 0;
  std::mutex mutex;
  std::condition_variable changed;
  static void Notify(void* context, const char*, int) {
    auto* self = static_cast<SelfDeleting*>(context);
    const int deleted = VANTORVoice::session_delete(self->session);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->deleted = deleted;
    ++self->calls;
    self->changed.notify_all();
  }
};

TEST_F(VantorVoiceTest, ACallbackMayDeleteItsOwnSession) {
  script::Script scripted;
  scripted.source = "silence";
  scripted.evaluations = {{{"first", 0}, {"second", 0}}};
  script::SetScript(scripted);
  const int live_before = script::GetCallRecord().live_sessions;
  SelfDeleting receiver;
  receiver.session = NewCloudSession();
  ASSERT_GE(receiver.session, 0);
  ASSERT_EQ(0, VANTORVoice::session_set_notify(receiver.session, &receiver, &SelfDeleting::Notify));
  VANTORVoice::_SDKSTARTPARA start;
  start.core_type = 9;
  start.ref_text = "x";
  ASSERT_EQ(0, VANTORVoice::session_start(receiver.session, &start));
  ASSERT_EQ(0, VANTORVoice::session_feed_end(receiver.session));
  {
    std::unique_lock<std::mutex> lock(receiver.mutex);
    ASSERT_TRUE(receiver.changed.wait_for(lock, std::chrono::seconds(5),
                                          [&] { return receiver.calls > 0; }));
  }
  EXPECT_EQ(0, receiver.deleted);
  // A later session's result proves the library goes on; the deleted one reported once.
  const int other = NewCloudSession();
  ASSERT_GE(other, 0);
  Inbox inbox;
  ASSERT_EQ(0, VANTORVoice::session_set_notify(other, &inbox, &Inbox::Notify));
  ASSERT_EQ(0, VANTORVoice::session_start(other, &start));
  ASSERT_EQ(0, VANTORVoice::session_feed_end(other));
  ASSERT_TRUE(inbox.WaitFor(1));
  EXPECT_EQ(0, VANTORVoice::session_delete(other));
  std::lock_guard<std::mutex> lock(receiver.mutex);
  EXPECT_EQ(1, receiver.calls);
  EXPECT_EQ(live_before, script::GetCallRecord().live_sessions);
}

// The record of calls keeps the latest calls only, however long the process runs.
TEST_F(VantorVoiceTest, TheCallRecordStaysBounded) {
  const int id = NewCloudSession();
  ASSERT_GE(id, 0);
  const std::string block(64 * 1024, 'a');
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(0, VANTORVoice::session_set_notify(id, nullptr, nullptr));
    if (i < 40) {
      ASSERT_EQ(0, VANTORVoice::session_feed(id, block.data(), static_cast<int>(block.size())));
    }
  }
  const script::CallRecord record = script::GetCallRecord();
  EXPECT_LE(record.calls.size(), 2000u);
  EXPECT_EQ("session_set_notify", record.calls.back());
  EXPECT_LE(record.fed_bytes.size(), 1u << 20);
  EXPECT_EQ(0, VANTORVoice::session_delete(id));
}

// Sessions made and deleted for a long time: the library's log turns over,
// and what is on disk is the file and one older copy, the newest line kept.
TEST_F(VantorVoiceTest, TheLogTurnsOverAcrossManySessions) {
  const std::string log = folder_.Path("AudioTextLog.txt");
  const std::string key(3000, 'k');
  int last = -1;
  for (int i = 0; i < 1500; ++i) {  // about 4.5 MiB of lines
    VANTORVoice::_SDKNEWPARA params;
    params.app_key = key.c_str();
    params.secret_key = "secret-value";
    params.service_url = "wss://voice.zarnclient.example";
    params.cloud = true;
    params.log_path = log.c_str();
    last = VANTORVoice::session_new(&params);
    ASSERT_GE(last, 0);
    ASSERT_EQ(0, VANTORVoice::session_delete(last));
  }
  uintmax_t bytes = 0;
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("AudioTextLog", 0) == 0) {
      bytes += entry.file_size();
      ++files;
    }
  }
  EXPECT_LE(bytes, 2u << 20);
  EXPECT_EQ(files, 2u);
  EXPECT_NE(folder_.ReadFile("AudioTextLog.txt")
                .find("[session " + std::to_string(last) + "] session_delete\n"),
            std::string::npos);
}

}  // namespace
}  // namespace voice_lib
}  // namespace platform
