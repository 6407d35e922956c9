#ifndef PLATFORM_CEF_POPUP_FEATURES_H_
#define PLATFORM_CEF_POPUP_FEATURES_H_

namespace platform {
namespace cef {

// What a page asked for when it opened a popup (window.open's features):
// each value counts only when its flag is set.
struct PopupFeatures {
  int x = 0;
  bool x_set = false;
  int y = 0;
  bool y_set = false;
  int width = 0;
  bool width_set = false;
  int height = 0;
  bool height_set = false;
};

}  // namespace cef
}  // namespace platform

#endif  // PLATFORM_CEF_POPUP_FEATURES_H_
