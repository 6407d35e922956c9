/*
 * Returns a status code for a camera, microphone or speaker. GetDeviceState asks the permission
 * library first, and an answer of 5 passes the question to DeviceEnumerator::Check. Cameras are
 * then tried in order until one fits the name, and that one has to accept a format and start a
 * stream; audio devices are only looked up in the PulseAudio lists. The replaceable camera lister
 * is shared state and has its own mutex.
 */
#include "plugins/fennick/device_checker.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/audio/pulse_devices.h"
#include "platform/os/dynamic_library.h"

namespace fennick {
namespace {

constexpr int kPulseTimeoutMs = 5000;

std::mutex g_lister_mutex;
CameraLister g_lister;

// Repeats a request that a signal interrupted, so EINTR is not taken for a refusal by the device;
// other errors come back as -1.
int RetryIoctl(int fd, unsigned long request, void* argument) {
  int result;
  do {
    result = ioctl(fd, request, argument);
  } while (result == -1 && errno == EINTR);
  return result;
}

// Opens its node on first use and keeps the descriptor until destruction. Stream does not open the
// node itself, so QueryName or SetFormat has to succeed first; with a descriptor of -1 its first
// request fails.
class V4l2Camera : public CameraDevice {
 public:
  explicit V4l2Camera(std::string path) : path_(std::move(path)) {}
  ~V4l2Camera() override {
    if (fd_ >= 0)
      close(fd_);
  }

  bool QueryName(std::string* name) override {
    if (!Open())
      return false;
    v4l2_capability capability{};
    if (RetryIoctl(fd_, VIDIOC_QUERYCAP, &capability) != 0)
      return false;
    // A driver may expose several nodes for one camera: capabilities covers the whole device,
    // device_caps only this node. Preferring the latter skips a metadata node that sits beside the
    // real capture node.
    const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS)
                              ? capability.device_caps
                              : capability.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE))
      return false;
    // card is a fixed-size array, so the length is bounded in case it holds no terminating zero.
    name->assign(reinterpret_cast<const char*>(capability.card),
                 strnlen(reinterpret_cast<const char*>(capability.card), sizeof(capability.card)));
    return true;
  }

  bool SetFormat() override {
    if (!Open())
      return false;
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The current format is read and handed straight back, which tests whether the driver accepts
    // a format without choosing a new one.
    if (RetryIoctl(fd_, VIDIOC_G_FMT, &format) != 0)
      return false;
    return RetryIoctl(fd_, VIDIOC_S_FMT, &format) == 0;
  }

  bool Stream() override {
    v4l2_requestbuffers request{};
    request.count = 2;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (RetryIoctl(fd_, VIDIOC_REQBUFS, &request) != 0 || request.count == 0)
      return false;
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (RetryIoctl(fd_, VIDIOC_STREAMON, &type) != 0) {
      request.count = 0;
      RetryIoctl(fd_, VIDIOC_REQBUFS, &request);
      return false;
    }
    RetryIoctl(fd_, VIDIOC_STREAMOFF, &type);
    // A count of zero releases the buffers; the failure path above does the same.
    request.count = 0;
    RetryIoctl(fd_, VIDIOC_REQBUFS, &request);
    return true;
  }

 private:
  bool Open() {
    if (fd_ < 0)
      fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return fd_ >= 0;
  }

  std::string path_;
  int fd_ = -1;
};

int CheckCamera(const std::string& name, const std::string& video_root) {
  CameraLister lister;
  {
    std::lock_guard<std::mutex> lock(g_lister_mutex);
    // Copied so that the lister runs without the mutex held.
    lister = g_lister;
  }
  std::vector<std::unique_ptr<CameraDevice>> cameras =
      lister ? lister(video_root) : ListV4l2Cameras(video_root);
  for (std::unique_ptr<CameraDevice>& camera : cameras) {
    std::string friendly;
    if (!camera->QueryName(&friendly))
      continue;
    // A name of zero or one character fits the first camera that can capture. With "" and a video0
    // that cannot, QueryName skips video0 and video1 decides.
    if (name.size() >= 2 && name != friendly)
      continue;
    if (!camera->SetFormat())
      return 6;
    return camera->Stream() ? 0 : 7;
  }
  // No camera of that name: usable, as pages have always been told.
  return 0;
}

