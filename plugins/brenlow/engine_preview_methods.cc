// Page methods of the preview and the camera: the preview's view, rotation
// and mirror, snapshots, the camera's switches, capture and filter
// factories, and watermarks.
#include <memory>
#include <string>

#include "plugins/brenlow/log_text.h"
#include "plugins/brenlow/page_paths.h"
#include "plugins/brenlow/param_reader.h"
#include "plugins/brenlow/zego_callback_objects.h"
#include "plugins/brenlow/zego_media_stream_engine.h"

namespace ems {

using brenlow::Digit;
using brenlow::ParamReader;
namespace AV = ZEGO::AV;

// The preview.

void ZegoMediaStreamEngine::OnCallMethod_SetPreviewView(const std::string& params,
                                                        Callback* callback) {
  // These defaults are never used for a call. Unless ok() passes, the method returns through
  // FailParams before the SDK or the log sees them. The callback is handed on once on either path,
  // and the methods below that read params keep this shape.
  unsigned int idx = 0;
  // ok() ends the chain, so it judges the reads before it together. The reader is a temporary that
  // lives only to the end of this condition, so whatever is needed later must already sit in a
  // local.
  if (!ParamReader(params).Uint("idx", &idx).ok())
    return FailParams(params, callback);
  // The page cannot supply a view: the first argument is fixed at nullptr and only idx varies. The
  // page is answered before the log line is written.
  AnswerRet(AV::SetPreviewView(nullptr, static_cast<int>(idx)), callback);
  LogLocked("zego::SetPreviewViewidx=" + std::to_string(idx));
}

// The call takes mode first and the log line shows idx first. With mode 1 and idx 0 the SDK gets
// (1, 0), while the line ends in "idx=0 mode=1".
void ZegoMediaStreamEngine::OnCallMethod_SetPreviewViewMode(const std::string& params,
                                                            Callback* callback) {
  unsigned int mode = 0, idx = 0;
  if (!ParamReader(params).Uint("mode", &mode).Uint("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(AV::SetPreviewViewMode(static_cast<int>(mode), static_cast<int>(idx)), callback);
  LogLocked("zego::SetPreviewViewModeidx=" + std::to_string(idx) + " mode=" + std::to_string(mode));
}

// The log line is written whatever the SDK returned, so it proves that a start was asked for, not
// that the preview runs. The SDK's result goes to the page alone.
void ZegoMediaStreamEngine::OnCallMethod_StartPreview(const std::string& params,
                                                      Callback* callback) {
  unsigned int idx = 0;
  if (!ParamReader(params).Uint("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(AV::StartPreview(static_cast<int>(idx)), callback);
  LogLocked("zego::StartPreviewidx=" + std::to_string(idx));
}

// No record is kept here of which idx was started. The page has to name the one to stop, and the
// SDK decides what a stop without a start returns.
void ZegoMediaStreamEngine::OnCallMethod_StopPreview(const std::string& params,
                                                     Callback* callback) {
  unsigned int idx = 0;
  if (!ParamReader(params).Uint("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(AV::StopPreview(static_cast<int>(idx)), callback);
  LogLocked("zego::StopPreviewidx=" + std::to_string(idx));
}

// Both values are read signed, unlike the idx of StartPreview, so the type does not rule out a
// negative number. It goes on to the SDK, whose result is the answer.
void ZegoMediaStreamEngine::OnCallMethod_SetPreviewRotation(const std::string& params,
                                                            Callback* callback) {
  int rotation = 0, idx = 0;
  if (!ParamReader(params).Int("nRotation", &rotation).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(AV::SetPreviewRotation(rotation, idx), callback);
}

// Takes the same path as SetPreviewRotation, but the angle key is nOrientation. A request that
// carries nRotation instead does not supply the value read here.
void ZegoMediaStreamEngine::OnCallMethod_SetAppOrientation(const std::string& params,
                                                           Callback* callback) {
  int orientation = 0, idx = 0;
  if (!ParamReader(params).Int("nOrientation", &orientation).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(AV::SetAppOrientation(orientation, idx), callback);
}

// Read and checked; the capture's rotation is not settable here.
void ZegoMediaStreamEngine::OnCallMethod_SetCaptureRotation(const std::string& params,
                                                            Callback* callback) {
  int rotation = 0, idx = 0;
  if (!ParamReader(params).Int("nRotation", &rotation).Int("idx", &idx).ok())
    return FailParams(params, callback);
  // A well-formed request is still answered, so the page is not left waiting. The answer is false
  // whatever the values; only params that fail to read go to FailParams.
  AnswerRet(false, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_EnablePreviewMirror(const std::string& params,
                                                             Callback* callback) {
  bool enable = false;
  int idx = 0;
  // idx may be left out and then counts as 0: {"bEnable": true} becomes EnablePreviewMirror(true,
  // 0). bEnable has no such fallback.
  if (!ParamReader(params).Bool("bEnable", &enable).OptionalInt("idx", 0, &idx).ok())
    return FailParams(params, callback);
  AnswerRet(AV::EnablePreviewMirror(enable, idx), callback);
}

// Unlike EnablePreviewMirror this takes an integer mode and requires idx. The mode is not
// range-checked here, so a number the SDK does not know shows up only in its result.
void ZegoMediaStreamEngine::OnCallMethod_SetVideoMirrorMode(const std::string& params,
                                                            Callback* callback) {
  int mode = 0, idx = 0;
  if (!ParamReader(params).Int("mode", &mode).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(AV::SetVideoMirrorMode(mode, idx), callback);
  LogLocked("zego::SetVideoMirrorMode mode=" + std::to_string(mode) +
            " idx=" + std::to_string(idx));
}

void ZegoMediaStreamEngine::OnCallMethod_SetPreViewMirror(const std::string& params,
                                                          Callback* callback) {
  bool mirror = false;
  if (!ParamReader(params).Bool("isMirror", &mirror).ok())
    return FailParams(params, callback);
  // The choice is only stored; this method makes no SDK call, so the 0 below says that the flag
  // was kept. EnablePreviewMirror and SetVideoMirrorMode do not touch this flag.
  preview_mirror_ = mirror;
  AnswerRet(0, callback);
  LogLocked("zego::SetPreViewMirror:isMirror=" + Digit(mirror));
}

void ZegoMediaStreamEngine::OnCallMethod_TakeSnapshotPreview(const std::string& params,
                                                             Callback* callback) {
  int idx = 0;
  if (!ParamReader(params).Int("idx", &idx).ok())
    return FailParams(params, callback);
  // The answer holds the SDK's return value for the request, not a picture.
  AnswerRet(AV::TakeSnapshotPreview(idx), callback);
  LogLocked("zego::TakeSnapshotPreview idx=" + std::to_string(idx));
}

// The camera.

void ZegoMediaStreamEngine::OnCallMethod_EnableCamera(const std::string& params,
                                                      Callback* callback) {
  bool enable = false;
  int idx = 0;
  if (!ParamReader(params).Bool("bEnable", &enable).Int("idx", &idx).ok())
    return FailParams(params, callback);
  // The switch goes first and idx second. bool and int convert to each other silently, so swapped
  // arguments would still compile: (false, 2) would arrive as (true, 1).
  AnswerRet(AV::EnableCamera(enable, idx), callback);
  LogLocked("zego::EnableCamera bEnable=" + Digit(enable) + " idx=" + std::to_string(idx));
}

void ZegoMediaStreamEngine::OnCallMethod_SetFrontCam(const std::string& params,
                                                     Callback* callback) {
  // false is a real request here, so the default cannot stand for a missing bFront. Only ok()
  // tells the two apart.
  bool front = false;
  int idx = 0;
  if (!ParamReader(params).Bool("bFront", &front).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(AV::SetFrontCam(front, idx), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_EnableTorch(const std::string& params,
                                                     Callback* callback) {
  bool enable = false;
  int idx = 0;
  if (!ParamReader(params).Bool("bEnable", &enable).Int("idx", &idx).ok())
    return FailParams(params, callback);
  AnswerRet(AV::EnableTorch(enable, idx), callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetCapturePipelineScaleMode(const std::string& params,
                                                                     Callback* callback) {
  int mode = 0;
  if (!ParamReader(params).Int("scaleMode", &mode).ok())
    return FailParams(params, callback);
  // There is no idx for this setting, and the SDK call's outcome is not passed on: the page gets 0
  // once scaleMode has been read.
  AV::SetCapturePipelineScaleMode(mode);
  AnswerRet(0, callback);
}

// Capture and filter factories.

void ZegoMediaStreamEngine::OnCallMethod_SetMediaCaptureFactory(const std::string&,
                                                                Callback* callback) {
  // The params are not read, so this method has no FailParams path. It passes no factory and
  // answers 0.
  AV::SetMediaCaptureFactory(nullptr, 0);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetVideoCaptureFactory(const std::string& params,
                                                                Callback* callback) {
  bool use_video_capture = false;
  if (!ParamReader(params).Bool("bUseVideoCapture", &use_video_capture).ok())
    return FailParams(params, callback);
  ZEGO::VCAP::SetVideoCaptureFactory(nullptr, 0);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetVideoFilterFactory(const std::string& params,
                                                               Callback* callback) {
  int idx = 0;
  if (!ParamReader(params).Int("idx", &idx).ok())
    return FailParams(params, callback);
  // A new factory per call; the engine keeps them all and frees them after
  // the SDK has forgotten them.
  if (filter_factories_.size() >= kMaxFilterFactories) {
    // The test comes before the push, so the list never grows past kMaxFilterFactories here: the
    // call that finds it full adds nothing and leaves the SDK's current factory in place.
    LogUnlocked("zego::SetVideoFilterFactory refused past " + std::to_string(kMaxFilterFactories) +
                " factories, idx=" + std::to_string(idx));
    return FailParams(params, callback);
  }
  // Ownership is taken before the SDK sees the pointer. The factory lives on the heap behind a
  // unique_ptr, so its address stays the same when the list grows. A second call for the same idx
  // adds another factory and keeps the earlier one, which the SDK may still be using.
  filter_factories_.push_back(std::make_unique<VideoFilterFactoryGlue>());
  ZEGO::VIDEOFILTER::SetVideoFilterFactory(filter_factories_.back().get(), idx);
  AnswerRet(0, callback);
}

// Watermarks.

void ZegoMediaStreamEngine::OnCallMethod_SetWaterMarkImagePath(const std::string& params,
                                                               Callback* callback) {
  std::string path, canonical;
  int idx = 0;
  // Checked and handed on as one resolved path: a link swapped in between
  // cannot redirect the SDK.
  if (!ParamReader(params).Text("filePath", &path).Int("idx", &idx).ok() ||
      !brenlow::CanonicalMediaFile(path, &canonical))
    return FailParams(params, callback);
  // The SDK gets the canonical path, not the page's text. CanonicalMediaFile runs only after the
  // reads succeeded, so it never sees a path that was not read.
  AV::SetWaterMarkImagePath(canonical.c_str(), idx);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetPublishWaterMarkRect(const std::string& params,
                                                                 Callback* callback) {
  int left = 0, top = 0, right = 0, bottom = 0, idx = 0;
  if (!ParamReader(params)
           .Int("left", &left)
           .Int("top", &top)
           .Int("right", &right)
           .Int("bottom", &bottom)
           .Int("idx", &idx)
           .ok())
    return FailParams(params, callback);
  // The five integers go in the order left, top, right, bottom, idx. The compiler cannot notice a
  // swap, so keep this order in step with the SDK's.
  AV::SetPublishWaterMarkRect(left, top, right, bottom, idx);
  AnswerRet(0, callback);
}

void ZegoMediaStreamEngine::OnCallMethod_SetPreviewWaterMarkRect(const std::string& params,
                                                                 Callback* callback) {
  // Reads the same five keys as SetPublishWaterMarkRect, all of them required. The two rectangles
  // are set by separate calls, so moving the mark in both places takes both methods.
  int left = 0, top = 0, right = 0, bottom = 0, idx = 0;
  if (!ParamReader(params)
           .Int("left", &left)
           .Int("top", &top)
           .Int("right", &right)
           .Int("bottom", &bottom)
           .Int("idx", &idx)
           .ok())
    return FailParams(params, callback);
  AV::SetPreviewWaterMarkRect(left, top, right, bottom, idx);
  AnswerRet(0, callback);
}

}  // namespace ems
