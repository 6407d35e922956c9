// A skinned dialog window on Qt Widgets. A skin is a Qt Designer form read
// from the resource archive (see PaintManager); each control's objectName is
// its skin name. The window is frameless with a caption band along its top
// (the form's "captionHeight" property, in pixels) that drags it; its window
// title is its class name, which X tools can find although no frame shows it.
//
// Qt events become the window messages the dialogs handle: a close request is
// kWmClose and a double click on the caption kWmNcLButtonDblClk; the end of
// the window is kWmDestroy. A click on any button reaches Notify as "click"
// with the button's name. Escape closes the window without a message, as a
// dialog's default handling does, unless the window says otherwise.
#ifndef PLATFORM_DUI_WINDOW_IMPL_BASE_H_
#define PLATFORM_DUI_WINDOW_IMPL_BASE_H_

#include <memory>
#include <string>

#include "platform/dui/paint_manager.h"

class QWidget;

namespace platform {
namespace dui {

enum WindowMessage : unsigned {
  kWmDestroy = 0x0002,
  kWmClose = 0x0010,
  kWmNcLButtonDblClk = 0x00A3,
  // The first message number a window may give a meaning of its own.
  kWmUser = 0x0400,
};

struct Notification {
  std::string type;         // "click"
  std::string sender_name;  // the control's skin name
  Control* sender = nullptr;
};

enum WindowError {
  kWindowOk = 0,
  // 1 to 4: a SkinArchiveError of the resource archive.
  kWindowFormInvalid = 10,
  kWindowAlreadyCreated = 11,
};

class DialogHost;

class WindowImplBase {
 public:
  WindowImplBase();
  virtual ~WindowImplBase();
  WindowImplBase(const WindowImplBase&) = delete;
  WindowImplBase& operator=(const WindowImplBase&) = delete;

  virtual std::string GetWindowClassName() const = 0;
  virtual std::string GetSkinFolder() const = 0;
  virtual std::string GetSkinFile() const = 0;
  // The default handling: kWmClose destroys the window, kWmNcLButtonDblClk
  // maximises or restores it. Answers the message's result.
  virtual long HandleMessage(unsigned message);
  virtual void Notify(const Notification& notification);
  // Whether Escape ends the window (a modal dialog's default).
  virtual bool EscapeClosesWindow() const { return true; }

  // Builds the window over |owner| (may be null) from the skin. Returns a
  // WindowError or SkinArchiveError; on failure there is no window, unless
  // |blank_on_skin_error| asks for a window without controls instead.
  int Create(QWidget* owner, bool blank_on_skin_error = false);
  // Replaces the window's form with one built from another skin file (a
  // blank one when that fails, whose error is answered); the controls found
  // before are gone. Safe from a click of the replaced form.
  int SwitchLayout(const std::string& skin_file);
  // The title X tools see; the class name until set.
  void SetWindowTitle(const std::string& title);
  // A modeless window: shown (raised and activated with |activate|) or hidden.
  void ShowWindow(bool show, bool activate = true);
  bool IsWindowVisible() const;
  void CenterWindow();
  // Runs the window modally over its owner (application-modal without one)
  // on the calling (GUI) thread; returns once the window is destroyed.
  int ShowModal();
  // Ends the window (and its modal run); the window then gets kWmDestroy.
  void DestroyWindow();
  // True from Create until the window is destroyed or closed.
  bool IsWindow() const;

  PaintManager* paint_manager() { return &paint_manager_; }
  // The top-level window, null before Create.
  QWidget* window() const;

 private:
  friend class DialogHost;

  // The form of |skin_file| inside the host, its buttons connected; null with
  // |error| set when the skin cannot be read or built.
  QWidget* BuildForm(const std::string& skin_file, int* error);
  void AttachForm(QWidget* form);

  PaintManager paint_manager_;
  QWidget* form_ = nullptr;
  std::unique_ptr<DialogHost> host_;
  bool destroyed_ = false;
};

}  // namespace dui
}  // namespace platform

#endif  // PLATFORM_DUI_WINDOW_IMPL_BASE_H_
