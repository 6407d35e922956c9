// Whether a camera, microphone or speaker can be used: the outside permission
// library answers camera and microphone questions when it is installed and
// trusted, else the plug-in looks at the devices itself (V4L2 cameras,
// PulseAudio sources and sinks).
#ifndef PLUGINS_FENNICK_DEVICE_CHECKER_H_
#define PLUGINS_FENNICK_DEVICE_CHECKER_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fennick {

enum DeviceType { kCamera = 1, kMicrophone = 2, kSpeaker = 3 };

// One camera as the device check sees it.
class CameraDevice {
 public:
  virtual ~CameraDevice() = default;
  // The card name (the friendly name); false when it cannot be read.
  virtual bool QueryName(std::string* name) = 0;
  // Opens the device and sets a capture format; false when either fails.
  virtual bool SetFormat() = 0;
  // Starts and stops a stream; false when it refuses.
  virtual bool Stream() = 0;
};

// The cameras below a device root ("video*" in name order).
using CameraLister =
    std::function<std::vector<std::unique_ptr<CameraDevice>>(const std::string& root)>;
std::vector<std::unique_ptr<CameraDevice>> ListV4l2Cameras(const std::string& root);
void SetCameraListerForTesting(CameraLister lister);

class DeviceEnumerator {
 public:
  // 0 usable (also for a camera name no device has), 6 not usable, 7 a
  // camera that does not stream.
  static int Check(const std::string& name, int type, const std::string& video_root);
};

class DeviceChecker {
 public:
  static int GetDeviceState(const std::string& name,
                            int type,
                            const std::string& program_folder,
                            const std::string& video_root);
  // The permission library's answer, or 5 when it is missing, refused or
  // lacks the export. Speakers never ask it.
  static int AskPermissionLibrary(int type, const std::string& program_folder);
  // The library's file below the program folder.
  static std::string PermissionLibraryPath(const std::string& program_folder);
  // Trusted: the file and its folder writable by nobody but their owner, who
  // is root or this user.
  static bool IsTrustedFile(const std::string& path);
};

}  // namespace fennick

#endif  // PLUGINS_FENNICK_DEVICE_CHECKER_H_
