// The factories of the simulated SDK's objects: each enters the new object
// in the SDK's table, or answers null when the SDK refuses.
#ifndef PLATFORM_MEDIA_SDK_SDK_OBJECTS_H_
#define PLATFORM_MEDIA_SDK_SDK_OBJECTS_H_

#include "platform/media_sdk/media_sdk_objects.h"

namespace platform {
namespace media_sdk {

VantorMediaSdk::ILiveCapture* NewLiveCapture();
VantorMediaSdk::IRtcCapture* NewRtcCapture();
VantorMediaSdk::ILivePlayer* NewLivePlayer(int x, int y, int width, int height);
VantorMediaSdk::IRtcPlayer* NewRtcPlayer(int x, int y, int width, int height);

}  // namespace media_sdk
}  // namespace platform

#endif  // PLATFORM_MEDIA_SDK_SDK_OBJECTS_H_