int CheckAudio(const std::string& name, int type) {
  std::vector<platform::audio::PulseDevice> devices;
  const int result = type == kSpeaker
                         ? platform::audio::ListPulseSinks(&devices, kPulseTimeoutMs)
                         : platform::audio::ListPulseSources(&devices, kPulseTimeoutMs);
  if (result != 0)
    return 6;
  // Monitor sources only carry what a sink plays. They go before the empty test, so a machine with
  // nothing but monitors gets 6 even for an empty name.
  devices.erase(std::remove_if(devices.begin(), devices.end(),
                               [](const platform::audio::PulseDevice& d) { return d.monitor; }),
                devices.end());
  if (devices.empty())
    return 6;
  if (name.empty())
    return 0;
  for (const platform::audio::PulseDevice& device : devices) {
    if (device.description == name)
      return 0;
  }
  return 6;
}

}  // namespace

std::vector<std::unique_ptr<CameraDevice>> ListV4l2Cameras(const std::string& root) {
  std::vector<std::string> names;
  if (DIR* listing = opendir(root.c_str())) {
    while (dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name.compare(0, 5, "video") == 0)
        names.push_back(name);
    }
    closedir(listing);
  }
  // This is text order, so "video10" comes before "video2".
  std::sort(names.begin(), names.end());
  std::vector<std::unique_ptr<CameraDevice>> cameras;
  for (const std::string& name : names)
    cameras.push_back(std::make_unique<V4l2Camera>(root + "/" + name));
  return cameras;
}

void SetCameraListerForTesting(CameraLister lister) {
  std::lock_guard<std::mutex> lock(g_lister_mutex);
  g_lister = std::move(lister);
}

int DeviceEnumerator::Check(const std::string& name, int type, const std::string& video_root) {
  if (type == kCamera)
    return CheckCamera(name, video_root);
  return CheckAudio(name, type);
}

std::string DeviceChecker::PermissionLibraryPath(const std::string& program_folder) {
  return program_folder + "/extensions/device_permission_check/libVarrowdell.so";
}

bool DeviceChecker::IsTrustedFile(const std::string& path) {
  auto trusted = [](const std::string& item) {
    struct stat info;
    if (stat(item.c_str(), &info) != 0)
      return false;
    // Mode 0755 passes, 0775 fails on the group bit. The folder gets the same test, because
    // whoever can write to it can swap the file.
    if (info.st_mode & (S_IWGRP | S_IWOTH))
      return false;
    return info.st_uid == 0 || info.st_uid == getuid();
  };
  const size_t slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash == std::string::npos)
    return false;
  return trusted(path) && trusted(slash == 0 ? "/" : path.substr(0, slash));
}

int DeviceChecker::AskPermissionLibrary(int type, const std::string& program_folder) {
  if (type == kSpeaker)
    return 5;
  const std::string path = PermissionLibraryPath(program_folder);
  // Outside code runs in the client only from a file nobody else could have
  // replaced.
  if (!IsTrustedFile(path)) {
    std::printf("LoadLibraryA Varrowdell.dll error\r\n");
    return 5;
  }
  std::unique_ptr<platform::os::DynamicLibrary> library;
  if (platform::os::DynamicLibrary::Load(path, &library) != 0) {
    std::printf("LoadLibraryA Varrowdell.dll error\r\n");
    return 5;
  }
  using Permission = int (*)();
  auto function = reinterpret_cast<Permission>(
      library->GetSymbol(type == kMicrophone ? "GetMicrophonePermission" : "GetCameraPermission"));
  // A library without the export cannot vouch for the device.
  return function ? function() : 5;
}

int DeviceChecker::GetDeviceState(const std::string& name,
                                  int type,
                                  const std::string& program_folder,
                                  const std::string& video_root) {
  const int permission = AskPermissionLibrary(type, program_folder);
  // A 5 returned by the library itself counts like a missing library; other values are final and
  // no device is opened.
  if (permission != 5)
    return permission;
  return DeviceEnumerator::Check(name, type, video_root);
}

}  // namespace fennick
