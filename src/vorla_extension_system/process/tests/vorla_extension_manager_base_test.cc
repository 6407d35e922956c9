// The child's plug-in host without a channel: the echo plug-in loaded from a
// temporary extensions folder, every message the host would send recorded.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/vorla_extension_system/ipc/ipc_content_io.h"
#include "src/vorla_extension_system/process/vorla_extension_manager_base.h"
#include "testing/support/temp_folder.h"

namespace vorla_extension {
namespace {

class ManagerBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string version = "zarnclient/tarvolesk/extensions/edu/echo/1.0.0";
    folder_.WriteFile(version + "/manifest.json", "{\"dll_name\":\"libEchoExtension.so\"}");
    std::ifstream in(ECHO_EXTENSION_PATH, std::ios::binary);
    std::ofstream out(folder_.Path(version + "/libEchoExtension.so"), std::ios::binary);
    out << in.rdbuf();
    ASSERT_TRUE(out.good());
    out.close();
    manager_ = std::make_unique<VorlaExtensionManagerBase>(
        "edu", "vorla_echo", [this](const ipc::IPCMessage& message) {
          ipc::content::ContentMethodCallBack answer;
          if (message.message_id == 2009 && ipc::ReadBody(message.payload, &answer)) {
            std::lock_guard<std::mutex> lock(lock_);
            answers_.push_back(answer);
          }
          return true;
        });
    ipc::content::ContentLoadExtension load;
    load.extension_id = "echo";
    load.version = "1.0.0";
    load.callback_id = 0;
    manager_->LoadExtension(load);
    ASSERT_TRUE(manager_->IsLoaded("echo"));
  }

  void Call(const std::string& method, const std::string& params, int32_t callback_id) {
    ipc::content::ContentCallMethod call;
    call.extension_id = "echo";
    call.method = method;
    call.params = params;
    call.callback_id = callback_id;
    manager_->CallMethod(call);
  }

  std::vector<ipc::content::ContentMethodCallBack> Answers() {
    std::lock_guard<std::mutex> lock(lock_);
    return answers_;
  }

  ::zarn_testing::TempFolder folder_;
  ::zarn_testing::ScopedEnv env_{"LOCALAPPDATA", folder_.path().c_str()};
  std::unique_ptr<VorlaExtensionManagerBase> manager_;
  std::mutex lock_;
  std::vector<ipc::content::ContentMethodCallBack> answers_;
};

// Answered callbacks stay until there are more than the bound per extension;
// the least recently answered goes first, and unloading drops them all.
TEST_F(ManagerBaseTest, AnsweredCallbacksAreKeptUpToTheBoundAndDroppedOnUnload) {
  const int32_t calls = static_cast<int32_t>(VorlaExtensionManagerBase::kMaxAnsweredCallbacks) + 5;
  for (int32_t id = 1; id <= calls; ++id)
    Call("Echo", "{}", id);
  EXPECT_EQ(VorlaExtensionManagerBase::kMaxAnsweredCallbacks,
            manager_->CallbackCountForTesting("echo"));
  // A new request with a kept callback id replaces the entry, not adds one.
  Call("Echo", "{}", calls);
  EXPECT_EQ(VorlaExtensionManagerBase::kMaxAnsweredCallbacks,
            manager_->CallbackCountForTesting("echo"));
  EXPECT_EQ(static_cast<size_t>(calls) + 2, Answers().size());  // with the load's

  ipc::content::ContentUnLoadExtension unload;
  unload.extension_id = "echo";
  unload.callback_id = 9;
  manager_->UnLoadExtension(unload);
  EXPECT_FALSE(manager_->IsLoaded("echo"));
  EXPECT_EQ(0u, manager_->CallbackCountForTesting("echo"));
  ASSERT_EQ(9, Answers().back().callback_id);
  EXPECT_EQ(0, Answers().back().code);
}

// The bound drops only answered callbacks: a call the plug-in still holds
// keeps its callback through more than the bound of answered ones, and its
// late answer goes out once, under its own id.
TEST_F(ManagerBaseTest, ACallStillUnansweredOutlivesTheBound) {
  Call("Hold", "{}", 1);
  const int32_t last = static_cast<int32_t>(VorlaExtensionManagerBase::kMaxAnsweredCallbacks) + 6;
  for (int32_t id = 2; id <= last; ++id)
    Call("Echo", "{}", id);
  EXPECT_EQ(VorlaExtensionManagerBase::kMaxAnsweredCallbacks + 1,
            manager_->CallbackCountForTesting("echo"));
  Call("ReleaseHeld", "{\"late\":true}", last + 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto answers_for = [&](int32_t id) {
    std::vector<ipc::content::ContentMethodCallBack> found;
    for (const auto& answer : Answers()) {
      if (answer.callback_id == id)
        found.push_back(answer);
    }
    return found;
  };
  while (answers_for(last + 1).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto held = answers_for(1);
  ASSERT_EQ(1u, held.size());
  EXPECT_EQ(0, held[0].code);
  EXPECT_NE(std::string::npos, held[0].result.find("late")) << held[0].result;
  EXPECT_EQ(1u, answers_for(last + 1).size());
}

}  // namespace
}  // namespace vorla_extension
