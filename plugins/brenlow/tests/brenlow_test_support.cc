/*
 * Drives a Brenlow extension inside the test process and turns what it did into plain strings that
 * tests can compare. The fixture builds the extension against a fake host, sends it method calls,
 * and reads back answers, host events, log lines and recovery rows. The SDK side is read through
 * the script call log, which lives outside the fixture, so it is cleared at both ends of a test.
 * Initialize is separate from construction so that a test can first set the host's withhold flags.
 */
#include "plugins/brenlow/tests/brenlow_test_support.h"

#include "platform/base/base64.h"
#include "platform/base/json.h"
#include "testing/support/wait_until.h"
#include "zego/zego_avkit.h"

namespace brenlow_testing {

namespace script = platform::zego::script;

std::string RecordText(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::string text;
  for (const auto& row : rows)
    text += "<extensiion_recovery>" + row.first + ":" + row.second + "</extensiion_recovery>";
  return text;
}

// Bytes 1 to 32, none of them zero, which Base64 turns into 44 characters.
std::string Signature32() {
  std::string bytes;
  for (int i = 0; i < 32; ++i)
    bytes += static_cast<char>(i + 1);
  return platform::base::Base64Encode(bytes);
}

std::string StartEngineParams(int business_type) {
  return R"({"appId": 1234567, "businessType": )" + std::to_string(business_type) +
         R"(, "appSignature": ")" + Signature32() + R"("})";
}

std::vector<std::string> CallNames() {
  std::vector<std::string> names;
  for (const auto& call : script::Calls())
    names.push_back(call.name);
  return names;
}

std::vector<std::string> CallsSeen() {
  std::vector<std::string> seen;
  for (const auto& call : script::Calls())
    seen.push_back(call.name + ":" + platform::base::WriteCompactJson(call.args));
  return seen;
}

// The value goes in unquoted, so a string must bring its own quotes. The "S:" prefix lets the
// result be compared directly with what Answer returns.
std::string Ret(const std::string& value) {
  return "S:{\n\t\"ret\" : " + value + "\n}\n";
}

std::vector<std::string> CallArgs(const std::string& name) {
  std::vector<std::string> args;
  for (const auto& call : script::Calls(name))
    args.push_back(platform::base::WriteCompactJson(call.args));
  return args;
}

BrenlowTest::BrenlowTest() {
  // Set before the extension exists, so it can't see the real folder even while being constructed.
  env_.Set("LOCALAPPDATA", app_data_.path());
  script::ClearCalls();
  script::ClearRules();
  impl_ = std::make_unique<brenlow::ExtensionImpl>(std::chrono::milliseconds(300));
}

BrenlowTest::~BrenlowTest() {
  // The extension is shut down and destroyed before the SDK is uninitialized, and the script is
  // cleared last, so calls made during teardown don't reach the next test.
  impl_->Uninitialize();
  impl_.reset();
  ZEGO::AV::UninitSDK();
  script::ClearRules();
  script::ClearCalls();
}

int BrenlowTest::Initialize() {
  return impl_->Initialize(&host_, host_.GetEventNotify());
}

std::shared_ptr<zarn_testing::RecordingMethodCallback> BrenlowTest::Call(
    const std::string& method,
    const std::string& params) {
  auto callback = std::make_shared<zarn_testing::RecordingMethodCallback>();
  // CallMethod gets only a raw pointer. The fixture's copy keeps the callback alive past the
  // destructor body, where impl_ is destroyed, even if the test drops the returned one.
  callbacks_.push_back(callback);
  impl_->CallMethod(method.c_str(), static_cast<int>(method.size()), params.c_str(),
                    static_cast<int>(params.size()), callback.get());
  return callback;
}

std::string BrenlowTest::Answer(const std::string& method, const std::string& params) {
  auto answer = Call(method, params)->First();
  return answer.success ? "S:" + answer.text
                        : "F" + std::to_string(answer.code) + ":" + answer.text;
}

void BrenlowTest::StartEngine() {
  // A failed ASSERT_EQ leaves only this function: the call log stays uncleared and the calling
  // test runs on.
  ASSERT_EQ(Answer("StartEngine", StartEngineParams()), "S:");
  script::ClearCalls();
}

std::vector<std::pair<std::string, std::string>> BrenlowTest::Rows() {
  // A missing store reads as no rows, so WaitForRows can poll before the store exists.
  auto* store = host_.recovery().store("zego_ext");
  return store ? store->rows() : std::vector<std::pair<std::string, std::string>>();
}

bool BrenlowTest::WaitForRows(size_t count) {
  return zarn_testing::WaitUntil([&] { return Rows().size() >= count; });
}

std::vector<std::string> BrenlowTest::LogTexts() {
  std::vector<std::string> texts;
  for (const auto& line : host_.api().log_lines())
    texts.push_back(line.text);
  return texts;
}

// Matches a whole line exactly, not a substring.
bool BrenlowTest::HasLog(const std::string& text) {
  for (const auto& line : LogTexts())
    if (line == text)
      return true;
  return false;
}

std::vector<std::string> BrenlowTest::Events() {
  std::vector<std::string> events;
  for (const auto& event : host_.events().events())
    events.push_back(event.event + "|" + event.data);
  return events;
}

}  // namespace brenlow_testing
