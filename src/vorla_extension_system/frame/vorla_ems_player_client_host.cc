#include "src/vorla_extension_system/frame/vorla_ems_player_client_host.h"

#include <atomic>
#include <initializer_list>
#include <map>
#include <mutex>
#include <utility>

#include "platform/cef/ems_provider.h"
#include "platform/os/sealed_block.h"
#include "platform/cef/task_runner.h"
#include "src/extension/common/media_frame_support.h"
#include "src/logging/logging.h"
#include "src/vorla_extension_system/frame/i420_block_layout.h"
#include "src/vorla_extension_system/ipc/ipc_content_io.h"
#include "src/vorla_extension_system/ipc/ipc_message.h"
#include "src/vorla_extension_system/ipc/owned_block_name.h"
#include "src/vorla_extension_system/ipc/shared_memory.h"

namespace vorla_extension {

// The provider's release notice for one frame. It holds the descriptor of
// the frame's block, which the provider reads while it holds the callback,
// and only a weak link to the host's state, because the provider may keep the
// callback longer than the host lives.
class BufferReleaseCallback : public CefEmsBufferReleaseCallback {
 public:
  BufferReleaseCallback(std::weak_ptr<VorlaEMSPlayerClientHost::State> state,
                        std::shared_ptr<const ipc::ReceivedBlock> block)
      : state_(std::move(state)), block_(std::move(block)) {}

  void OnBufferRelease(const char* block_name,
                       int block_name_length,
                       const char* extension_name,
                       int extension_name_length) override;
  int block_descriptor() const override { return block_ ? block_->fd() : -1; }

 private:
  std::weak_ptr<VorlaEMSPlayerClientHost::State> state_;
  const std::shared_ptr<const ipc::ReceivedBlock> block_;
};

struct VorlaEMSPlayerClientHost::State : std::enable_shared_from_this<State> {
  struct Outstanding {
    int32_t references = 0;
    std::string extension_name;
  };

  explicit State(Sender send) : sender(std::move(send)) {}

  void OnVideoFrameAvailable(const ipc::IPCMessage& message);
  void OnShmRelease(const std::string& block_name);
  void GiveBack(const std::string& block_name, const std::string& extension_name);
  // Runs OnShmRelease on the IO task thread.
  static void Release(const std::shared_ptr<State>& state, const std::string& block_name);

  const Sender sender;

  // IO task thread only.
  std::map<std::string, Outstanding> shm_id_to_refcount_map_;
  std::atomic<size_t> outstanding{0};

