/*
 * Keeps the simulated SDK's device table, live objects, scripted failures and event thread, and
 * gives them to the free functions and the test script. Init starts the event thread, UnInit shuts
 * down what was created, and Reset also returns tables and settings to their defaults. Device
 * changes, recording results and script steps go through PostEvent and run on that thread, never
 * on the caller's. One non-recursive mutex guards the shared state, so methods copy what they need
 * under it and let it go before they shut objects down, run callbacks or call another method that
 * locks.
 */
#include "platform/media_sdk/simulated_sdk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include <json/json.h>

#include "platform/base/json.h"
#include "platform/base/whole_file.h"
#include "platform/media_sdk/loopback_registry.h"
#include "platform/media_sdk/sdk_object.h"

namespace platform {
namespace media_sdk {
namespace {

#ifdef VANTORSIM_SCRIPTING
constexpr const char* kScriptVariable = "VANTORSIM_SCRIPT";
#endif

// Cuts |text| to fit and always ends it with a NUL, so |size| must be at least 1: with 0, size - 1
// would wrap round. With size 8, "fake-camera" gives a length of min(11, 7) = 7 and |out| holds
// "fake-ca".
void CopyText(const std::string& text, char* out, size_t size) {
  const size_t length = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
}

// The texts are copied into the struct's own arrays, so the result does not depend on |device| and
// can travel to the event thread by value. Zeroing first means that fields not set here read as
// zero.
VantorMediaSdk::DeviceInfo ToDeviceInfo(const script::Device& device) {
  VantorMediaSdk::DeviceInfo info;
  std::memset(&info, 0, sizeof(info));
  CopyText(device.id, info.deviceId, sizeof(info.deviceId));
  CopyText(device.name, info.deviceName, sizeof(info.deviceName));
  info.isDefault = device.is_default;
  info.deviceType = device.type;
  return info;
}

std::vector<script::Device> FakeDevices() {
  script::Device camera;
  camera.type = VantorMediaSdk::DEVICE_CAMERA;
  camera.id = "fake-camera";
  camera.name = "Fake Camera";
  camera.resolutions = {{640, 480, 30}};
  script::Device microphone;
  microphone.type = VantorMediaSdk::DEVICE_MICROPHONE;
  microphone.id = "fake-microphone";
  microphone.name = "Fake Microphone";
  return {camera, microphone};
}

// A member of the script file, read defensively: a wrong type counts as
// missing.
std::string TextMember(const Json::Value& object, const char* name) {
  // The const lookup yields a null value for a missing member, which fails the type test like a
  // wrong type does. |object| must itself be an object or null; jsoncpp does not allow the lookup
  // on other types, so callers test isObject first.
  const Json::Value& value = object[name];
  return value.isString() ? value.asString() : std::string();
}
int IntMember(const Json::Value& object, const char* name, int fallback) {
  const Json::Value& value = object[name];
  // isInt is also false for a number outside the range of int, so such a number takes the fallback
  // instead of making asInt throw.
  return value.isInt() ? value.asInt() : fallback;
}

// Answers false for an unknown type or a missing id. |device| may be partly filled by then, so
// callers use it only on true.
bool DeviceFromJson(const Json::Value& object, script::Device* device) {
  if (!object.isObject())
    return false;
  const std::string type = TextMember(object, "type");
  if (type == "camera")
    device->type = VantorMediaSdk::DEVICE_CAMERA;
  else if (type == "microphone")
    device->type = VantorMediaSdk::DEVICE_MICROPHONE;
  else if (type == "speaker")
    device->type = VantorMediaSdk::DEVICE_SPEAKER;
  else
    return false;
  device->id = TextMember(object, "id");
  device->name = TextMember(object, "name");
  if (device->id.empty())
    return false;
  device->is_default = object["default"].isBool() && object["default"].asBool();
  // Passing the current level as the fallback keeps the struct's own default when the script names
  // none.
  device->level = IntMember(object, "level", device->level);
  const Json::Value& resolutions = object["resolutions"];
  if (resolutions.isArray()) {
    for (const Json::Value& entry : resolutions) {
      if (!entry.isObject())
        continue;
      // A size or rate that is missing stays 0 and the entry still counts, so the indexes
      // ReadResolution uses follow the script's order of objects.
      device->resolutions.push_back({IntMember(entry, "width", 0), IntMember(entry, "height", 0),
                                     IntMember(entry, "frameRate", 0)});
    }
  }
  // Covers an absent list, one that is no array and one without any object in it: a scripted
  // camera always has a resolution to offer. Other device types keep an empty list.
  if (device->type == VantorMediaSdk::DEVICE_CAMERA && device->resolutions.empty())
    device->resolutions = {{640, 480, 30}, {1280, 720, 30}};
  return true;
}

}  // namespace

SimulatedSdk& SimulatedSdk::Instance() {
  static SimulatedSdk instance;
  return instance;
}

SimulatedSdk::SimulatedSdk() : devices_(script::DefaultDevices()) {}

// Tasks on the event thread capture |this|, so that thread has to be stopped before the members
// go. The graveyard comes last, since shutting objects down may bury threads whose posted reaping
// never gets to run.
SimulatedSdk::~SimulatedSdk() {
  ShutdownObjects();
  StopEvents();
  ReapGraveyard();
}

void SimulatedSdk::ShutdownObjects() {
  std::vector<std::shared_ptr<SdkObject>> objects;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The swap empties the table in one step, so no other caller can find these objects, while the
    // local list keeps them alive through Shutdown. Shutdown waits for callbacks in flight, and
    // one of those may need this mutex; holding it here could deadlock.
    objects.swap(objects_);
  }
  for (const auto& object : objects)
    object->Shutdown();
}

void SimulatedSdk::ReapGraveyard() {
  std::vector<std::pair<std::thread, std::shared_ptr<SdkObject>>> graves;
  {
    std::lock_guard<std::mutex> lock(graveyard_mutex_);
    // Joining happens after the lock is released, so a thread that is still finishing does not
    // block another Bury. Each owner is released only with the local list, after its thread has
    // been joined.
    graves.swap(graveyard_);
  }
  for (auto& grave : graves) {
    if (grave.first.joinable())
      grave.first.join();
  }
}

void SimulatedSdk::Bury(std::thread thread, std::shared_ptr<SdkObject> owner) {
  {
    std::lock_guard<std::mutex> lock(graveyard_mutex_);
    graveyard_.emplace_back(std::move(thread), std::move(owner));
  }
  // When the event thread is already gone, PostEvent answers false and the grave waits for the
  // ReapGraveyard call in UnInit or the destructor.
  PostEvent([this] { ReapGraveyard(); });
}

int SimulatedSdk::NextObjectIndex(script::ObjectKind kind, script::Failure failure) {
  // The failure is taken before the lock because TakeFailure locks the same mutex. It is used up
  // even when the SDK is not started.
  if (TakeFailure(failure))
    return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!state_.initialized)
    return -1;
  // Counts from 0 for each kind and never goes back when an object is destroyed: after creating 0
  // and 1 and destroying 0, the next is 2. UnInit keeps the counters; only Reset clears them.
  return created_[kind]++;
}

