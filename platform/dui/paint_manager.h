#ifndef PLATFORM_DUI_PAINT_MANAGER_H_
#define PLATFORM_DUI_PAINT_MANAGER_H_

#include <map>
#include <memory>
#include <string>

#include "platform/dui/control.h"

class QWidget;

namespace platform {
namespace dui {

// Where skins come from (process-wide, as the dialogs set it before each
// showing) and the named controls of one loaded form.
class PaintManager {
 public:
  // The program's folder unless set otherwise.
  static void SetInstancePath(const std::string& path);
  static std::string GetInstancePath();
  static void SetResourcePath(const std::string& path);
  static std::string GetResourcePath();
  // The zip archive (a file name in the resource path) that holds the forms.
  static void SetResourceZip(const std::string& zip_name);
  static std::string GetResourceZip();
  // The archive's full path: resource path + "/" + zip name.
  static std::string ResourceZipPath();

  PaintManager();
  ~PaintManager();
  PaintManager(const PaintManager&) = delete;
  PaintManager& operator=(const PaintManager&) = delete;

  // The form whose controls FindControl searches.
  void AttachRoot(QWidget* root);
  // The control called |name| in the form, or null.
  Control* FindControl(const std::string& name);

 private:
  QWidget* root_ = nullptr;
  std::map<std::string, std::unique_ptr<Control>> controls_;
};

}  // namespace dui
}  // namespace platform

#endif  // PLATFORM_DUI_PAINT_MANAGER_H_
