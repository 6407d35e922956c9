#include "src/browser/temp_window_win.h"

#include <QWidget>

#include "src/logging/logging.h"

namespace Corvane {

namespace {
TempWindowWin* g_temp_window = nullptr;
}  // namespace

TempWindowWin::TempWindowWin() : hwnd_(new QWidget(nullptr, Qt::Window)) {
  // Never shown: views parked here are moved into their root window.
  hwnd_->setAttribute(Qt::WA_DontShowOnScreen);
  hwnd_->setObjectName(QStringLiteral("Client_TempWindow"));
  hwnd_->setGeometry(0, 0, 1, 1);
  if (g_temp_window)
    LOG(ERROR) << "[TempWindowWin] a second temporary window replaces the first";
  g_temp_window = this;
}

TempWindowWin::~TempWindowWin() {
  if (g_temp_window == this)
    g_temp_window = nullptr;
  // Views still parked here belong to browser windows that delete them; take
  // them out first so that each is deleted exactly once, by its owner.
  for (QWidget* child : hwnd_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    child->setParent(nullptr);
  delete hwnd_;
}

QWidget* TempWindowWin::GetWindowHandle() {
  return g_temp_window ? g_temp_window->hwnd_ : nullptr;
}

}  // namespace Corvane