// The table's reference is what keeps the object alive, since NewObject hands out only a raw
// pointer. That pointer holds until DestroyObject or ShutdownObjects lets the object go.
void SimulatedSdk::AddObject(const std::shared_ptr<SdkObject>& object) {
  std::lock_guard<std::mutex> lock(mutex_);
  objects_.push_back(object);
}

// |object| is only compared, not dereferenced, so a null or already destroyed pointer finds no
// entry and nothing happens. The taken reference keeps the object alive while it shuts down
// outside the lock.
void SimulatedSdk::DestroyObject(SdkObject* object) {
  std::shared_ptr<SdkObject> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(objects_.begin(), objects_.end(),
                           [&](const std::shared_ptr<SdkObject>& o) { return o.get() == object; });
    if (it == objects_.end())
      return;
    taken = *it;
    objects_.erase(it);
  }
  taken->Shutdown();
}

std::shared_ptr<SdkObject> SimulatedSdk::FindObject(const script::Target& target) {
  std::vector<std::shared_ptr<SdkObject>> objects;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Searching a copy lets MatchesKey run without the mutex, and the returned shared_ptr stays
    // valid even if the object is destroyed meanwhile.
    objects = objects_;
  }
  for (const auto& object : objects) {
    if (object->kind() != target.kind)
      continue;
    // A key, when given, decides alone and the index is ignored. The first match in the order of
    // entry wins.
    if (target.key.empty() ? object->index() == target.index : object->MatchesKey(target.key))
      return object;
  }
  return nullptr;
}