  // Frames posted to the IO thread and not yet handled, and those dropped
  // because kMaxWaitingFrames waited.
  std::atomic<size_t> waiting_frames{0};
  std::atomic<uint64_t> dropped_frames{0};
};

void BufferReleaseCallback::OnBufferRelease(const char* block_name,
                                            int block_name_length,
                                            const char* extension_name,
                                            int extension_name_length) {
  std::shared_ptr<VorlaEMSPlayerClientHost::State> state = state_.lock();
  if (!state || !block_name || block_name_length < 0)
    return;
  // The 2007 goes to the extension the child named in its 2008, whatever
  // name the provider hands back.
  (void)extension_name;
  (void)extension_name_length;
  VorlaEMSPlayerClientHost::State::Release(
      state, std::string(block_name, static_cast<size_t>(block_name_length)));
}

void VorlaEMSPlayerClientHost::State::Release(const std::shared_ptr<State>& state,
                                              const std::string& block) {
  if (platform::cef::CurrentlyOn(platform::cef::TID_IO)) {
    state->OnShmRelease(block);
    return;
  }
  if (!platform::cef::PostTask(platform::cef::TID_IO,
                               [state, block]() { state->OnShmRelease(block); })) {
    LOG(WARNING) << "[VorlaEMSPlayerClientHost::OnShmReleaseCallback] no IO thread, shm_id:"
                 << block;
  }
}

void VorlaEMSPlayerClientHost::State::GiveBack(const std::string& block_name,
                                               const std::string& extension_name) {
  ipc::content::ContentVideoFrameFree body;
  body.shm_id = block_name;
  ipc::IPCMessage message;
  if (!ipc::BuildVideoFrameFree(body, &message))
    return;
  // Ahead of the frames and answers waiting in the child's queue.
  message.priority = 1;
  if (!sender(extension_name, message)) {
    LOG(WARNING) << "[VorlaEMSPlayerClientHost::GiveBack] 2007 not sent, shm_id:" << block_name
                 << ", extension = " << extension_name;
  }
}

void VorlaEMSPlayerClientHost::State::OnVideoFrameAvailable(const ipc::IPCMessage& message) {
  ipc::content::ContentVideoFrameAvailable frame;
  if (!ipc::ReadBody(message.payload, &frame)) {
    LOG(WARNING) << "[VorlaEMSPlayerClientHost::OnVideoFrameAvailable] unreadable body";
    return;
  }
  // Only names in the UUID form may name a shared-memory object; anything
  // else is no block of the child's pool, so there is nothing to give back.
  if (!IsUuidBlockName(frame.shm_id)) {
    LOG(WARNING) << "[VorlaEMSPlayerClientHost::OnVideoFrameAvailable] bad block name from "
                 << frame.extension_name;
    return;
  }
  // The message carries the block picture's size and the picture is upright,
  // so the provider is told rotation 0. The block came as a descriptor beside
  // the message; it must be plain shared memory sealed against shrinking and
  // really hold that picture, or the provider would read past its end or be
  // cut short under its view. Nothing is opened by name.
  I420BlockLayout layout;
  const int fd = message.block ? message.block->fd() : -1;
  if (!ComputeI420BlockLayout(frame.width, frame.height, 0, &layout) ||
      !platform::os::IsSealedBlock(fd, static_cast<size_t>(layout.total_size()))) {
    LOG(WARNING) << "[VorlaEMSPlayerClientHost::OnVideoFrameAvailable] refused a " << frame.width
                 << "x" << frame.height << " frame in shm_id:" << frame.shm_id
                 << " (no sealed block of that size beside it), extension = "
                 << frame.extension_name;
    GiveBack(frame.shm_id, frame.extension_name);
    return;
  }

  // The callback keeps the block's descriptor while the provider holds it.
  platform::cef::RefPtr<BufferReleaseCallback> release(
      new BufferReleaseCallback(weak_from_this(), message.block));
  const int result = cef_ems_provider_manager_onincomingcapturedi420data(
      frame.provider_name.c_str(), static_cast<int>(frame.provider_name.size()), frame.path.c_str(),
      static_cast<int>(frame.path.size()), nullptr, nullptr, nullptr, 0, 0, 0, frame.width,
      frame.height, frame.frame_rate, 0, frame.reserved64, frame.reserved32, frame.shm_id.c_str(),
      frame.extension_name.c_str(), release.get());
  if (result > 0) {
    Outstanding& entry = shm_id_to_refcount_map_[frame.shm_id];
    if (entry.references == 0)
      outstanding.fetch_add(1);
    entry.references += result;
    entry.extension_name = frame.extension_name;
    return;
  }
  LOG(INFO) << "video not be consumed,path =" << frame.path << "provider=" << frame.provider_name;
  GiveBack(frame.shm_id, frame.extension_name);
}

void VorlaEMSPlayerClientHost::State::OnShmRelease(const std::string& block_name) {
  auto found = shm_id_to_refcount_map_.find(block_name);
  if (found == shm_id_to_refcount_map_.end()) {
    LOG(WARNING) << "[VorlaEMSPlayerClientHost::OnShmReleaseCallback] "
                 << "Couldn't find shm_id:" << block_name << " from shm_id_to_refcount_map_";
    return;
  }
  if (--found->second.references > 0)
    return;
  const std::string extension_name = found->second.extension_name;
  shm_id_to_refcount_map_.erase(found);
  GiveBack(block_name, extension_name);
  outstanding.fetch_sub(1);
}

VorlaEMSPlayerClientHost::VorlaEMSPlayerClientHost(Sender sender)
    : state_(std::make_shared<State>(std::move(sender))) {}

VorlaEMSPlayerClientHost::~VorlaEMSPlayerClientHost() = default;

bool VorlaEMSPlayerClientHost::OnMessageReceived(const ipc::IPCMessage& message) {
  if (message.message_class != ipc::kMessageClassAnswer ||
      message.message_id != ipc::kVideoFrameAvailable) {
    return false;
  }
  // A child names only blocks of its own pool, which carry its queue id: a
  // name of another process's block is neither shown, nor given back, nor
  // removed with this child.
  ipc::content::ContentVideoFrameAvailable frame;
  if (ipc::ReadBody(message.payload, &frame) &&
      !ipc::IsOwnedBlockName(frame.shm_id, message.source_queue_id)) {
    LOG(WARNING) << "[VorlaEMSPlayerClientHost::OnVideoFrameAvailable] dropped a frame in a "
                 << "block its sender did not make, extension = " << frame.extension_name;
    return true;
  }
  std::shared_ptr<State> state = state_;
  if (platform::cef::CurrentlyOn(platform::cef::TID_IO)) {
    state->OnVideoFrameAvailable(message);
    return true;
  }
  // Each frame waits for the IO thread with its block's descriptor: children
  // that send faster than the IO thread takes their frames must not make this
  // process hold descriptors without bound. Past the bound a frame is given
  // back at once, unshown, as a frame no page takes.
  if (state->waiting_frames.fetch_add(1) >= kMaxWaitingFrames) {
    state->waiting_frames.fetch_sub(1);
    if (state->dropped_frames.fetch_add(1) % 1000 == 0) {
      LOG(WARNING) << "[VorlaEMSPlayerClientHost::OnVideoFrameAvailable] " << kMaxWaitingFrames
                   << " frames wait for the IO thread: dropped a frame of "
                   << frame.extension_name;
    }
    if (IsUuidBlockName(frame.shm_id))
      state->GiveBack(frame.shm_id, frame.extension_name);
    return true;
  }
  auto waiting = std::make_shared<ipc::IPCMessage>(message);
  if (!platform::cef::PostTask(platform::cef::TID_IO, [state, waiting]() {
        state->OnVideoFrameAvailable(*waiting);
        waiting->block.reset();  // the provider's callback holds what it still needs
        state->waiting_frames.fetch_sub(1);
      })) {
    state->waiting_frames.fetch_sub(1);
    // No IO thread any more (the browser is ending): the frame is not shown,
    // but the child gets its block back.
    LOG(WARNING) << "[VorlaEMSPlayerClientHost::OnVideoFrameAvailable] no IO thread";
    if (IsUuidBlockName(frame.shm_id))
      state->GiveBack(frame.shm_id, frame.extension_name);
  }
  return true;
}

void VorlaEMSPlayerClientHost::OnShmReleaseCallback(const std::string& block_name,
                                                    const std::string&) {
  State::Release(state_, block_name);
}

namespace {

constexpr char kLogTag[] = "[VorlaEMSPlayerClientHost::IsVideoFrameDataLegal]";

}  // namespace

int VorlaEMSPlayerClientHost::RegisterProvider(const char*, int, zarn::extension::IExtension*) {
  return 0;
}

int VorlaEMSPlayerClientHost::OnIncomingCapturedRGBAData(const char* provider,
                                                         int provider_length,
                                                         const char* path,
                                                         int path_length,
                                                         const uint8_t* data,
                                                         int size,
                                                         int width,
                                                         int height,
                                                         float frame_rate,
                                                         int v10,
                                                         int v11,
                                                         int v12,
                                                         int v13,
                                                         int v14,
                                                         const void*) {
  if (!Corvane::IsRGBAFrameLegal(kLogTag, provider, path, data))
    return -1;
  return cef_ems_provider_manager_onincomingcapturedRGBAdata(
      provider, provider_length, path, path_length, data, size, width, height, frame_rate, v10, v11,
      v12, v13, v14, nullptr, nullptr, nullptr);
}

int VorlaEMSPlayerClientHost::OnIncomingCapturedI420Data(const char* provider,
                                                         int provider_length,
                                                         const char* path,
                                                         int path_length,
                                                         const uint8_t* y,
                                                         const uint8_t* u,
                                                         const uint8_t* v,
                                                         int y_stride,
                                                         int u_stride,
                                                         int v_stride,
                                                         int width,
                                                         int height,
                                                         float frame_rate,
                                                         int rotation,
                                                         int64_t reserved1,
                                                         int reserved2,
                                                         const char*) {
  if (!Corvane::IsI420FrameLegal(kLogTag, provider, path, y, u, v))
    return -1;
  return cef_ems_provider_manager_onincomingcapturedi420data(
      provider, provider_length, path, path_length, y, u, v, y_stride, u_stride, v_stride, width,
      height, frame_rate, rotation, reserved1, reserved2, nullptr, nullptr, nullptr);
}

void VorlaEMSPlayerClientHost::OnError(int v1, int v2, int v3, int v4) {
  cef_ems_provider_manager_onerror(v1, v2, v3, v4);
}

size_t VorlaEMSPlayerClientHost::OutstandingBlockCount() const {
  return state_->outstanding.load();
}

}  // namespace vorla_extension
