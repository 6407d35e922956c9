#ifndef SRC_VORLA_EXTENSION_SYSTEM_FRAME_TESTS_FRAME_CHILD_HARNESS_H_
#define SRC_VORLA_EXTENSION_SYSTEM_FRAME_TESTS_FRAME_CHILD_HARNESS_H_

#include <stdint.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cef/ref_counted.h"
#include "testing/support/child_process_runner.h"
#include "testing/support/temp_folder.h"

namespace platform {
namespace cef {
class TaskThread;
}
}  // namespace platform

namespace vorla_extension {

class VorlaEMSPlayerClientHost;

namespace ipc {
class IPCMessagerImpl;
class VorlaIpcChannelHost;
struct IPCMessage;
}  // namespace ipc

// The browser side of one extension child that runs the frame pusher: UI and
// IO task threads, the messager, a channel host and the frame host, with a
// real zarnclient child started with the extension switches. The page
// provider is whatever the caller installed.
class FrameChildHarness {
 public:
  FrameChildHarness();
  ~FrameChildHarness();

  // Starts the child and loads the frame pusher; false (with |error|) when
  // the load was not answered with success.
  bool Start(std::string* error);
  // Calls a method of the frame pusher; false when no answer came in time.
  bool Call(const std::string& method, const std::string& params, std::string* answer);
  // Tells the child to quit and waits for its exit status (-1 on time-out).
  int Quit();
  void KillChild();

  VorlaEMSPlayerClientHost* frame_host() const { return frame_host_.get(); }
  int64_t child_queue_id() const;
  pid_t child_pid() const { return child_.pid(); }

 private:
  void OnChildMessage(const ipc::IPCMessage& message);
  bool SendToChild(const ipc::IPCMessage& message);
  void DropChannel();
  bool WaitForAnswer(int32_t callback_id, int32_t* code, std::string* text);

  zarn_testing::TempFolder program_;
  zarn_testing::TempFolder data_;
  platform::cef::RefPtr<platform::cef::TaskThread> ui_;
  platform::cef::RefPtr<platform::cef::TaskThread> io_;
  std::shared_ptr<ipc::IPCMessagerImpl> messager_;
  platform::cef::RefPtr<VorlaEMSPlayerClientHost> frame_host_;
  std::mutex channel_lock_;  // the frame host sends from the IO thread
  platform::cef::RefPtr<ipc::VorlaIpcChannelHost> channel_host_;
  int64_t child_queue_id_ = -1;
  zarn_testing::ScopedChildProcess child_;
  int32_t next_callback_id_ = 1;

  std::mutex lock_;
  std::condition_variable changed_;
  std::map<int32_t, std::pair<int32_t, std::string>> answers_;
};

}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_FRAME_TESTS_FRAME_CHILD_HARNESS_H_