int SimulatedSdk::DeliverFramesToAll(script::ObjectKind kind,
                                     int count,
                                     std::chrono::milliseconds bound) {
  std::vector<std::shared_ptr<SdkObject>> objects;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    objects = objects_;
  }
  int delivered = 0;
  for (const auto& object : objects) {
    // Objects are served one after another and each gets the full |bound|, so the whole call can
    // take that long for every object that makes frames.
    if (object->kind() == kind && object->MakesFrames())
      delivered += object->DeliverFrames(count, bound);
  }
  return delivered;
}

int SimulatedSdk::CountObjects(script::ObjectKind kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count_if(objects_.begin(), objects_.end(),
                                        [&](const auto& o) { return o->kind() == kind; }));
}

bool SimulatedSdk::FindCamera(const std::string& id, script::Device* camera) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::vector<script::Device> devices = VisibleDevices();
  const script::Device* chosen = nullptr;
  for (const script::Device& device : devices) {
    if (device.type != VantorMediaSdk::DEVICE_CAMERA)
      continue;
    // For an empty id the first camera is taken provisionally and a default one replaces it: with
    // A, B (default) and C, A is chosen, then B, and the loop ends. Without a default, A stays. A
    // given id must match exactly and has no fallback.
    if (id.empty() ? (!chosen || device.is_default) : device.id == id) {
      chosen = &device;
      if (!id.empty() || device.is_default)
        break;
    }
  }
  if (!chosen)
    return false;
  *camera = *chosen;
  return true;
}

int SimulatedSdk::MicrophoneLevel(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const script::Device* chosen = nullptr;
  const std::vector<script::Device> devices = VisibleDevices();
  for (const script::Device& device : devices) {
    if (device.type != VantorMediaSdk::DEVICE_MICROPHONE)
      continue;
    // Chooses as FindCamera does: exact id, or for an empty id the default microphone, else the
    // first. An unknown id gives level 0.
    if (id.empty() ? (!chosen || device.is_default) : device.id == id)
      chosen = &device;
    if (chosen && (!id.empty() || chosen->is_default))
      break;
  }
  return chosen ? chosen->level : 0;
}

SimulatedSdk::Tuning SimulatedSdk::tuning() {
  std::lock_guard<std::mutex> lock(mutex_);
  return tuning_;
}

void SimulatedSdk::SetTuning(const Tuning& tuning) {
  std::lock_guard<std::mutex> lock(mutex_);
  tuning_ = tuning;
}

float SimulatedSdk::StatisticsInterval() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_.statistics_interval;
}

// Function and user value are stored under one lock, so an injected result never pairs one
// message's function with another's value.
void SimulatedSdk::RememberRecordingFunction(VantorMediaSdk::RecordingResultFunction function,
                                             uint32_t user_value) {
  std::lock_guard<std::mutex> lock(mutex_);
  recording_function_ = function;
  recording_user_value_ = user_value;
}

