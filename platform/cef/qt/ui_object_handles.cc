/*
 * Keeps one table, without a lock, from handle numbers to live objects; each object's destroyed
 * signal takes its entry out again.
 */
#include "platform/cef/qt/ui_object_handles.h"

#include <QObject>

#include <map>

namespace platform {
namespace cef {

namespace {

std::map<uint64_t, QObject*>& Objects() {
  static std::map<uint64_t, QObject*> objects;
  return objects;
}

}  // namespace

uint64_t UiObjectHandles::Add(QObject* object) {
  static uint64_t last_handle = 0;
  // The first handle is 1 and numbers only go up, so a stale one finds null, not a newer object.
  const uint64_t handle = ++last_handle;
  Objects()[handle] = object;
  QObject::connect(object, &QObject::destroyed, [handle] { Objects().erase(handle); });
  return handle;
}

QObject* UiObjectHandles::Get(uint64_t handle) {
  auto found = Objects().find(handle);
  return found == Objects().end() ? nullptr : found->second;
}

}  // namespace cef
}  // namespace platform
