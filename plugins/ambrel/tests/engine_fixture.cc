/*
 * Builds and tears down the engine the tests drive, and lets them inject failures into its file
 * and network calls. SetUp only writes app.json, so a test can still seed folders or change the
 * configuration before StartEngine passes the engine pointers to the fixture's sleeper, file
 * system and host. Calls go through DispatchMethod with a recording callback that the fixture
 * keeps alive, since an answer may arrive after the call returns. TearDown uninitializes and
 * destroys the engine before detaching the context it was given.
 */
#include "plugins/ambrel/tests/engine_fixture.h"

#include "plugins/ambrel/ambrel_util.h"

namespace ambrel_test {

namespace {
bool Matches(const std::string& path, const std::string& fragment) {
  // find("") succeeds at position 0, so without the empty check an unset fragment would fail every
  // call.
  return !fragment.empty() && path.find(fragment) != std::string::npos;
}
}  // namespace

bool FaultyFileSystem::Rename(const std::string& from,
                              const std::string& to,
                              std::error_code* error) {
  // The source path is tested here, while CopyFile tests the destination.
  if (Matches(from, fail_rename)) {
    *error = std::make_error_code(std::errc::device_or_resource_busy);
    return false;
  }
  return FileSystemSeam::Rename(from, to, error);
}

bool FaultyFileSystem::CopyFile(const std::string& from,
                                const std::string& to,
                                std::error_code* error) {
  if (Matches(to, fail_copy)) {
    *error = std::make_error_code(std::errc::no_space_on_device);
    return false;
  }
  return FileSystemSeam::CopyFile(from, to, error);
}

bool FaultyFileSystem::CreateFolders(const std::string& folder, std::error_code* error) {
  if (Matches(folder, fail_create)) {
    *error = std::make_error_code(std::errc::permission_denied);
    return false;
  }
  return FileSystemSeam::CreateFolders(folder, error);
}

int ScriptedNetwork::StartRequest(const char* url,
                                  int url_length,
                                  const char* options,
                                  int options_length,
                                  const char* body,
                                  int body_length,
                                  RequestClient* client) {
  // The base call comes first because the hook needs the id; the hook still runs before the caller
  // has it.
  int id = FakeNetworkDelegate::StartRequest(url, url_length, options, options_length, body,
                                             body_length, client);
  if (on_start)
    on_start(id, client);
  return id;
}

void EngineTest::SetUp() {
  WriteAppConfig();
}

void EngineTest::TearDown() {
  // Null when a test never called StartEngine.
  if (engine_)
    engine_->UnInitialize();
  // callbacks_ is declared after engine_ and would be destroyed first, so the engine has to go
  // here, while its callbacks still exist.
  engine_.reset();
  context_.Detach();
}

void EngineTest::WriteAppConfig(const std::string& server_url) {
  // The URL is pasted in without escaping, so it must hold no quote or backslash.
  program_.WriteFile("app.json", "{\"pn\": \"pn1\", \"tn\": \"tn1\", \"server_url\": \"" +
                                     server_url + "\", \"window_title_name\": \"Zarn Test\"}");
}

void EngineTest::StartEngine() {
  ems::DefaultExtensionEngine::Options options;
  options.sleeper = &sleeper_;
  options.file_system = &file_system_;
  options.data_folder = data_.path();
  ems::DefaultExtensionEngineWin::PlatformOptions platform;
  platform.program_folder = program_.path();
  platform.plugin_folder = plugin_.path();
  engine_ = std::make_unique<ems::DefaultExtensionEngineWin>(options, platform);
  context_.Attach(&host_, &host_.events());
  engine_->Initialize(&context_);
}

std::shared_ptr<zarn_testing::RecordingMethodCallback> EngineTest::Call(const std::string& method,
                                                                   const std::string& params) {
  auto callback = std::make_shared<zarn_testing::RecordingMethodCallback>();
  // The engine gets only a raw pointer below; this copy keeps the callback valid if the caller
  // drops its own.
  callbacks_.push_back(callback);
  engine_->DispatchMethod(method, params, callback.get());
  return callback;
}

zarn_testing::RecordedAnswer EngineTest::CallOnce(const std::string& method, const std::string& params) {
  auto callback = Call(method, params);
  auto answers = callback->answers();
  // This check does not stop the test, hence the default answer below when nothing was recorded.
  EXPECT_EQ(answers.size(), 1u) << method << " " << params;
  return answers.empty() ? zarn_testing::RecordedAnswer() : answers[0];
}

std::string EngineTest::DataPath(const std::string& relative) const {
  return data_.Path(relative);
}

Json::Value EngineTest::Parse(const std::string& text) {
  Json::Value value;
  ems::ParseJson(text, &value);
  return value;
}

}  // namespace ambrel_test
