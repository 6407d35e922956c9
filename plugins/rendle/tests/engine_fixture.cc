/*
 * Runs a CSpeechEvalEngine inside the test process, with its folders, environment and voice script
 * in place before the engine is built. A test calls StartEngine, sends page methods through Call,
 * then waits on the library's call record or the host's events, because recording work goes on in
 * another thread after the answer. Script, call record and program folder override are shared by
 * the whole process, so the constructor sets them anew.
 */
#include "plugins/rendle/tests/engine_fixture.h"

#include "plugins/rendle/rendle_seams.h"
#include "testing/support/wait_until.h"

namespace rendle {

namespace script = platform::voice_lib::script;

RendleEngineTest::RendleEngineTest() {
  environment_.Set("LOCALAPPDATA", data_.path());
  environment_.Unset(script::kScriptFileVariable);
  environment_.Unset(script::kRecordFileVariable);
  WriteLocalResources(program_);
  const std::string program = program_.path();
  SetProgramFolderForTesting([program]() { return program; });
  UseScript(script::Script());
  script::ClearCallRecord();
  engine_ = std::make_unique<CSpeechEvalEngine>();
}

RendleEngineTest::~RendleEngineTest() {
  // Does nothing if the test has stopped the engine itself. The overrides go only after the engine
  // is gone, including a processor count a test may have set.
  StopEngine();
  engine_.reset();
  SetProgramFolderForTesting(nullptr);
  SetProcessorCountForTesting(nullptr);
  script::ClearScript();
}

void RendleEngineTest::WriteLocalResources(const zarn_testing::TempFolder& folder) {
  for (const char* name : {"eng.wrd.pydnn.16bit", "eng.snt.pydnn.16bit", "eng.pred.pydnn.16bit",
                           "eng.pcha.pydnn.16bit"})
    folder.WriteFile(std::string("res/ailab/eval/bin/") + name, "model");
}

void RendleEngineTest::UseScript(script::Script script) {
  if (script.source == "device")
    script.source = "silence";
  // Evaluations the test did not script are answered, as a scoring library would.
  if (script.default_result.empty())
    script.default_result = R"({"result": {"overall": 80}})";
  script::SetScript(script);
}

void RendleEngineTest::StartEngine() {
  context_.Attach(&host_, &host_.events());
  engine_->Initialize(&context_);
  started_ = true;
}

void RendleEngineTest::StopEngine() {
  if (!started_)
    return;
  // The context stays attached until UnInitialize has returned, the reverse of StartEngine's
  // order.
  engine_->UnInitialize();
  context_.Detach();
  started_ = false;
}

zarn_testing::RecordedAnswer RendleEngineTest::Call(const std::string& method,
                                               const std::string& params) {
  zarn_testing::RecordingMethodCallback callback;
  engine_->DispatchMethod(method, params, &callback);
  // The callback lives on this stack, so its single answer has to arrive before DispatchMethod
  // returns.
  EXPECT_EQ(1u, callback.answers().size()) << method;
  return callback.First();
}

script::CallRecord RendleEngineTest::WaitForStarts(size_t count) {
  // A timeout marks the test failed but still returns the shorter record, so check its size before
  // indexing.
  EXPECT_TRUE(zarn_testing::WaitUntil([&] { return script::GetCallRecord().starts.size() >= count; }))
      << count << " starts";
  return script::GetCallRecord();
}

script::CallRecord RendleEngineTest::WaitForStops(size_t count) {
  EXPECT_TRUE(zarn_testing::WaitUntil([&] { return script::GetCallRecord().stops.size() >= count; }))
      << count << " stops";
  return script::GetCallRecord();
}

std::vector<zarn_testing::RecordedEvent> RendleEngineTest::WaitForEvents(size_t count) {
  EXPECT_TRUE(host_.events().WaitForEvents(count)) << count << " events";
  return host_.events().events();
}

std::string StartParams(const std::string& context,
                        const std::string& rendlett_type,
                        const std::string& eval_type,
                        const std::string& stems,
                        const std::string& extra) {
  // Stems are raw JSON and extra follows them directly, so it must open with a comma, as in ,
  // "rateScale": 2.
  return R"({"context": ")" + context + R"(", "activityType": "reading", "audioEvalType": ")" +
         eval_type + R"(", "rendlettType": ")" + rendlett_type + R"(", "stems": )" + stems +
         extra + "}";
}

}  // namespace rendle
