// The method table and the page methods of playing streams, against the
// simulated SDK in this process.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugins/brenlow/tests/media_methods_fixture.h"
#include "plugins/brenlow/zego_media_stream_engine.h"
#include "zego/zego_script.h"

namespace brenlow_testing {
namespace {

namespace script = platform::zego::script;

// Checks which names the engine accepts as page methods, and how long the parameters of a played
// stream stay attached to its events. The first test compares the method table with a full list of
// names, in both directions. The second plays far more streams than the engine's parameter bound,
// mixing replaced and refused plays, and then looks at the recorded events. Those events
// accumulate over the test, so its helper judges a stream by the last event that names it. The
// order of plays and the stop is what gives each check its meaning.
TEST_F(MediaMethods, TheTableHoldsEveryPageMethod) {
  // Being a set, this ignores the order in which names are written and silently merges a name
  // entered twice. Adding or removing a page method means changing this list and both counts
  // below.
  const std::set<std::string> expected = {"SetLogLevel",
                                          "InitSDK",
                                          "UninitSDK",
                                          "SetCallback",
                                          "SetDeviceStateCallback",
                                          "LoginChannel",
                                          "LogoutChannel",
                                          "PlayStream",
                                          "StopPlayStream",
                                          "SetView",
                                          "SetViewMode",
                                          "SetSpeakerPhoneOn",
                                          "EnableSpk",
                                          "SetPreviewView",
                                          "SetPreviewViewMode",
                                          "StartPreview",
                                          "StopPreview",
                                          "StartPublish2",
                                          "StopPublish",
                                          "SetVideoBitrate",
                                          "SetVideoFPS",
                                          "SetVideoEncodeResolution",
                                          "SetVideoCaptureResolution",
                                          "GetCameraSupportedResolution",
                                          "SetFrontCam",
                                          "EnableMic",
                                          "EnableCamera",
                                          "EnableTorch",
                                          "TakeSnapshotPreview",
                                          "TakeSnapshotRender",
                                          "RequireHardwareAccelerated",
                                          "UploadLog",
                                          "SetVerbose",
                                          "GetAudioRouteType",
                                          "SetVideoKeyFrameInterval",
                                          "InitPlatform",
                                          "SetBusinessType",
                                          "GetMaxPlayChannelCount",
                                          "SetMediaCaptureFactory",
                                          "SetAudioPrep2",
                                          "SetCallback2",
                                          "SetViewRotation",
                                          "SetPreviewRotation",
                                          "SetAppOrientation",
                                          "EnableSelectedAudioRecord",
                                          "SetAudioRecordCallback",
                                          "MuteLocalBackground",
                                          "EnableLoopback",
                                          "EnableNoiseSuppress",
                                          "SetNoiseSuppressMode",
                                          "EnableTransientNoiseSuppress",
                                          "EnableAGC",
                                          "SetAudioDeviceMode",
                                          "SetAudioBitrate",
                                          "SetPlayVolume",
                                          "SetLoopbackVolume",
                                          "EnableAEC",
                                          "ActivateAudioPlayStream",
                                          "ActivateVideoPlayStream",
                                          "SetVideoCodecId",
                                          "EnablePreviewMirror",
                                          "SetVideoMirrorMode",
                                          "GetCaptureSoundLevel",
                                          "GetRemoteSoundLevel",
                                          "SetPlatformInfo",
                                          "GetSDKVersion",
                                          "GetSDKVersion2",
                                          "SetLiveEventCallback",
                                          "SetNetworkConnected",
                                          "GetAudioDeviceList",
                                          "SetAudioDevice",
                                          "GetVideoDeviceList",
                                          "FreeDeviceList",
                                          "SetVideoDevice",
                                          "SetVideoEncoderRateControlConfig",
                                          "SetVideoFilterFactory",
                                          "SetWaterMarkImagePath",
                                          "SetPublishWaterMarkRect",
                                          "SetPreviewWaterMarkRect",
                                          "SetPlayQualityMoniterCycle",
                                          "SetPublishQualityMoniterCycle",
                                          "SetMixStreamOutputAudioConfig",
                                          "SetCustomPublishTarget",
                                          "SetUseTestEnv",
                                          "SetUseAlphaEnv",
                                          "SetCapturePipelineScaleMode",
                                          "EnableCheckPoc",
                                          "SetLatencyMode",
                                          "SetAudioChannelCount",
                                          "SetAuxVolume",
                                          "EnableDTX",
                                          "EnableTrafficControl",
                                          "SetConfig",
                                          "SetAECMode",
                                          "AddPublishTarget",
                                          "SetCDNPublishTarget",
                                          "DeletePublishTarget",
                                          "EnableVAD",
                                          "SetMinVideoBitrateForTrafficControl",
                                          "MuteVideoPublish",
                                          "SetAuxCallback",
                                          "EnableAux",
                                          "EnableAudioEncryptDecrypt",
                                          "SetAudioEncryptDecryptCallback",
                                          "EnableVirtualStereo",
                                          "EnableReverb",
                                          "EnableExternalAudioDevice",
                                          "SetAudioSrcForAuxiliaryPublishChannel",
                                          "StartCapture",
                                          "StopCapture",
                                          "StartRender",
                                          "StopRender",
                                          "SetVideoCaptureFactory",
                                          "SetMediaSideFlags",
                                          "SendMediaSideInfo",
                                          "SetMediaSideCallback",
                                          "MixEnginePlayout",
                                          "SetMixEnginePlayoutVolume",
                                          "MixStream",
                                          "SetCaptureRotation",
                                          "SetSoundLevelMonitorCycle",
                                          "StartSoundLevelMonitor",
                                          "StopSoundLevelMonitor",
                                          "InitWithType",
                                          "SetVolume",
                                          "Start",
                                          "Stop",
                                          "Pause",
                                          "Resume",
                                          "SeekTo",
                                          "GetDuration",
                                          "GetCurrentDuration",
                                          "SetAudioStream",
                                          "SetPlayerType",
                                          "GetAudioStreamCount",
                                          "SetZegoConfig",
                                          "SetPreViewMirror",
                                          "SetPlayViewMirror",
                                          "IsStreamVideoMuted",
                                          "IsStreamAudioMuted",
                                          "MuteStreamAudio",
                                          "MuteStreamVideo",
                                          "SetAudioMixMode",
                                          "SetAudioAuxSource",
                                          "StartAudioExCapture",
                                          "SetAUXAudioType",
                                          "EnableMixSystemPlayout",
                                          "GetMicDeviceVolume",
                                          "SetMicDeviceVolume",
                                          "GetSpeakerDeviceVolume",
                                          "SetSpeakerDeviceVolume",
                                          "GetSpeakerSimpleVolume",
                                          "SetSpeakerSimpleVolume",
                                          "GetSpeakerDeviceMute",
                                          "SetSpeakerDeviceMute",
                                          "GetMicDeviceMute",
                                          "SetMicDeviceMute",
                                          "GetSpeakerSimpleMute",
                                          "SetSpeakerSimpleMute",
                                          "GetDefaultVideoDeviceId",
                                          "GetDefaultAudioDeviceId",
                                          "SetAudioVolumeNotify",
                                          "StopAudioVolumeNotify"};
  // Guards the list itself: a name entered twice would collapse in the set and leave 162 or fewer
  // distinct entries. It is an ASSERT because the checks below mean little against a faulty list.
  ASSERT_EQ(expected.size(), 163u);
  // This direction finds names missing from the engine, and the message tells which one. It cannot
  // notice a method the engine has beyond the list.
  for (const auto& name : expected)
    EXPECT_TRUE(impl_->engine()->HasMethod(name)) << name;
  // Closes the other direction: with all 163 names found above, an equal count leaves no room for
  // an extra method. A method added to the engine alone makes this 164 and fails here.
  EXPECT_EQ(impl_->engine()->method_count(), 163u);
  // Names are matched by exact case. Each of these differs from a real method only in its letters'
  // case, for example "mixStream" from "MixStream", and must get F1:, the answer for an unknown
  // name, rather than the F2: of a known method that failed.
  for (const char* other_case : {"getduration", "ENABLEMIC", "mixStream"})
    EXPECT_EQ(Answer(other_case, "{}"), "F1:") << other_case;
}

// The page parameters of a PlayStream with "rtmp" ride on the stream's
// events while it plays: until its StopPlayStream, until another stream
// replaces it on its channel, or not at all when the SDK refuses the play.
// A long session of streams replaced and plays refused leaves room for the
// parameters of a stream played afterwards.
TEST_F(MediaMethods, PlayParametersRideOnlyWhileTheStreamPlays) {
  // Joins the JSON by hand, so stream names must need no escaping. play("late", 1) sends
  // pszStreamID "late", uiChnIndex 1 and an rtmp value ending in "late", which lets an event be
  // matched to the stream it belongs to. The answer is dropped, so a refused play does not fail
  // the test here.
  auto play = [&](const std::string& stream, int channel = 0) {
    Answer("PlayStream", R"({"pszStreamID":")" + stream + R"(","uiChnIndex":)" +
                             std::to_string(channel) + R"(,"rtmp":"rtmp://cdn/)" + stream +
                             R"("})");
  };
  // Whether the last event of |stream| carried its page parameters.
  auto carried = [&](const std::string& stream) {
    // Stays empty when no event names the stream, which the check after the loop turns into a
    // failure.
    std::string last;
    // Walks all events from the start and overwrites the match each time, so the latest one wins.
    // The search includes both quotes around the name, so "s1" does not match an event of "s10".
    // The spaces around the colon belong to the event's text format and differ from the compact
    // JSON sent by play.
    for (const std::string& event : Events())
      if (event.find("\"pszStreamID\" : \"" + stream + "\"") != std::string::npos)
        last = event;
    // An EXPECT, since gtest's ASSERT macros need a function returning void and this lambda
    // returns bool. After a failure here the search below runs on an empty text and gives false.
    EXPECT_FALSE(last.empty()) << stream;
    // Looks for the value that play sent for this same stream, so parameters belonging to another
    // stream, such as "late" on an event of "s0", do not count.
    return last.find("rtmp://cdn/" + stream) != std::string::npos;
  };
  // Many times the bound of streams, each replacing the last on channel 0,
  // and as many plays on a channel the SDK does not serve.
  const size_t kStreams = 4 * ems::ZegoMediaStreamEngine::kMaxPlayStreamParams;
  // Each round makes two plays, so the loop makes eight times as many plays as the bound, half of
  // them accepted on channel 0 and half refused. Parameters kept after a replacement or a refusal
  // would pile up past the bound well before the end.
  for (size_t i = 0; i < kStreams; ++i) {
    // All of these use channel 0, so "s1" ends "s0", "s2" ends "s1", and so on. After the loop
    // only the last of them is still playing.
    play("s" + std::to_string(i));
    // Uses the channel count itself as the index, which lies just past the end when channels are
    // numbered from 0. The names differ from the accepted ones, so a leftover entry could not be
    // hidden by being overwritten.
    play("refused" + std::to_string(i), ems::kMaxPlayChannels);
  }
  // The first stream was played while there was plenty of room, so this shows that parameters are
  // attached at all. A failure here points to the basic path, not to the bound.
  EXPECT_TRUE(carried("s0"));
  // This one was played after three times the bound in accepted streams, and as many refusals, had
  // gone by. It carries its parameters only if the earlier entries made room for it.
  EXPECT_TRUE(carried("s" + std::to_string(kStreams - 1)));
  // Channel 1 is free, so this play replaces nothing and needs an entry of its own while the last
  // stream of the loop still holds one on channel 0.
  play("late", 1);
  EXPECT_TRUE(carried("late"));
  // Ends the stream explicitly, the other way besides replacement for its parameters to be
  // released. The release has to come after the stop's event is made; dropping the entry first
  // would send that event without them.
  Answer("StopPlayStream", R"({"pszStreamID":"late"})");
  // The stop's own event still carries them.
  EXPECT_TRUE(carried("late"));
}

}  // namespace
}  // namespace brenlow_testing
