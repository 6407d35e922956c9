// The engine from rendle_core over a real ExtensionContext and the real voice
// library, with a temp program folder (holding the four local resources) and
// a temp LOCALAPPDATA.
#ifndef PLUGINS_RENDLE_TESTS_ENGINE_FIXTURE_H_
#define PLUGINS_RENDLE_TESTS_ENGINE_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/voice_lib/voice_script.h"
#include "plugins/rendle/speech_eval_engine.h"
#include "plugins/scaffold/extension_context.h"
#include "testing/support/fake_extension_host.h"
#include "testing/support/temp_folder.h"

namespace rendle {

class RendleEngineTest : public ::testing::Test {
 protected:
  RendleEngineTest();
  ~RendleEngineTest() override;

  // Writes the four local resources below |folder|.
  static void WriteLocalResources(const testing::TempFolder& folder);
  // Sets the script (silence as the source unless it says otherwise).
  static void UseScript(platform::voice_lib::script::Script script);

  void StartEngine();
  void StopEngine();

  testing::RecordedAnswer Call(const std::string& method, const std::string& params);
  // Waits until the voice library has received |count| starts / stops.
  platform::voice_lib::script::CallRecord WaitForStarts(size_t count);
  platform::voice_lib::script::CallRecord WaitForStops(size_t count);
  std::vector<testing::RecordedEvent> WaitForEvents(size_t count);
  std::string Recordings() const { return data_.path() + "/zarnclient/tarvolesk/stuAudios/"; }

  testing::TempFolder data_;
  testing::TempFolder program_;
  testing::ScopedEnvironment environment_;
  testing::FakeExtensionHost host_;
  ExtensionContext context_;
  std::unique_ptr<CSpeechEvalEngine> engine_;
  bool started_ = false;
};

std::string StartParams(const std::string& context,
                        const std::string& rendlett_type = "AIlabOnline",
                        const std::string& eval_type = "engSent",
                        const std::string& stems = R"(["hello world"])",
                        const std::string& extra = "");

}  // namespace rendle

#endif  // PLUGINS_RENDLE_TESTS_ENGINE_FIXTURE_H_
