#ifndef PLATFORM_DUI_CONTROL_H_
#define PLATFORM_DUI_CONTROL_H_

#include <string>

class QWidget;

namespace platform {
namespace dui {

// One named control of a skin: a widget of the loaded form, seen through the
// few operations the dialogs use. Its name is the widget's objectName and its
// user data the form's dynamic property "userdata". Does not own the widget.
class Control {
 public:
  explicit Control(QWidget* widget);

  std::string GetName() const;
  // Text of a label, button, line edit or text edit; empty for other widgets.
  std::string GetText() const;
  void SetText(const std::string& text);
  bool IsVisible() const;
  void SetVisible(bool visible);
  std::string GetUserData() const;
  void SetUserData(const std::string& user_data);
  void SetFocus();
  bool IsEnabled() const;
  void SetEnabled(bool enabled);

  // Progress bars: the value, 0 for other widgets (where setting does nothing).
  int GetValue() const;
  void SetValue(int value);

  // Rich edits: every paragraph gets an exact line spacing of |twips|
  // twentieths of a point, now and after each later SetText. False for
  // widgets that hold no paragraphs or for a spacing that is not positive.
  bool SetLineSpacingTwips(int twips);
  // The line height in pixels now applied, 0 when none is.
  double LineHeightPixels() const;

  QWidget* widget() const { return widget_; }

 private:
  void ApplyLineSpacing();

  QWidget* widget_;
  int line_spacing_twips_ = 0;
};

}  // namespace dui
}  // namespace platform

#endif  // PLATFORM_DUI_CONTROL_H_
