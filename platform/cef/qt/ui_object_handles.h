#ifndef PLATFORM_CEF_QT_UI_OBJECT_HANDLES_H_
#define PLATFORM_CEF_QT_UI_OBJECT_HANDLES_H_

#include <stdint.h>

class QObject;

namespace platform {
namespace cef {

// Names a QObject of the UI thread by a number that tasks of other threads may
// carry instead of a QPointer. A QPointer's counts live inside Qt, which is
// built without ThreadSanitizer: one copied or destroyed on another thread
// while the UI thread ends the object looks like a race, and touching one
// there while the object ends is one. Every function runs on the UI thread.
class UiObjectHandles {
 public:
  // A new handle of |object|; it goes when the object is destroyed.
  static uint64_t Add(QObject* object);
  // The object, or null once it was destroyed.
  static QObject* Get(uint64_t handle);
};

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_QT_UI_OBJECT_HANDLES_H_
