// The calls of the face-effects SDK layer. Handles are objects of this layer,
// checked against the set of live ones so that a stale handle is refused
// rather than followed.
#include "platform/face_sdk/st_mobile.h"

#include <libyuv/convert_argb.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/face_sdk/beautify_pass.h"
#include "platform/face_sdk/call_log.h"
#include "platform/face_sdk/face_tracker.h"

namespace platform {
namespace face_sdk {
namespace {

// What a tracker handle points to. The model is written once, before the handle is handed out, and
// detection works on a copy of it.
struct Tracker {
  TrackerModel model;
};

// What a beautify handle points to. Its pass holds the parameters between calls and is used after
// the lookup has dropped the lock.
struct Beautifier {
  BeautifyPass pass;
};

// The last model loaded gives the shader its skin bounds too.
struct Handles {
  // Guards every other member. Refusals of stale tracker handles are recorded while it is held, so
  // recording a call must never come back for this lock.
  std::mutex mutex;
  std::set<Tracker*> trackers;
  std::set<Beautifier*> beautifiers;
  // Outlives the tracker it came from: destroying that tracker does not clear it, and the next
  // successful load replaces it.
  TrackerModel last_model;
  bool have_model = false;
};

// The object is never deleted, so a call made while statics are being destroyed at exit still
// finds the mutex and the sets.
Handles& LiveHandles() {
  static Handles* handles = new Handles;
  return *handles;
}

// Each call of the layer returns through here, refusals included, so the log gets one record per
// call with the result the caller sees. The order of the numbers is part of that record.
int Finish(const char* name, std::vector<double> numbers, int result, std::string text = {}) {
  CallRecord record;
  record.name = name;
  record.numbers = std::move(numbers);
  record.text = std::move(text);
  record.result = result;
  RecordCall(std::move(record));
  return result;
}

}  // namespace
}  // namespace face_sdk
}  // namespace platform

using platform::face_sdk::Beautifier;
using platform::face_sdk::Finish;
using platform::face_sdk::InjectedFailure;
using platform::face_sdk::LiveHandles;
using platform::face_sdk::Tracker;

