#ifndef SRC_VORLA_EXTENSION_SYSTEM_FRAME_VORLA_EMS_PLAYER_CLIENT_HOST_H_
#define SRC_VORLA_EXTENSION_SYSTEM_FRAME_VORLA_EMS_PLAYER_CLIENT_HOST_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/cef/ref_counted.h"

namespace vorla_extension {

namespace ipc {
struct IPCMessage;
}

// The browser's end of the frames of extension children. A child announces a
// frame block with a 2008; on the IO task thread this host checks that the
// block exists and holds the announced picture, hands its name to the page
// media-stream provider with a release callback, counts the references the
// provider took, and gives the block back with a 2007 when the last one is
// released (at once when the provider took none).
//
// It also remembers every block name each child announced, so that the names
// a dead child leaves in shared memory can be removed.
//
// Everything the posted tasks and the release callback touch lives in a
// shared state: a release that arrives after the host is gone is dropped.
class VorlaEMSPlayerClientHost : public platform::cef::RefCounted {
 public:
  // Sends one message to the process that hosts |extension_id|; false when it
  // could not be sent.
  using Sender = std::function<bool(const std::string& extension_id, const ipc::IPCMessage&)>;

  explicit VorlaEMSPlayerClientHost(Sender sender);

  // Takes a child's 2008 (class 1001) from any thread and handles it on the IO
  // task thread; false for any other message.
  bool OnMessageReceived(const ipc::IPCMessage& message);

  // One reference of the provider to |block_name| is let go; from any thread.
  void OnShmReleaseCallback(const std::string& block_name, const std::string& extension_name);

  // Removes from shared memory the block names announced by the child whose
  // queue is |child_queue_id| (call it once the child is found gone); the
  // number of names that still existed.
  size_t RemoveBlocksOfChild(int64_t child_queue_id);
  // The same for every child (at shutdown, after the children have ended).
  size_t RemoveAllBlocks();

  // Blocks the provider still holds references to; a block counts until its
  // 2007 has been handed to the sender.
  size_t OutstandingBlockCount() const;

  struct State;

 protected:
  ~VorlaEMSPlayerClientHost() override;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_FRAME_VORLA_EMS_PLAYER_CLIENT_HOST_H_
