// launcher: starts the client version that config.ini names. Errors go to
// standard error and, when a display is available, to a message box.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include "launcher/launcher.h"

namespace {

std::string OwnProgramPath() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0)
    return std::string();
  return std::string(path, static_cast<size_t>(length));
}

bool HasDisplay() {
  const char* x11 = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return launcher::RunLauncher(OwnProgramPath(), arguments, [&](const std::string& text) {
    fprintf(stderr, "%s\n", text.c_str());
    fflush(stderr);
    if (!HasDisplay())
      return;
    QApplication application(argc, argv);
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8("错误"), QString::fromUtf8(text.c_str()),
                    QMessageBox::Ok);
    box.exec();
  });
}