extern "C" {

// The value is passed on in the record alone; the result is 0 unless a failure has been set for
// this name.
st_result_t st_mobile_set_sse_only(int sse_only) {
  const char* name = "st_mobile_set_sse_only";
  return Finish(name, {static_cast<double>(sse_only)}, InjectedFailure(name));
}

st_result_t st_mobile_human_action_create(const char* model_path, unsigned int config,
                                          st_handle_t* handle) {
  const char* name = "st_mobile_human_action_create";
  // A std::string must not be built from null, so a null path becomes an empty one and goes
  // through the same loading and logging.
  const std::string path = model_path ? model_path : "";
  // Comes before the injected failure because the handle is cleared next; a null handle therefore
  // gives ST_E_INVALIDARG even when a failure is set. After that, each failing path leaves the
  // caller with a null handle.
  if (!handle)
    return Finish(name, {static_cast<double>(config)}, ST_E_INVALIDARG, path);
  *handle = nullptr;
  if (int failure = InjectedFailure(name))
    return Finish(name, {static_cast<double>(config)}, failure, path);
  // Owned here until the handle is given out, so a model that fails to load frees the tracker on
  // return. The file is read before the lock is taken, so slow loading does not hold up other
  // calls.
  auto tracker = std::make_unique<Tracker>();
  int result = platform::face_sdk::LoadTrackerModel(path, &tracker->model);
  if (result == 0) {
    auto& handles = LiveHandles();
    std::lock_guard<std::mutex> lock(handles.mutex);
    handles.last_model = tracker->model;
    handles.have_model = true;
    // Inserted before ownership is released: if the insertion throws, the tracker is still freed.
    handles.trackers.insert(tracker.get());
    *handle = tracker.release();
  }
  return Finish(name, {static_cast<double>(config)}, result, path);
}

st_result_t st_mobile_human_action_detect(st_handle_t handle, const unsigned char* image,
                                          int pixel_format, int width, int height, int stride,
                                          int rotate, unsigned long long detect_config,
                                          st_mobile_human_action_t* result) {
  const char* name = "st_mobile_human_action_detect";
  std::vector<double> numbers = {static_cast<double>(pixel_format), static_cast<double>(width),
                                 static_cast<double>(height),       static_cast<double>(stride),
                                 static_cast<double>(rotate),       static_cast<double>(detect_config)};
  // An injected failure wins over the argument checks here, so it is returned even for bad
  // arguments, and the result record is left untouched.
  if (int failure = InjectedFailure(name))
    return Finish(name, numbers, failure);
  // Rows may be padded but not shorter than their pixels: at 4 bytes each, a width of 400 needs a
  // stride of at least 1600.
  if (!image || !result || pixel_format != ST_PIX_FMT_RGBA8888 || width <= 0 || height <= 0 ||
      stride < width * 4)
    return Finish(name, numbers, ST_E_INVALIDARG);
  auto& handles = LiveHandles();
  platform::face_sdk::TrackerModel model;
  {
    std::lock_guard<std::mutex> lock(handles.mutex);
    // The cast only makes a key for the set; the pointer is not followed until it is found there.
    auto* tracker = static_cast<Tracker*>(handle);
    if (!handles.trackers.count(tracker))
      return Finish(name, numbers, ST_E_HANDLE);
    // Copied under the lock so that the picture can be searched without it. Another thread may
    // then destroy the tracker during the search, and detections do not wait for each other.
    model = tracker->model;
  }
  // Without the face bit the record is still written, all zero, so the caller reads a face_count
  // of 0 and not an earlier result.
  if (detect_config & ST_MOBILE_FACE_DETECT)
    platform::face_sdk::TrackFace(model, image, width, height, stride, result);
  else
    *result = st_mobile_human_action_t{};
  return Finish(name, numbers, 0);
}

st_result_t st_mobile_human_action_destroy(st_handle_t handle) {
  const char* name = "st_mobile_human_action_destroy";
  auto& handles = LiveHandles();
  auto* tracker = static_cast<Tracker*>(handle);
  {
    std::lock_guard<std::mutex> lock(handles.mutex);
    // Erasing is both the check and the claim: of two threads destroying the same handle, one
    // erases it and goes on to delete, the other gets ST_E_HANDLE. A null handle is never in the
    // set and is refused too.
    if (!handles.trackers.erase(tracker))
      return Finish(name, {}, ST_E_HANDLE);
  }
  delete tracker;
  return Finish(name, {}, 0);
}

st_result_t st_mobile_beautify_create(st_handle_t* handle) {
  const char* name = "st_mobile_beautify_create";
  if (!handle)
    return Finish(name, {}, ST_E_INVALIDARG);
  *handle = nullptr;
  if (int failure = InjectedFailure(name))
    return Finish(name, {}, failure);
  auto beautifier = std::make_unique<Beautifier>();
  auto& handles = LiveHandles();
  {
    std::lock_guard<std::mutex> lock(handles.mutex);
    // The skin bounds are taken once, at creation. A beautifier made before any tracker model was
    // loaded gets none from here, and a model loaded later does not reach it, so the tracker has
    // to be created first.
    if (handles.have_model)
      beautifier->pass.SetSkinModel(handles.last_model);
    handles.beautifiers.insert(beautifier.get());
  }
  *handle = beautifier.release();
  return Finish(name, {}, 0);
}

// The beautifier is used only by the thread that owns its GL context, so its
// own state needs no lock; the live set only guards against stale handles.
static Beautifier* FindBeautifier(st_handle_t handle) {
  auto& handles = LiveHandles();
  std::lock_guard<std::mutex> lock(handles.mutex);
  auto* beautifier = static_cast<Beautifier*>(handle);
  // The lock ends with this return, so the pointer is good only while nobody destroys the handle.
  return handles.beautifiers.count(beautifier) ? beautifier : nullptr;
}

st_result_t st_mobile_beautify_setparam(st_handle_t handle, int type, float value) {
  const char* name = "st_mobile_beautify_setparam";
  std::vector<double> numbers = {static_cast<double>(type), static_cast<double>(value)};
  if (int failure = InjectedFailure(name))
    return Finish(name, numbers, failure);
  Beautifier* beautifier = FindBeautifier(handle);
  if (!beautifier)
    return Finish(name, numbers, ST_E_HANDLE);
  // Which types and values are accepted is decided by the pass; its code goes to the log and the
  // caller unchanged.
  return Finish(name, numbers, beautifier->pass.SetParam(type, value));
}

st_result_t st_mobile_beautify_process_and_output_texture(
    st_handle_t handle, unsigned int texture_src, int width, int height,
    const st_mobile_human_action_t* human_action, unsigned int texture_dst,
    unsigned char* output, int output_format, st_mobile_human_action_t* /*result_out*/) {
  const char* name = "st_mobile_beautify_process_and_output_texture";
  // The last number is the face count, or -1 for a null record, which keeps "no record given"
  // apart from "no face found" (0) in the log.
  std::vector<double> numbers = {static_cast<double>(texture_src), static_cast<double>(width),
                                 static_cast<double>(height), static_cast<double>(texture_dst),
                                 static_cast<double>(output_format),
                                 human_action ? static_cast<double>(human_action->face_count) : -1};
  if (int failure = InjectedFailure(name))
    return Finish(name, numbers, failure);
  Beautifier* beautifier = FindBeautifier(handle);
  if (!beautifier)
    return Finish(name, numbers, ST_E_HANDLE);
  return Finish(name, numbers,
                beautifier->pass.Process(texture_src, width, height, human_action, texture_dst,
                                         output, output_format));
}

st_result_t st_mobile_beautify_destroy(st_handle_t handle) {
  const char* name = "st_mobile_beautify_destroy";
  auto& handles = LiveHandles();
  auto* beautifier = static_cast<Beautifier*>(handle);
  {
    std::lock_guard<std::mutex> lock(handles.mutex);
    // Once erased, the handle is refused by setparam, process and a second destroy.
    if (!handles.beautifiers.erase(beautifier))
      return Finish(name, {}, ST_E_HANDLE);
  }
  delete beautifier;
  return Finish(name, {}, 0);
}

st_result_t st_mobile_color_convert(const unsigned char* image_src, unsigned char* image_dst,
                                    int width, int height, int type) {
  const char* name = "st_mobile_color_convert";
  std::vector<double> numbers = {static_cast<double>(width), static_cast<double>(height),
                                 static_cast<double>(type)};
  if (int failure = InjectedFailure(name))
    return Finish(name, numbers, failure);
  if (!image_src || !image_dst || width <= 0 || height <= 0 || type != ST_CVT_I420_RGBA)
    return Finish(name, numbers, ST_E_INVALIDARG);
  // Chroma planes are half size rounded up, so an odd last column or row keeps its sample. For 6x3
  // they are 3x2: Y takes 18 bytes, U starts at 18, V at 24, and the source must hold 30 bytes.
  const int chroma_width = (width + 1) / 2;
  const int chroma_height = (height + 1) / 2;
  const unsigned char* u = image_src + static_cast<size_t>(width) * height;
  const unsigned char* v = u + static_cast<size_t>(chroma_width) * chroma_height;
  // libyuv's "ABGR" is the byte order R, G, B, A.
  libyuv::I420ToABGR(image_src, width, u, chroma_width, v, chroma_width, image_dst, width * 4,
                     width, height);
  return Finish(name, numbers, 0);
}

}  // extern "C"
