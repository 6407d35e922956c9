// Deletes one file or folder for the page and reports the outcome.
#ifndef PLUGINS_HOLLIN_REMOVE_DIR_TASK_H_
#define PLUGINS_HOLLIN_REMOVE_DIR_TASK_H_

#include <QObject>
#include <QString>

#include "plugins/hollin/preload_task_pool.h"

class ExtensionContext;

namespace qeb {
namespace preload {

class RemoveDirTask : public QObject, public PoolJob {
  Q_OBJECT

 public:
  // |path| has been checked to lie below the download folder. A symbolic link
  // counts as a file: it is removed, never followed.
  RemoveDirTask(ExtensionContext* context, QString path, bool isFile);
  void run() override;

 signals:
  void removeFinished(bool success, QString path);

 private:
  QString m_path;
  bool m_isFile;
  ExtensionContext* m_context;
};

}  // namespace preload
}  // namespace qeb

#endif  // PLUGINS_HOLLIN_REMOVE_DIR_TASK_H_
