// What every object of the simulated SDK shares: its place in the SDK's
// table, the call log, the gate its callbacks pass, the threads it owns and
// the hooks the script reaches it through.
#ifndef PLATFORM_MEDIA_SDK_SDK_OBJECT_H_
#define PLATFORM_MEDIA_SDK_SDK_OBJECT_H_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/media_sdk/callback_gate.h"
#include "platform/media_sdk/media_sdk_script.h"
#include "platform/media_sdk/vantor_media_sdk.h"
#include "platform/media_sdk/video_buffer.h"

namespace platform {
namespace media_sdk {

// Arguments of the call log, blank-separated.
inline void AppendArgument(std::ostringstream& out, const char* text) {
  out << (text ? text : "(null)");
}
inline void AppendArgument(std::ostringstream& out, bool value) {
  out << (value ? "true" : "false");
}
template <typename T>
void AppendArgument(std::ostringstream& out, T* pointer) {
  out << (pointer ? "set" : "null");
}
template <typename T>
void AppendArgument(std::ostringstream& out, const T& value) {
  out << value;
}
template <typename... Values>
std::string Arguments(const Values&... values) {
  std::ostringstream out;
  bool first = true;
  ((out << (first ? "" : " "), AppendArgument(out, values), first = false), ...);
  return out.str();
}

// The callback interface an owner registers, guarded for the event thread.
template <typename Callback>
class CallbackSlot {
 public:
  void Set(Callback* callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = callback;
  }
  Callback* Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return callback_;
  }

 private:
  std::mutex mutex_;
  Callback* callback_ = nullptr;
};

class SdkObject : public std::enable_shared_from_this<SdkObject> {
 public:
  SdkObject(script::ObjectKind kind, int index, const std::string& name);
  virtual ~SdkObject();

  script::ObjectKind kind() const { return kind_; }
  int index() const { return index_; }
  const std::string& name() const { return name_; }

  // Closes the gate, waits for the callbacks in flight on other threads and
  // stops the object's threads; idempotent.
  virtual void Shutdown() = 0;
  // Whether the object answers to this push URL, player URL or stream id.
  virtual bool MatchesKey(const std::string& key) = 0;

  // Script hooks; false where the object has no such callback.
  virtual bool InjectCaptureEvent(int event, int push_id);
  virtual bool InjectStatus(int status);
  virtual bool InjectError(int error);
  virtual bool InjectVolume(int volume);
  virtual bool InjectSideInfo(const std::string& data);
  virtual bool InjectPushStatistics(const VantorMediaSdk::PushStatistics& record);
  virtual bool InjectPlayerStatistics(const VantorMediaSdk::LivePlayerStatistics& record);
  virtual int DeliverFrames(int count, std::chrono::milliseconds bound);
  virtual bool Stall(std::chrono::milliseconds duration);
  virtual int DeliveredFrames();
  // Whether its frame thread runs (a previewing or pushing capturer).
  virtual bool MakesFrames() { return false; }
  bool ScriptSnapshot(int id, const std::string& bytes);
  std::map<std::string, std::string> Settings();

 protected:
  void Record(const char* operation, const std::string& arguments = std::string());
  // Kept settings, read back by getters and the script.
  void Keep(const std::string& name, const std::string& value);
  // The setting goes with what it belonged to (a push URL, an overlay).
  void Forget(const std::string& name);
  std::string Kept(const std::string& name, const std::string& fallback = std::string());
  bool KeptBool(const std::string& name);

  // Runs |callback| through the gate, now on this thread.
  template <typename Function>
  void Invoke(Function&& callback) {
    if (!gate_.Enter())
      return;
    callback();
    gate_.Leave();
  }
  // Runs |callback| through the gate on the event thread, while the object
  // lives.
  void PostCallback(std::function<void()> callback,
                    std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // Joins |thread|; on that thread itself the event thread joins it later,
  // keeping the object alive until then.
  void StopThread(std::thread* thread);

  // The snapshot id to answer next and the bytes to deliver (scripted or
  // none).
  struct SnapshotPlan {
    int id = 0;
    bool scripted = false;
    std::string bytes;
  };
  SnapshotPlan NextSnapshot();
  // What a snapshot delivers: the receiver and the latest frame.
  struct SnapshotSource {
    VantorMediaSdk::MediaDataCallBack* receiver = nullptr;
    VideoBufferRef frame;
  };
  // The snapshot receiver set for the object, or else its first media
  // callback.
  static VantorMediaSdk::MediaDataCallBack* SnapshotReceiver(
      VantorMediaSdk::MediaDataCallBack* receiver,
      const std::map<int, VantorMediaSdk::MediaDataCallBack*>& media_callbacks);
  // Answers a snapshot request of |quality|: -1 on a scripted failure, else
  // the planned id; on the event thread the plan goes to what |latest| says
  // then.
  int TakeSnapshotOf(int quality, std::function<SnapshotSource()> latest);
  // Hands |receiver| the planned snapshot: the scripted bytes, or else |frame|
  // as a JPEG of |quality|. Nothing happens without a receiver.
  static void DeliverSnapshot(VantorMediaSdk::MediaDataCallBack* receiver,
                              const SnapshotPlan& plan,
                              const VideoBufferRef& frame,
                              int quality);

  CallbackGate gate_;

 private:
  const script::ObjectKind kind_;
  const int index_;
  const std::string name_;
  std::mutex settings_mutex_;
  std::map<std::string, std::string> settings_;
  int snapshot_counter_ = 0;
  bool snapshot_scripted_ = false;
  int scripted_snapshot_id_ = 0;
  std::string scripted_snapshot_bytes_;
};

}  // namespace media_sdk
}  // namespace platform

#endif  // PLATFORM_MEDIA_SDK_SDK_OBJECT_H_
