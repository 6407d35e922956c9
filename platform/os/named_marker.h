#ifndef PLATFORM_OS_NAMED_MARKER_H_
#define PLATFORM_OS_NAMED_MARKER_H_

#include <memory>
#include <string>

namespace platform {
namespace os {

// A named sign that a live process is in some state ("update_download"+tn
// while the updater downloads), standing for a named Windows object that
// others only test for. The holder keeps a shared flock on the entry
// GetNamedObjectPath gives for the name; the kernel drops it when the holder
// dies, so a crashed holder leaves nothing that counts. Several processes may
// hold one name at once.
class NamedMarker {
 public:
  // Holds the marker |name| for the lifetime of |*marker|. Returns 0 or an
  // errno value (EINVAL for an empty name).
  static int Hold(const std::string& name, std::unique_ptr<NamedMarker>* marker);
  // True while some live process holds |name|.
  static bool IsHeld(const std::string& name);

  ~NamedMarker();
  NamedMarker(const NamedMarker&) = delete;
  NamedMarker& operator=(const NamedMarker&) = delete;

 private:
  explicit NamedMarker(int fd);

  int fd_;
};

}  // namespace os
}  // namespace platform

#endif  // PLATFORM_OS_NAMED_MARKER_H_