bool SimulatedSdk::InjectRecordingResult(int command, const std::string& stream_id, int status) {
  VantorMediaSdk::RecordingResultFunction function;
  uint32_t user_value;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    function = recording_function_;
    user_value = recording_user_value_;
  }
  if (!function)
    return false;
  // The task owns its copy of the stream id, and the result points into it. Both the result and
  // its text are valid only until |function| returns.
  return PostEvent([function, user_value, command, stream_id, status] {
    VantorMediaSdk::RtmpRecordingResult result;
    std::memset(&result, 0, sizeof(result));
    result.command = command;
    result.streamId = stream_id.c_str();
    result.status = status;
    result.userValue = user_value;
    function(&result);
  });
}

void SimulatedSdk::StopEvents() {
  platform::cef::RefPtr<platform::cef::TaskThread> events;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events = std::move(events_);
  }
  // Joined without the lock: a callback in flight may call into the SDK.
  if (events)
    events->Stop();
}

int SimulatedSdk::Init() {
  // Tested before the started check, so a due failure makes even a repeated Init answer -1. A
  // repeated Init otherwise answers 0 and does not apply the script again.
  if (TakeFailure(script::Failure::kInitMediaSdk))
    return -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.initialized)
      return 0;
    state_.initialized = true;
    events_ = platform::cef::TaskThread::Create("vantor_events");
  }
#ifdef VANTORSIM_SCRIPTING
  // The script is read only from this process's own environment, and only
  // by the test build.
  const char* script_path = std::getenv(kScriptVariable);
  // Runs after the event thread exists, because the script's steps are posted to it, and outside
  // the lock, because the calls it makes take the mutex themselves.
  if (script_path && *script_path)
    ApplyScriptFile(script_path);
#endif
  return 0;
}

void SimulatedSdk::UnInit() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared first, so NextObjectIndex refuses new objects while the present ones shut down. The
    // objects go before the event thread, which may still have to join their threads;
    // ReapGraveyard then joins what it did not reach.
    state_.initialized = false;
  }
  ShutdownObjects();
  StopEvents();
  ReapGraveyard();
  LoopbackRegistry::Instance().Clear();
  std::lock_guard<std::mutex> lock(mutex_);
  device_callback_ = nullptr;
}

void SimulatedSdk::SetDeviceStateCallback(VantorMediaSdk::IVantorDeviceStateCallback* callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  device_callback_ = callback;
}

// Locks the mutex itself, so callers must not hold it. After FailNext with a count of 2, two calls
// answer true and the third false.
bool SimulatedSdk::TakeFailure(script::Failure kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = failures_.find(kind);
  if (it == failures_.end() || it->second <= 0)
    return false;
  --it->second;
  return true;
}

std::vector<script::Device> SimulatedSdk::VisibleDevices() {
  std::vector<script::Device> devices = devices_;
  if (state_.fake_devices) {
    // Fakes follow the table's own devices, so switching them on does not shift the indexes of
    // real entries.
    for (const script::Device& fake : FakeDevices())
      devices.push_back(fake);
  }
  return devices;
}

int SimulatedSdk::DeviceCount(VantorMediaSdk::DeviceType type) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::vector<script::Device> devices = VisibleDevices();
  return static_cast<int>(std::count_if(devices.begin(), devices.end(),
                                        [&](const script::Device& d) { return d.type == type; }));
}

int SimulatedSdk::ReadDevice(VantorMediaSdk::DeviceType type,
                             int index,
                             VantorMediaSdk::DeviceInfo* info) {
  if (!info || index < 0)
    return -1;
  // Bad arguments are refused before this, so they do not use up a scripted failure.
  if (TakeFailure(script::Failure::kDeviceRead))
    return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  int seen = 0;
  for (const script::Device& device : VisibleDevices()) {
    if (device.type != type)
      continue;
    // The index counts only devices of the asked type: in a table of camera, microphone, camera,
    // camera index 1 is the third entry.
    if (seen++ == index) {
      *info = ToDeviceInfo(device);
      return 0;
    }
  }
  return -1;
}

