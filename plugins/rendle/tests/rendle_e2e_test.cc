// libRendle.so with libvantor_voice.so beside it, in the generic stdin client
// started from a temp program folder: the library runs on a script file with
// the file source and writes its record of calls to a file.
#include <dirent.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/base/json.h"
#include "platform/base/wav_file.h"
#include "testing/stdin_client/stdin_client_process.h"
#include "testing/support/client_install.h"
#include "testing/support/temp_folder.h"
#include "testing/support/wait_until.h"
#include "testing/support/process_probe.h"

namespace {

// The parse result is not checked here; bad text shows up in the fields a test reads afterwards.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  platform::base::ParseJson(text, &value);
  return value;
}



// Compared character for character with the event's "answer", so the result text has to pass
// through the plug-in unchanged.
const char kScored[] = R"({"result": {"overall": 85}})";

class RendleInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // Everything is copied into one temp folder, because the plug-in expects the voice library
    // beside it and the local models below the program folder. A failed ASSERT in SetUp keeps the
    // test body from running.
    ASSERT_TRUE(zarn_testing::CopyExecutableFile(STDIN_CLIENT_PATH, client_));
    ASSERT_TRUE(zarn_testing::CopyExecutableFile(RENDLE_PATH, program_.Path("libRendle.so")));
    ASSERT_TRUE(
        zarn_testing::CopyExecutableFile(VANTOR_VOICE_PATH, program_.Path("libvantor_voice.so")));
    for (const char* name : {"eng.wrd.pydnn.16bit", "eng.snt.pydnn.16bit",
                             "eng.pred.pydnn.16bit", "eng.pcha.pydnn.16bit"})
      program_.WriteFile(std::string("res/ailab/eval/bin/") + name, "model");
    // Steps of 37 modulo 2000 give -1000, -963, -926 and so on, within -1000 to 999. As 37 and
    // 2000 share no factor, all 1600 samples differ, so a lost or shifted sample shows in the
    // saved file.
    for (int i = 0; i < 1600; ++i)
      samples_.push_back(static_cast<int16_t>((i * 37) % 2000 - 1000));
    ASSERT_TRUE(platform::base::WriteWav(data_.Path("source.wav"), samples_, nullptr));
    Json::Value script(Json::objectValue);
    script["source"] = "file";
    script["source_file"] = data_.Path("source.wav");
    Json::Value evaluations(Json::arrayValue);
    // One entry per recording, in order: rec1 gets a score, rec2 the text holding "error", rec3 a
    // score. The first and fourth entries are equal, so rec4 is scored alike whether or not the
    // reload starts the list over.
    for (const char* text : {kScored, R"({"result": {"overall": 90, "x": "error"}})", kScored,
                             kScored}) {
      Json::Value result(Json::objectValue);
      result["text"] = text;
      Json::Value one(Json::arrayValue);
      one.append(result);
      evaluations.append(one);
    }
    script["evaluations"] = evaluations;
    data_.WriteFile("script.json", script.toStyledString());
    ASSERT_TRUE(process_.Start(client_, {program_.Path("libRendle.so"), "rendle", "0"},
                               {"LOCALAPPDATA=" + data_.Path("appdata"),
                                "VANTOR_VOICE_SCRIPT=" + data_.Path("script.json"),
                                "VANTOR_VOICE_RECORD=" + data_.Path("record.json")}));
  }

  // The answer's text is itself a JSON document, so it is parsed a second time to reach the value
  // the handler passed to BuildCallResult.
  std::string Value(const Json::Value& answer) {
    return Parse(answer["text"].asString())["调用结果ret:"].asString();
  }
  // Reads the file afresh on each call, which lets WaitUntil poll it while the client is still
  // running.
  Json::Value Record() { return Parse(data_.ReadFile("record.json")); }
  // The events printed from output line |from| on.
  std::vector<Json::Value> EventsFrom(size_t from) {
    std::vector<Json::Value> events;
    std::vector<Json::Value> lines = process_.Lines();
    for (size_t i = from; i < lines.size(); ++i)
      if (lines[i].isMember("event"))
        events.push_back(lines[i]);
    return events;
  }
  std::vector<Json::Value> WaitForEventsFrom(size_t from, size_t count) {
    // The wait's outcome is dropped and the events are read again, so the list may be shorter or
    // longer than count. Callers assert the exact size, which also catches a duplicate event.
    zarn_testing::WaitUntil([&] { return EventsFrom(from).size() >= count; },
                       std::chrono::milliseconds(zarn_testing::kStdinClientWaitMs));
    return EventsFrom(from);
  }

  zarn_testing::TempFolder program_;
  zarn_testing::TempFolder data_;
  std::vector<int16_t> samples_;
  // Initialized from program_, so it must stay declared after it. process_ comes last and is
  // therefore destroyed first, while both temp folders still exist.
  const std::string client_ = program_.Path("extension_stdin_client");
  zarn_testing::StdinClientProcess process_;
};

