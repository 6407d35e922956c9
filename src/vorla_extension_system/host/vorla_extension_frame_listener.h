/*
 * Adapts the frame host to the listener interface: a message offered by the dispatcher goes
 * straight to the frame host, whose return value decides whether later listeners still see it.
 */
#ifndef SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_FRAME_LISTENER_H_
#define SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_FRAME_LISTENER_H_

#include "platform/cef/ref_counted.h"
#include "src/vorla_extension_system/frame/vorla_ems_player_client_host.h"
#include "src/vorla_extension_system/host/vorla_extension_ipc_listener.h"

namespace vorla_extension {

// The frame host's place among the dispatcher's listeners: it takes the
// children's frame announcements (2008).
class VorlaExtensionFrameListener : public VorlaExtensionIPCListener {
 public:
  // The frame host must not be null, as it is used unchecked for every message; this listener's
  // reference keeps it alive.
  explicit VorlaExtensionFrameListener(platform::cef::RefPtr<VorlaEMSPlayerClientHost> frame_host)
      : frame_host_(std::move(frame_host)) {}

  bool OnMessageReceived(const ipc::IPCMessage& message) override {
    return frame_host_->OnMessageReceived(message);
  }

 protected:
  ~VorlaExtensionFrameListener() override = default;

 private:
  const platform::cef::RefPtr<VorlaEMSPlayerClientHost> frame_host_;
};

}  // namespace vorla_extension

#endif  // SRC_VORLA_EXTENSION_SYSTEM_HOST_VORLA_EXTENSION_FRAME_LISTENER_H_