bool SimulatedSdk::ReadResolution(const std::string& device_id,
                                  int index,
                                  script::Resolution* resolution) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const script::Device& device : VisibleDevices()) {
    if (device.type != VantorMediaSdk::DEVICE_CAMERA || device.id != device_id)
      continue;
    if (index < 0 || index >= static_cast<int>(device.resolutions.size()))
      return false;
    *resolution = device.resolutions[index];
    return true;
  }
  return false;
}

void SimulatedSdk::EnableFakeDevices(bool enable) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.fake_devices = enable;
}

bool SimulatedSdk::PostEvent(std::function<void()> task, std::chrono::milliseconds delay) {
  platform::cef::RefPtr<platform::cef::TaskThread> events;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The reference taken under the lock keeps the thread object alive while posting, even if
    // StopEvents runs at the same time.
    events = events_;
  }
  return events && events->GetTaskRunner()->PostDelayedTask(std::move(task), delay.count());
}

// Replaces the table silently: unlike AddDevice and RemoveDevice, it fires no device change.
void SimulatedSdk::SetDevices(const std::vector<script::Device>& devices) {
  std::lock_guard<std::mutex> lock(mutex_);
  devices_ = devices;
}

bool SimulatedSdk::AddDevice(const script::Device& device) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const script::Device& known : devices_) {
      // Ids are unique across all types in the table, so a speaker cannot reuse a camera's id. The
      // fake devices are not part of this table and are not compared.
      if (known.id == device.id)
        return false;
    }
    devices_.push_back(device);
  }
  RecordCall("script", "AddDevice", device.id);
  FireDeviceChange(device, VantorMediaSdk::DeviceAdd);
  return true;
}

bool SimulatedSdk::RemoveDevice(const std::string& id) {
  script::Device removed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(devices_.begin(), devices_.end(),
                           [&](const script::Device& d) { return d.id == id; });
    if (it == devices_.end())
      return false;
    // Copied before the erase, since the change event still has to describe the device.
    removed = *it;
    devices_.erase(it);
  }
  RecordCall("script", "RemoveDevice", id);
  FireDeviceChange(removed, VantorMediaSdk::DeviceRemove);
  return true;
}

void SimulatedSdk::FireDeviceChange(const script::Device& device,
                                    VantorMediaSdk::DeviceState state) {
  const VantorMediaSdk::DeviceInfo info = ToDeviceInfo(device);
  PostEvent([this, info, state] {
    VantorMediaSdk::IVantorDeviceStateCallback* callback;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Read when the task runs, not when it is posted, so a callback replaced or cleared in
      // between is respected. It is called without the lock and may therefore call back into the
      // SDK.
      callback = device_callback_;
    }
    if (callback)
      callback->OnMediaDeviceStateChanged(&info, state);
  });
}

void SimulatedSdk::FailNext(script::Failure kind, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Sets the count instead of adding to it; zero or a negative count cancels the failures still
  // due.
  failures_[kind] = std::max(count, 0);
}

void SimulatedSdk::Reset() {
  // Held calls are released first, because a thread waiting in RecordCall could otherwise delay
  // the shutdown by up to ten seconds. UnInit takes the mutex itself and so has to finish before
  // the lock below.
  ReleaseHeldCalls();
  UnInit();
  std::lock_guard<std::mutex> lock(mutex_);
  objects_.clear();
  created_.clear();
  tuning_ = Tuning();
  recording_function_ = nullptr;
  recording_user_value_ = 0;
  state_ = script::State();
  volumes_ = Volumes();
  devices_ = script::DefaultDevices();
  failures_.clear();
  slow_calls_ms_.clear();
  raise_on_.clear();
  calls_.clear();
  record_calls_ = true;
  log_path_.clear();
  device_callback_ = nullptr;
}