TEST_F(RendleInProcess, RecordSaveRenameWordListsAndTeardown) {
  // Start leaves the plug-in initialized, so it is stopped first to get the thread count of a
  // loaded but idle plug-in. The count after the later uninit is compared with this one.
  ASSERT_EQ(0, process_.Command("uninit"));
  const int threads_before = zarn_testing::ThreadCount(process_.pid());
  ASSERT_EQ(0, process_.Command("init"));

  // 1, 2: a cloud recording with one text, saved at its stop.
  const size_t start_line = process_.Lines().size();
  Json::Value answer = process_.Call(
      "StartRecord", R"({"context": "rec1", "activityType": "reading", "audioEvalType": "engSent", "rendlettType": "AIlabOnline", "stems": ["hello"]})");
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  EXPECT_EQ("开始录音", Value(answer));
  // The answer says only that the stop was queued on the message thread; the result event comes
  // later and has to be waited for.
  answer = process_.Call("StopRecord", R"({"context": "rec1", "isSaveFile": "true"})");
  EXPECT_EQ("停止录音", Value(answer));
  std::vector<Json::Value> events = WaitForEventsFrom(start_line, 1);
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ("speechDataReport", events[0]["event"].asString());
  Json::Value data = Parse(events[0]["data"].asString());
  EXPECT_EQ("rec1", data["context"].asString());
  EXPECT_EQ("reading", data["activityType"].asString());
  EXPECT_EQ(kScored, data["answer"].asString());
  const std::string recordings = data_.Path("appdata/zarnclient/tarvolesk/stuAudios/");
  std::vector<int16_t> saved;
  int rate = 0, channels = 0;
  // Read only after the event, since the stop's answer does not mean that the file has been
  // written.
  ASSERT_TRUE(platform::base::ReadWav(recordings + "rec1.wav", &saved, &rate, &channels));
  EXPECT_EQ(samples_, saved);
  Json::Value record = Record();
  ASSERT_EQ(1u, record["starts"].size());
  EXPECT_EQ(9, record["starts"][0]["core_type"].asInt());
  // "engSent" is not "engCldPcha", so multi_stem is 0 and the first stem alone travels as the
  // text.
  EXPECT_EQ("hello", record["starts"][0]["ref_text"].asString());

  // 3: the rename answers the new path.
  answer = process_.Call("ReSetAudioName", R"({"context": "rec1", "newName": "renamed"})");
  ASSERT_TRUE(answer["success"].asBool()) << answer;
  EXPECT_EQ(recordings + "renamed.wav", Value(answer));
  EXPECT_FALSE(data_.ReadFile("appdata/zarnclient/tarvolesk/stuAudios/renamed.wav").empty());

  // 4, 5: a local word list; its result holds "error" and sends no event.
  const size_t list_line = process_.Lines().size();
  process_.Call("StartRecord", R"({"context": "rec2", "activityType": "words", "audioEvalType": "engCldPcha", "rendlettType": "local", "stems": ["one", "two", "three"]})");
  process_.Call("StopRecord", R"({"context": "rec2", "isSaveFile": "false"})");
  // The record covers the whole process, so two stops means rec1's and rec2's. Polling is needed
  // because StopRecord returns before the library is called.
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return Record()["stops"].size() == 2; }));
  record = Record();
  EXPECT_EQ(14, record["starts"][1]["core_type"].asInt());
  // "engCldPcha" sets multi_stem to 1, so the full list is passed on, in page order.
  ASSERT_EQ(3u, record["starts"][1]["stems"].size());
  EXPECT_EQ("one", record["starts"][1]["stems"][0].asString());
  EXPECT_EQ("two", record["starts"][1]["stems"][1].asString());
  EXPECT_EQ("three", record["starts"][1]["stems"][2].asString());
  // isSaveFile was "false", so the library gets no path to write, although the request carries
  // one.
  EXPECT_TRUE(record["stops"][1]["path"].isNull());
  // A later recording's event proves the dropped one had its turn.
  process_.Call("StartRecord", R"({"context": "rec3", "activityType": "a", "audioEvalType": "engSent", "rendlettType": "AIlabOnline", "stems": ["x"]})");
  process_.Call("StopRecord", R"({"context": "rec3", "isSaveFile": "false"})");
  events = WaitForEventsFrom(list_line, 1);
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ("rec3", Parse(events[0]["data"].asString())["context"].asString());

  // 6: no thread is left after Uninitialize; unload unmaps the plug-in; a new
  // load records again.
  ASSERT_EQ(0, process_.Command("uninit"));
  EXPECT_EQ(threads_before, zarn_testing::ThreadCount(process_.pid()));
  ASSERT_EQ(0, process_.Command("unload"));
  // Looks for the library's path in the process's memory maps; a reference still held on it would
  // keep it mapped.
  EXPECT_FALSE(zarn_testing::MapsHold(process_.pid(), program_.Path("libRendle.so")));
  ASSERT_EQ(0, process_.Command("load"));
  ASSERT_EQ(0, process_.Command("init"));
  const size_t reload_line = process_.Lines().size();
  process_.Call("StartRecord", R"({"context": "rec4", "activityType": "a", "audioEvalType": "engSent", "rendlettType": "AIlabOnline", "stems": ["x"]})");
  process_.Call("StopRecord", R"({"context": "rec4", "isSaveFile": "false"})");
  events = WaitForEventsFrom(reload_line, 1);
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ("rec4", Parse(events[0]["data"].asString())["context"].asString());
  // Quit comes with the plug-in still initialized, so a zero exit code also covers ending the
  // process without an uninit command.
  EXPECT_EQ(0, process_.Quit());
}

}  // namespace
