/*
 * Gives the simulated SDK's objects their common ground: a call record, named settings, snapshots,
 * callbacks on the event thread and the stopping of threads. One mutex guards both the settings
 * and the snapshot script. Callbacks and StopThread need the object to be owned by a shared_ptr,
 * since they take weak or shared references to it.
 */
#include "platform/media_sdk/sdk_object.h"

#include "platform/media_sdk/simulated_sdk.h"

namespace platform {
namespace media_sdk {

SdkObject::SdkObject(script::ObjectKind kind, int index, const std::string& name)
    : kind_(kind), index_(index), name_(name) {}

SdkObject::~SdkObject() = default;

// This and the following defaults answer false or 0 for an object that does not support the
// operation; a derived class overrides those it does.
bool SdkObject::InjectCaptureEvent(int, int) {
  return false;
}
bool SdkObject::InjectStatus(int) {
  return false;
}
bool SdkObject::InjectError(int) {
  return false;
}
bool SdkObject::InjectVolume(int) {
  return false;
}
bool SdkObject::InjectSideInfo(const std::string&) {
  return false;
}
bool SdkObject::InjectPushStatistics(const VantorMediaSdk::PushStatistics&) {
  return false;
}
bool SdkObject::InjectPlayerStatistics(const VantorMediaSdk::LivePlayerStatistics&) {
  return false;
}
int SdkObject::DeliverFrames(int, std::chrono::milliseconds) {
  return 0;
}
bool SdkObject::Stall(std::chrono::milliseconds) {
  return false;
}
int SdkObject::DeliveredFrames() {
  return 0;
}

// Holds for one snapshot only; scripting again before it is taken replaces the first.
bool SdkObject::ScriptSnapshot(int id, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  snapshot_scripted_ = true;
  scripted_snapshot_id_ = id;
  scripted_snapshot_bytes_ = bytes;
  return true;
}

void SdkObject::DeliverSnapshot(VantorMediaSdk::MediaDataCallBack* receiver,
                                const SnapshotPlan& plan,
                                const VideoBufferRef& frame,
                                int quality) {
  if (!receiver)
    return;
  std::string bytes = plan.bytes;
  // Scripted bytes go out unchanged, even when there is a frame. With neither script nor frame the
  // receiver still gets the id, with no picture data.
  if (!plan.scripted && frame) {
    const std::vector<uint8_t> jpeg = EncodeJpegPicture(*frame, quality);
    bytes.assign(jpeg.begin(), jpeg.end());
  }
  receiver->OnSnapShotData(bytes.data(), static_cast<int>(bytes.size()), plan.id, 0);
}

VantorMediaSdk::MediaDataCallBack* SdkObject::SnapshotReceiver(
    VantorMediaSdk::MediaDataCallBack* receiver,
    const std::map<int, VantorMediaSdk::MediaDataCallBack*>& media_callbacks) {
  // Without a receiver of its own, the snapshot goes to the media callback with the lowest type
  // number, as the map is ordered by type.
  if (!receiver && !media_callbacks.empty())
    return media_callbacks.begin()->second;
  return receiver;
}

// Returns the id before the picture is delivered. The latest function runs on the event thread, so
// the picture shows the frame current at delivery, not at the request.
int SdkObject::TakeSnapshotOf(int quality, std::function<SnapshotSource()> latest) {
  if (SimulatedSdk::Instance().TakeFailure(script::Failure::kSnapShot))
    return -1;
  // Taken after the failure check, so a failed call uses up neither an id nor a scripted snapshot.
  // A negative scripted id is returned as the result and nothing is delivered.
  const SnapshotPlan plan = NextSnapshot();
  if (plan.id < 0)
    return plan.id;
  PostCallback([plan, quality, latest] {
    const SnapshotSource source = latest();
    DeliverSnapshot(source.receiver, plan, source.frame, quality);
  });
  return plan.id;
}

SdkObject::SnapshotPlan SdkObject::NextSnapshot() {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  SnapshotPlan plan;
  if (snapshot_scripted_) {
    // Cleared so the script serves once. The counter does not move: after id 4, a scripted 90 is
    // followed by 5.
    snapshot_scripted_ = false;
    plan.id = scripted_snapshot_id_;
    plan.scripted = true;
    plan.bytes = std::move(scripted_snapshot_bytes_);
    return plan;
  }
  plan.id = ++snapshot_counter_;
  return plan;
}

std::map<std::string, std::string> SdkObject::Settings() {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  return settings_;
}

void SdkObject::Record(const char* operation, const std::string& arguments) {
  SimulatedSdk::Instance().RecordCall(name_, operation, arguments);
}

void SdkObject::Keep(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  settings_[name] = value;
}

void SdkObject::Forget(const std::string& name) {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  settings_.erase(name);
}

// Returns a copy, because a reference into the map could be changed by another thread once the
// lock is released.
std::string SdkObject::Kept(const std::string& name, const std::string& fallback) {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  auto it = settings_.find(name);
  return it == settings_.end() ? fallback : it->second;
}

bool SdkObject::KeptBool(const std::string& name) {
  return Kept(name) == "true";
}

// The event holds only a weak reference, so a waiting one does not keep a destroyed object alive;
// once locked, the object lives until the callback returns. A callback posted from a constructor
// would never run, as no shared_ptr owns the object yet.
void SdkObject::PostCallback(std::function<void()> callback, std::chrono::milliseconds delay) {
  std::weak_ptr<SdkObject> weak = weak_from_this();
  SimulatedSdk::Instance().PostEvent(
      [weak, callback = std::move(callback)] {
        if (auto self = weak.lock())
          self->Invoke(callback);
      },
      delay);
}

void SdkObject::StopThread(std::thread* thread) {
  if (!thread->joinable())
    return;
  // A thread cannot join itself. When a callback stops its own thread, the thread is handed to the
  // SDK together with a reference that keeps the object alive for it. That reference cannot be
  // taken in a destructor, so stop threads before destruction.
  if (thread->get_id() == std::this_thread::get_id()) {
    SimulatedSdk::Instance().Bury(std::move(*thread), shared_from_this());
    return;
  }
  thread->join();
}

}  // namespace media_sdk
}  // namespace platform
