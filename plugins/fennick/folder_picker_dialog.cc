// The folder picker's dialog on the process's one GUI thread.
#include <QFileDialog>
#include <QPointer>

#include <atomic>
#include <mutex>
#include <string>

#include "platform/gui_thread/gui_thread.h"
#include "plugins/fennick/write_pdf.h"

namespace fennick {
namespace {

std::mutex g_dialog_mutex;
QPointer<QFileDialog> g_dialog;
// Only a process that has shown a dialog has one to close; the others never
// start a GUI thread for the stop.
std::atomic<bool> g_shown{false};

}  // namespace

bool PickFolderWithDialog(std::string* folder, const std::atomic<bool>* stop) {
  bool chosen = false;
  g_shown = true;
  const bool ran = platform::gui_thread::RunTaskAndWait([&] {
    QFileDialog dialog(nullptr, QString());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    {
      std::lock_guard<std::mutex> lock(g_dialog_mutex);
      g_dialog = &dialog;
    }
    // A stop requested before the dialog was registered posted its cancel
    // too early to reach it.
    if (stop && stop->load()) {
      std::lock_guard<std::mutex> lock(g_dialog_mutex);
      g_dialog = nullptr;
      return;
    }
    const bool accepted = dialog.exec() == QDialog::Accepted;
    {
      std::lock_guard<std::mutex> lock(g_dialog_mutex);
      g_dialog = nullptr;
    }
    const QStringList files = dialog.selectedFiles();
    if (accepted && !files.isEmpty()) {
      *folder = files.front().toStdString();
      chosen = true;
    }
  });
  return ran && chosen;
}

void CancelFolderPicker() {
  if (!g_shown)
    return;
  platform::gui_thread::PostTask([] {
    std::lock_guard<std::mutex> lock(g_dialog_mutex);
    if (g_dialog)
      g_dialog->reject();
  });
}

}  // namespace fennick