// Each section is optional, and one that is missing or of the wrong type leaves its settings as
// they were. An unreadable file is only recorded, and Init still succeeds.
void SimulatedSdk::ApplyScriptFile(const std::string& path) {
  std::string text;
  Json::Value root;
  if (!platform::base::ReadWholeFile(path, &text) ||
      !platform::base::ParseJsonObject(text, &root)) {
    RecordCall("sdk", "ScriptFileUnreadable", path);
    return;
  }
  RecordCall("sdk", "ScriptFile", path);
  const Json::Value& devices = root["devices"];
  if (devices.isArray()) {
    std::vector<script::Device> table;
    for (const Json::Value& entry : devices) {
      script::Device device;
      if (DeviceFromJson(entry, &device))
        table.push_back(device);
    }
    // The list replaces the whole table, so an empty array leaves no devices; invalid entries are
    // skipped. It is applied before the steps, whose added devices are checked against it.
    SetDevices(table);
  }
  const Json::Value& failures = root["failures"];
  if (failures.isObject()) {
    const std::pair<const char*, script::Failure> kKinds[] = {
        {"InitMediaSdk", script::Failure::kInitMediaSdk},
        {"DeviceRead", script::Failure::kDeviceRead},
        {"VolumeRead", script::Failure::kVolumeRead},
        {"SendRtmpRecordingMsg", script::Failure::kSendRecordingMessage},
        {"CreateLiveCapture", script::Failure::kCreateLiveCapture},
        {"CreateRtcCapture", script::Failure::kCreateRtcCapture},
        {"CreateLivePlayer", script::Failure::kCreateLivePlayer},
        {"CreateRtcPlayer", script::Failure::kCreateRtcPlayer},
        {"SetUrl", script::Failure::kSetUrl},
        {"SnapShot", script::Failure::kSnapShot},
        {"AddPushUrl", script::Failure::kAddPushUrl},
        {"SendMediaSideInfo", script::Failure::kSendMediaSideInfo},
    };
    for (const auto& kind : kKinds) {
      if (failures[kind.first].isInt())
        FailNext(kind.second, failures[kind.first].asInt());
    }
  }
  const Json::Value& slow_calls = root["slowCalls"];
  if (slow_calls.isObject()) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& operation : slow_calls.getMemberNames()) {
      // Held between 0 and 10000 milliseconds: -5 becomes 0 and 25000 becomes 10000.
      if (slow_calls[operation].isInt())
        slow_calls_ms_[operation] = std::min(std::max(0, slow_calls[operation].asInt()), 10000);
    }
  }
  const Json::Value& raise_on = root["raiseOn"];
  if (raise_on.isObject()) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& operation : raise_on.getMemberNames()) {
      // Only numbers from 1 to NSIG - 1 are kept; others are ignored, so the operation raises
      // nothing.
      if (raise_on[operation].isInt() && raise_on[operation].asInt() > 0 &&
          raise_on[operation].asInt() < NSIG)
        raise_on_[operation] = raise_on[operation].asInt();
    }
  }
  const std::string frame_mode = TextMember(root, "frameMode");
  if (!frame_mode.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Any text other than "stepped" selects real time, while an absent or empty one leaves the
    // mode alone.
    tuning_.frame_mode =
        frame_mode == "stepped" ? script::FrameMode::kStepped : script::FrameMode::kRealTime;
  }
  const Json::Value& steps = root["steps"];
  if (!steps.isArray())
    return;
  for (const Json::Value& step : steps) {
    if (!step.isObject())
      continue;
    // Delays count from the moment of posting, not from the step before: steps with 100 and 300
    // run about 100 and 300 milliseconds from now. Negative values become 0.
    const auto delay = std::chrono::milliseconds(std::max(0, IntMember(step, "afterMs", 0)));
    script::Device device;
    // A valid "addDevice" wins over "removeDevice" in the same step; one that cannot be read falls
    // through to the removal.
    if (DeviceFromJson(step["addDevice"], &device)) {
      PostEvent([this, device] { AddDevice(device); }, delay);
    } else {
      const std::string id = TextMember(step, "removeDevice");
      if (!id.empty())
        PostEvent([this, id] { RemoveDevice(id); }, delay);
    }
  }
}

}  // namespace media_sdk
}  // namespace platform
