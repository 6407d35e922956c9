/*
 * Keeps the process-wide skin location and finds named widgets in one attached form. The static
 * setters and getters share a single record behind a mutex, while each manager has its own root
 * and its own cache of Control wrappers. AttachRoot has to come before FindControl, which returns
 * null without a root.
 */
#include "platform/dui/paint_manager.h"

#include <QString>
#include <QWidget>

#include <mutex>

#include "platform/os/folders.h"

namespace platform {
namespace dui {

namespace {

struct SkinLocation {
  std::mutex mutex;
  // Tells a path set to the empty string apart from one never set; only the latter falls back to
  // the program folder.
  bool instance_set = false;
  std::string instance_path;
  std::string resource_path;
  std::string resource_zip;
};

SkinLocation& Location() {
  // Never deleted, so the record stays usable while other static objects are destroyed at exit.
  static SkinLocation* location = new SkinLocation();
  return *location;
}

}  // namespace

void PaintManager::SetInstancePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(Location().mutex);
  Location().instance_set = true;
  Location().instance_path = path;
}

std::string PaintManager::GetInstancePath() {
  {
    // The inner scope releases the mutex before the program folder is looked up.
    std::lock_guard<std::mutex> lock(Location().mutex);
    if (Location().instance_set)
      return Location().instance_path;
  }
  return platform::os::GetProgramFolder();
}

void PaintManager::SetResourcePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(Location().mutex);
  Location().resource_path = path;
}

std::string PaintManager::GetResourcePath() {
  std::lock_guard<std::mutex> lock(Location().mutex);
  return Location().resource_path;
}

void PaintManager::SetResourceZip(const std::string& zip_name) {
  std::lock_guard<std::mutex> lock(Location().mutex);
  Location().resource_zip = zip_name;
}

std::string PaintManager::GetResourceZip() {
  std::lock_guard<std::mutex> lock(Location().mutex);
  return Location().resource_zip;
}

// Takes no lock itself, because both getters lock the same non-recursive mutex. "skins" and
// "a.zip" give "skins/a.zip"; an empty folder gives just "a.zip".
std::string PaintManager::ResourceZipPath() {
  std::string folder = GetResourcePath();
  std::string zip = GetResourceZip();
  if (zip.empty())
    return std::string();
  if (!folder.empty() && folder.back() != '/')
    folder += '/';
  return folder + zip;
}

PaintManager::PaintManager() = default;
PaintManager::~PaintManager() = default;

void PaintManager::AttachRoot(QWidget* root) {
  root_ = root;
  // Destroys the cached wrappers, so pointers obtained from FindControl before this call must not
  // be used afterwards.
  controls_.clear();
}

// The manager owns the returned control. Repeated lookups give the same pointer, which stays valid
// as the map grows. Misses are not cached, so a widget added later can still be found.
Control* PaintManager::FindControl(const std::string& name) {
  if (root_ == nullptr || name.empty())
    return nullptr;
  auto found = controls_.find(name);
  if (found != controls_.end())
    return found->second.get();
  // findChild searches descendants only, so the root's own name is compared separately.
  QWidget* widget = root_->objectName().toStdString() == name
                        ? root_
                        : root_->findChild<QWidget*>(QString::fromStdString(name));
  if (widget == nullptr)
    return nullptr;
  auto control = std::make_unique<Control>(widget);
  Control* result = control.get();
  controls_[name] = std::move(control);
  return result;
}

}  // namespace dui
}  // namespace platform
