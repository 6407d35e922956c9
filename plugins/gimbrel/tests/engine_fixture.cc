/*
 * Drives a real engine against a fake host: StartEngine attaches the context and initialises the
 * engine, Call and ResultCode dispatch methods and read the answers, and Records and LogTexts show
 * what the host received.
 */
#include "plugins/gimbrel/tests/engine_fixture.h"

#include "platform/base/json.h"

namespace gimbrel_test {

Json::Value ParseJsonText(const std::string& text) {
  Json::Value value;
  platform::base::ParseJson(text, &value);
  return value;
}

void ExpectConsecutiveLids(const std::vector<ZariRecord>& records) {
  // Compares with the first record's number, so lists of none or one pass.
  for (size_t i = 1; i < records.size(); ++i)
    EXPECT_EQ(records[0].lid() + static_cast<int64_t>(i), records[i].lid()) << i;
}

EngineTest::EngineTest()
    : engine_(std::make_unique<ems::ZariExtensionEngine>(folder_.path() + "/")) {}

EngineTest::~EngineTest() {
  // Leaves the process's one client uninitialised for the next test.
  engine_->Uninit();
  // Detached only after Uninit, so that the context still has its host while the engine shuts
  // down.
  context_.Detach();
  engine_.reset();
}

void EngineTest::StartEngine() {
  context_.Attach(&host_, &host_.events());
  engine_->Init(&context_);
}

zarn_testing::RecordedAnswer EngineTest::Call(const std::string& method, const std::string& params) {
  auto callback = std::make_shared<zarn_testing::RecordingMethodCallback>();
  engine_->DispatchMethod(method, params, callback.get());
  std::vector<zarn_testing::RecordedAnswer> answers = callback->answers();
  // This expectation does not end the test, hence the default answer below when none came.
  EXPECT_EQ(1u, answers.size()) << method << " " << params;
  return answers.empty() ? zarn_testing::RecordedAnswer() : answers.front();
}

int EngineTest::ResultCode(const std::string& method, const std::string& params) {
  zarn_testing::RecordedAnswer answer = Call(method, params);
  if (!answer.success)
    return -1000;
  // An answer object without the code reads as 0, since jsoncpp converts a null value to 0.
  return ParseJsonText(answer.text)["chat_result_code"].asInt();
}

std::vector<ZariRecord> EngineTest::Records() {
  std::vector<ZariRecord> records;
  for (const zarn_testing::RecordedReport& report : host_.reports().reports())
    records.push_back({report.logstore, ParseJsonText(report.json)});
  return records;
}

std::vector<std::string> EngineTest::LogTexts() {
  std::vector<std::string> texts;
  for (const zarn_testing::RecordedLogLine& line : host_.api().log_lines())
    texts.push_back(line.text);
  return texts;
}

}  // namespace gimbrel_test
